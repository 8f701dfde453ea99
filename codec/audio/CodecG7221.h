#pragma once

#include <cstdint>

class G7221FrameCore;

// Bit rate and byte order of the G.722.1 family. A coded frame is a bit
// stream packed into 16-bit words; STANDARD order writes each word most
// significant byte first, SWAPPED exchanges the two bytes of every word.
// Some peers send SWAPPED; the order may change between any two frames.
class CodecG7221Family {
public:
    static constexpr int STANDARD = 0;
    static constexpr int SWAPPED = 1;

    CodecG7221Family(const CodecG7221Family&) = delete;
    CodecG7221Family& operator=(const CodecG7221Family&) = delete;
    virtual ~CodecG7221Family() = default;

    virtual int getBitrate() { return m_bitRate; }
    virtual void setBitrate(int bitRate) { m_bitRate = bitRate; }
    // Coded bytes per 20 ms frame at the bit rate; -1 for an unknown rate.
    virtual int getFrameBytes() = 0;
    virtual void setByteSwap(int flag) { m_byteSwap = flag ? 1 : 0; }
    virtual int getByteSwap() { return m_byteSwap; }

    // Exchanges the bytes of each pair of the first n bytes (n even).
    static void swapPairs(const uint8_t* in, uint8_t* out, int n);

protected:
    // Codes one frame through the core into getFrameBytes() bytes of out,
    // words most significant byte first, then in the flag's order; the
    // frame bytes, or -1 for an unknown bit rate or without a core.
    int encodeFrame(G7221FrameCore* core, int regions, const int16_t* pcm, uint8_t* out);

    CodecG7221Family(int bitRate, int byteSwap) : m_bitRate(bitRate), m_byteSwap(byteSwap ? 1 : 0) {}

    int32_t m_bitRate;
    uint8_t m_byteSwap;
};

// G.722.1 Annex C: 32 kHz, 24000, 32000 or 48000 bit/s.
class CodecG7221C : public CodecG7221Family {
public:
    static constexpr int kScratchBytes = 120;

    CodecG7221C(int bitRate, int byteSwap) : CodecG7221Family(bitRate, byteSwap) {}

    // 60, 80, 120; -1 otherwise.
    int getFrameBytes() override;

    // The byte order a remote product is expected to use, from its product
    // identifier and version: 1 STANDARD, 0 SWAPPED, -1 when both are
    // empty. Null counts as empty.
    static int getByteSwapForProduct(const char* productId, const char* version);

protected:
    // Holds a swapped or lost frame while the decoder reads it.
    uint8_t m_scratch[kScratchBytes] = {};
};

// G.722.1: 16 kHz, 24000 or 32000 bit/s.
class CodecG7221 : public CodecG7221Family {
public:
    CodecG7221(int bitRate, int byteSwap) : CodecG7221Family(bitRate, byteSwap) {}

    // 60, 80; -1 otherwise.
    int getFrameBytes() override;
};
