#pragma once

#include <cstdint>

// Conversions, mirroring, quarter turns and border copies on raw pictures.
// Buffers are not checked: callers size them with getFrameBufferSize, and
// check sizes that come from a stream or a file before calling.
// All return 1 on success unless said otherwise.
namespace PixelFormatConverter {

// Swaps the bytes of every 16-bit pair; dst may be src.
int uyvyToYuy2(const uint8_t* src, uint8_t* dst, int width, int height);
int yuy2ToI420(const uint8_t* src, uint8_t* dst, int width, int height);
// BT.601 studio range in double precision; bottomUp reads the last row first.
// Returns 0.
int rgb32ToI420(const uint8_t* src, uint8_t* dst, int width, int height, bool bottomUp);
int rgb24ToI420(const uint8_t* src, uint8_t* dst, int width, int height);
// Fill byte before (position 0) or after (1) each pixel; other positions
// copy the three bytes only.
int rgb24ToRgb32(const uint8_t* src, uint8_t* dst, int width, int height, uint8_t fill,
                 int position);
int rgb32ToRgb24(const uint8_t* src, uint8_t* dst, int width, int height);
// order 1: R, G, B, alpha; otherwise alpha, B, G, R. 0 on null or empty.
int i420ToRgb32(const uint8_t* src, uint8_t* dst, int width, int height, uint8_t alpha,
                int order);
void splitInterleavedRowMirrored(const uint8_t* src, uint8_t* dstA, uint8_t* dstB, int count);
int nv12ToI420(const uint8_t* srcY, const uint8_t* srcUV, uint8_t* dst, int width, int height);
int nv21ToI420(const uint8_t* src, uint8_t* dst, int width, int height);

// flags bit 0 upside down, bit 1 left-right. Every form except an upside-down
// copy into another buffer needs rows of a multiple of 8 bytes, else 0.
int mirrorImage(const uint8_t* src, int width, int height, int flags, int bytesPerSample,
                uint8_t* dst);

// Quarter turns of a side x side square (side a multiple of 8). The 16-bit
// forms read interleaved pairs (src stride in pairs) and write the first
// byte of each pair at dst, the second secondRows x dstStride bytes later.
void rotatePlane8SrcReversed(uint8_t* dst, const uint8_t* src, int side, int dstStride,
                             int srcStride);
void rotatePlane16SrcReversed(uint8_t* dst, const uint8_t* src, int side, int secondRows,
                              int dstStride, int srcStride);
void rotatePlane8DstReversed(uint8_t* dst, const uint8_t* src, int side, int dstStride,
                             int srcStride);
void rotatePlane16DstReversed(uint8_t* dst, const uint8_t* src, int side, int secondRows,
                              int dstStride, int srcStride);

// Centres (flags bit 0: left-aligns) src in dst, cropping what does not fit,
// and fills the rest with fill. A negative extra means stride = srcWidth.
int copyPlaneWithBorder(int flags, const uint8_t* src, int srcWidth, int extra, int srcHeight,
                        uint8_t* dst, int dstWidth, int dstHeight, uint8_t fill);
// Y margins take the low byte of fill, UV margins the second (0x8000: black).
int copyNV12WithBorder(const uint8_t* srcY, const uint8_t* srcUV, int width, int extra,
                       int height, uint8_t* dst, int dstWidth, int dstHeight, int fill);

}  // namespace PixelFormatConverter
