/*
 * Gives the H.263 encoders a base that fixes their codec class to H.263 and passes the sources and
 * listener on.
 */
#pragma once

#include "codec/video/EncoderVideo.h"

// Base of the H.263 encoders.
class EncoderVideoH263 : public EncoderVideo {
public:
    EncoderVideoH263(FrameProducer* source, FrameProducer* secondSource, EncoderListener* listener)
        : EncoderVideo(CodecClass::H263, source, secondSource, listener) {}
};
