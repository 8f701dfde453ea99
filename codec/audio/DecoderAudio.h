#pragma once

#include <cstdint>

#include "codec/audio/AudioProducer.h"
#include "codec/audio/CodecAudio.h"

// An audio decoder. It decodes the packets handed to it and, over a source
// Reader, is also a producer of the PCM it decodes.
class DecoderAudio : public CodecAudio, public AudioProducerPCM {
public:
    // decode with a null input or output.
    static constexpr int ERROR_NULL_BUFFER = -4001;
    // decodeFrame flag: conceal one lost frame (in is null then).
    static constexpr int FLAG_CONCEAL = 1;

    explicit DecoderAudio(int codecClass) : CodecAudio(CodecDirection::DECODER, codecClass) {}

    // Length in bytes of the coded frame that starts at data.
    virtual int getInputFrameSize(const uint8_t* data) = 0;
    // Bytes of PCM one frame decodes to.
    virtual int getOutputFrameSize() = 0;
    // Decodes the frames of one packet into out while a whole frame of input
    // and of output room is left; bytes of PCM written, ERROR_NULL_BUFFER.
    virtual int decode(const uint8_t* in, int inLength, uint8_t* out, int outCapacity);
    // One frame; bytes of PCM written, negative on error.
    virtual int decodeFrame(const uint8_t* in, uint8_t* out, int flags) = 0;
};
