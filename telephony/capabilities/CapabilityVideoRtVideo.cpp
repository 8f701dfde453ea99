/*
 * Backs the fixed RTVideo format table. Each per-format query looks the format up in that one
 * table, so the frame rate, height and bitrate are nonzero only for the four listed formats. The
 * capability counts as usable only while the base class agrees and the format mask is nonzero.
 */
#include "telephony/capabilities/CapabilityVideoRtVideo.h"

#include "telephony/capabilities/CapabilityRules.h"

namespace {

struct RtFormat {
    int32_t format;
    int frameRate;
    int bitrate;
};

constexpr RtFormat kRtFormats[] = {
    {VIDEOFORMAT_HD720, 30, 1500000},
    {VIDEOFORMAT_VGA, 30, 1000000},
    {VIDEOFORMAT_CIF, 30, 600000},
    {VIDEOFORMAT_QCIF, 15, 300000},
};

// This is a linear scan for an exact match, so a mask with several bits or with none finds no
// entry and yields null.
const RtFormat* rtFormat(int32_t format) {
    for (const RtFormat& f : kRtFormats)
        if (f.format == format) return &f;
    return nullptr;
}

}  // namespace

CapabilityVideoRtVideo::CapabilityVideoRtVideo() : CapabilityVideo(CAPCLASS_RTVIDEO) { setClockRate(90000); }

CapabilityVideoRtVideo* CapabilityVideoRtVideo::clone() const { return cloneInto(*this, new CapabilityVideoRtVideo()); }

bool CapabilityVideoRtVideo::isUsable(uint64_t skip) const {
    return CapabilityVideo::isUsable(skip) && getVideoFormats() != 0;
}

double CapabilityVideoRtVideo::getMaxFrameRate(int32_t format) const {
    const RtFormat* f = rtFormat(format);
    return f ? f->frameRate : 0.0;
}

int CapabilityVideoRtVideo::getFormatHeight(int32_t format) const {
    return rtFormat(format) ? getVideoFormatHeight(format) : 0;
}

int CapabilityVideoRtVideo::getFormatBitrate(int32_t format) const {
    const RtFormat* f = rtFormat(format);
    return f ? f->bitrate : 0;
}
