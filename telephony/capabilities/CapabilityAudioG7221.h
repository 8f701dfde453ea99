#pragma once

#include "telephony/capabilities/CapabilityAudio.h"

// G.722.1 at 16 kHz with its bitrate in bit/s (24000 or 32000; 32000 until
// set, the rate SDP assumes when no valid "bitrate" is given) and maximum
// frames per packet (1).
//
// Skip bits: 0x100000 bitrate, 0x200000 frames per packet.
class CapabilityAudioG7221 : public CapabilityAudio {
public:
    static constexpr uint32_t SKIP_BITRATE = 0x100000;
    static constexpr uint32_t SKIP_FRAMES = 0x200000;
    static constexpr int kDefaultBitRate = 32000;

    CapabilityAudioG7221();

    CapabilityAudioG7221* clone() const override;
    // Both the bitrate in units of 100 bit/s.
    int getMaxBitrate() const override;
    int getMinBitrate() const override;
    int getOverheadBitrate(int kind, int bitrate) const override;
    void toJSON(JSON_object& out) const override;
    void fromJSON(const JSON_object& in) override;
    void copyTo(Capability* target) const override;
    int compare(const Capability* other, uint64_t skip) const override;
    // Needs a bitrate of 0 or more and frames above 0.
    bool isUsable(uint64_t skip) const override;
    void intersect(const Capability* other, uint64_t skip) override;

    // In bit/s.
    virtual int getMaxBitRate() const { return m_maxBitRate; }
    virtual int getMaxFramesPerPacket() const { return m_maxFramesPerPacket; }
    virtual void setMaxBitRate(int bitsPerSecond) { m_maxBitRate = bitsPerSecond; }
    virtual void setMaxFramesPerPacket(int frames) { m_maxFramesPerPacket = frames; }

private:
    int32_t m_maxBitRate = kDefaultBitRate;
    int32_t m_maxFramesPerPacket = 1;
};
