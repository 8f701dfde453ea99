/*
 * Resizes planar 4:2:0 pictures, converts formats through libswscale, and blends one picture over
 * another. rescale and rescaleFit work in the caller's block and build per-plane geometry in
 * scaleAll. scaleAll assumes Y followed by two chroma planes of (w/2) × (h/2); it runs a forward
 * pass when either side shrinks and a backward pass otherwise. rescaleFit scales from a per-thread
 * copy and then paints bands around the picture. rescaleAccelerated scales between two blocks of
 * the same format, and overlay blends an I420A picture into an I420 one by its alpha.
 */
#include "codec/picture/FrameRescaler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "codec/picture/PixelFormat.h"

namespace FrameRescaler {

namespace {

// Both messages go to standard output, and the call that prints one returns 0.
constexpr const char* kUnsupported =
    "FrameRescaler::rescale(): ERROR - Unsupported rescale function on this platform or CPU";
constexpr const char* kUnsupportedFit =
    "FrameRescaler::rescale(): ERROR - Unsupported rescale Fit function on this platform or CPU";

// Geometry of one plane: where its source starts, where its picture goes
// (inside a destination frame of dstW x dstH with the picture at (left, top)).
struct Plane {
    const uint8_t* src;
    int srcW, srcH;
    uint8_t* dst;
    int dstW, dstH;
    int picW, picH, left, top;
};

// Maps a picture row to a source row so the first and last rows line up: srcH 480, picH 240 gives
// row 239 → 479 and row 1 → 2. A one-row picture maps to row 0.
int rowOf(int y, int srcH, int picH) { return picH > 1 ? y * (srcH - 1) / (picH - 1) : 0; }

// Source step per picture sample in 1/256 units: srcW 640, picW 320 gives 639·256/319 = 512, which
// is two samples a step.
int stepOf(int srcW, int picW) { return picW > 1 ? ((srcW - 1) * 256) / (picW - 1) : 0; }

// The half-step look-ahead of the last sample stays on the row's last sample.
inline uint8_t sample(const uint8_t* row, int srcW, int pos, int step, bool interpolate) {
    // pos is in 1/256 sample units. Without interpolation the sample at or left of pos is taken;
    // with it, that sample and the one half a step on are averaged.
    if (!interpolate) return row[pos >> 8];
    const int ahead = std::min((pos + step / 2) >> 8, srcW - 1);
    return static_cast<uint8_t>((row[ahead] + row[pos >> 8]) >> 1);
}

// Forward pass: the destination position of a sample never passes its
// source position, so each row is read before it is overwritten.
void scaleForward(const Plane& p, bool interpolate) {
    const int step = stepOf(p.srcW, p.picW);
    std::vector<uint8_t> row(static_cast<size_t>(p.srcW));
    for (int y = 0; y < p.picH; ++y) {
        // A destination row may overlap its own source row.
        const uint8_t* s = p.src + static_cast<size_t>(rowOf(y, p.srcH, p.picH)) * p.srcW;
        std::memcpy(row.data(), s, row.size());
        uint8_t* d = p.dst + static_cast<size_t>(p.top + y) * p.dstW + p.left;
        for (int x = 0; x < p.picW; ++x)
            d[x] = sample(row.data(), p.srcW, x * step, step, interpolate);
    }
}

// Backward pass for growing pictures: last row and sample first.
void scaleBackward(const Plane& p, bool interpolate) {
    const int step = stepOf(p.srcW, p.picW);
    // Positions count back from the last sample, so the right edge maps exactly and the truncated
    // step moves the error to the left. For example, srcW 320 and picW 640 give step 127 and last
    // 81664, so x = 0 lands at 511, which is sample 1.
    const int last = (p.srcW - 1) * 256;
    std::vector<uint8_t> row(static_cast<size_t>(p.srcW));
    for (int y = p.picH - 1; y >= 0; --y) {
        const uint8_t* s = p.src + static_cast<size_t>(rowOf(y, p.srcH, p.picH)) * p.srcW;
        std::memcpy(row.data(), s, row.size());
        uint8_t* d = p.dst + static_cast<size_t>(p.top + y) * p.dstW + p.left;
        for (int x = p.picW - 1; x >= 0; --x) {
            const int pos = std::max(0, last - (p.picW - 1 - x) * step);
            d[x] = sample(row.data(), p.srcW, pos, step, interpolate);
        }
    }
}

bool isPlanar420(int format) { return format == PixelFormat::I420 || format == PixelFormat::YV12; }

// Scales the three planes of data into picture rectangles of a dstW x dstH
// frame, in an order that never overwrites a source sample before it is read.
void scaleAll(const uint8_t* source, uint8_t* data, int srcW, int srcH, int dstW, int dstH, int picW, int picH, int left,
              int top, bool interpolate) {
    const size_t sp = static_cast<size_t>(srcW) * srcH;
    const size_t dp = static_cast<size_t>(dstW) * dstH;
    const size_t sq = static_cast<size_t>(srcW / 2) * (srcH / 2);
    const size_t dq = static_cast<size_t>(dstW / 2) * (dstH / 2);
    const uint8_t* srcBase = source;
    Plane planes[3] = {
        {srcBase, srcW, srcH, data, dstW, dstH, picW, picH, left, top},
        {srcBase + sp, srcW / 2, srcH / 2, data + dp, dstW / 2, dstH / 2, picW / 2, picH / 2, left / 2,
         top / 2},
        {srcBase + sp + sq, srcW / 2, srcH / 2, data + dp + dq, dstW / 2, dstH / 2, picW / 2, picH / 2,
         left / 2, top / 2},
    };
    // Shrinking either side picks the forward order over the first, second and third plane.
    // Growing runs them backward, third plane first, since growing planes start later in the block
    // than their sources.
    const bool smaller = dstW < srcW || dstH < srcH;
    if (smaller) {
        for (auto& p : planes) scaleForward(p, interpolate);
    } else {
        for (int i = 2; i >= 0; --i) scaleBackward(planes[i], interpolate);
    }
}

}  // namespace

int rescale(uint8_t* data, int format, int srcWidth, int srcHeight, int dstWidth, int dstHeight,
            bool interpolate) {
    // I420A returns 0 without the message.
    if (format == PixelFormat::I420A) return 0;
    if (!isPlanar420(format)) {
        std::puts(kUnsupported);
        return 0;
    }
    if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1)
        return 0;
    // The picture fills the whole destination with no bands, and source and destination are the
    // same block.
    scaleAll(data, data, srcWidth, srcHeight, dstWidth, dstHeight, dstWidth, dstHeight, 0, 0,
             interpolate);
    return 1;
}

