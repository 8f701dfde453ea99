#pragma once

#include <cstdint>

#include "codec/audio/CodecG711.h"
#include "codec/audio/DecoderAudio.h"

// G.711 decoders. A packet of N code bytes is one frame of N samples.
// The coder carries two descriptions (its CodecG711 and its DecoderAudio
// part); they answer alike except getCodecFlags, which is 0 through the
// first and -1 through the second, so calls through it are qualified.
class DecoderG711 : public CodecG711, public DecoderAudio {
public:
    const char* getVendor() override { return "Vorlix"; }
    int getCodecVersion() override { return 0; }

    // The frame length of the last decode (the data is not looked at).
    int getInputFrameSize(const uint8_t* data) override;
    int getOutputFrameSize() override;
    // Decodes min(inLength, outCapacity / 2) code bytes as one frame: bytes
    // written; 0 for a null in; ERROR_NULL_BUFFER for a null out.
    int decode(const uint8_t* in, int inLength, uint8_t* out, int outCapacity) override;
    // 2 x frame length; -1 before any decode; 0 for a null in.
    int decodeFrame(const uint8_t* in, uint8_t* out, int flags) override;

    // A decoder has no source to read.
    int read(void* buffer, int length) override;
    int getSampleRate() override { return 8000; }
    int getChannels() override { return 1; }
    int getBitsPerSample() override { return 16; }

protected:
    explicit DecoderG711(int codecClass);
    virtual int expand(const uint8_t* in, int16_t* out, int count) = 0;

private:
    int32_t m_frameLength = 0;
};

class DecoderG711A : public DecoderG711 {
public:
    DecoderG711A() : DecoderG711(CodecClass::G711A) {}

protected:
    int expand(const uint8_t* in, int16_t* out, int count) override;
};

class DecoderG711U : public DecoderG711 {
public:
    DecoderG711U() : DecoderG711(CodecClass::G711U) {}

protected:
    int expand(const uint8_t* in, int16_t* out, int count) override;
};
