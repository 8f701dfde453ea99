/*
 * Builds the in-band RTPs notification header over a caller's buffer, presetting the code and
 * subtype.
 */
#include "rtp/PacketAppRTPs.h"

PacketAppRTPs::PacketAppRTPs(uint8_t* buf, int cap) : PacketAppRTPs(buf, cap, SUBTYPE_RTPS) {}

PacketAppRTPs::PacketAppRTPs(uint8_t* buf, int cap, uint32_t kind) : PacketApp(buf, cap) {
    code = CODE_RTPS;
    subtype = kind;
}

bool PacketAppRTPs::isValid() const { return PacketApp::isValid() && code == CODE_RTPS; }