int rescaleFit(uint8_t* data, int format, int srcWidth, int srcHeight, int dstWidth,
               int dstHeight, bool interpolate) {
    if (!isPlanar420(format)) {
        std::puts(kUnsupportedFit);
        return 0;
    }
    if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1)
        return 0;
    // Uses full width with bands above and below when the width-fitted height fits, and full
    // height with bands left and right otherwise. For example, 1280×720 into 640×480 gives picH
    // 360 and top 60; 640×480 into 640×360 gives fittedW 480, left 80 and picW 480.
    const float aspect = static_cast<float>(srcWidth) / static_cast<float>(srcHeight);
    const int fittedH = static_cast<int>(dstWidth / aspect);
    int picW, picH, left = 0, top = 0;
    if (dstHeight - fittedH >= -1) {
        picW = dstWidth;
        picH = std::min(fittedH, dstHeight);  // one row over: clipped
        top = std::max(0, (dstHeight - fittedH) / 2);
    } else {
        const int fittedW = static_cast<int>(aspect * dstHeight);
        // Left is made even for the chroma planes, and picW is taken from it so both bands are
        // equal.
        left = ((dstWidth - fittedW) / 2) & ~1;
        picW = dstWidth - 2 * left;
        picH = dstHeight;
    }
    // Even bands keep the chroma rectangle aligned with the luma one.
    top &= ~1;
    // The bands move the picture against its source, so the forward and
    // backward orders no longer keep unread samples: scale from a copy.
    const size_t srcBytes = static_cast<size_t>(getFrameBufferSize(format, srcWidth, srcHeight));
    // Kept per thread: an encoding thread rescales every picture, and a
    // fresh block of a whole frame each time costs page faults.
    thread_local std::vector<uint8_t> source;
    source.assign(data, data + srcBytes);
    scaleAll(source.data(), data, srcWidth, srcHeight, dstWidth, dstHeight, picW, picH, left, top,
             interpolate);

    // Bands: Y black, chroma neutral.
    const size_t dp = static_cast<size_t>(dstWidth) * dstHeight;
    // Rows above or below the picture are filled whole. Picture rows get the l bytes before the
    // picture and whatever is left after l + pw, never a negative count.
    auto fillBands = [](uint8_t* plane, int w, int h, int pw, int ph, int l, int t, uint8_t v) {
        for (int y = 0; y < h; ++y) {
            uint8_t* r = plane + static_cast<size_t>(y) * w;
            if (y < t || y >= t + ph) {
                std::memset(r, v, static_cast<size_t>(w));
                continue;
            }
            std::memset(r, v, static_cast<size_t>(l));
            std::memset(r + l + pw, v, static_cast<size_t>(std::max(0, w - l - pw)));
        }
    };
    fillBands(data, dstWidth, dstHeight, picW, picH, left, top, 0);
    const int cw = dstWidth / 2, ch = dstHeight / 2;
    const size_t dq = static_cast<size_t>(cw) * ch;
    // The chroma planes take the same layout at half size.
    fillBands(data + dp, cw, ch, picW / 2, picH / 2, left / 2, top / 2, 128);
    fillBands(data + dp + dq, cw, ch, picW / 2, picH / 2, left / 2, top / 2, 128);
    return 1;
}

