/*
 * Checks the renderer stream of the platform composer on its own, with no engine. The stream is
 * created over a composer, and it keeps one image that each accepted frame or picture is copied
 * into. Calls that are refused leave that image as it was. The fixture detaches the stream from
 * the composer before both references are dropped.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/core/UniRef.h"
#include "ios/composer/RendererVideoVComp_iOS.h"
#include "ios/composer/VideoComposer_iOS.h"
#include "codec/picture/PixelFormat.h"

namespace {

// Builds an I420 buffer of width*height*3/2 bytes: a 4x2 frame gives 12 bytes. The bytes count up
// from first and wrap past 255, so byte 0 always equals first.
std::vector<uint8_t> i420(int width, int height, uint8_t first) {
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

class ComposerStream : public ::testing::Test {
protected:
    ComposerStream()
        : m_composer(new VideoComposer_iOS("VCOMP_MAIN", nullptr)),
          m_stream(new RendererVideoVComp_iOS(m_composer.get(), "remote")) {}
    // Detaching first means the stream no longer points at the composer when the members are
    // released.
    ~ComposerStream() override {
        m_stream->detachComposer();
    }

    UniRef<VideoComposer_iOS> m_composer;
    UniRef<RendererVideoVComp_iOS> m_stream;
};

}  // namespace

TEST_F(ComposerStream, FixedAnswers) {
    EXPECT_STREQ(m_stream->getClassName(), "RendererVideoVComp_iOS");
    EXPECT_TRUE(m_stream->handle_isValid());
    EXPECT_FALSE(m_stream->isStarted());
    EXPECT_TRUE(m_stream->handle_setStarted(true, 0));
    EXPECT_TRUE(m_stream->isStarted());
    EXPECT_EQ(m_stream->getPixelFormat(), PixelFormat::I420);
    // The stream's format is fixed: a request for RGB32 is answered with I420.
    EXPECT_EQ(m_stream->setPixelFormat(PixelFormat::RGB32), PixelFormat::I420);
}

TEST_F(ComposerStream, KeepsACopyOfTheLatestFrame) {
    const std::vector<uint8_t> first = i420(4, 2, 1);
    ASSERT_TRUE(m_stream->setFrameData(first.data(), 4, 2));
    UniRef<UniImgBuffer> image = m_stream->takeImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getWidth(), 4);
    EXPECT_EQ(image->getHeight(), 2);
    EXPECT_EQ(image->getFormat(), PixelFormat::I420);
    EXPECT_EQ(std::memcmp(image->getData(), first.data(), first.size()), 0);

    // A larger frame grows the same picture.
    const std::vector<uint8_t> second = i420(16, 8, 50);
    // 16x8 gives 192 bytes. The stream keeps the same image object and resizes it instead of
    // replacing it.
    ASSERT_TRUE(m_stream->setFrameData(second.data(), 16, 8));
    EXPECT_EQ(m_stream->takeImage().get(), image.get());
    EXPECT_EQ(image->getWidth(), 16);
    EXPECT_EQ(std::memcmp(image->getData(), second.data(), second.size()), 0);

    // A picture handed over is copied, not kept.
    UniRef<UniImgBuffer> picture(new UniImgBuffer(2, 2, PixelFormat::I420));
    std::memset(picture->getData(), 7, static_cast<size_t>(picture->getLength()));
    // The 2x2 picture is 6 bytes, so index 5 is its last byte, copied into the stream's own image.
    ASSERT_TRUE(m_stream->setImage(picture.get(), 0));
    EXPECT_EQ(m_stream->takeImage().get(), image.get());
    EXPECT_EQ(image->getWidth(), 2);
    EXPECT_EQ(image->getData()[5], 7);

    // Clearing marks the stream; the picture stays.
    EXPECT_FALSE(m_stream->isCleared());
    EXPECT_TRUE(m_stream->clearImage());
    EXPECT_TRUE(m_stream->isCleared());
    EXPECT_EQ(m_stream->takeImage().get(), image.get());
}

TEST_F(ComposerStream, RefusesEmptyFramesAndKeepsItsPicture) {
    const std::vector<uint8_t> bytes = i420(4, 2, 1);
    ASSERT_TRUE(m_stream->setFrameData(bytes.data(), 4, 2));
    struct Case {
        const uint8_t* data;
        int width;
        int height;
    };
    // Null data, zero width, zero height and negative width are each refused. The 4x2 picture with
    // first byte 1 must survive every case.
    for (const Case& c : {Case{nullptr, 4, 2}, Case{bytes.data(), 0, 2}, Case{bytes.data(), 4, 0},
                          Case{bytes.data(), -4, 2}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.data ? "" : " null"));
        EXPECT_FALSE(m_stream->setFrameData(c.data, c.width, c.height));
        UniRef<UniImgBuffer> image = m_stream->takeImage();
        EXPECT_EQ(image->getWidth(), 4);
        EXPECT_EQ(image->getHeight(), 2);
        EXPECT_EQ(image->getData()[0], 1);
    }
    // A null picture is refused as well.
    EXPECT_FALSE(m_stream->setImage(nullptr, 0));
}
