/*
 * Converts raw pictures between packed RGB, packed 4:2:2 YUV, semi-planar 4:2:0 and planar 4:2:0
 * layouts, and mirrors, quarter-turns and border-copies single planes. Both RGB-to-I420 converters
 * share one templated routine, which takes a pixel locator and a block-mean function. All four
 * rotations share one 8 x 8 block walker, which hands each destination coordinate and its source
 * coordinate to a writer lambda. Every I420 output is a full luma plane followed by a U plane and
 * then a V plane, each chroma plane (width / 2) x (height / 2) bytes, with no row padding. Only
 * the in-place upside-down mirror allocates, and it allocates one row of scratch.
 */
#include "codec/picture/PixelFormatConverter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/system/UniMath.h"

namespace PixelFormatConverter {

namespace {

// Truncates toward zero, so 78.46 becomes 78. With 8-bit inputs the BT.601 sums stay between 16
// and about 240, so the cast does not wrap.
inline uint8_t toByte(double v) { return static_cast<uint8_t>(static_cast<int>(v)); }

// Saturates the fixed-point RGB results of i420ToRgb32, which can fall below 0 or rise above 255
// for extreme luma and chroma.
inline uint8_t clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The luma weights sum to 0.859, so inputs from 0 to 255 map to 16 through 235.
inline double lumaOf(double r, double g, double b) { return 0.257 * r + 0.504 * g + 0.098 * b + 16; }

// Shared by both RGB forms: px(x, y) gives a pointer to B, G, R of a pixel.
template <class Pixel, class Mean>
void rgbToI420(uint8_t* dst, int width, int height, Pixel px, Mean mean) {
    uint8_t* yp = dst;
    uint8_t* up = dst + width * height;
    uint8_t* vp = up + (width / 2) * (height / 2);
    // Luma is computed per pixel, but chroma below uses each 2 x 2 block, so an odd last row or
    // column contributes to luma only.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = px(x, y);
            yp[y * width + x] = toByte(lumaOf(p[2], p[1], p[0]));
        }
    for (int by = 0; by < height / 2; ++by)
        for (int bx = 0; bx < width / 2; ++bx) {
            int sum[3] = {0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                // k walks the block as (0,0), (1,0), (0,1), (1,1): bit 0 picks the column and bit
                // 1 picks the row.
                const uint8_t* p = px(2 * bx + (k & 1), 2 * by + (k >> 1));
                for (int c = 0; c < 3; ++c) sum[c] += p[c];
            }
            // sum holds the channel totals in the B, G, R byte order that px points at; mean turns
            // each total of four samples into that channel's average.
            const double b = mean(sum[0]), g = mean(sum[1]), r = mean(sum[2]);
            up[by * (width / 2) + bx] = toByte(-0.148 * r - 0.291 * g + 0.439 * b + 128);
            vp[by * (width / 2) + bx] = toByte(0.439 * r - 0.368 * g - 0.071 * b + 128);
        }
}

// Swaps whole samples of bps bytes end for end and keeps the byte order inside each sample; with
// an odd count the middle sample stays put.
void reverseSamples(uint8_t* p, int count, int bps) {
    for (int i = 0, j = count - 1; i < j; ++i, --j)
        for (int b = 0; b < bps; ++b) std::swap(p[i * bps + b], p[j * bps + b]);
}

// Out-of-place form of reverseSamples; since it uses memcpy, src and dst must not overlap.
void copyReversedSamples(uint8_t* dst, const uint8_t* src, int count, int bps) {
    for (int i = 0; i < count; ++i)
        std::memcpy(dst + (count - 1 - i) * bps, src + i * bps, static_cast<size_t>(bps));
}

// One quarter turn in 8 x 8 blocks. pick(i, j) names the source sample of
// destination row i, column j; put writes it.
template <class Put>
void rotateBlocks(int side, bool clockwise, Put put) {
    // The i < side and j < side checks clip the last block, so a side that is not a multiple of 8
    // is still fully covered.
    for (int bi = 0; bi < side; bi += 8)
        for (int bj = 0; bj < side; bj += 8)
            for (int i = bi; i < bi + 8 && i < side; ++i)
                for (int j = bj; j < bj + 8 && j < side; ++j) {
                    // Clockwise, destination (i, j) comes from source (side - 1 - j, i), so the
                    // source's bottom-left corner lands top-left. Otherwise it comes from (j, side
                    // - 1 - i), so the top-right corner lands top-left.
                    if (clockwise)
                        put(i, j, side - 1 - j, i);
                    else
                        put(i, j, j, side - 1 - i);
                }
}

}  // namespace

