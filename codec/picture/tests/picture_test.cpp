/*
 * Tests picture-buffer basics: frame sizes and format names from PixelFormat, how a UniImgBuffer
 * block grows and is copied, and the default answers of FrameProducer and VideoDenoise. Each test
 * holds its objects in UniRef and checks only what the public calls report.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/core/UniRef.h"
#include "codec/picture/FrameProducer.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"
#include "codec/picture/VideoDenoise.h"

// Each row gives a format and size, the byte count getFrameBufferSize must answer, and the name
// getName gives. The count is -1 for compressed formats, for a negative width and for an unknown
// format value. For example, I420 at 176 x 144 is 25344 luma bytes plus half as much chroma,
// 38016.
TEST(PixelFormatTest, FrameSizesAndNames) {
    struct Case {
        int format, w, h, size;
        const char* name;
    } cases[] = {
        {PixelFormat::I420, 176, 144, 38016, "I420"},
        {PixelFormat::I420A, 176, 144, 69696, "I420A"},
        {PixelFormat::RGB24, 2, 2, 12, "RGB24"},
        {PixelFormat::RGB32, 2, 2, 16, "RGB32"},
        {PixelFormat::YUY2, 4, 2, 16, "YUY2"},
        {PixelFormat::NV12, 4, 2, 12, "NV12"},
        {PixelFormat::MONO, 4, 2, 8, "MONO"},
        {PixelFormat::I420, 3, 3, 13, "I420"},  // p/2 rounds toward zero
        {PixelFormat::MJPG, 176, 144, -1, "MJPG"},
        {PixelFormat::H264, 176, 144, -1, "H264"},
        {PixelFormat::I420, -1, 144, -1, "I420"},
        {3, 176, 144, -1, "?"},
    };
    for (const auto& c : cases) {
        // Streaming the format into the failure message shows which row failed.
        EXPECT_EQ(getFrameBufferSize(c.format, c.w, c.h), c.size) << c.format;
        EXPECT_STREQ(PixelFormat::getName(c.format), c.name);
    }
}

// The block size (getSize) is kept apart from the picture length (getLength). A larger format
// grows the block and keeps its first byte; a smaller one only lowers the length.
TEST(UniImgBufferTest, BlockOnlyGrowsAndKeepsBytes) {
    UniRef<UniImgBuffer> b(new UniImgBuffer(176, 144, PixelFormat::I420));
    EXPECT_EQ(b->getSize(), 38016);
    EXPECT_EQ(b->getLength(), 38016);
    b->getData()[0] = 42;
    ASSERT_TRUE(b->setFormat(352, 288, PixelFormat::I420));
    EXPECT_EQ(b->getLength(), 152064);
    EXPECT_GE(b->getSize(), 152064);
    EXPECT_EQ(b->getData()[0], 42);
    ASSERT_TRUE(b->setFormat(16, 16, PixelFormat::MONO));
    EXPECT_EQ(b->getLength(), 256);
    EXPECT_GE(b->getSize(), 152064);  // never shrinks

    // H264 has no fixed frame size (-1), so the buffer gets a block of size 0.
    UniRef<UniImgBuffer> none(new UniImgBuffer(176, 144, PixelFormat::H264));
    EXPECT_EQ(none->getSize(), 0);
}

// An 8 x 4 I420 picture is 48 bytes: 32 luma and 8 + 8 chroma. Both clone and copyFrom into an
// empty buffer must reproduce those bytes and the 0.5 scale.
TEST(UniImgBufferTest, CloneAndCopyTakeSizeFormatScaleAndPicture) {
    UniRef<UniImgBuffer> a(new UniImgBuffer(8, 4, PixelFormat::I420));
    for (int i = 0; i < a->getLength(); ++i) a->getData()[i] = static_cast<uint8_t>(i);
    a->setScale(0.5);
    UniRef<UniImgBuffer> c(a->clone());
    EXPECT_EQ(c->getWidth(), 8);
    EXPECT_EQ(c->getHeight(), 4);
    EXPECT_EQ(c->getFormat(), PixelFormat::I420);
    EXPECT_EQ(c->getScale(), 0.5);
    EXPECT_EQ(std::memcmp(c->getData(), a->getData(), 48), 0);

    UniRef<UniImgBuffer> d(new UniImgBuffer(0));
    ASSERT_TRUE(d->copyFrom(*a));
    EXPECT_EQ(d->getLength(), 48);
    EXPECT_EQ(d->getScale(), 0.5);
    EXPECT_EQ(std::memcmp(d->getData(), a->getData(), 48), 0);
    // The lock answers false on a successful unlock.
    EXPECT_TRUE(d->lock());
    EXPECT_FALSE(d->unlock());
}

namespace {
// Minimal producer for the default behaviour: only bits 1 and 4 have error names, every other bit
// answers "?", and setFlags writes the inherited flag word directly.
class Producer : public FrameProducer {
public:
    int getSupportedPixelFormats() override { return PixelFormat::I420; }
    int getFrame(UniImgBuffer*, int) override { return 1; }
    int getWidth() override { return 0; }
    int getHeight() override { return 0; }
    const char* getErrorName(int bit) override { return bit == 1 ? "LOST" : bit == 4 ? "LATE" : "?"; }
    void setFlags(uint32_t f) { m_errorFlags = f; }
};
}  // namespace

// getErrorsText joins the names of the set bits with commas in bit order and is empty when no bit
// is set. The defaults report no timestamp and an aspect ratio of -1.
TEST(FrameProducerTest, ErrorsTextAndDefaults) {
    UniRef<Producer> p(new Producer);
    EXPECT_EQ(p->getErrorsText(), "");
    p->setFlags((1u << 1) | (1u << 4));
    EXPECT_EQ(p->getErrorsText(), "LOST,LATE");
    EXPECT_EQ(p->hasTimestamp(), 0);
    EXPECT_EQ(p->getPixelAspectRatio(), -1.0);

    // With these arguments denoise must answer -1000 and leave out untouched.
    UniRef<VideoDenoise> dn(new VideoDenoise);
    uint8_t out[4] = {1, 2, 3, 4}, in[4] = {9, 9, 9, 9};
    EXPECT_EQ(dn->setLevel(50), 0);
    EXPECT_EQ(dn->denoise(in, out, 0, 1024, 2, 2, in), -1000);
    EXPECT_EQ(out[0], 1);
}
