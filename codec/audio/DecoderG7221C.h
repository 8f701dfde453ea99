#pragma once

#include <cstdint>
#include <memory>

#include "base/core/UniRef.h"
#include "codec/audio/CodecG7221.h"
#include "codec/audio/DecoderAudioByteOrderDependent.h"
#include "codec/audio/G7221FrameCore.h"

// G.722.1 Annex C decoder: one coded frame of getFrameBytes() bytes gives
// 640 samples (1280 bytes) of 32 kHz PCM. Every frame of a packet goes
// through the byte-order detection; a frame that cannot be played (it
// failed in both orders, or decoded only in the order not yet adopted) is
// concealed, so the PCM counted as written is always this frame's.
// Without a linked core it is unsupported and decodes nothing.
class DecoderG7221C : public CodecG7221C, public DecoderAudioByteOrderDependent {
public:
    static constexpr int kFrameSamples = 640;
    static constexpr int kOutputBytes = 2 * kFrameSamples;
    // decodeFrame: the frame is not clean (out not written).
    static constexpr int ERROR_BAD_FRAME = -4002;

    // source: coded frames to read (held), or null.
    DecoderG7221C(Reader* source, int bitRate, int byteSwap);
    // With the caller's core (tests).
    DecoderG7221C(Reader* source, int bitRate, int byteSwap, std::unique_ptr<G7221FrameCore> core);
    ~DecoderG7221C() override;

    const char* getVendor() override { return "Vorlix"; }
    int getCodecFlags() override { return 4; }
    int getCodecVersion() override { return 4; }
    int isSupported() override { return m_core ? 1 : 0; }

    int getSampleRate() override { return 32000; }
    int getChannels() override { return 1; }
    int getBitsPerSample() override { return 16; }

    // getFrameBytes(); the data is not looked at.
    int getInputFrameSize(const uint8_t* data) override;
    int getOutputFrameSize() override { return kOutputBytes; }
    // One frame (in may be null for a lost one; flags != 0 marks it lost):
    // 1280, or ERROR_BAD_FRAME for a frame that is not clean.
    int decodeFrame(const uint8_t* in, uint8_t* out, int flags) override;
    // The whole frames of a packet while out has room for 1280 more bytes;
    // the bytes written, ERROR_NULL_BUFFER for a null buffer.
    int decode(const uint8_t* in, int inLength, uint8_t* out, int outCapacity) override;

    void setByteSwap(int flag) override { CodecG7221C::setByteSwap(flag); }
    int getByteSwap() override { return CodecG7221C::getByteSwap(); }

    // PCM decoded from the source's frames: bytes produced, or the last
    // error (the source's when a whole frame was not there, -7 when one did
    // not decode) when none were.
    int read(void* buffer, int length) override;
    bool hasPosition() override { return true; }
    // The source's position when it has one, else ms of the frames read.
    int64_t getPosition() override;
    // The next sample through read; false when fewer than 2 bytes came.
    bool readSample(int16_t* sample);

private:
    bool fetchFrame();

    UniRef<Reader> m_source;
    std::unique_ptr<G7221FrameCore> m_core;
    uint8_t m_pcm[kOutputBytes] = {};
    int32_t m_pcmOffset = 0;
    int32_t m_pcmLength = 0;
    int32_t m_framesDecoded = 0;
};
