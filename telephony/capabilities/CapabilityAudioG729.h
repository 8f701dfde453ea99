#pragma once

#include "telephony/capabilities/CapabilityAudio.h"

// G.729 with its frames per packet (2 by default) and the annex A (reduced
// complexity) and annex B (silence suppression) flags.
//
// Skip bits: 0x100000 frames per packet, 0x200000 annex A, 0x400000 annex B.
class CapabilityAudioG729 : public CapabilityAudio {
public:
    static constexpr uint32_t SKIP_FRAMES = 0x100000;
    static constexpr uint32_t SKIP_ANNEXA = 0x200000;
    static constexpr uint32_t SKIP_ANNEXB = 0x400000;

    CapabilityAudioG729();

    CapabilityAudioG729* clone() const override;
    void copyTo(Capability* target) const override;
    // Writes "value" but reads "value_": the written key is the API's view,
    // and a round trip keeps the frames per packet the capability had.
    void toJSON(JSON_object& out) const override;
    void fromJSON(const JSON_object& in) override;
    int compare(const Capability* other, uint64_t skip) const override;
    bool isUsable(uint64_t skip) const override;
    void intersect(const Capability* other, uint64_t skip) override;
    int getOverheadBitrate(int kind, int bitrate) const override;
    int getMaxBitrate() const override { return 80; }
    int getMinBitrate() const override { return 80; }
    int getFixedPayloadType() const override { return 18; }
    // "AB", "A", "B" or empty.
    UniStr getAnnexes() const override;
    // Each "A"/"a" sets annex A to on, each "B"/"b" annex B; other
    // characters are ignored.
    void setAnnexes(const char* letters, bool on) override;

    virtual int getFramesPerPacket() const { return m_framesPerPacket; }
    virtual void setFramesPerPacket(int frames) { m_framesPerPacket = frames; }
    virtual bool getAnnexA() const { return m_annexA; }
    virtual void setAnnexA(bool on) { m_annexA = on; }
    virtual bool getAnnexB() const { return m_annexB; }
    virtual void setAnnexB(bool on) { m_annexB = on; }

private:
    int32_t m_framesPerPacket = 2;
    bool m_annexA = false;
    bool m_annexB = false;
};
