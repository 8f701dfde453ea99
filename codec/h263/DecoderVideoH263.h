#pragma once

#include "codec/video/DecoderVideo.h"

// Base of the H.263 decoders.
class DecoderVideoH263 : public DecoderVideo {
public:
    explicit DecoderVideoH263(Reader* source) : DecoderVideo(CodecClass::H263, source) {}
};
