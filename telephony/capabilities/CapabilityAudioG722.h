/*
 * Declares G.722 on the shared packetization body, with its single value read as a packet time in
 * milliseconds.
 */
#pragma once

#include "telephony/capabilities/CapabilityAudio.h"

// G.722 at 64 kbit/s with its packet time in milliseconds (20 by default).
class CapabilityAudioG722 : public CapabilityAudioPacketized {
public:
    // The packet time is 20 ms until set. The value lives in CapabilityAudioPacketized, so copy,
    // JSON, compare, isUsable and intersect all come from there.
    CapabilityAudioG722() : CapabilityAudioPacketized(CAPCLASS_G722, 20) {}

    CapabilityAudioG722* clone() const override;
    int getOverheadBitrate(int kind, int bitrate) const override;
    int getMaxBitrate() const override { return 640; }
    int getMinBitrate() const override { return 640; }
    int getFixedPayloadType() const override { return 9; }

    virtual void setPacketTime(int ms) { setPacketValue(ms); }
    virtual int getPacketTime() const { return packetValue(); }
    virtual void setFramesPerPacket(int ms) { setPacketTime(ms); }
    virtual int getFramesPerPacket() const { return getPacketTime(); }
};
