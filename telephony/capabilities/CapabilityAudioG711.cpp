#include "telephony/capabilities/CapabilityAudioG711.h"

#include "telephony/capabilities/CapabilityRules.h"

int CapabilityAudioG711::overheadOfPacketTime(int ms) {
    if (ms == 0) return 0;
    // Packets per second first, then 320 header bits each, in that order:
    // the truncations are part of the figure peers and logs show.
    int64_t packetsPerKilo = 8000000 / (8 * static_cast<int64_t>(ms));
    return static_cast<int>(packetsPerKilo * 320 / 1000);
}

int CapabilityAudioG711::getOverheadBitrate(int kind, int bitrate) const {
    (void)bitrate;
    return kind == OVERHEAD_IP_UDP_RTP ? overheadOfPacketTime(getPacketTime()) : -1;
}

CapabilityAudioG711A* CapabilityAudioG711A::clone() const { return cloneInto(*this, new CapabilityAudioG711A()); }

CapabilityAudioG711U* CapabilityAudioG711U::clone() const { return cloneInto(*this, new CapabilityAudioG711U()); }
