#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "base/tests/support/LogCapture.h"
#include "ios/platform/gl/tests/support/GLTest.h"
#include "ios/video/BufferedTexture.h"
#include "ios/video/I420_Texture.h"
#include "ios/video/tests/support/PlaneProbe.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

namespace {

// A picture whose planes are all one value: Y = tag, U = tag + 1, V = tag + 2.
UniRef<UniImgBuffer> picture(int tag, int width = 16, int height = 8) {
    UniRef<UniImgBuffer> image(new UniImgBuffer(width, height, PixelFormat::I420));
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (luma) {
        std::memset(image->getData(), tag, luma);
        std::memset(image->getData() + luma, tag + 1, luma / 4);
        std::memset(image->getData() + luma + luma / 4, tag + 2, luma / 4);
    }
    return image;
}

// A slot without GL: "uploads" the first Y byte of its picture under the
// picture's lock, as the plane textures would take its bytes.
struct CpuSlot {
    UniImgBuffer* image = nullptr;
    bool fresh = false;
    int content = 0;  // black until a picture is uploaded
    int uploads = 0;

    void setImage(UniImgBuffer* i) {
        image = i;
        fresh = true;
    }
    bool hasImage() const { return image && image->getWidth() >= 1 && image->getHeight() >= 1; }
    void uploadPending() {
        if (fresh && hasImage()) {
            image->lock();
            content = image->getData()[0];
            image->unlock();
            ++uploads;
        }
        fresh = false;
    }
    void bindForDraw() { uploadPending(); }
};

// A trace: "P<tag>" hands picture tag over (tag 0: an empty 0 x 0 picture),
// "D" draws; each draw records the picture drawn (its Y value) and the read
// and write index after it. "M<tag>" rewrites the last picture's bytes
// without handing it over again.
struct Trace {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::array<int, 3>> draws;  // {drawn, read, write}
};

const std::vector<Trace>& traces() {
    static const std::vector<Trace> t = {
        {"first picture", {"P10", "D", "D"}, {{10, 0, 0}, {10, 0, 0}}},
        {"second picture", {"P10", "D", "P20", "D", "D"}, {{10, 0, 0}, {10, 0, 1}, {10, 0, 1}}},
        {"third picture",
         {"P10", "D", "P20", "D", "P30", "D", "D"},
         {{10, 0, 0}, {10, 0, 1}, {10, 1, 2}, {20, 1, 2}}},
        {"producer faster than the display",
         {"P10", "D", "P20", "P30", "P40", "P50", "D", "D", "D", "P60", "D", "D"},
         {{10, 0, 0}, {10, 1, 2}, {20, 1, 2}, {20, 1, 2}, {20, 2, 0}, {50, 2, 0}}},
        {"display faster than the producer: no upload again",
         {"P10", "D", "M90", "D", "D"},
         {{10, 0, 0}, {10, 0, 0}, {10, 0, 0}}},
        {"size 0 is never drawn", {"P0", "D", "P10", "D"}, {{0, 0, 0}, {10, 0, 0}}},
    };
    return t;
}

// Plays a trace; draw() binds and answers the drawn picture's Y value.
template <typename Ring, typename Draw>
void play(const Trace& trace, Ring& ring, Draw draw) {
    SCOPED_TRACE(trace.name);
    std::vector<UniRef<UniImgBuffer>> pictures;
    size_t d = 0;
    for (const std::string& step : trace.steps) {
        const int tag = step.size() > 1 ? std::stoi(step.substr(1)) : 0;
        if (step[0] == 'P') {
            pictures.push_back(tag ? picture(tag) : picture(0, 0, 0));
            ring.setImgBuffer(pictures.back().get());
        } else if (step[0] == 'M') {
            UniImgBuffer* last = pictures.back().get();
            last->lock();
            std::memset(last->getData(), tag, static_cast<size_t>(last->getLength()));
            last->unlock();
        } else {
            ASSERT_LT(d, trace.draws.size());
            const int drawn = draw(ring);
            EXPECT_EQ((std::array<int, 3>{drawn, ring.readIndex(), ring.writeIndex()}), trace.draws[d])
                << "draw " << d;
            ++d;
        }
    }
    EXPECT_EQ(d, trace.draws.size());
}

}  // namespace

TEST(TextureRing, TracesOnCpuSlots) {
    for (const Trace& trace : traces()) {
        BufferedTexture<CpuSlot, 3> ring;
        play(trace, ring, [](BufferedTexture<CpuSlot, 3>& r) {
            const int read = r.readIndex();
            r.bind();
            return r.slot(read).content;
        });
    }
    // Each picture is uploaded once, one frame before it is drawn.
    BufferedTexture<CpuSlot, 3> ring;
    auto a = picture(10);
    auto b = picture(20);
    ring.setImgBuffer(a.get());
    ring.bind();
    ring.setImgBuffer(b.get());
    ring.bind();
    EXPECT_EQ(ring.slot(1).uploads, 1);  // uploaded ahead
    ring.bind();
    ring.bind();
    EXPECT_EQ(ring.slot(0).uploads, 1);
    EXPECT_EQ(ring.slot(1).uploads, 1);
}

