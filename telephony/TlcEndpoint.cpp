/*
 * Maps a protocol number to its display name or its URI scheme by table lookup.
 */
#include "telephony/TlcEndpoint.h"

namespace {
constexpr const char* kNames[] = {"H.323", "H.324M", "SIP", "RTSP", "EMU"};
constexpr const char* kSchemes[] = {"h323", "h324m", "sip", "rtsp", "emu"};
}  // namespace

const char* TlcEndpoint::getProtocolName(int protocol, bool scheme) {
    if (protocol < TLC_PROTOCOL_H323 || protocol > TLC_PROTOCOL_EMU) return "?";
    // Numbers start at 1, so protocol 3 (SIP) reads index 2.
    return (scheme ? kSchemes : kNames)[protocol - 1];
}
