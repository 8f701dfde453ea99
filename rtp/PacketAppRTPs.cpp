#include "rtp/PacketAppRTPs.h"

PacketAppRTPs::PacketAppRTPs(uint8_t* buf, int cap) : PacketAppRTPs(buf, cap, SUBTYPE_RTPS) {}

PacketAppRTPs::PacketAppRTPs(uint8_t* buf, int cap, uint32_t kind) : PacketApp(buf, cap) {
    code = CODE_RTPS;
    subtype = kind;
}

bool PacketAppRTPs::isValid() const { return PacketApp::isValid() && code == CODE_RTPS; }

namespace {
uint32_t rd32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void wr32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
}  // namespace

PacketAppRTPs_ReflectiveChanged::PacketAppRTPs_ReflectiveChanged(uint8_t* buf, int cap)
    : PacketAppRTPs(buf, cap, SUBTYPE_REFLECTIVE_CHANGED) {}

uint8_t* PacketAppRTPs_ReflectiveChanged::getPayload() const { return capacity >= 12 ? buffer + 12 : nullptr; }

int PacketAppRTPs_ReflectiveChanged::getPayloadLength() const { return length - 12; }

int PacketAppRTPs_ReflectiveChanged::parseHeader() {
    if (capacity < SIZE || length < SIZE) return ERR_BUF_TOO_SMALL;
    const int n = PacketAppRTPs::parseHeader();
    if (n < 0) return n;
    kind = buffer[16];
    port = static_cast<int>(rd32(buffer + 20));
    ip = rd32(buffer + 24);
    return SIZE;
}

int PacketAppRTPs_ReflectiveChanged::writeHeader() {
    if (capacity < SIZE) return ERR_BUF_TOO_SMALL;
    const int n = PacketAppRTPs::writeHeader();
    if (n < 0) return n;
    buffer[16] = static_cast<uint8_t>(kind);
    buffer[17] = buffer[18] = buffer[19] = 0;
    wr32(buffer + 20, static_cast<uint32_t>(port));
    wr32(buffer + 24, ip);
    length = SIZE;
    return SIZE;
}
