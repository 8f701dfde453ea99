#pragma once

#include <cstdint>

#include "base/Packet.h"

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
