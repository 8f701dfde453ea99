#pragma once

#include <cstdint>

#include "codec/audio/CodecAudio.h"

// G.711 description and the sample converters of the A-law and µ-law
// coders (tables of ITU-T G.711). The converters are static so that the
// audio path can compress without a coder object.
class CodecG711 : public CodecAudio {
public:
    // The clip and bias the coders pass.
    static constexpr int kClip = 32635;
    static constexpr int kULawBias = 132;

    CodecG711(int direction, int codecClass) : CodecAudio(direction, codecClass) {}

    int getCodecFlags() override { return 0; }
    const char* getVendor() override { return "Vorlix"; }
    int getCodecVersion() override { return 0; }

    // count samples to µ-law bytes (a code 0x00 is sent as 0x02); count.
    static int encodeULaw(const int16_t* samples, uint8_t* out, int count, int clip, int bias);
    // count bytes to samples; bytes written (2 x count), 0 when in is null.
    static int decodeULaw(const uint8_t* in, int16_t* out, int count);
    static int encodeALaw(const int16_t* samples, uint8_t* out, int count, int clip);
    static int decodeALaw(const uint8_t* in, int16_t* out, int count);
};
