#pragma once

#include "telephony/capabilities/CapabilityAudio.h"

// G.722.1 Annex C (32 kHz) with its maximum frames per packet (1 by
// default) and the mask of supported rates (all three by default). The rate
// mask is a set where more rates offer more.
//
// Skip bits: 0x100000 supported modes, 0x200000 frames per packet.
class CapabilityAudioG7221C : public CapabilityAudio {
public:
    static constexpr int MODE_48K = 0x10;
    static constexpr int MODE_32K = 0x20;
    static constexpr int MODE_24K = 0x40;
    static constexpr int kAllModes = MODE_48K | MODE_32K | MODE_24K;

    static constexpr uint32_t SKIP_MODES = 0x100000;
    static constexpr uint32_t SKIP_FRAMES = 0x200000;

    CapabilityAudioG7221C();

    CapabilityAudioG7221C* clone() const override;
    void copyTo(Capability* target) const override;
    void toJSON(JSON_object& out) const override;
    void fromJSON(const JSON_object& in) override;
    int compare(const Capability* other, uint64_t skip) const override;
    // Needs frames above 0 and a non-empty mode mask within the three rates.
    bool isUsable(uint64_t skip) const override;
    void intersect(const Capability* other, uint64_t skip) override;
    int getOverheadBitrate(int kind, int bitrate) const override;
    // The highest and lowest supported rate, -1 without one.
    int getMaxBitrate() const override;
    int getMinBitrate() const override;

    virtual int getSupportedModes() const { return m_supportedModes; }
    virtual int getMaxFramesPerPacket() const { return m_maxFramesPerPacket; }
    virtual void setSupportedModes(int modes) { m_supportedModes = modes; }
    virtual void setMaxFramesPerPacket(int frames) { m_maxFramesPerPacket = frames; }

    // 480, 320 or 240 (units of 100 bit/s) for one mode bit, else -1.
    static int getBitrateOfMode(int mode);
    // The fastest supported mode, 0 when none.
    static int getHighestMode(const CapabilityAudioG7221C* capability);
    static bool supportsMode(const CapabilityAudioG7221C* capability, int mode);

private:
    int32_t m_maxFramesPerPacket = 1;
    int32_t m_supportedModes = kAllModes;
};
