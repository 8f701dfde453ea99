// The family bases fix media kind, direction and class of their coders.
#include <gtest/gtest.h>

#include "base/logging/UniLogger.h"
#include "base/core/UniRef.h"
#include "codec/h263/DecoderVideoH263.h"
#include "codec/audio/EncoderAudio.h"
#include "codec/h263/EncoderVideoH263.h"
#include "codec/h264/EncoderVideoH264.h"

namespace {

// The minimum an audio encoder must override; the G711U class passed to the base decides the name,
// logger and class checked below.
struct AudioEncoder : EncoderAudio {
    AudioEncoder() : EncoderAudio(CodecClass::G711U) {}
    const char* getVendor() override { return "Vorlix"; }
    int getCodecVersion() override { return 0; }
};

// One encoder body reused over both video encoder bases, each constructed with three null
// pointers.
template <class Base>
struct VideoEncoder : Base {
    VideoEncoder() : Base(nullptr, nullptr, nullptr) {}
    const char* getVendor() override { return "Vorlix"; }
    int getCodecVersion() override { return 1; }
    double getMaxFramerate() override { return 30; }
    int getMaxFrameSizeMB() override { return 396; }
    int getMaxMacroblocksPerSecond() override { return 11880; }
    int getLastFrameType() override { return 0; }
    int run(int) override { return 0; }
    int stop() override { return 1; }
    void requestIntraFrame() override {}
    void setBitrate(int) override {}
    double setFramerate(double f) override { return f; }
    bool setFrameSize(int, int) override { return true; }
    // Assigns 352 and 288 and returns true, since both values are positive.
    bool getFrameSize(int& w, int& h) override { return (w = 352) > 0 && (h = 288) > 0; }
};

// An H263 decoder over a null source; the suffix in its vendor string shows up at the end of its
// name.
struct H263Decoder : DecoderVideoH263 {
    H263Decoder() : DecoderVideoH263(nullptr) {}
    const char* getVendor() override { return "Vorlix_DR"; }
    int getCodecVersion() override { return 1; }
    double getMaxFramerate() override { return 30; }
    int getMaxFrameSizeMB() override { return 396; }
    int getMaxMacroblocksPerSecond() override { return 11880; }
    int getLastFrameType() override { return 0; }
    int getMaxDecodableFrameSizeMB() override { return 396; }
    int getSupportedPixelFormats() override { return 16; }
    int getFrame(UniImgBuffer*, int) override { return -6; }
    int getWidth() override { return -1; }
    int getHeight() override { return -1; }
};

}  // namespace

// In every case the name joins direction, class and vendor with underscores, and the logger
// category joins direction and class with a dot.
TEST(CodecFamilyTest, BasesFixKindDirectionAndClass) {
    UniRef<AudioEncoder> audio(new AudioEncoder());
    UniRef<VideoEncoder<EncoderVideoH263>> h263(new VideoEncoder<EncoderVideoH263>());
    UniRef<VideoEncoder<EncoderVideoH264>> h264(new VideoEncoder<EncoderVideoH264>());
    UniRef<H263Decoder> h263dec(new H263Decoder());
    const struct {
        Codec* codec;
        int kind, direction, codecClass;
        const char *name, *logger;
    } cases[] = {
        {audio.get(), Codec::MEDIA_AUDIO, CodecDirection::ENCODER, CodecClass::G711U, "Encoder_G711U_Vorlix",
         "Encoder.G711U"},
        {h263.get(), Codec::MEDIA_VIDEO, CodecDirection::ENCODER, CodecClass::H263, "Encoder_H263_Vorlix",
         "Encoder.H263"},
        {h264.get(), Codec::MEDIA_VIDEO, CodecDirection::ENCODER, CodecClass::H264, "Encoder_H264_Vorlix",
         "Encoder.H264"},
        {h263dec.get(), Codec::MEDIA_VIDEO, CodecDirection::DECODER, CodecClass::H263, "Decoder_H263_Vorlix_DR",
         "Decoder.H263"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.codec->getMediaKind(), c.kind);
        EXPECT_EQ(c.codec->getDirection(), c.direction);
        EXPECT_EQ(c.codec->getCodecClass(), c.codecClass);
        EXPECT_STREQ(c.codec->getName().c_str(), c.name);
        EXPECT_STREQ(c.codec->getLogger()->getName(), c.logger);
    }
    // The audio encoder overrides neither member, so the base answers 1 for isSupported and -1 for
    // the codec flags.
    EXPECT_EQ(audio->isSupported(), 1);
    EXPECT_EQ(audio->getCodecFlags(), -1);
    EXPECT_EQ(h264->getEncoderInfo(), 0);
}
