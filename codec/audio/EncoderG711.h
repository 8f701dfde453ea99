#pragma once

#include "codec/audio/EncoderAudio.h"

// Descriptions of the G.711 encoders, for naming and the medium's encoder
// slot. They hold no state: the audio path compresses with the converters
// of CodecG711.
class EncoderG711 : public EncoderAudio {
public:
    const char* getVendor() override { return "Vorlix"; }
    int getCodecVersion() override { return 0; }

protected:
    explicit EncoderG711(int codecClass) : EncoderAudio(codecClass) {}
};

class EncoderG711A : public EncoderG711 {
public:
    EncoderG711A() : EncoderG711(CodecClass::G711A) {}
};

class EncoderG711U : public EncoderG711 {
public:
    EncoderG711U() : EncoderG711(CodecClass::G711U) {}
};
