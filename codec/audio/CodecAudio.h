#pragma once

#include "codec/video/Codec.h"

// Description of an audio coder (media kind audio).
class CodecAudio : public Codec {
public:
    CodecAudio(int direction, int codecClass) : Codec(MEDIA_AUDIO, direction, codecClass) {}

    // 1: every audio coder of the engine is available on this platform.
    virtual int isSupported() { return 1; }
};
