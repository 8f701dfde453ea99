#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

// A smooth test picture with some detail, so scaling and conversion errors show.
inline std::vector<uint8_t> makeRgb(int w, int h, int bpp) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * bpp);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &v[(static_cast<size_t>(y) * w + x) * bpp];
            p[0] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.05));
            p[1] = static_cast<uint8_t>(y * 255 / h);
            p[2] = static_cast<uint8_t>((x + y) * 255 / (w + h));
            if (bpp == 4) p[3] = 0xFF;
        }
    return v;
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * n / se);
}

// libswscale's conversion of one packed or planar picture into I420 or another
// format; pointers and strides as the caller lays them out.
inline void swsConvert(const uint8_t* const src[4], const int srcStride[4], AVPixelFormat sf, int sw,
                       int sh, uint8_t* const dst[4], const int dstStride[4], AVPixelFormat df,
                       int dw, int dh) {
    // Plain C paths: the vector paths assume aligned, padded buffers that
    // these test pictures do not have.
    av_force_cpu_flags(0);
    SwsContext* c = sws_getContext(sw, sh, sf, dw, dh, df, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr,
                                   nullptr, nullptr);
    sws_scale(c, src, srcStride, 0, sh, dst, dstStride);
    sws_freeContext(c);
}

// I420 picture in one block: plane pointers and strides for libswscale.
struct I420View {
    uint8_t* p[4];
    int s[4];
    I420View(uint8_t* base, int w, int h) {
        p[0] = base;
        p[1] = base + w * h;
        p[2] = p[1] + (w / 2) * (h / 2);
        p[3] = nullptr;
        s[0] = w;
        s[1] = s[2] = w / 2;
        s[3] = 0;
    }
};
