#pragma once

#include <cstdint>

#include "base/streams/Packet.h"

// In-band notification that the transport posts into a session's own receive
// pipeline (never sent on the wire): an APP header whose code is "RTPs", the
// ident word carrying the sender's running sequence number of such packets
// and the 24-bit subtype telling the notification kind.
class PacketAppRTPs : public PacketApp {
public:
    static constexpr uint32_t SUBTYPE_RTPS = 1;
    static constexpr uint32_t SUBTYPE_REFLECTIVE_CHANGED = 2;

    PacketAppRTPs(uint8_t* buffer, int capacity);

    // The APP marker and the "RTPs" code.
    bool isValid() const override;

protected:
    PacketAppRTPs(uint8_t* buffer, int capacity, uint32_t subtype);
};

// "RTPs" notification that the peer's address for RTP (kind 1) or RTCP
// (kind 2) changed: 28 bytes, the APP header, the kind byte, three zero
// bytes, the port and the IPv4 address (host order in the fields).
class PacketAppRTPs_ReflectiveChanged : public PacketAppRTPs {
public:
    static constexpr int SIZE = 28;
    static constexpr int KIND_RTP = 1;
    static constexpr int KIND_RTCP = 2;

    PacketAppRTPs_ReflectiveChanged(uint8_t* buffer, int capacity);

    uint8_t* getPayload() const override;
    int getPayloadLength() const override;
    // 28, or -3 with fewer than 16 bytes after the APP header.
    int parseHeader() override;
    int writeHeader() override;

    int kind = 0;
    int port = 0;
    uint32_t ip = 0;
};
