#pragma once

#include "telephony/capabilities/CapabilityAudio.h"

// G.723.1 with its maximum audio frames per AL-SDU (1 by default) and the
// silence suppression flag (annex "A").
//
// Skip bits: 0x100000 frames, 0x200000 silence suppression.
class CapabilityAudioG7231 : public CapabilityAudio {
public:
    static constexpr uint32_t SKIP_FRAMES = 0x100000;
    static constexpr uint32_t SKIP_SILENCESUPPRESSION = 0x200000;

    CapabilityAudioG7231();

    CapabilityAudioG7231* clone() const override;
    void copyTo(Capability* target) const override;
    void toJSON(JSON_object& out) const override;
    void fromJSON(const JSON_object& in) override;
    int compare(const Capability* other, uint64_t skip) const override;
    bool isUsable(uint64_t skip) const override;
    void intersect(const Capability* other, uint64_t skip) override;
    int getOverheadBitrate(int kind, int bitrate) const override;
    int getMaxBitrate() const override { return 63; }
    int getMinBitrate() const override { return 53; }
    int getFixedPayloadType() const override { return 4; }
    // "A" with silence suppression, else empty.
    UniStr getAnnexes() const override;

    virtual int getMaxAudioFrames() const { return m_maxAudioFrames; }
    virtual bool getSilenceSuppression() const { return m_silenceSuppression; }
    virtual void setMaxAudioFrames(int frames) { m_maxAudioFrames = frames; }
    virtual void setSilenceSuppression(bool on) { m_silenceSuppression = on; }

private:
    int32_t m_maxAudioFrames = 1;
    bool m_silenceSuppression = false;
};