namespace {

// UYVY and HDYC share one layout, and YV12 is handled as YUV420P with its planes swapped in
// planesOf. Unlisted formats give AV_PIX_FMT_NONE.
AVPixelFormat toAv(int format) {
    switch (format) {
    case PixelFormat::RGB15: return AV_PIX_FMT_RGB555LE;
    case PixelFormat::RGB16: return AV_PIX_FMT_RGB565LE;
    case PixelFormat::RGB24: return AV_PIX_FMT_BGR24;
    case PixelFormat::RGB32: return AV_PIX_FMT_BGRA;
    case PixelFormat::I420: return AV_PIX_FMT_YUV420P;
    case PixelFormat::I420A: return AV_PIX_FMT_YUVA420P;
    case PixelFormat::YUY2: return AV_PIX_FMT_YUYV422;
    case PixelFormat::UYVY:
    case PixelFormat::HDYC: return AV_PIX_FMT_UYVY422;
    case PixelFormat::YV12: return AV_PIX_FMT_YUV420P;  // planes swapped below
    case PixelFormat::MONO: return AV_PIX_FMT_GRAY8;
    case PixelFormat::NV21: return AV_PIX_FMT_NV21;
    case PixelFormat::NV12: return AV_PIX_FMT_NV12;
    default: return AV_PIX_FMT_NONE;
    }
}

// Plane pointers and strides of a packed picture in one block.
void planesOf(int format, const uint8_t* base, int w, int h, const uint8_t* ptr[4], int stride[4]) {
    for (int i = 0; i < 4; ++i) {
        ptr[i] = nullptr;
        stride[i] = 0;
    }
    const size_t p = static_cast<size_t>(w) * h;
    const size_t q = static_cast<size_t>(w / 2) * (h / 2);
    switch (format) {
    case PixelFormat::I420:
    case PixelFormat::I420A:
    case PixelFormat::YV12:
        ptr[0] = base;
        ptr[1] = base + p;
        ptr[2] = base + p + q;
        stride[0] = w;
        stride[1] = stride[2] = w / 2;
        if (format == PixelFormat::YV12) std::swap(ptr[1], ptr[2]);
        if (format == PixelFormat::I420A) {
            ptr[3] = base + p + 2 * q;
            stride[3] = w;
        }
        break;
    case PixelFormat::NV12:
    case PixelFormat::NV21:
        ptr[0] = base;
        ptr[1] = base + p;
        stride[0] = stride[1] = w;
        break;
    case PixelFormat::MONO:
        ptr[0] = base;
        stride[0] = w;
        break;
    default:
        ptr[0] = base;
        // Other formats are taken as one packed plane whose stride is w times the size of a
        // one-pixel frame.
        stride[0] = w * (getFrameBufferSize(format, 1, 1) > 0 ? getFrameBufferSize(format, 1, 1) : 0);
        break;
    }
}

}  // namespace

