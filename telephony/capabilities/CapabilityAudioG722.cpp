#include "telephony/CapabilityAudioG722.h"

#include "telephony/CapabilityRules.h"

#include "telephony/CapabilityAudioG711.h"

CapabilityAudioG722* CapabilityAudioG722::clone() const { return cloneInto(*this, new CapabilityAudioG722()); }

int CapabilityAudioG722::getOverheadBitrate(int kind, int bitrate) const {
    (void)bitrate;
    return kind == OVERHEAD_IP_UDP_RTP ? CapabilityAudioG711::overheadOfPacketTime(getPacketTime()) : -1;
}
