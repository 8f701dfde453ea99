#pragma once

#include <cstdint>
#include <memory>

#include "codec/audio/CodecG7221.h"
#include "codec/audio/EncoderAudio.h"
#include "codec/audio/G7221FrameCore.h"

// G.722.1 Annex C encoder: 640 samples (20 ms at 32 kHz) per frame.
// Without a linked core it is unsupported and codes nothing.
class EncoderG7221C : public CodecG7221C, public EncoderAudio {
public:
    static constexpr int kFrameSamples = 640;

    EncoderG7221C(int bitRate, int byteSwap);
    // With the caller's core (tests).
    EncoderG7221C(int bitRate, int byteSwap, std::unique_ptr<G7221FrameCore> core);

    int getBitrate() override { return CodecG7221C::getBitrate(); }
    // One frame of 640 samples into getFrameBytes() bytes: that count, or
    // -1 for an unknown bit rate or without a core.
    int encode(const int16_t* pcm, uint8_t* out);
    const char* getVendor() override { return "Vorlix"; }
    int getCodecFlags() override { return 4; }
    int getCodecVersion() override { return 4; }
    int isSupported() override { return m_core ? 1 : 0; }

private:
    std::unique_ptr<G7221FrameCore> m_core;
};

// G.722.1 encoder: 320 samples (20 ms at 16 kHz) per frame.
class EncoderG7221 : public CodecG7221, public EncoderAudio {
public:
    static constexpr int kFrameSamples = 320;

    EncoderG7221(int bitRate, int byteSwap);
    EncoderG7221(int bitRate, int byteSwap, std::unique_ptr<G7221FrameCore> core);

    int getBitrate() override { return CodecG7221::getBitrate(); }
    int encode(const int16_t* pcm, uint8_t* out);
    const char* getVendor() override { return "Vorlix"; }
    int getCodecFlags() override { return 0; }
    int getCodecVersion() override { return 0; }
    int isSupported() override { return m_core ? 1 : 0; }

private:
    std::unique_ptr<G7221FrameCore> m_core;
};
