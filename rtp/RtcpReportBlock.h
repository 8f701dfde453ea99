#pragma once

#include <cstdint>

// One RTCP reception report block: 24 bytes on the wire, fields in wire
// order.
struct RtcpReportBlock {
    static constexpr int SIZE = 24;

    uint32_t ssrc = 0;            // reported source
    uint8_t fractionLost = 0;     // lost / expected x 256 since the last report
    uint32_t cumulativeLost = 0;  // 24 bits on the wire, read as unsigned
    uint32_t extHighestSeq = 0;   // extended highest sequence number received
    uint32_t jitter = 0;          // interarrival jitter, timestamp units
    uint32_t lsr = 0;             // middle 32 bits of the last SR's NTP time
    uint32_t dlsr = 0;            // delay since that SR, 1/65536 s

    // Both need SIZE bytes; the caller checks.
    void read(const uint8_t* bytes) noexcept;
    void write(uint8_t* bytes) const noexcept;
};
