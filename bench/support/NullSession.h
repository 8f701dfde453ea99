#pragma once

#include <cstdint>
#include <vector>

#include "rtp/PacketRtp.h"
#include "rtp/RtpSession.h"

// A session whose transport takes every datagram and sends nothing: the
// benchmarks measure the session's own work.
class NullSession : public RtpSession {
public:
    NullSession() : RtpSession(nullptr, "VIDEO", TRANSPORT_EMULATION) {}
    int sendRtp(const uint8_t*, int n) override { return n; }
    int sendRtcp(const uint8_t*, int n, int) override { return n; }
    void close() override {}
};

// An RTP packet of payload type 96 from SSRC 0xABCD; payload byte i is
// fill + i when varied, else fill.
inline std::vector<uint8_t> benchPacket(uint16_t sn, int size, uint8_t fill = 0x11, bool varied = false) {
    std::vector<uint8_t> b(static_cast<size_t>(size), fill);
    if (varied)
        for (int i = 12; i < size; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(fill + i);
    PacketRtp p(b.data(), size);
    p.payloadType = 96;
    p.sequenceNumber = sn;
    p.timestamp = sn * 3000u;
    p.ssrc = 0xABCD;
    p.writeHeader();
    return b;
}
