#pragma once

#include <cstdint>

#include "rtp/RtcpReportBlock.h"

// A report block with every field set to a distinct value, so that a field
// read from the wrong place shows.
inline RtcpReportBlock sampleReportBlock(uint32_t ssrc) {
    RtcpReportBlock b;
    b.ssrc = ssrc;
    b.fractionLost = 64;
    b.cumulativeLost = 0xABCDEF;
    b.extHighestSeq = 0x00010005;
    b.jitter = 33;
    b.lsr = 0x11223344;
    b.dlsr = 0x00020000;
    return b;
}
