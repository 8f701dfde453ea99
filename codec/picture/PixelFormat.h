#pragma once

#include <cstdint>

// Pixel format codes: one bit each, so a set of formats is a mask.
struct PixelFormat {
    enum : int {
        RGB15 = 1,
        RGB16 = 2,
        RGB24 = 4,      // bytes B, G, R
        RGB32 = 8,      // bytes B, G, R and a fourth
        I420 = 16,
        I420A = 32,     // I420 followed by a full alpha plane
        YUY2 = 64,
        UYVY = 128,
        HDYC = 256,
        YV12 = 512,
        MONO = 1024,
        NV21 = 2048,
        NV12 = 4096,
        MJPG = 8192,
        H264 = 16384,
    };

    // "?" for codes that are not one of the above.
    static const char* getName(int format) noexcept;
};

// Bytes of one width x height picture; -1 for compressed or unknown formats
// and when width or height is -1.
int getFrameBufferSize(int format, int width, int height) noexcept;
