/*
 * Gives G.722 its clone and reuses the G.711 header-overhead figure for its packet time.
 */
#include "telephony/capabilities/CapabilityAudioG722.h"

#include "telephony/capabilities/CapabilityRules.h"

#include "telephony/capabilities/CapabilityAudioG711.h"

CapabilityAudioG722* CapabilityAudioG722::clone() const { return cloneInto(*this, new CapabilityAudioG722()); }

int CapabilityAudioG722::getOverheadBitrate(int kind, int bitrate) const {
    (void)bitrate;
    // At 20 ms this gives 16000 bit/s; any other kind gives -1.
    return kind == OVERHEAD_IP_UDP_RTP ? CapabilityAudioG711::overheadOfPacketTime(getPacketTime()) : -1;
}
