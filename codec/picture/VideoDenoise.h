#pragma once

#include <cstdint>

#include "base/core/ReferencedObject.h"

// Per-plane denoise filter. There is no filter in this system: the video
// engine still creates one per plane when denoising is on, and denoise tells
// it the output plane was left as it was.
class VideoDenoise : public ReferencedObject {
public:
    static constexpr int NOT_AVAILABLE = -1000;

    int setLevel(int level) { (void)level; return 0; }
    int denoise(const uint8_t* previous, uint8_t* output, int offset, int range, int width,
                int height, const uint8_t* input);
};
