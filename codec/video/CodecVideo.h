#pragma once

#include "codec/video/Codec.h"

// Kinds of the last coded or decoded picture, as flags.
struct VideoFrameType {
    static constexpr int NONE = 0;
    static constexpr int INTRA = 1;
    static constexpr int INTER = 8;
};

// Description of a video coder (media kind video) with the limits the
// negotiation and the stages ask of it.
class CodecVideo : public Codec {
public:
    CodecVideo(int direction, int codecClass) : Codec(MEDIA_VIDEO, direction, codecClass) {}

    // The larger of getMaxFramerate() and the macroblock rate over the
    // picture's macroblocks (sides rounded up to 16); getMaxFramerate() for
    // an empty picture.
    virtual double getMaxFramerateForSize(int width, int height);
    virtual double getMaxFramerate() = 0;
    // Macroblocks per picture (396 is CIF).
    virtual int getMaxFrameSizeMB() = 0;
    virtual int getMaxMacroblocksPerSecond() = 0;
    // VideoFrameType flags of the last picture.
    virtual int getLastFrameType() = 0;

    bool isLastFrameIntra() { return getLastFrameType() == VideoFrameType::INTRA; }

    // Macroblocks of a width x height picture, each side rounded up to 16.
    static int64_t macroblocksOf(int width, int height);
};