// Both bytes are read before either is written, which lets dst be src. pairs counts one 16-bit
// unit per pixel, so 2 x width x height bytes are touched.
int uyvyToYuy2(const uint8_t* src, uint8_t* dst, int width, int height) {
    const int pairs = width * height;
    for (int i = 0; i < pairs; ++i) {
        const uint8_t a = src[2 * i], b = src[2 * i + 1];
        dst[2 * i] = b;
        dst[2 * i + 1] = a;
    }
    return 1;
}

int yuy2ToI420(const uint8_t* src, uint8_t* dst, int width, int height) {
    uint8_t* yp = dst;
    uint8_t* up = dst + width * height;
    uint8_t* vp = up + (width / 2) * (height / 2);
    // Each YUY2 row holds width pixels of 2 bytes each: Y sits at even offsets, and U and V
    // alternate at the odd ones.
    const int stride = width * 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) yp[y * width + x] = src[y * stride + 2 * x];
    // Chroma of a 2 x 2 block: the mean of the two rows' samples.
    for (int by = 0; by < height / 2; ++by)
        for (int bx = 0; bx < width / 2; ++bx) {
            // r0 is the 4-byte Y U Y V group for columns 2 bx and 2 bx + 1 in row 2 by, and r1 is
            // the same group one row down. The pair already shares horizontal chroma, so only the
            // two rows are averaged, rounding halves up: 10 and 13 give 12.
            const uint8_t* r0 = src + 2 * by * stride + 4 * bx;
            const uint8_t* r1 = r0 + stride;
            up[by * (width / 2) + bx] = static_cast<uint8_t>((r0[1] + r1[1] + 1) >> 1);
            vp[by * (width / 2) + bx] = static_cast<uint8_t>((r0[3] + r1[3] + 1) >> 1);
        }
    return 1;
}

int rgb32ToI420(const uint8_t* src, uint8_t* dst, int width, int height, bool bottomUp) {
    rgbToI420(
        dst, width, height,
        [&](int x, int y) {
            // The row flip happens in the locator, so bottom-up input needs no change to the
            // top-down routine rgbToI420.
            const int row = bottomUp ? height - 1 - y : y;
            return src + (static_cast<size_t>(row) * width + x) * 4;
        },
        [](int sum) { return sum / 4.0; });
    return 0;
}

int rgb24ToI420(const uint8_t* src, uint8_t* dst, int width, int height) {
    rgbToI420(
        dst, width, height,
        [&](int x, int y) { return src + (static_cast<size_t>(y) * width + x) * 3; },
        [](int sum) { return static_cast<double>(sum >> 2); });
    return 1;
}

int rgb24ToRgb32(const uint8_t* src, uint8_t* dst, int width, int height, uint8_t fill,
                 int position) {
    const int n = width * height;
    for (int i = 0; i < n; ++i) {
        const uint8_t* s = src + 3 * i;
        uint8_t* d = dst + 4 * i;
        // Position 0 shifts the three colour bytes up by one. Any position other than 0 or 1
        // leaves the fourth destination byte as it was.
        if (position == 0) {
            d[0] = fill;
            std::memcpy(d + 1, s, 3);
        } else {
            std::memcpy(d, s, 3);
            if (position == 1) d[3] = fill;
        }
    }
    return 1;
}

int rgb32ToRgb24(const uint8_t* src, uint8_t* dst, int width, int height) {
    const int n = width * height;
    // memmove and the forward walk let dst be src: each write ends at byte 3 i + 2, below the byte
    // 4 i + 4 where the next read starts.
    for (int i = 0; i < n; ++i) std::memmove(dst + 3 * i, src + 4 * i, 3);
    return 1;
}

int i420ToRgb32(const uint8_t* src, uint8_t* dst, int width, int height, uint8_t alpha,
                int order) {
    if (!src || !dst || width < 1 || height < 1) return 0;
    const uint8_t* yp = src;
    const uint8_t* up = src + width * height;
    const uint8_t* vp = up + (width / 2) * (height / 2);
    // cw or ch is 0 only for a width or height of 1. Then no chroma plane is read, and every pixel
    // gets neutral chroma (u = v = 0).
    const int cw = width / 2, ch = height / 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // An odd last row or column reuses the last chroma sample.
            const int cx = std::min(x / 2, cw > 0 ? cw - 1 : 0);
            const int cy = std::min(y / 2, ch > 0 ? ch - 1 : 0);
            const int u = (cw && ch) ? up[cy * cw + cx] - 128 : 0;
            const int v = (cw && ch) ? vp[cy * cw + cx] - 128 : 0;
            // Fixed point with 10 fractional bits: 1191 / 1024 is about 1.164, and 19056 = 1191 x
            // 16 removes the studio black level. Y = 235 gives (279885 - 19056) >> 10 = 254, Y =
            // 236 gives 255, and Y = 16 gives 0.
            const int l = 1191 * yp[y * width + x] - 19056;
            const uint8_t r = clamp255((l + 1634 * v) >> 10);
            const uint8_t g = clamp255((l - 832 * v - 401 * u) >> 10);
            const uint8_t b = clamp255((l + 2065 * u) >> 10);
            uint8_t* d = dst + (static_cast<size_t>(y) * width + x) * 4;
            // Any order other than 1 takes the alpha-first layout.
            if (order == 1) {
                d[0] = r; d[1] = g; d[2] = b; d[3] = alpha;
            } else {
                d[0] = alpha; d[1] = b; d[2] = g; d[3] = r;
            }
        }
    return 1;
}

