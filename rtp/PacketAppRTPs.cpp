#include "rtp/PacketAppRTPs.h"

#include "rtp/RtpBytes.h"

PacketAppRTPs::PacketAppRTPs(uint8_t* buf, int cap) : PacketAppRTPs(buf, cap, SUBTYPE_RTPS) {}

PacketAppRTPs::PacketAppRTPs(uint8_t* buf, int cap, uint32_t kind) : PacketApp(buf, cap) {
    code = CODE_RTPS;
    subtype = kind;
}

bool PacketAppRTPs::isValid() const { return PacketApp::isValid() && code == CODE_RTPS; }


PacketAppRTPs_ReflectiveChanged::PacketAppRTPs_ReflectiveChanged(uint8_t* buf, int cap)
    : PacketAppRTPs(buf, cap, SUBTYPE_REFLECTIVE_CHANGED) {}

uint8_t* PacketAppRTPs_ReflectiveChanged::getPayload() const { return capacity >= 12 ? buffer + 12 : nullptr; }

int PacketAppRTPs_ReflectiveChanged::getPayloadLength() const { return length - 12; }

int PacketAppRTPs_ReflectiveChanged::parseHeader() {
    if (capacity < SIZE || length < SIZE) return ERR_BUF_TOO_SMALL;
    const int n = PacketAppRTPs::parseHeader();
    if (n < 0) return n;
    kind = buffer[16];
    port = static_cast<int>(rtpbytes::get32(buffer + 20));
    ip = rtpbytes::get32(buffer + 24);
    return SIZE;
}

int PacketAppRTPs_ReflectiveChanged::writeHeader() {
    if (capacity < SIZE) return ERR_BUF_TOO_SMALL;
    const int n = PacketAppRTPs::writeHeader();
    if (n < 0) return n;
    buffer[16] = static_cast<uint8_t>(kind);
    buffer[17] = buffer[18] = buffer[19] = 0;
    rtpbytes::put32(buffer + 20, static_cast<uint32_t>(port));
    rtpbytes::put32(buffer + 24, ip);
    length = SIZE;
    return SIZE;
}
