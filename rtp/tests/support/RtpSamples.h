#pragma once

#include <cstdint>
#include <vector>

#include "rtp/PacketRtp.h"

// An RTP packet with a payload of `payload` bytes of `fill`.
inline std::vector<uint8_t> sampleRtp(uint16_t sn, uint32_t ts, uint32_t ssrc, int pt, int payload, uint8_t fill) {
    std::vector<uint8_t> b(static_cast<size_t>(12 + payload), fill);
    PacketRtp p(b.data(), static_cast<int>(b.size()));
    p.payloadType = pt;
    p.sequenceNumber = sn;
    p.timestamp = ts;
    p.ssrc = ssrc;
    p.writeHeader();
    return b;
}