void splitInterleavedRowMirrored(const uint8_t* src, uint8_t* dstA, uint8_t* dstB, int count) {
    // Splits count interleaved pairs into their even and odd bytes, each run reversed: 1, 2, 3, 4,
    // 5, 6 gives dstA 5, 3, 1 and dstB 6, 4, 2.
    splitUVPlanesReversed(dstA, dstB, src, count);
}

int nv12ToI420(const uint8_t* srcY, const uint8_t* srcUV, uint8_t* dst, int width, int height) {
    const int p = width * height;
    std::memcpy(dst, srcY, static_cast<size_t>(p));
    const int q = (width / 2) * (height / 2);
    // The interleaved plane holds q U, V pairs with U first. The first target receives the even
    // bytes, so U lands directly after luma and V follows it.
    splitUVPlanes(dst + p, dst + p + q, srcUV, q);
    return 1;
}

int nv21ToI420(const uint8_t* src, uint8_t* dst, int width, int height) {
    const int p = width * height;
    std::memcpy(dst, src, static_cast<size_t>(p));
    const int q = (width / 2) * (height / 2);
    // NV21 stores V first in each pair, so the targets are swapped: even bytes go to the V plane
    // at p + q and odd bytes to U at p. The chroma plane is read from src + p, right after luma.
    splitUVPlanes(dst + p + q, dst + p, src + p, q);
    return 1;
}

int mirrorImage(const uint8_t* src, int width, int height, int flags, int bytesPerSample,
                uint8_t* dst) {
    const int row = width * bytesPerSample;
    const size_t rowBytes = static_cast<size_t>(row);
    // Only the two flag bits count; higher bits are ignored.
    flags &= 3;
    if (flags == 0) {
        // Flags 0 in place does nothing.
        if (src != dst) std::memcpy(dst, src, rowBytes * height);
        return 1;
    }
    // Upside down into a separate buffer copies whole rows in reverse order and needs no
    // alignment. The same request in place falls through to the 8-byte row check below.
    if (flags == 1 && src != dst) {
        for (int y = 0; y < height; ++y)
            std::memcpy(dst + (height - 1 - y) * rowBytes, src + y * rowBytes, rowBytes);
        return 1;
    }
    // A rejection here comes before any write, so the destination is left as it was.
    if (row % 8 != 0) return 0;
    const bool inPlace = src == dst;
    if (flags == 1) {
        // In place, rows are swapped in pairs from the two ends through a one-row buffer; with an
        // odd height the middle row stays put.
        std::vector<uint8_t> tmp(rowBytes);
        for (int y = 0; y < height / 2; ++y) {
            uint8_t* a = dst + y * rowBytes;
            uint8_t* b = dst + (height - 1 - y) * rowBytes;
            std::memcpy(tmp.data(), a, rowBytes);
            std::memcpy(a, b, rowBytes);
            std::memcpy(b, tmp.data(), rowBytes);
        }
    } else if (flags == 2) {
        for (int y = 0; y < height; ++y) {
            if (inPlace)
                reverseSamples(dst + y * rowBytes, width, bytesPerSample);
            else
                copyReversedSamples(dst + y * rowBytes, src + y * rowBytes, width, bytesPerSample);
        }
    } else {
        // Both flips at once: reversing all width x height samples as one run reverses the row
        // order and each row together. This relies on rows being packed with no padding.
        if (inPlace)
            reverseSamples(dst, width * height, bytesPerSample);
        else
            copyReversedSamples(dst, src, width * height, bytesPerSample);
    }
    return 1;
}

void rotatePlane8SrcReversed(uint8_t* dst, const uint8_t* src, int side, int dstStride,
                             int srcStride) {
    // Counterclockwise quarter turn, one byte per sample.
    rotateBlocks(side, false, [&](int i, int j, int si, int sj) {
        dst[i * dstStride + j] = src[si * srcStride + sj];
    });
}

