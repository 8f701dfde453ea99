#pragma once

#include "telephony/capabilities/CapabilityAudio.h"

// G.711 with its packet time in milliseconds (20 by default); the A-law and
// mu-law classes below fix the class bit, bitrate and static payload type.
class CapabilityAudioG711 : public CapabilityAudioPacketized {
public:
    int getOverheadBitrate(int kind, int bitrate) const override;

    virtual void setPacketTime(int ms) { setPacketValue(ms); }
    virtual int getPacketTime() const { return packetValue(); }
    // The same field under its H.245 name.
    virtual void setFramesPerPacket(int ms) { setPacketTime(ms); }
    virtual int getFramesPerPacket() const { return getPacketTime(); }

    // IP, UDP and RTP header overhead in bit/s of 40 bytes per packet at a
    // packet time of ms (0 for 0), as G.711 and G.722 count it.
    static int overheadOfPacketTime(int ms);

protected:
    explicit CapabilityAudioG711(int32_t capClass) : CapabilityAudioPacketized(capClass, 20) {}
};

class CapabilityAudioG711A : public CapabilityAudioG711 {
public:
    CapabilityAudioG711A() : CapabilityAudioG711(CAPCLASS_G711A) {}
    CapabilityAudioG711A* clone() const override;
    int getFixedPayloadType() const override { return 8; }
    int getMaxBitrate() const override { return 640; }
    int getMinBitrate() const override { return 640; }
};

class CapabilityAudioG711U : public CapabilityAudioG711 {
public:
    CapabilityAudioG711U() : CapabilityAudioG711(CAPCLASS_G711U) {}
    CapabilityAudioG711U* clone() const override;
    int getFixedPayloadType() const override { return 0; }
    int getMaxBitrate() const override { return 640; }
    int getMinBitrate() const override { return 640; }
};
