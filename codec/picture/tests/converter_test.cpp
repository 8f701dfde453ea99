/*
 * Checks the converters against libswscale by PSNR on a 176 x 144 RGB test picture. Small
 * hand-built buffers then pin exact behaviour: colour arithmetic, byte orders, mirror rules,
 * rotation coordinates and border placement. swsI420From produces the libswscale reference I420
 * for a given source layout, using the helpers from support/Pictures.h.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "codec/picture/PixelFormat.h"
#include "codec/picture/PixelFormatConverter.h"
#include "support/Pictures.h"

namespace pfc = PixelFormatConverter;

namespace {
constexpr int W = 176, H = 144;

// Packed formats have one plane; NV12 and NV21 a second (chroma) plane.
std::vector<uint8_t> swsI420From(const uint8_t* src, AVPixelFormat f, int bpp) {
    // bpp is the byte width of one pixel in the first plane. NV12 and NV21 add a chroma plane at W
    // x H with stride W, since their interleaved rows are W bytes.
    std::vector<uint8_t> out(getFrameBufferSize(PixelFormat::I420, W, H));
    const bool semi = f == AV_PIX_FMT_NV12 || f == AV_PIX_FMT_NV21;
    const uint8_t* sp[4] = {src, semi ? src + W * H : nullptr, nullptr, nullptr};
    int ss[4] = {W * bpp, semi ? W : 0, 0, 0};
    I420View d(out.data(), W, H);
    swsConvert(sp, ss, f, W, H, d.p, d.s, AV_PIX_FMT_YUV420P, W, H);
    return out;
}
}  // namespace

TEST(ConverterTest, I420ToRgb32BlackWhiteAndOrder) {
    struct Case {
        uint8_t y;
        uint8_t rgb;
    } cases[] = {{16, 0}, {235, 254}, {236, 255}, {255, 255}, {0, 0}};
    for (const auto& c : cases) {
        // A 2 x 2 I420 picture is 6 bytes. All start at 128 so that chroma is neutral, and then
        // only the 4 luma bytes change.
        std::vector<uint8_t> i420(6, 128);
        std::memset(i420.data(), c.y, 4);
        uint8_t out[16];
        ASSERT_EQ(pfc::i420ToRgb32(i420.data(), out, 2, 2, 0x77, 1), 1);
        EXPECT_EQ(out[0], c.rgb);
        EXPECT_EQ(out[1], c.rgb);
        EXPECT_EQ(out[2], c.rgb);
        EXPECT_EQ(out[3], 0x77);
        ASSERT_EQ(pfc::i420ToRgb32(i420.data(), out, 2, 2, 0x77, 0), 1);
        // Order 0 puts alpha first and R last.
        EXPECT_EQ(out[0], 0x77);
        EXPECT_EQ(out[3], c.rgb);
    }
    uint8_t b[4];
    EXPECT_EQ(pfc::i420ToRgb32(nullptr, b, 2, 2, 0, 1), 0);
    // Zero width is rejected before any buffer access, so the 4-byte b is enough.
    EXPECT_EQ(pfc::i420ToRgb32(b, b, 0, 2, 0, 1), 0);
}

TEST(ConverterTest, RgbToI420MatchesLibswscale) {
    const auto rgb24 = makeRgb(W, H, 3);
    const auto rgb32 = makeRgb(W, H, 4);
    const int n = getFrameBufferSize(PixelFormat::I420, W, H);
    std::vector<uint8_t> a(n), b(n);
    EXPECT_EQ(pfc::rgb24ToI420(rgb24.data(), a.data(), W, H), 1);
    EXPECT_EQ(pfc::rgb32ToI420(rgb32.data(), b.data(), W, H, false), 0);
    // The references read the RGB bytes as BGR24 and BGRA, matching the B, G, R order the
    // converters read.
    EXPECT_GT(psnr(a.data(), swsI420From(rgb24.data(), AV_PIX_FMT_BGR24, 3).data(), n), 38.0);
    EXPECT_GT(psnr(b.data(), swsI420From(rgb32.data(), AV_PIX_FMT_BGRA, 4).data(), n), 38.0);

    // Exact arithmetic on one pixel: Y = 0.257 R + 0.504 G + 0.098 B + 16, truncated.
    const uint8_t px[4 * 4] = {10, 20, 200, 0, 10, 20, 200, 0, 10, 20, 200, 0, 10, 20, 200, 0};
    uint8_t out[6];
    pfc::rgb32ToI420(px, out, 2, 2, false);
    EXPECT_EQ(out[0], static_cast<int>(0.257 * 200 + 0.504 * 20 + 0.098 * 10 + 16));
    // With 2 x 2 input, out[4] is the only U byte and out[5] the only V byte.
    EXPECT_EQ(out[4], static_cast<int>(-0.148 * 200 - 0.291 * 20 + 0.439 * 10 + 128));
    EXPECT_EQ(out[5], static_cast<int>(0.439 * 200 - 0.368 * 20 - 0.071 * 10 + 128));

    // Bottom-up: the first output row is the last source row.
    std::vector<uint8_t> flipped(n);
    pfc::rgb32ToI420(rgb32.data(), flipped.data(), W, H, true);
    // Only luma row 0 is compared, against luma row H - 1 of the top-down result.
    EXPECT_EQ(std::memcmp(flipped.data(), b.data() + (H - 1) * W, W), 0);
}

TEST(ConverterTest, I420ToRgb32MatchesLibswscale) {
    const auto rgb = makeRgb(W, H, 3);
    const int n = getFrameBufferSize(PixelFormat::I420, W, H);
    // Round trip: rgb24ToI420 makes the I420, both converters turn it back into RGBA, and their
    // outputs are compared.
    std::vector<uint8_t> i420(n), ours(W * H * 4), theirs(W * H * 4);
    pfc::rgb24ToI420(rgb.data(), i420.data(), W, H);
    ASSERT_EQ(pfc::i420ToRgb32(i420.data(), ours.data(), W, H, 0xFF, 1), 1);
    I420View s(i420.data(), W, H);
    uint8_t* dp[4] = {theirs.data(), nullptr, nullptr, nullptr};
    int ds[4] = {W * 4, 0, 0, 0};
    swsConvert(s.p, s.s, AV_PIX_FMT_YUV420P, W, H, dp, ds, AV_PIX_FMT_RGBA, W, H);
    EXPECT_GT(psnr(ours.data(), theirs.data(), ours.size()), 35.0);
}

TEST(ConverterTest, PackedAndSemiPlanarToI420MatchLibswscale) {
    const auto rgb = makeRgb(W, H, 3);
    const int n = getFrameBufferSize(PixelFormat::I420, W, H);
    std::vector<uint8_t> i420(n);
    pfc::rgb24ToI420(rgb.data(), i420.data(), W, H);
    I420View s(i420.data(), W, H);

    struct Case {
        AVPixelFormat f;
        int bytes;
        double minPsnr;
    } cases[] = {{AV_PIX_FMT_NV12, n, 99.0}, {AV_PIX_FMT_NV21, n, 99.0}, {AV_PIX_FMT_YUYV422, 2 * W * H, 40.0}};
    for (const auto& c : cases) {
        std::vector<uint8_t> packed(c.bytes);
        uint8_t* dp[4] = {packed.data(), packed.data() + W * H, nullptr, nullptr};
        // YUYV packs a row into 2 W bytes; semi-planar luma rows and interleaved chroma rows are
        // both W bytes.
        int ds[4] = {c.f == AV_PIX_FMT_YUYV422 ? 2 * W : W, W, 0, 0};
        swsConvert(s.p, s.s, AV_PIX_FMT_YUV420P, W, H, dp, ds, c.f, W, H);
        std::vector<uint8_t> back(n);
        if (c.f == AV_PIX_FMT_NV12)
            EXPECT_EQ(pfc::nv12ToI420(packed.data(), packed.data() + W * H, back.data(), W, H), 1);
        else if (c.f == AV_PIX_FMT_NV21)
            EXPECT_EQ(pfc::nv21ToI420(packed.data(), back.data(), W, H), 1);
        else
            EXPECT_EQ(pfc::yuy2ToI420(packed.data(), back.data(), W, H), 1);
        // The converter's result is compared with libswscale's conversion of the same packed data.
        // The tiny slack lets a result equal to the bound pass despite double rounding.
        EXPECT_GE(psnr(back.data(), swsI420From(packed.data(), c.f, c.f == AV_PIX_FMT_YUYV422 ? 2 : 1).data(), n) , c.minPsnr - 1e-9)
            << c.f;
    }
}

TEST(ConverterTest, ByteShufflesAndSplits) {
    uint8_t uyvy[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // In place, 4 x 1 pixels make 8 bytes, and each 16-bit pair swaps.
    EXPECT_EQ(pfc::uyvyToYuy2(uyvy, uyvy, 4, 1), 1);
    EXPECT_EQ(std::vector<uint8_t>(uyvy, uyvy + 8), (std::vector<uint8_t>{2, 1, 4, 3, 6, 5, 8, 7}));

    const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
    uint8_t r32[8];
    pfc::rgb24ToRgb32(rgb, r32, 2, 1, 9, 0);
    EXPECT_EQ(std::vector<uint8_t>(r32, r32 + 8), (std::vector<uint8_t>{9, 1, 2, 3, 9, 4, 5, 6}));
    pfc::rgb24ToRgb32(rgb, r32, 2, 1, 9, 1);
    EXPECT_EQ(std::vector<uint8_t>(r32, r32 + 8), (std::vector<uint8_t>{1, 2, 3, 9, 4, 5, 6, 9}));
    uint8_t r24[6];
    // Converting the position-1 result back drops the fill bytes and restores the input.
    pfc::rgb32ToRgb24(r32, r24, 2, 1);
    EXPECT_EQ(std::memcmp(r24, rgb, 6), 0);

    const uint8_t il[6] = {1, 2, 3, 4, 5, 6};
    uint8_t a[3], b[3];
    pfc::splitInterleavedRowMirrored(il, a, b, 3);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 3), (std::vector<uint8_t>{5, 3, 1}));
    EXPECT_EQ(std::vector<uint8_t>(b, b + 3), (std::vector<uint8_t>{6, 4, 2}));
}

TEST(ConverterTest, MirrorRules) {
    // A 12-byte row cannot be mirrored left to right: nothing changes.
    std::vector<uint8_t> row12(24);
    std::iota(row12.begin(), row12.end(), 0);
    auto before = row12;
    // Twelve one-byte samples make a 12-byte row, not a multiple of 8, so the left-right mirror
    // returns 0 before writing anything.
    EXPECT_EQ(pfc::mirrorImage(row12.data(), 12, 2, 2, 1, row12.data()), 0);
    EXPECT_EQ(row12, before);
    // Upside down into another buffer works for any width.
    std::vector<uint8_t> out(24);
    EXPECT_EQ(pfc::mirrorImage(row12.data(), 12, 2, 1, 1, out.data()), 1);
    // The first row of out is source row 1, which starts at byte 12.
    EXPECT_EQ(out[0], 12);
    EXPECT_EQ(out[12], 0);
    // ... but not in place.
    EXPECT_EQ(pfc::mirrorImage(row12.data(), 12, 2, 1, 1, row12.data()), 0);

    // 4 pairs x 2 rows (8-byte rows): every form, in place and not.
    std::vector<uint8_t> src(16);
    std::iota(src.begin(), src.end(), 0);
    struct Case {
        int flags;
        std::vector<uint8_t> want;
    } cases[] = {
        {0, src},
        {1, {8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7}},
        {2, {6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10, 11, 8, 9}},
        {3, {14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> d(16);
        // Four two-byte samples per row give 8-byte rows, so every flag value passes the alignment
        // rule. Flag 2 reverses the pairs within each row but keeps the byte order inside each
        // pair.
        EXPECT_EQ(pfc::mirrorImage(src.data(), 4, 2, c.flags, 2, d.data()), 1);
        EXPECT_EQ(d, c.want) << c.flags;
        auto inPlace = src;
        EXPECT_EQ(pfc::mirrorImage(inPlace.data(), 4, 2, c.flags, 2, inPlace.data()), 1);
        EXPECT_EQ(inPlace, c.want) << c.flags;
    }
}

TEST(ConverterTest, QuarterTurnsFollowTheirDefinition) {
    // Strides wider than side check that both strides are used, and side 16 spans two 8 x 8 blocks
    // each way.
    constexpr int side = 16, srcStride = 20, dstStride = 18;
    std::vector<uint8_t> src8(srcStride * side), src16(2 * srcStride * side);
    for (size_t i = 0; i < src8.size(); ++i) src8[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < src16.size(); ++i) src16[i] = static_cast<uint8_t>(i * 13);
    for (bool clockwise : {false, true}) {
        std::vector<uint8_t> d8(dstStride * side), d16(dstStride * side * 2);
        if (clockwise) {
            pfc::rotatePlane8DstReversed(d8.data(), src8.data(), side, dstStride, srcStride);
            // secondRows = side puts the second-byte plane directly below the first, inside the 2
            // x side rows of d16.
            pfc::rotatePlane16DstReversed(d16.data(), src16.data(), side, side, dstStride, srcStride);
        } else {
            pfc::rotatePlane8SrcReversed(d8.data(), src8.data(), side, dstStride, srcStride);
            pfc::rotatePlane16SrcReversed(d16.data(), src16.data(), side, side, dstStride, srcStride);
        }
        for (int i = 0; i < side; ++i)
            for (int j = 0; j < side; ++j) {
                // The reference coordinates are those of rotateBlocks: clockwise takes source
                // (side - 1 - j, i), counterclockwise (j, side - 1 - i).
                const int si = clockwise ? side - 1 - j : j;
                const int sj = clockwise ? i : side - 1 - i;
                ASSERT_EQ(d8[i * dstStride + j], src8[si * srcStride + sj]);
                ASSERT_EQ(d16[i * dstStride + j], src16[2 * (si * srcStride + sj)]);
                ASSERT_EQ(d16[(side + i) * dstStride + j], src16[2 * (si * srcStride + sj) + 1]);
            }
    }
}

TEST(ConverterTest, BorderCopies) {
    // 4 x 2 NV12 into 8 x 4: centred, Y margins black, UV margins 128.
    std::vector<uint8_t> y(8, 200), uv(4, 60);
    // Starting every byte at 0xAA shows that each destination byte gets written.
    std::vector<uint8_t> dst(8 * 4 + 8 * 2, 0xAA);
    // extra -1 means rows packed at 4 bytes, and fill 0x8000 gives luma margins of 0 and chroma
    // margins of 128. Luma goes (8 - 4) / 2 = 2 columns in and (4 - 2) / 2 = 1 row down.
    EXPECT_EQ(pfc::copyNV12WithBorder(y.data(), uv.data(), 4, -1, 2, dst.data(), 8, 4, 0x8000), 1);
    const std::vector<uint8_t> wantY = {0, 0, 0, 0, 0, 0, 0, 0,   0, 0, 200, 200, 200, 200, 0, 0,
                                        0, 0, 200, 200, 200, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 32), wantY);
    // One chroma row in two: it goes (2 - 1) / 2 = 0 rows down.
    const std::vector<uint8_t> wantUV = {128, 128, 60, 60, 60, 60, 128, 128,
                                         128, 128, 128, 128, 128, 128, 128, 128};
    EXPECT_EQ(std::vector<uint8_t>(dst.begin() + 32, dst.end()), wantUV);

    // Narrower and shorter: centred crop; extra bytes per source row skipped;
    // flags bit 0 aligns left.
    const uint8_t src[] = {1, 2, 3, 4, 99, 5, 6, 7, 8, 99, 9, 10, 11, 12, 99};
    uint8_t out[2];
    // The stride is 4 + 1 = 5. Cropping 4 x 3 to 2 x 1 takes row (3 - 1) / 2 = 1 from column (4 -
    // 2) / 2 = 1, giving 6 and 7.
    pfc::copyPlaneWithBorder(0, src, 4, 1, 3, out, 2, 1, 0);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[1], 7);
    // Left alignment keeps the vertical crop but starts at column 0, giving 5 and 6.
    pfc::copyPlaneWithBorder(1, src, 4, 1, 3, out, 2, 1, 0);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 6);
}
