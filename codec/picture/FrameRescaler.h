#pragma once

#include <cstdint>

// Picture rescaling. rescale and rescaleFit work in place on I420 and YV12
// (data must hold the larger of the two frames), so no second frame buffer
// is needed; rescaleAccelerated and overlay use libswscale and a per-pixel
// blend for the software composer and the coders.
namespace FrameRescaler {

// 1 on success; 0 for other formats (I420A silently).
int rescale(uint8_t* data, int format, int srcWidth, int srcHeight, int dstWidth, int dstHeight,
            bool interpolate);
// Keeps the aspect ratio with black letterbox or pillarbox bands.
int rescaleFit(uint8_t* data, int format, int srcWidth, int srcHeight, int dstWidth,
               int dstHeight, bool interpolate);
// src to a separate dst; quality 0 fast bilinear, otherwise bilinear.
// 0 for formats libswscale has no mapping for, or bad sizes.
int rescaleAccelerated(const uint8_t* src, int format, int srcWidth, int srcHeight, uint8_t* dst,
                       int dstWidth, int dstHeight, int quality);
// Blends an I420A picture onto an I420 one at (x, y), clipped to it, by its
// alpha plane (255 opaque).
int overlay(uint8_t* dst, int dstWidth, int dstHeight, const uint8_t* src, int srcWidth,
            int srcHeight, int x, int y);

}  // namespace FrameRescaler
