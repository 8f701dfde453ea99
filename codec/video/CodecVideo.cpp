/*
 * Computes picture sizes in 16-pixel macroblocks and the frame rate that a coder's macroblock rate
 * allows for a given size.
 */
#include "codec/video/CodecVideo.h"

#include <algorithm>

int64_t CodecVideo::macroblocksOf(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    // For 100 x 50 this is 7 x 4 = 28; the int64 products keep very large sides from overflowing.
    return ((static_cast<int64_t>(width) + 15) / 16) * ((static_cast<int64_t>(height) + 15) / 16);
}

double CodecVideo::getMaxFramerateForSize(int width, int height) {
    const double maxRate = getMaxFramerate();
    const int64_t mbs = macroblocksOf(width, height);
    if (mbs <= 0) return maxRate;
    return std::max(maxRate, static_cast<double>(getMaxMacroblocksPerSecond()) / static_cast<double>(mbs));
}
