/*
 * Holds what VideoFormat does beyond plain fields: member-wise copying, comparing two formats with
 * unset frame intervals acting as wildcards, clamping a requested interval into the supported
 * range, keeping a private copy of extra bytes, and building a one-line text form. Intervals are
 * nanoseconds, so the text form turns them into rates by dividing 1e9 by them.
 */
#include "media/VideoFormat.h"

#include <cstdio>
#include <string>

#include "codec/picture/PixelFormat.h"

// The rectangles are default-built before the assignment runs, and the assignment never touches
// them, so a copy starts with all-zero rectangles.
VideoFormat::VideoFormat(const VideoFormat& other) { *this = other; }

VideoFormat& VideoFormat::operator=(const VideoFormat& other) {
    if (this == &other) return *this;
    width = other.width;
    height = other.height;
    pixelAspect = other.pixelAspect;
    pixelFormat = other.pixelFormat;
    dv = other.dv;
    formatCode = other.formatCode;
    longestFrameInterval = other.longestFrameInterval;
    shortestFrameInterval = other.shortestFrameInterval;
    nominalFrameInterval = other.nominalFrameInterval;
    m_extra = other.m_extra;
    return *this;
}

namespace {

// An unset interval matches anything.
bool sameInterval(int32_t a, int32_t b) { return a <= 0 || b <= 0 || a == b; }

}  // namespace

bool VideoFormat::equals(const VideoFormat& other, bool ignoreAspect) const {
    if (width != other.width || height != other.height || pixelFormat != other.pixelFormat ||
        dv != other.dv)
        return false;
    if (!ignoreAspect && pixelAspect != other.pixelAspect) return false;
    // formatCode decides only for MJPG; for any other pixel format, codes -1 and 7 still compare
    // equal.
    if (pixelFormat == PixelFormat::MJPG && formatCode != other.formatCode) return false;
    return sameInterval(longestFrameInterval, other.longestFrameInterval) &&
           sameInterval(shortestFrameInterval, other.shortestFrameInterval) &&
           sameInterval(nominalFrameInterval, other.nominalFrameInterval);
}

int32_t VideoFormat::clampFrameInterval(int32_t t) const {
    // The lower bound applies even when unset: with shortest at -1, any t below -1 becomes -1.
    // With shortest 33333333 and t 20000000 the result is 33333333.
    if (t < shortestFrameInterval) return shortestFrameInterval;
    if (longestFrameInterval > 0 && t > longestFrameInterval) return longestFrameInterval;
    return t;
}

void VideoFormat::setExtraData(const void* bytes, int length) {
    if (length <= 0 || !bytes) {
        m_extra.clear();
        // clear alone would keep the capacity; shrink_to_fit gives the memory back.
        m_extra.shrink_to_fit();
        return;
    }
    const auto* p = static_cast<const uint8_t*>(bytes);
    m_extra.assign(p, p + length);
}

UniStr VideoFormat::toString() const {
    char part[64];
    std::string s;
    std::snprintf(part, sizeof part, "%dx%d ", width, height);
    s += part;
    if (pixelAspect > 0) {
        std::snprintf(part, sizeof part, "%1.2f ", pixelAspect);
        s += part;
    }
    s += PixelFormat::getName(pixelFormat);
    if (nominalFrameInterval >= 1) {
        std::snprintf(part, sizeof part, " %.2fHz", 1e9 / nominalFrameInterval);
    } else {
        // The longest interval gives the lowest rate, so it is the lower end: 1e9 / 66666666 is
        // about 15.0 and is cast to 15, and 33333333 gives 30.
        const int lo = longestFrameInterval < 1 ? -1 : static_cast<int>(1e9 / longestFrameInterval);
        const int hi = shortestFrameInterval < 1 ? -1 : static_cast<int>(1e9 / shortestFrameInterval);
        std::snprintf(part, sizeof part, " FPS=[%d..%d]", lo, hi);
    }
    s += part;
    if (dv) s += " (DV)";
    return UniStr(std::string_view(s));
}
