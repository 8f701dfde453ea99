#pragma once

#include "base/core/ReferencedObject.h"
#include "codec/audio/CodecAudio.h"

// Base of the audio encoders. Each concrete encoder adds its own encode
// operation; the audio medium handler keeps the concrete type.
class EncoderAudio : public CodecAudio, public virtual ReferencedObject {
public:
    explicit EncoderAudio(int codecClass) : CodecAudio(CodecDirection::ENCODER, codecClass) {}
};
