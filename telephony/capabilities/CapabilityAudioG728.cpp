/*
 * Gives G.728 its clone and its IP/UDP/RTP overhead, computed from the frames per packet.
 */
#include "telephony/capabilities/CapabilityAudioG728.h"

#include "telephony/capabilities/CapabilityRules.h"

CapabilityAudioG728* CapabilityAudioG728::clone() const { return cloneInto(*this, new CapabilityAudioG728()); }

int CapabilityAudioG728::getOverheadBitrate(int kind, int bitrate) const {
    (void)bitrate;
    // The bitrate argument is ignored; any other kind gives -1.
    return kind == OVERHEAD_IP_UDP_RTP ? overheadPerPacket(128000, getFramesPerPacket()) : -1;
}
