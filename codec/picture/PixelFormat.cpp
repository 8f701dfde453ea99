/*
 * Names for the pixel format codes, and the byte size of one uncompressed picture in each format,
 * which callers use to size frame buffers before converting or rescaling.
 */
#include "codec/picture/PixelFormat.h"

const char* PixelFormat::getName(int format) noexcept {
    switch (format) {
    case RGB15: return "RGB15";
    case RGB16: return "RGB16";
    case RGB24: return "RGB24";
    case RGB32: return "RGB32";
    case I420: return "I420";
    case I420A: return "I420A";
    case YUY2: return "YUY2";
    case UYVY: return "UYVY";
    case HDYC: return "HDYC";
    case YV12: return "YV12";
    case MONO: return "MONO";
    case NV21: return "NV21";
    case NV12: return "NV12";
    case MJPG: return "MJPG";
    case H264: return "H264";
    default: return "?";
    }
}

int getFrameBufferSize(int format, int width, int height) noexcept {
    // The -1 check runs before the multiply, so the unknown-size marker never reaches the switch.
    if (width == -1 || height == -1) return -1;
    // 32-bit arithmetic as callers expect; wrap-around is their concern.
    const int32_t p = static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height));
    switch (format) {
    case PixelFormat::RGB15:
    case PixelFormat::RGB16:
    case PixelFormat::YUY2:
    case PixelFormat::UYVY:
    case PixelFormat::HDYC: return 2 * p;
    case PixelFormat::RGB24: return 3 * p;
    case PixelFormat::RGB32: return 4 * p;
    case PixelFormat::I420:
    case PixelFormat::YV12:
    case PixelFormat::NV21:
    // A luma plane plus two quarter-size chroma planes, so p / 2 covers both chroma planes
    // together: 176 x 144 gives 25344 + 12672 = 38016 bytes.
    case PixelFormat::NV12: return p + p / 2;
    case PixelFormat::I420A: return 2 * p + 3 * p / 4;
    case PixelFormat::MONO: return p;
    // MJPG, H264, a combined mask or any unknown code lands here, so a compressed picture has no
    // fixed size.
    default: return -1;
    }
}