TEST(TextureRing, SlotGeometryWithoutGL) {
    // Planes that were never made cut nothing out.
    I420_Texture slot;
    auto image = picture(10, 640, 480);
    slot.setImage(image.get());
    EXPECT_TRUE(slot.hasImage());
    EXPECT_EQ(slot.texCoords()[2], (Vector2f{0.0f, 0.0f}));
    EXPECT_FLOAT_EQ(slot.getAspectRatio(), 640.0f / 480.0f);
    image->setScale(1.5);  // pixel aspect
    EXPECT_FLOAT_EQ(slot.getAspectRatio(), 2.0f);
    image->setScale(0.0);
    EXPECT_FLOAT_EQ(slot.getAspectRatio(), 640.0f / 480.0f);

    auto empty = picture(0, 0, 0);
    slot.setImage(empty.get());
    EXPECT_FALSE(slot.hasImage());
    slot.setImage(nullptr);
    EXPECT_FALSE(slot.hasImage());
}

using GLRing = GLTest;

TEST_F(GLRing, TracesOnGLSlots) {
    PlaneProbe probe;
    for (const Trace& trace : traces()) {
        auto ring = std::make_unique<BufferedTexture<I420_Texture, 3>>();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(ring->slot(i).allocate(64, 64));
        play(trace, *ring, [&](BufferedTexture<I420_Texture, 3>& r) {
            r.bind();
            // The middle of a 16 x 8 picture in its 64 x 64 planes.
            const std::array<int, 3> yuv = probe.sample(8.0f / 64, 4.0f / 64);
            if (yuv[0] != 0) {
                EXPECT_EQ(yuv[1], yuv[0] + 1);
                EXPECT_EQ(yuv[2], yuv[0] + 2);
            } else {
                EXPECT_EQ(yuv[1], 128);  // a new slot shows black
                EXPECT_EQ(yuv[2], 128);
            }
            return yuv[0];
        });
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLRing, SlotUploadsThePicturesOwnSize) {
    I420_Texture slot;
    ASSERT_TRUE(slot.allocate(2048, 2048));
    EXPECT_EQ(slot.plane(I420_Texture::U).width, 1024u);
    EXPECT_EQ(slot.plane(I420_Texture::V).height, 1024u);
    auto vga = picture(10, 640, 480);
    slot.setImage(vga.get());
    const auto coords = slot.texCoords();
    EXPECT_EQ(coords[0], (Vector2f{0.0f, 0.0f}));
    EXPECT_EQ(coords[1], (Vector2f{0.0f, 0.234375f}));
    EXPECT_EQ(coords[2], (Vector2f{0.3125f, 0.234375f}));
    EXPECT_EQ(coords[3], (Vector2f{0.3125f, 0.0f}));

    // Odd sizes: chroma regions of width >> 1 by height >> 1 at the
    // engine's plane offsets; rows are packed.
    const int w = 7;
    const int h = 5;
    UniRef<UniImgBuffer> odd(new UniImgBuffer(w, h, PixelFormat::I420));
    uint8_t* data = odd->getData();
    const int luma = w * h;
    for (int i = 0; i < luma; ++i) data[i] = static_cast<uint8_t>(10 * (i / w) + i % w);
    std::memset(data + luma, 60, static_cast<size_t>(luma / 4));
    std::memset(data + luma + luma / 4, 70, static_cast<size_t>(luma / 4));
    slot.setImage(odd.get());
    EXPECT_TRUE(slot.hasNewImage());
    slot.bindForDraw();
    EXPECT_FALSE(slot.hasNewImage());
    PlaneProbe probe;
    slot.bindForDraw();  // the probe's set-up changed the active unit's binding
    EXPECT_EQ(probe.sample(PlaneProbe::texel(6, 2048), PlaneProbe::texel(4, 2048))[0], 46);
    const std::array<int, 3> chroma = probe.sample(PlaneProbe::texel(2, 1024), PlaneProbe::texel(1, 1024));
    EXPECT_EQ(chroma[1], 60);
    EXPECT_EQ(chroma[2], 70);
    // Beyond the picture: the planes' black of the allocation.
    EXPECT_EQ(probe.sample(PlaneProbe::texel(7, 2048), PlaneProbe::texel(4, 2048))[0], 0);
    EXPECT_EQ(probe.sample(PlaneProbe::texel(3, 1024), PlaneProbe::texel(0, 1024))[1], 128);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    slot.releaseTextures();
    EXPECT_FALSE(slot.hasImage());
    EXPECT_EQ(slot.plane(I420_Texture::Y).id, 0u);
}

// A picture larger than the planes is not uploaded (it would overrun
// them); one WARN per new size.
TEST_F(GLRing, APictureLargerThanThePlanesIsNotUploaded) {
    LogCapture log("zerevedivuzevor.VideoComposer_iOS");
    I420_Texture slot;
    ASSERT_TRUE(slot.allocate(16, 16));
    auto fits = picture(40, 16, 16);
    slot.setImage(fits.get());
    slot.bindForDraw();
    auto large = picture(90, 32, 16);
    for (int i = 0; i < 3; ++i) {
        slot.setImage(large.get());
        slot.bindForDraw();
    }
    auto larger = picture(90, 16, 18);
    slot.setImage(larger.get());
    slot.bindForDraw();
    int warnings = 0;
    for (const std::string& line : log.appender().lines())
        if (line.rfind("WARN |", 0) == 0) ++warnings;
    EXPECT_EQ(warnings, 2);
    EXPECT_TRUE(log.appender().contains("WARN |Picture 32x16 is larger than the texture 16x16"));
    PlaneProbe probe;
    slot.bindForDraw();
    EXPECT_EQ(probe.sample(0.5f, 0.5f)[0], 40);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
