/*
 * Gives every H.264 encoder the H.264 codec class and passes its sources and listener on to the
 * generic video encoder.
 */
#pragma once

#include "codec/video/EncoderVideo.h"

// Base of the H.264 encoders.
class EncoderVideoH264 : public EncoderVideo {
public:
    EncoderVideoH264(FrameProducer* source, FrameProducer* secondSource, EncoderListener* listener)
        : EncoderVideo(CodecClass::H264, source, secondSource, listener) {}
};
