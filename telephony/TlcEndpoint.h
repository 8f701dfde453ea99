#pragma once

#include <cstdint>

// Signalling protocols of an endpoint.
enum TlcEndpointProtocol : int32_t {
    TLC_PROTOCOL_H323 = 1,
    TLC_PROTOCOL_H324M = 2,
    TLC_PROTOCOL_SIP = 3,
    TLC_PROTOCOL_RTSP = 4,
    TLC_PROTOCOL_EMU = 5,
};

// The protocol-independent signalling endpoint of the call model. For now
// only its protocol name table, which the negotiator needs without an
// endpoint object.
class TlcEndpoint {
public:
    // "H.323", "H.324M", "SIP", "RTSP", "EMU", or with scheme the URI
    // schemes "h323" ... "emu"; "?" outside 1..5.
    static const char* getProtocolName(int protocol, bool scheme);
};
