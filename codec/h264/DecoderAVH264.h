#pragma once

#include <memory>

#include "codec/h264/DecoderVideoH264.h"

class DecoderAVH264_Logic;

// The engine's software H.264 decoder over libavcodec: the codec-framework
// face of DecoderAVH264_Logic, which does the work. getFrame answers 1 for a
// picture, 2 for an SEI payload, -6 while there is nothing to decode, -7
// after a (re)start of the library decoder (ask the sender for an intra
// picture) and other negative values on errors.
class DecoderAVH264 : public DecoderVideoH264 {
public:
    explicit DecoderAVH264(Reader* source);
    ~DecoderAVH264() override;

    const char* getVendor() override { return "Vorlix_AVCodec"; }
    int getCodecVersion() override { return 3; }
    int getCodecFlags() override { return 0; }
    double getMaxFramerate() override { return 15.0; }
    int getMaxFrameSizeMB() override { return 396; }
    int getMaxMacroblocksPerSecond() override { return 396 * 15; }
    int getLastFrameType() override;
    void resetInput() override;
    int getMaxDecodableFrameSizeMB() override { return getMaxFrameSizeMB(); }

    int getSupportedPixelFormats() override;
    int getFrame(UniImgBuffer* buffer, int pixelFormat) override;
    // The last picture's size, -1 before the first.
    int getWidth() override;
    int getHeight() override;
    // The sample aspect ratio of the stream's last SPS (1.0 while stopped).
    double getPixelAspectRatio() override;

    virtual int decode(UniImgBuffer* buffer, int pixelFormat);
    virtual int getOutputPixelFormat();

private:
    std::unique_ptr<DecoderAVH264_Logic> m_logic;
};
