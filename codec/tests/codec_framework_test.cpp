#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "base/MemStream.h"
#include "base/UniLogger.h"
#include "base/UniRef.h"
#include "codec/DecoderAudio.h"
#include "codec/DecoderVideoH264.h"
#include "codec/EncoderVideo.h"
#include "codec/EncoderVideoParams.h"
#include "media/picture/UniImgBuffer.h"

namespace {

// The least an encoder must fill in; the limits are the x264 coder's.
class TestEncoder : public EncoderVideo {
public:
    TestEncoder(int codecClass, FrameProducer* src, FrameProducer* src2, EncoderListener* l)
        : EncoderVideo(codecClass, src, src2, l) {}
    const char* getVendor() override { return "Vorlix_OMX"; }
    int getCodecVersion() override { return 3; }
    double getMaxFramerate() override { return 30.0; }
    int getMaxFrameSizeMB() override { return 396; }
    int getMaxMacroblocksPerSecond() override { return 11880; }
    int getLastFrameType() override { return lastType; }
    int run(int) override { return 0; }
    int stop() override { return 1; }
    void requestIntraFrame() override {}
    void setBitrate(int) override {}
    double setFramerate(double fps) override { return fps; }
    bool setFrameSize(int, int) override { return true; }
    bool getFrameSize(int& w, int& h) override {
        w = 352;
        h = 288;
        return true;
    }
    int lastType = VideoFrameType::NONE;
};

class TestDecoderH264 : public DecoderVideoH264 {
public:
    explicit TestDecoderH264(Reader* src) : DecoderVideoH264(src) {}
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

class NullProducer : public FrameProducer {
public:
    int getSupportedPixelFormats() override { return 16; }
    int getFrame(UniImgBuffer*, int) override { return -6; }
    int getWidth() override { return 352; }
    int getHeight() override { return 288; }
};

class CountingListener : public EncoderListener {
public:
    int onEncodedData(uint8_t*, int) override { return 0; }
};

}  // namespace

TEST(CodecNamesTest, ClassAndDirectionTables) {
    const char* names[] = {"H261",  "H262", "H263", "H264", "VP8",  "JPEG",  "BMP",
                           "G711A", "G711U", "G722", "G7221", "G7221C", "G7231", "G726",
                           "G728",  "G729", "Opus", "AMR",  "AMRWB", "GSM",  "WAV"};
    for (int c = 1; c <= 21; ++c) EXPECT_STREQ(CodecClass::getName(c), names[c - 1]) << c;
    for (int c : {0, -1, 22, 1000}) EXPECT_STREQ(CodecClass::getName(c), "UNKNOWN_CLASS") << c;
    EXPECT_STREQ(CodecDirection::getName(1), "Encoder");
    EXPECT_STREQ(CodecDirection::getName(2), "Decoder");
    for (int d : {0, 3, -2}) EXPECT_STREQ(CodecDirection::getName(d), "UNKNOWN_DIR") << d;
}

TEST(CodecNamesTest, NameAndLoggerCategory) {
    UniRef<TestDecoderH264> dec(new TestDecoderH264(nullptr));
    EXPECT_STREQ(dec->getName().c_str(), "Decoder_H264_Vorlix_AVCodec");
    EXPECT_STREQ(dec->getLogger()->getName(), "Decoder.H264");
    EXPECT_EQ(dec->getMediaKind(), Codec::MEDIA_VIDEO);
    EXPECT_EQ(dec->getCodecFlags(), -1);

    UniRef<TestEncoder> enc(new TestEncoder(0, nullptr, nullptr, nullptr));
    EXPECT_STREQ(enc->getName().c_str(), "Encoder_UNKNOWN_CLASS_Vorlix_OMX");
    EXPECT_STREQ(enc->getLogger()->getName(), "Encoder.UNKNOWN_CLASS");
    // The category is looked up once: the same logger object every time.
    EXPECT_EQ(enc->getLogger(), UniLogger::getLogger("Encoder.UNKNOWN_CLASS"));
}

TEST(CodecVideoTest, FramerateForSizeAndIntraFlag) {
    UniRef<TestEncoder> enc(new TestEncoder(CodecClass::H264, nullptr, nullptr, nullptr));
    EXPECT_DOUBLE_EQ(enc->getMaxFramerateForSize(176, 144), 120.0);  // 11880 / 99
    EXPECT_DOUBLE_EQ(enc->getMaxFramerateForSize(1280, 720), 30.0);  // 3600 MBs: below 30
    EXPECT_DOUBLE_EQ(enc->getMaxFramerateForSize(170, 140), 120.0);  // sides round up to 16
    EXPECT_DOUBLE_EQ(enc->getMaxFramerateForSize(0, 0), 30.0);
    EXPECT_FALSE(enc->isLastFrameIntra());
    enc->lastType = VideoFrameType::INTRA;
    EXPECT_TRUE(enc->isLastFrameIntra());
    enc->lastType = VideoFrameType::INTRA | VideoFrameType::INTER;
    EXPECT_FALSE(enc->isLastFrameIntra());
}

TEST(CodecVideoTest, CodersHoldTheirSourcesAndListener) {
    uint8_t bytes[4] = {};
    UniRef<ReaderMem> reader(new ReaderMem(bytes, sizeof bytes));
    UniRef<NullProducer> src(new NullProducer);
    UniRef<CountingListener> listener(new CountingListener);
    {
        UniRef<TestDecoderH264> dec(new TestDecoderH264(reader.get()));
        EXPECT_EQ(reader->getRefCount(), 2);
        EXPECT_EQ(dec->getSource(), reader.get());
        UniRef<TestEncoder> enc(new TestEncoder(CodecClass::H264, src.get(), nullptr, listener.get()));
        EXPECT_EQ(src->getRefCount(), 2);
        EXPECT_EQ(listener->getRefCount(), 2);
        EXPECT_EQ(enc->getSecondSource(), nullptr);
    }
    EXPECT_EQ(reader->getRefCount(), 1);
    EXPECT_EQ(src->getRefCount(), 1);
    EXPECT_EQ(listener->getRefCount(), 1);
}