int rescaleAccelerated(const uint8_t* src, int format, int srcWidth, int srcHeight, uint8_t* dst,
                       int dstWidth, int dstHeight, int quality) {
    const AVPixelFormat av = toAv(format);
    if (av == AV_PIX_FMT_NONE) {
        std::puts(kUnsupported);
        return 0;
    }
    if (!src || !dst || srcWidth < 2 || srcHeight < 2 || dstWidth < 2 || dstHeight < 2) return 0;
    // Both sides use the same format, and the context is made and freed on every call. Quality 0
    // picks the fast bilinear filter; any other value picks plain bilinear.
    SwsContext* ctx = sws_getContext(srcWidth, srcHeight, av, dstWidth, dstHeight, av,
                                     quality == 0 ? SWS_FAST_BILINEAR : SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    if (!ctx) return 0;
    const uint8_t* sp[4];
    int ss[4];
    const uint8_t* dp[4];
    int ds[4];
    planesOf(format, src, srcWidth, srcHeight, sp, ss);
    planesOf(format, dst, dstWidth, dstHeight, dp, ds);
    uint8_t* dpw[4] = {const_cast<uint8_t*>(dp[0]), const_cast<uint8_t*>(dp[1]),
                       const_cast<uint8_t*>(dp[2]), const_cast<uint8_t*>(dp[3])};
    // Any output row counts as success; the exact count is not checked.
    const int rows = sws_scale(ctx, sp, ss, 0, srcHeight, dpw, ds);
    sws_freeContext(ctx);
    return rows > 0 ? 1 : 0;
}

// src is an I420A block whose alpha plane follows its chroma planes, and dst is I420. The source
// may lie partly outside dst, and both loops cover only the overlap.
int overlay(uint8_t* dst, int dstWidth, int dstHeight, const uint8_t* src, int srcWidth,
            int srcHeight, int x, int y) {
    if (!dst || !src || dstWidth < 1 || dstHeight < 1 || srcWidth < 1 || srcHeight < 1) return 0;
    const size_t sp = static_cast<size_t>(srcWidth) * srcHeight;
    const size_t sq = static_cast<size_t>(srcWidth / 2) * (srcHeight / 2);
    const uint8_t* alpha = src + sp + 2 * sq;
    const size_t dp = static_cast<size_t>(dstWidth) * dstHeight;
    const size_t dq = static_cast<size_t>(dstWidth / 2) * (dstHeight / 2);
    auto blend = [](uint8_t d, uint8_t s, int a) {
        // Rounded alpha mix: a = 255 keeps s and a = 0 keeps d. For s 200 over d 0 at a 128, the
        // result is (25600 + 127) / 255 = 100.
        return static_cast<uint8_t>((s * a + d * (255 - a) + 127) / 255);
    };
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(dstWidth, x + srcWidth), y1 = std::min(dstHeight, y + srcHeight);
    for (int dy = y0; dy < y1; ++dy)
        for (int dx = x0; dx < x1; ++dx) {
            // With x = -3, destination column 0 reads source column 3.
            const int sxp = dx - x, syp = dy - y;
            const int a = alpha[static_cast<size_t>(syp) * srcWidth + sxp];
            uint8_t& d = dst[static_cast<size_t>(dy) * dstWidth + dx];
            d = blend(d, src[static_cast<size_t>(syp) * srcWidth + sxp], a);
        }
    // Chroma: one sample per 2 x 2 block, weighted by the block's top-left alpha.
    for (int dy = y0 / 2; dy < y1 / 2; ++dy)
        for (int dx = x0 / 2; dx < x1 / 2; ++dx) {
            const int syp = dy - y / 2, sxp = dx - x / 2;
            // The chroma overlap is rebuilt from halved bounds, so positions outside the source
            // chroma plane are skipped.
            if (syp < 0 || sxp < 0 || syp >= srcHeight / 2 || sxp >= srcWidth / 2) continue;
            const int a = alpha[static_cast<size_t>(2 * syp) * srcWidth + 2 * sxp];
            const size_t si = static_cast<size_t>(syp) * (srcWidth / 2) + sxp;
            const size_t di = static_cast<size_t>(dy) * (dstWidth / 2) + dx;
            dst[dp + di] = blend(dst[dp + di], src[sp + si], a);
            dst[dp + dq + di] = blend(dst[dp + dq + di], src[sp + sq + si], a);
        }
    return 1;
}

}  // namespace FrameRescaler
