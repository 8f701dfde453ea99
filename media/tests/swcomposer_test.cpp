/*
 * Tests VideoComposerSW, which draws the pictures of its named streams into one I420 output frame,
 * placing each by its layout box. The fixture makes a 352 x 288 composer, adds streams with a box
 * each, and copies the composed frame out while holding the composer's lock; Y and U read single
 * samples from that copy. The cases cover the state before an output size exists, letterboxing and
 * cropping, streams without a picture, clipping at the edges, when the composer redraws, copying
 * of raw frame data, alpha blending, and a round trip through ffmpeg to PNG.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/core/UniRef.h"
#include "base/tests/support/TempDir.h"
#include "media/RendererVideoVCompSW.h"
#include "media/VideoComposerSW.h"
#include "codec/picture/FrameRescaler.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"
#include "net/tests/support/tls_support.h"

using L = InternalRendererVCompLayout;

namespace {

// An I420 (or I420A) picture of one colour; luma may vary by column.
UniRef<UniImgBuffer> picture(int w, int h, int y, int u = 128, int v = 128, bool columnRamp = false,
                             int format = PixelFormat::I420) {
    UniRef<UniImgBuffer> p(new UniImgBuffer(w, h, format));
    uint8_t* d = p->getData();
    // With columnRamp the luma goes from 0 at column 0 to 255 at column w - 1, e.g. 127 at column
    // 175 of a 352-wide picture.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) d[r * w + c] = static_cast<uint8_t>(columnRamp ? c * 255 / (w - 1) : y);
    const int q = (w / 2) * (h / 2);
    std::memset(d + w * h, u, static_cast<size_t>(q));
    std::memset(d + w * h + q, v, static_cast<size_t>(q));
    // For I420A, the rest of the buffer after the three planes is alpha; 255 makes the picture
    // opaque, so tests clear only the parts they want transparent.
    if (format == PixelFormat::I420A) std::memset(d + w * h + 2 * q, 255, static_cast<size_t>(p->getLength() - w * h - 2 * q));
    return p;
}

// A composer with an output size and helpers to place streams and read
// composed pixels.
class SwComposerTest : public ::testing::Test {
protected:
    // Every test except the first composes into 352 x 288.
    void SetUp() override {
        c = UniRef<VideoComposerSW>(new VideoComposerSW("VCOMP_LINE_0_OUT"));
        ASSERT_TRUE(c->setOutputSize(W, H));
    }

    UniRef<RendererVideoVCompSW> stream(const char* name, const L& r) {
        // The layout is read, changed for this stream only and written back, so boxes already set
        // for earlier streams stay in place.
        UniRef<RendererVideoVCompSW> s(static_cast<RendererVideoVCompSW*>(c->addStream(name)));
        VideoComposerLayout layout;
        c->getLayout(layout);
        layout.setStreamLayout(name, r);
        c->setLayout(layout);
        return s;
    }

    static L place(double x, double y, double scale, int priority, int flags) {
        L r;
        r.x = x;
        r.y = y;
        r.scale = scale;
        r.priority = priority;
        r.flags = flags;
        r.mask = 0x3FFF;
        return r;
    }

    // Composes and keeps a copy of the output.
    std::vector<uint8_t> compose() {
        int w = 0, h = 0, f = 0;
        // unlock is called even when no frame comes back, because the lock is held either way; the
        // copy's size comes from the format and size the lock reports.
        uint8_t* p = c->lockComposedFrame(w, h, f);
        std::vector<uint8_t> out;
        if (p) out.assign(p, p + getFrameBufferSize(f, w, h));
        c->unlock();
        return out;
    }
    int Y(const std::vector<uint8_t>& f, int x, int y) const { return f[static_cast<size_t>(y) * W + x]; }
    // The U plane starts after the W * H luma bytes at half width and height: x 175, y 143 reads
    // chroma row 71, column 87.
    int U(const std::vector<uint8_t>& f, int x, int y) const {
        return f[static_cast<size_t>(W) * H + static_cast<size_t>(y / 2) * (W / 2) + x / 2];
    }

    int W = 352, H = 288;
    UniRef<VideoComposerSW> c;
};

constexpr int kCentred = L::KEEP_ASPECT_RATIO | L::HALIGN_CENTER | L::VALIGN_CENTER;

}  // namespace

// With no output size there is nothing to compose: the lock returns null and reports 0 x 0 but
// still I420.
TEST_F(SwComposerTest, NothingBeforeOutputSizeAndLockHeld) {
    UniRef<VideoComposerSW> fresh(new VideoComposerSW("x"));
    int w = -1, h = -1, f = -1;
    EXPECT_EQ(fresh->lockComposedFrame(w, h, f), nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(f, PixelFormat::I420);
    // The composer stays locked until the caller unlocks.
    std::atomic<bool> sized{false};
    std::thread other([&] { sized = fresh->setOutputSize(16, 16); });
    // The sleep gives setOutputSize on the other thread time to return if the held lock were not
    // blocking it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(sized.load());
    fresh->unlock();
    other.join();
    EXPECT_TRUE(sized.load());
    // A zero dimension is refused and leaves 16 x 16, whose fresh frame is black: Y 16, U 128.
    EXPECT_FALSE(fresh->setOutputSize(0, 10));
    auto out = fresh->lockComposedFrame(w, h, f);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0], 16);
    EXPECT_EQ(out[16 * 16], 128);
    fresh->unlock();
}

// A picture already at output size, placed centred at full scale, must come out byte for byte.
TEST_F(SwComposerTest, FullSizePictureCopiedWhole) {
    auto s = stream("A", place(0, 0, 1, 1, kCentred));
    auto p = picture(W, H, 0, 90, 160, true);
    s->setImage(p.get(), 0);
    auto out = compose();
    ASSERT_EQ(out.size(), static_cast<size_t>(p->getLength()));
    EXPECT_EQ(0, std::memcmp(out.data(), p->getData(), out.size()));
}

// 640 x 360 kept at its aspect in 352 columns is 352 x 198, leaving 90 spare rows. The picture
// occupies rows 44 to 241 and the rest is black; chroma rows 21 and 121 stay neutral.
TEST_F(SwComposerTest, WidePictureLetterboxed) {
    auto s = stream("A", place(0, 0, 1, 1, kCentred));
    s->setImage(picture(640, 360, 200, 60, 190).get(), 0);
    auto out = compose();
    for (int x : {0, 175, 351}) {
        EXPECT_EQ(Y(out, x, 43), 16) << x;
        EXPECT_EQ(Y(out, x, 44), 200) << x;
        EXPECT_EQ(Y(out, x, 241), 200) << x;
        EXPECT_EQ(Y(out, x, 242), 16) << x;
        EXPECT_EQ(U(out, x, 42), 128) << x;
        EXPECT_EQ(U(out, x, 44), 60) << x;
        EXPECT_EQ(U(out, x, 240), 60) << x;
        EXPECT_EQ(U(out, x, 242), 128) << x;
    }
}

// Cropping both ways fills the box at the larger scale: 288 / 360 gives 512 x 288, and the 160
// extra columns are cut, 80 from each side. Three rows are checked against the test's own rescale
// of the same picture.
TEST_F(SwComposerTest, CropBothWaysShowsTheMiddleColumns) {
    auto s = stream("A", place(0, 0, 1, 1, kCentred | L::CROP_X | L::CROP_Y));
    auto p = picture(640, 360, 0, 128, 128, true);
    s->setImage(p.get(), 0);
    auto out = compose();
    // The same libswscale scaling to 512 x 288, columns 80 to 431.
    std::vector<uint8_t> scaled(static_cast<size_t>(getFrameBufferSize(PixelFormat::I420, 512, 288)));
    ASSERT_EQ(FrameRescaler::rescaleAccelerated(p->getData(), PixelFormat::I420, 640, 360, scaled.data(), 512, 288, 1), 1);
    for (int row : {0, 144, 287}) {
        EXPECT_EQ(0, std::memcmp(&out[static_cast<size_t>(row) * W], &scaled[static_cast<size_t>(row) * 512 + 80], W))
            << row;
    }
}

// Stream A never gets a picture here. With IGNORE_IF_INVALID it draws nothing and B shows
// everywhere, including inside A's 176 x 144 box at the origin.
TEST_F(SwComposerTest, InvalidStreamIgnoredOrBlack) {
    auto under = stream("B", place(0, 0, 1, 2, L::KEEP_ASPECT_RATIO));
    under->setImage(picture(W, H, 100).get(), 0);
    auto over = stream("A", place(0, 0, 0.5, 10, L::KEEP_ASPECT_RATIO | L::IGNORE_IF_INVALID));
    auto out = compose();
    EXPECT_EQ(Y(out, 0, 0), 100);
    EXPECT_EQ(Y(out, 175, 143), 100);

    // Without the flag a black box of the full box size covers the lower one.
    VideoComposerLayout layout;
    c->getLayout(layout);
    ASSERT_EQ(layout.setFromString("A = { ignore_if_invalid = false }", nullptr), 1);
    c->setLayout(layout);
    out = compose();
    EXPECT_EQ(Y(out, 0, 0), 16);
    EXPECT_EQ(Y(out, 175, 143), 16);
    EXPECT_EQ(U(out, 174, 142), 128);
    // (175, 143) is the box's last pixel; (176, 143) and (175, 144) are the first pixels outside
    // it on each side.
    EXPECT_EQ(Y(out, 176, 143), 100);
    EXPECT_EQ(Y(out, 175, 144), 100);

    // A higher stream with a picture covers the lower one where they overlap.
    over->setImage(picture(176, 144, 220).get(), 0);
    out = compose();
    EXPECT_EQ(Y(out, 0, 0), 220);
    EXPECT_EQ(Y(out, 176, 0), 100);
}

TEST_F(SwComposerTest, BoxesClippedToTheOutput) {
    auto under = stream("B", place(0, 0, 1, 2, 0));
    under->setImage(picture(W, H, 100).get(), 0);
    // Reaches past the right and the bottom edge.
    auto over = stream("A", place(0.8, 0.8, 0.5, 10, 0));
    over->setImage(picture(640, 480, 220, 30, 30).get(), 0);
    auto out = compose();
    const int px = 280, py = 230;  // even(trunc(0.8 * 352)), even(trunc(0.8 * 288 / 352 * 352))
    // The 176 x 144 box starting at (280, 230) would end at column 456 and row 374; the checks
    // show it stops at the output's last column and row. U at px - 2 reads chroma column 139, just
    // left of the box's first chroma column 140.
    EXPECT_EQ(Y(out, px - 1, py), 100);
    EXPECT_EQ(Y(out, px, py), 220);
    EXPECT_EQ(Y(out, W - 1, H - 1), 220);
    EXPECT_EQ(Y(out, W - 1, py - 1), 100);
    // Rows below the box's top keep the lower stream left of the box: no
    // row ran over into the next one.
    for (int row = py; row < H; ++row) EXPECT_EQ(Y(out, 0, row), 100) << row;
    EXPECT_EQ(U(out, px, py), 30);
    EXPECT_EQ(U(out, px - 2, py), 128);
    // Also without a picture.
    over->clearImage();
    out = compose();
    EXPECT_EQ(Y(out, W - 1, H - 1), 16);
    EXPECT_EQ(Y(out, 0, H - 1), 100);
}

// scribble writes into the composed buffer, so a value that survives the next compose shows
// nothing was redrawn. Changing the output size then forces a redraw at the new size.
TEST_F(SwComposerTest, RecomposesOnlyWhenNeeded) {
    auto s = stream("A", place(0, 0, 1, 1, 0));
    s->setImage(picture(176, 144, 150).get(), 0);  // needs scaling
    auto scribble = [&](uint8_t value) {
        int w, h, f;
        uint8_t* p = c->lockComposedFrame(w, h, f);
        p[0] = value;
        c->unlock();
    };
    compose();
    scribble(1);
    EXPECT_EQ(compose()[0], 1);  // unchanged scene: not drawn again

    s->setImage(picture(W, H, 150).get(), 0);  // used at its own size
    compose();
    scribble(1);
    EXPECT_EQ(compose()[0], 150);  // its flag stays set: every call draws

    ASSERT_TRUE(c->setOutputSize(176, 144));
    int w, h, f;
    uint8_t* p = c->lockComposedFrame(w, h, f);
    EXPECT_EQ(w, 176);
    EXPECT_EQ(h, 144);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 150);
    c->unlock();
}

// The stream keeps its own copy: changing bytes after setFrameData does not reach the output,
// while a second call does. Offset 1000 lies in the luma plane. Once cleared, the full-size stream
// has no picture and no IGNORE_IF_INVALID, so it paints black and the composer is marked dirty.
TEST_F(SwComposerTest, FrameDataIsCopied) {
    auto s = stream("A", place(0, 0, 1, 1, 0));
    std::vector<uint8_t> bytes(static_cast<size_t>(getFrameBufferSize(PixelFormat::I420, W, H)), 77);
    EXPECT_TRUE(s->setFrameData(bytes.data(), W, H));
    EXPECT_TRUE(s->handle_isValid());
    bytes.assign(bytes.size(), 0);
    EXPECT_EQ(compose()[0], 77);
    EXPECT_EQ(s->getPictureWidth(), W);
    bytes.assign(bytes.size(), 99);
    EXPECT_TRUE(s->setFrameData(bytes.data(), W, H));
    EXPECT_EQ(compose()[1000], 99);
    EXPECT_TRUE(s->clearImage());
    EXPECT_TRUE(s->hasNoPicture());
    EXPECT_TRUE(c->isDirty());
    EXPECT_EQ(compose()[0], 16);
}

TEST_F(SwComposerTest, TransparencyBlendedInsideTheBox) {
    auto under = stream("B", place(0, 0, 1, 2, 0));
    under->setImage(picture(W, H, 100).get(), 0);
    // Left half transparent, right half opaque; placed in a half-size box.
    auto a = picture(176, 144, 235, 40, 40, false, PixelFormat::I420A);
    uint8_t* alpha = a->getData() + getFrameBufferSize(PixelFormat::I420, 176, 144);
    for (int r = 0; r < 144; ++r)
        for (int col = 0; col < 88; ++col) alpha[r * 176 + col] = 0;
    auto over = stream("A", place(0.5, 0, 0.5, 10, 0));
    over->setImage(a.get(), 0);
    auto out = compose();
    // The 176 x 144 picture fills the box at (176, 0) unscaled. Its first 88 alpha columns are
    // zero, so B shows at column 186, while the opaque half at column 276 shows Y 235, U 40.
    EXPECT_EQ(Y(out, 176 + 10, 10), 100);
    EXPECT_EQ(Y(out, 176 + 100, 10), 235);
    EXPECT_EQ(U(out, 176 + 100, 10), 40);
    EXPECT_EQ(Y(out, 175, 10), 100);
    EXPECT_EQ(Y(out, 300, 144), 100);  // below the box

    // Scaled into a cropped box: the cut-off parts stay outside it.
    VideoComposerLayout layout;
    c->getLayout(layout);
    ASSERT_EQ(layout.setFromString("A = { x = 0.25, scale = 0.5, keep_aspect_ratio = true, crop_x = true, crop_y = true }", nullptr), 1);
    c->setLayout(layout);
    over->setImage(picture(640, 200, 235, 40, 40, false, PixelFormat::I420A).get(), 0);
    out = compose();
    // With keep aspect and both crops, 640 x 200 scaled to the box height 144 is about 461 wide.
    // It is cut to the box's 176 columns, 88 to 263, and nothing of the cut-off parts may land at
    // column 87 or 264.
    EXPECT_EQ(Y(out, 87, 20), 100);
    EXPECT_EQ(Y(out, 88, 20), 235);
    EXPECT_EQ(Y(out, 263, 20), 235);
    EXPECT_EQ(Y(out, 264, 20), 100);
    EXPECT_EQ(Y(out, 200, 144), 100);
}

// Composed frames through ffmpeg (raw yuv420p to PNG) and back to RGB, probed
// at the box borders. VORLIX_KEEP_PNG=<folder> keeps the pictures to look at.
TEST_F(SwComposerTest, PngThroughFfmpeg) {
    // B is letterboxed as in WidePictureLetterboxed, A is clipped in the bottom right, and C is a
    // cropped ramp with a transparent left half in the top left.
    auto under = stream("B", place(0, 0, 1, 2, kCentred));
    under->setImage(picture(640, 360, 180, 90, 200).get(), 0);
    auto over = stream("A", place(0.8, 0.8, 0.5, 10, kCentred));
    over->setImage(picture(320, 240, 235).get(), 0);
    // A cropped ramp with a transparent left half in the top left corner.
    auto ramp = picture(400, 200, 0, 200, 60, true, PixelFormat::I420A);
    uint8_t* alpha = ramp->getData() + getFrameBufferSize(PixelFormat::I420, 400, 200);
    for (int r = 0; r < 200; ++r) std::memset(alpha + r * 400, 0, 200);
    auto logo = stream("C", place(0.05, 0.05, 0.3, 20, kCentred | L::CROP_X | L::CROP_Y));
    logo->setImage(ramp.get(), 0);
    auto out = compose();
    TempDir dir;
    const std::string yuv = dir / "frame.yuv", png = dir / "frame.png";
    // The buffer is written raw, which is exactly the yuv420p layout ffmpeg reads at 352x288.
    std::ofstream(yuv, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<long>(out.size()));
    int code = -1;
    tls_test::runCommand({"timeout", "30", "ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                          "yuv420p", "-s", "352x288", "-i", yuv, png},
                         &code);
    // Without an ffmpeg that can encode PNG, the test is skipped rather than failed.
    if (code != 0) GTEST_SKIP() << "ffmpeg cannot write PNG here";
    if (const char* keep = std::getenv("VORLIX_KEEP_PNG"))
        tls_test::runCommand({"cp", png, std::string(keep) + "/composed.png"});
    // The PNG is decoded back to rgb24 on ffmpeg's standard output, which must be exactly W * H *
    // 3 bytes.
    const std::string rgb = tls_test::runCommand(
        {"timeout", "30", "ffmpeg", "-loglevel", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}, &code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(W * H * 3));
    auto px = [&](int x, int y) {
        const auto* p = reinterpret_cast<const uint8_t*>(rgb.data()) + (static_cast<size_t>(y) * W + x) * 3;
        return std::vector<int>{p[0], p[1], p[2]};
    };
    // Black at Y 16 maps to near 0 in RGB; the threshold of 8 allows for rounding in the
    // conversion.
    auto isBlack = [&](int x, int y) {
        auto v = px(x, y);
        return v[0] < 8 && v[1] < 8 && v[2] < 8;
    };
    EXPECT_TRUE(isBlack(0, 0));
    EXPECT_TRUE(isBlack(351, 43));
    EXPECT_FALSE(isBlack(0, 44));
    EXPECT_FALSE(isBlack(351, 241));
    EXPECT_TRUE(isBlack(0, 242));
    // The clipped grey box in the bottom right corner.
    auto grey = px(351, 287);
    // Y 235 with neutral chroma is near white; R and B within 2 of each other means no tint.
    EXPECT_GT(grey[0], 240);
    EXPECT_NEAR(grey[0], grey[2], 2);
    auto coloured = px(10, 100);
    EXPECT_GT(coloured[0], coloured[2] + 40);  // V 200: red well above blue
    // The logo box: 104 x 84 at (16, 14); its left part is transparent, its
    // right part shows the ramp's middle in blue (U 200).
    auto logoRight = px(110, 60);
    EXPECT_GT(logoRight[2], logoRight[0] + 40);
    auto logoLeft = px(20, 60);
    // Through the transparent part only B shows, so after the same conversion it matches B's
    // colour at (10, 100) exactly.
    EXPECT_EQ(logoLeft, coloured);
}
