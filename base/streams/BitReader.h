#pragma once

#include <cstddef>
#include <cstdint>

#include "base/streams/ByteStream.h"

// Bit source, most significant bit first. The last-error field holds a code
// that read() could not report with the bytes it returned; the next read()
// returns it.
class BitReader : public Reader {
public:
    // 0 or 1, or a negative stream code.
    virtual int readBit() = 0;
    // n (1..32) bits, the first read most significant; 0 for n < 1; a
    // negative code when a bit cannot be read (the bits so far are lost).
    virtual int64_t readBits(int n);
    virtual int getBitCount() = 0;
    // Bytes touched so far.
    virtual int getByteCount();
    virtual void alignToByte() = 0;

    int readByte() override;
    int read(void* buffer, int length) override;

protected:
    int readByteLoop(void* buffer, int length);
};

// Reads bits from a memory block of 32-bit big-endian words. Without an end
// the caller guarantees the block; with one (setEnd) nothing past it is
// read: a last partial word is loaded byte by byte with zero fill, and
// END_OF_FILE comes once that word is used up.
class BitReaderMem : public BitReader {
public:
    explicit BitReaderMem(const void* data);
    // Same, with the block's length as its end.
    BitReaderMem(const void* data, int length);

    // startBit 31 begins with the block's first bit, 0 with the last bit of
    // its first word. The bit count is kept.
    virtual void setData(const void* data, int startBit);
    virtual void setEnd(int length);

    int readBit() override;
    int64_t readBits(int n) override;
    int getBitCount() override;
    void alignToByte() override;

private:
    // Loads the word at m_wordOffset into the cache; false past the end.
    bool loadWord() noexcept;
    // Steps to the next word once the current one is used up, and loads it;
    // false at the end.
    bool wordReady() noexcept;

    int m_bitCount = 0;
    const uint8_t* m_block = nullptr;
    int m_startBit = 31;
    size_t m_wordOffset = 0;
    uint32_t m_mask = 0;
    uint32_t m_word = 0;
    bool m_loaded = false;
    int64_t m_end = -1;  // byte length, -1 = no end
};

// Reads bits from another reader, holding one reference on it.
class BitReaderWrap : public BitReader {
public:
    explicit BitReaderWrap(Reader* source);
    ~BitReaderWrap() override;

    int readBit() override;
    int64_t readBits(int n) override;
    int readByte() override;
    int read(void* buffer, int length) override;
    int getBitCount() override;
    // Drops the rest of the current byte; the bit count does not change.
    void alignToByte() override;

    // 0 while bits are cached, else the source's last error.
    int getLastError() const override;
    bool hasPosition() override;
    int64_t getPosition() override;
    bool hasAuxValue() override;
    int64_t getAuxValue() override;

protected:
    // Fills the cache with up to 4 source bytes; 0 or a negative code.
    int refill();

    int m_bitsLeft = 0;
    int m_bitCount = 0;
    uint32_t m_cache = 0;  // left-aligned: the next bit is bit 31
    Reader* m_source;
};
