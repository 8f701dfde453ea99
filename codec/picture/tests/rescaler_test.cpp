/*
 * Tests FrameRescaler: in-place rescale in both directions, fitting with letterbox or pillarbox
 * bands, the accelerated path and in-place rescale against libswscale, and overlay by alpha. The
 * coordinate picture lets a test read back which source sample reached each destination. The
 * support helpers supply the smooth RGB picture, PSNR and the libswscale reference.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/picture/FrameRescaler.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/PixelFormatConverter.h"
#include "support/Pictures.h"

namespace {

// Y samples hold their column (mod 256) in even rows and their row in odd
// ones, so a mapping can be read back.
std::vector<uint8_t> coordinatePicture(int w, int h, size_t capacity) {
    // The capacity can exceed w * h so the same vector can take a larger rescaled picture in
    // place; bytes past the Y plane stay zero.
    std::vector<uint8_t> v(capacity, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) v[y * w + x] = static_cast<uint8_t>(y % 2 ? y : x);
    return v;
}

}  // namespace

TEST(RescalerTest, RescaleMapsRowsAndColumns) {
    // CIF to QCIF: step 513; row 143 <- 287, column 175 <- 350.
    auto v = coordinatePicture(352, 288, getFrameBufferSize(PixelFormat::I420, 352, 288));
    // An answer of 1 means the rescale ran; the 176 x 144 result overwrites v from its start.
    ASSERT_EQ(FrameRescaler::rescale(v.data(), PixelFormat::I420, 352, 288, 176, 144, false), 1);
    EXPECT_EQ(v[143 * 176 + 0], 287 % 256);  // odd source row: holds its row
    EXPECT_EQ(v[0 * 176 + 175], 350 % 256);  // even source row: holds its column
    // Row 2 takes an even source row (4), so it holds source column 100 * 513 >> 8 = 200.
    EXPECT_EQ(v[2 * 176 + 100], (100 * 513 >> 8) % 256);

    // Growing runs backwards in place: QCIF to CIF reproduces the mapping.
    const int big = getFrameBufferSize(PixelFormat::I420, 352, 288);
    auto g = coordinatePicture(176, 144, big);
    // Chroma bytes get distinct values (i mod 256) so the V-plane checks can tell samples apart.
    for (int i = 176 * 144; i < 176 * 144 * 3 / 2; ++i) g[i] = static_cast<uint8_t>(i);
    // A copy keeps the source, since the rescale overwrites g.
    auto orig = g;
    ASSERT_EQ(FrameRescaler::rescale(g.data(), PixelFormat::I420, 176, 144, 352, 288, false), 1);
    // When growing, columns count back from the right edge in steps of 44800 / 351 = 127, so x =
    // 351 takes column 175 and x = 0 takes (44800 - 351 * 127) >> 8 = 0. Rows map by y * 143 /
    // 287.
    const int step = (175 * 256) / 351;
    for (int y = 0; y < 288; ++y)
        for (int x = 0; x < 352; ++x) {
            const int sy = y * 143 / 287;
            const int sx = (175 * 256 - (351 - x) * step) >> 8;
            ASSERT_EQ(g[y * 352 + x], orig[sy * 176 + sx]) << y << "," << x;
        }
    // V plane too (last one in memory, done first).
    const uint8_t* sv = orig.data() + 176 * 144 + 88 * 72;
    const uint8_t* dv = g.data() + 352 * 288 + 176 * 144;
    // Chroma step 87 * 256 / 175 = 127.
    const int cstep = (87 * 256) / 175;
    EXPECT_EQ(dv[143 * 176 + 175], sv[71 * 88 + 87]);
    // Row 10 takes source row 10 * 71 / 143 = 4; column 3 is 172 steps back from 87, giving (22272
    // - 21844) >> 8 = 1.
    EXPECT_EQ(dv[10 * 176 + 3], sv[(10 * 71 / 143) * 88 + ((87 * 256 - 172 * cstep) >> 8)]);
}

// Unsupported formats answer 0. The RGB24 and NV12 calls must print the two messages, which the
// stdout capture collects.
TEST(RescalerTest, UnsupportedFormats) {
    uint8_t b[64] = {};
    EXPECT_EQ(FrameRescaler::rescale(b, PixelFormat::I420A, 4, 4, 2, 2, false), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(FrameRescaler::rescale(b, PixelFormat::RGB24, 4, 4, 2, 2, false), 0);
    EXPECT_EQ(FrameRescaler::rescaleFit(b, PixelFormat::NV12, 4, 4, 2, 2, false), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("FrameRescaler::rescale(): ERROR - Unsupported rescale function on this platform or CPU"),
              std::string::npos);
    EXPECT_NE(out.find("Unsupported rescale Fit function"), std::string::npos);
}

// Fit keeps the aspect ratio. 640 x 480 into 352 x 288 gives 352 x 264 with 12-row bands above and
// below. 352 x 288 into 640 x 360 gives 440 x 360 with 100-column bands on the left and right.
TEST(RescalerTest, RescaleFitBands) {
    struct Case {
        int sw, sh, dw, dh;
        int left, top, picW, picH;
    } cases[] = {
        {640, 480, 352, 288, 0, 12, 352, 264},   // letterbox
        {352, 288, 640, 360, 100, 0, 440, 360},  // pillarbox
    };
    for (const auto& c : cases) {
        // The vector must hold the larger of the source and destination pictures, since the fit
        // runs in place.
        const size_t cap = std::max(getFrameBufferSize(PixelFormat::I420, c.sw, c.sh),
                                    getFrameBufferSize(PixelFormat::I420, c.dw, c.dh));
        // Every byte starts at 200, so luma inside the picture area stays 200; with the last
        // argument true, the bands must read 0 in luma and 128 in chroma.
        std::vector<uint8_t> v(cap, 200);
        ASSERT_EQ(FrameRescaler::rescaleFit(v.data(), PixelFormat::I420, c.sw, c.sh, c.dw, c.dh, true), 1);
        for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x) {
                const bool inside = x >= c.left && x < c.left + c.picW && y >= c.top && y < c.top + c.picH;
                ASSERT_EQ(v[y * c.dw + x], inside ? 200 : 0) << c.sw << " " << y << "," << x;
            }
        const uint8_t* u = v.data() + c.dw * c.dh;
        EXPECT_EQ(u[0], 128);
        // One chroma sample past the band corner lies inside the picture and keeps 200.
        EXPECT_EQ(u[(c.top / 2 + 1) * (c.dw / 2) + c.left / 2 + 1], 200);
    }
}

// The reference is libswscale's bilinear scale of the same CIF picture. The accelerated path must
// exceed 45 dB PSNR against it and the in-place rescale 30 dB.
TEST(RescalerTest, ScalingMatchesLibswscale) {
    constexpr int SW = 352, SH = 288, DW = 176, DH = 144;
    const auto rgb = makeRgb(SW, SH, 3);
    std::vector<uint8_t> cif(getFrameBufferSize(PixelFormat::I420, SW, SH));
    PixelFormatConverter::rgb24ToI420(rgb.data(), cif.data(), SW, SH);
    const int qn = getFrameBufferSize(PixelFormat::I420, DW, DH);
    std::vector<uint8_t> theirs(qn), accelerated(qn);
    I420View s(cif.data(), SW, SH), d(theirs.data(), DW, DH);
    swsConvert(s.p, s.s, AV_PIX_FMT_YUV420P, SW, SH, d.p, d.s, AV_PIX_FMT_YUV420P, DW, DH);

    ASSERT_EQ(FrameRescaler::rescaleAccelerated(cif.data(), PixelFormat::I420, SW, SH,
                                                accelerated.data(), DW, DH, 1), 1);
    EXPECT_GT(psnr(accelerated.data(), theirs.data(), qn), 45.0);

    auto inPlace = cif;
    ASSERT_EQ(FrameRescaler::rescale(inPlace.data(), PixelFormat::I420, SW, SH, DW, DH, true), 1);
    EXPECT_GT(psnr(inPlace.data(), theirs.data(), qn), 30.0);
}

TEST(RescalerTest, OverlayBlendsByAlpha) {
    // 4 x 4 I420 grey background, 2 x 2 I420A white box: opaque left column,
    // transparent right column.
    std::vector<uint8_t> bg(24, 100);
    // Four Y bytes of 200, then U 50, V 60, then four alpha bytes 255, 0, 255, 0. Alpha 255 takes
    // the box sample and alpha 0 keeps the background.
    const uint8_t box[] = {200, 200, 200, 200, 50, 60, 255, 0, 255, 0};
    // The box goes at x 2, y 2, so samples in column 2 turn white and those in column 3 stay grey.
    ASSERT_EQ(FrameRescaler::overlay(bg.data(), 4, 4, box, 2, 2, 2, 2), 1);
    EXPECT_EQ(bg[2 * 4 + 2], 200);
    EXPECT_EQ(bg[2 * 4 + 3], 100);
    EXPECT_EQ(bg[3 * 4 + 2], 200);
    EXPECT_EQ(bg[0], 100);
    EXPECT_EQ(bg[16 + 3], 50);  // U of block (1, 1)
    EXPECT_EQ(bg[20 + 3], 60);
    // Clipped at the frame edge.
    EXPECT_EQ(FrameRescaler::overlay(bg.data(), 4, 4, box, 2, 2, 3, 3), 1);
    // At 3, 3 only the box's opaque top-left sample lands in the frame, at bg[15].
    EXPECT_EQ(bg[15], 200);
}
