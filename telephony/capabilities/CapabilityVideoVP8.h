#pragma once

#include "telephony/capabilities/CapabilityVideo.h"

// VP8 with a maximum bitrate, max-fr (frames per second, 60) and max-fs
// (frame size in macroblocks, 3600): every format of the table whose
// macroblock count fits max-fs is supported.
//
// Skip bits: 0x100000 maximum bitrate, 0x200000 max-fr, 0x400000 max-fs.
class CapabilityVideoVP8 : public CapabilityVideo {
public:
    static constexpr uint32_t SKIP_MAXBITRATE = 0x100000;
    static constexpr uint32_t SKIP_MAXFR = 0x200000;
    static constexpr uint32_t SKIP_MAXFS = 0x400000;

    CapabilityVideoVP8();

    CapabilityVideoVP8* clone() const override;
    void copyTo(Capability* target) const override;
    void toJSON(JSON_object& out) const override;
    void fromJSON(const JSON_object& in) override;
    int compare(const Capability* other, uint64_t skip) const override;
    // Needs max-fr and max-fs above 0.
    bool isUsable(uint64_t skip) const override;
    void intersect(const Capability* other, uint64_t skip) override;
    // The field, -1 when negative.
    int getMaxBitrate() const override { return m_maxBitrate < 0 ? -1 : m_maxBitrate; }
    int getMinBitrate() const override { return 160; }
    int getOverheadBitrate(int kind, int bitrate) const override;
    // "max-fr=60 max-fs=3600".
    UniStr getParametersString() const override;
    int32_t getVideoFormats() const override;
    // max-fr, whatever the format.
    double getMaxFrameRate(int32_t format) const override;

    // Fields set by the code that builds the capability.
    int getMaxBitrateField() const { return m_maxBitrate; }
    int getMaxFr() const { return m_maxFr; }
    int getMaxFs() const { return m_maxFs; }
    void setMaxBitrateField(int hundreds) { m_maxBitrate = hundreds; }
    void setMaxFr(int fps) { m_maxFr = fps; }
    void setMaxFs(int macroblocks) { m_maxFs = macroblocks; }

private:
    int32_t m_maxBitrate = -1;
    int32_t m_maxFr = 60;
    int32_t m_maxFs = 3600;
};
