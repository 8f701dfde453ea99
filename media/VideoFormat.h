#pragma once

#include <cstdint>
#include <vector>

#include "base/strings/UniStr.h"

// A rectangle of a video format (source and target areas of a capture
// device). Carried by VideoFormat but neither copied nor compared.
class UniRect {
public:
    UniRect() = default;
    virtual ~UniRect() = default;

    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// What a video device delivers: size, pixel format and frame rate range.
// Frame intervals are in nanoseconds; -1 (or any value below 1) is unset.
class VideoFormat {
public:
    VideoFormat() = default;
    // Copies everything but the two rectangles, which keep their own values.
    VideoFormat(const VideoFormat& other);
    VideoFormat& operator=(const VideoFormat& other);
    virtual ~VideoFormat() = default;

    // Width and height set and a pixel format chosen.
    bool isValid() const { return width >= 0 && height >= 0 && pixelFormat != 0; }
    // Size, pixel format, DV flag, the aspect ratio unless ignoreAspect, the
    // MJPG code for MJPG, and each frame interval that both sides set.
    bool equals(const VideoFormat& other, bool ignoreAspect) const;
    // t limited to [shortest, longest] (longest only when set).
    int32_t clampFrameInterval(int32_t t) const;
    // length <= 0 clears the extra data.
    void setExtraData(const void* bytes, int length);
    const uint8_t* getExtraData() const { return m_extra.empty() ? nullptr : m_extra.data(); }
    int getExtraDataLength() const { return static_cast<int>(m_extra.size()); }
    // "352x288 I420 FPS=[15..30]", "640x480 1.00 I420 30.00Hz (DV)" ...
    UniStr toString() const;

    int32_t width = -1;
    int32_t height = -1;
    double pixelAspect = -1.0;
    UniRect sourceRect;
    UniRect targetRect;
    int32_t pixelFormat = 0;  // PixelFormat code, 0 none
    int32_t dv = 0;
    int32_t longestFrameInterval = -1;
    int32_t shortestFrameInterval = -1;
    int32_t nominalFrameInterval = -1;
    int32_t formatCode = -1;  // compared only for MJPG

private:
    std::vector<uint8_t> m_extra;
};
