#pragma once

#include "codec/video/DecoderVideo.h"

class H264RBSP_SPS;

// Base of the H.264 decoders: keeps a pixel aspect ratio and knows how to
// find a stream's sample aspect ratio, from its VUI or, failing that, from
// the picture size of the usual broadcast and videoconferencing formats.
class DecoderVideoH264 : public DecoderVideo {
public:
    explicit DecoderVideoH264(Reader* source = nullptr);

    // The stored ratio (1.0 at construction); the FrameProducer side answers
    // the same.
    double getPixelAspectRatio() override { return m_pixelAspectRatio; }
    virtual void setPixelAspectRatio(double ratio) { m_pixelAspectRatio = ratio; }

    // The VUI ratio when the SPS gives one, else the ratio its coded size
    // implies (with square CIF); 0.0 without an SPS.
    static double getSampleAspectRatio(const H264RBSP_SPS* sps);
    // The sample aspect ratio of a known picture size; -1.0 when unknown.
    // squareCif takes the CIF family (352 x 288, 704, 176, 128) as square.
    static double sampleAspectRatioForSize(int width, int height, bool squareCif);

protected:
    double m_pixelAspectRatio = 1.0;
};
