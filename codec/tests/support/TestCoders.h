#pragma once

#include "codec/h264/DecoderVideoH264.h"

// The least an H.264 decoder must fill in, with the FFmpeg decoder's limits;
// it never has a picture.
class TestDecoderH264 : public DecoderVideoH264 {
public:
    explicit TestDecoderH264(Reader* src = nullptr) : DecoderVideoH264(src) {}
    const char* getVendor() override { return "Vorlix_AVCodec"; }
    int getCodecVersion() override { return 3; }
    double getMaxFramerate() override { return 15.0; }
    int getMaxFrameSizeMB() override { return 396; }
    int getMaxMacroblocksPerSecond() override { return 5940; }
    int getLastFrameType() override { return VideoFrameType::NONE; }
    int getMaxDecodableFrameSizeMB() override { return getMaxFrameSizeMB(); }
    int getSupportedPixelFormats() override { return 16; }
    int getFrame(UniImgBuffer*, int) override { return FRAME_NO_DATA; }
    int getWidth() override { return -1; }
    int getHeight() override { return -1; }
};