void rotatePlane8DstReversed(uint8_t* dst, const uint8_t* src, int side, int dstStride,
                             int srcStride) {
    // Clockwise quarter turn, one byte per sample.
    rotateBlocks(side, true, [&](int i, int j, int si, int sj) {
        dst[i * dstStride + j] = src[si * srcStride + sj];
    });
}

void rotatePlane16SrcReversed(uint8_t* dst, const uint8_t* src, int side, int secondRows,
                              int dstStride, int srcStride) {
    // second is where the plane of second bytes begins. With secondRows equal to side, it directly
    // follows the side-row first plane of stride dstStride.
    uint8_t* second = dst + static_cast<size_t>(secondRows) * dstStride;
    rotateBlocks(side, false, [&](int i, int j, int si, int sj) {
        // srcStride counts pairs, so the byte offset is doubled.
        const uint8_t* p = src + 2 * (si * srcStride + sj);
        dst[i * dstStride + j] = p[0];
        second[i * dstStride + j] = p[1];
    });
}

void rotatePlane16DstReversed(uint8_t* dst, const uint8_t* src, int side, int secondRows,
                              int dstStride, int srcStride) {
    uint8_t* second = dst + static_cast<size_t>(secondRows) * dstStride;
    rotateBlocks(side, true, [&](int i, int j, int si, int sj) {
        const uint8_t* p = src + 2 * (si * srcStride + sj);
        dst[i * dstStride + j] = p[0];
        second[i * dstStride + j] = p[1];
    });
}

int copyPlaneWithBorder(int flags, const uint8_t* src, int srcWidth, int extra, int srcHeight,
                        uint8_t* dst, int dstWidth, int dstHeight, uint8_t fill) {
    // extra is padding at the end of each source row; the destination is always packed at dstWidth
    // bytes per row.
    const int srcStride = extra < 0 ? srcWidth : srcWidth + extra;
    // The left flag moves only the horizontal placement; vertical placement is always centred.
    const bool left = flags & 1;
    int dstX = 0, srcX = 0, cols = srcWidth;
    // A wider destination takes the whole source width, centred and padded. Otherwise the source
    // is cropped to dstWidth columns, centred unless left-aligned. For example, 4 columns into 8
    // give dstX = 2, and 4 columns into 2 give srcX = 1.
    if (dstWidth > srcWidth)
        dstX = left ? 0 : (dstWidth - srcWidth) / 2;
    else {
        srcX = left ? 0 : (srcWidth - dstWidth) / 2;
        cols = dstWidth;
    }
    int dstY = 0, srcY = 0, rows = srcHeight;
    if (dstHeight > srcHeight)
        dstY = (dstHeight - srcHeight) / 2;
    else {
        srcY = (srcHeight - dstHeight) / 2;
        rows = dstHeight;
    }
    // Every destination byte is written: margin rows are filled whole, and content rows get fill
    // on both sides of the copied run.
    for (int y = 0; y < dstHeight; ++y) {
        uint8_t* d = dst + static_cast<size_t>(y) * dstWidth;
        if (y < dstY || y >= dstY + rows) {
            std::memset(d, fill, static_cast<size_t>(dstWidth));
            continue;
        }
        std::memset(d, fill, static_cast<size_t>(dstX));
        std::memcpy(d + dstX, src + static_cast<size_t>(srcY + y - dstY) * srcStride + srcX,
                    static_cast<size_t>(cols));
        std::memset(d + dstX + cols, fill, static_cast<size_t>(dstWidth - dstX - cols));
    }
    return 1;
}

int copyNV12WithBorder(const uint8_t* srcY, const uint8_t* srcUV, int width, int extra,
                       int height, uint8_t* dst, int dstWidth, int dstHeight, int fill) {
    // Both planes use the same width and extra, because an NV12 chroma row holds width / 2 pairs,
    // which is width bytes.
    copyPlaneWithBorder(0, srcY, width, extra, height, dst, dstWidth, dstHeight,
                        static_cast<uint8_t>(fill & 0xFF));
    // Chroma has half as many rows and starts right after the dstWidth x dstHeight luma block. Its
    // vertical margin is rounded separately: 1 chroma row in 2 sits at the top, while 2 luma rows
    // in 4 sit one row down.
    copyPlaneWithBorder(0, srcUV, width, extra, height / 2, dst + dstWidth * dstHeight, dstWidth,
                        dstHeight / 2, static_cast<uint8_t>((fill >> 8) & 0xFF));
    return 1;
}

}  // namespace PixelFormatConverter
