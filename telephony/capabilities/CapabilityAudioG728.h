/*
 * Declares G.728 on the shared packetization body, whose single value here counts frames per
 * packet.
 */
#pragma once

#include "telephony/capabilities/CapabilityAudio.h"

// G.728 with its frames per packet (8 by default).
class CapabilityAudioG728 : public CapabilityAudioPacketized {
public:
    // The count is 8 frames per packet until set, with fixed payload type 15 and one bitrate for
    // both limits.
    CapabilityAudioG728() : CapabilityAudioPacketized(CAPCLASS_G728, 8) {}

    CapabilityAudioG728* clone() const override;
    int getOverheadBitrate(int kind, int bitrate) const override;
    int getMaxBitrate() const override { return 160; }
    int getMinBitrate() const override { return 160; }
    int getFixedPayloadType() const override { return 15; }

    virtual int getFramesPerPacket() const { return packetValue(); }
    virtual void setFramesPerPacket(int frames) { setPacketValue(frames); }
};
