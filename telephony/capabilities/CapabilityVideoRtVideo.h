#pragma once

#include "telephony/capabilities/CapabilityVideo.h"

// RTVideo ("x-rtvc1"), negotiated and described only. Its formats and their
// frame rates and bitrates are fixed: HD-720, VGA and CIF at 30 frames per
// second, QCIF at 15.
class CapabilityVideoRtVideo : public CapabilityVideo {
public:
    static constexpr int32_t kFormats =
        VIDEOFORMAT_HD720 | VIDEOFORMAT_VGA | VIDEOFORMAT_CIF | VIDEOFORMAT_QCIF;  // 4146

    CapabilityVideoRtVideo();

    CapabilityVideoRtVideo* clone() const override;
    // Needs a format mask as well.
    bool isUsable(uint64_t skip) const override;
    int32_t getVideoFormats() const override { return kFormats; }
    // Of one format of the mask, else 0.
    double getMaxFrameRate(int32_t format) const override;

    // Height in pixels and bitrate in bit/s of one format of the mask, else 0
    // (the "x-caps" attribute lists both).
    int getFormatHeight(int32_t format) const;
    int getFormatBitrate(int32_t format) const;
};
