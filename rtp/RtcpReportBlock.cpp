/*
 * Copies a report block between its 24 wire bytes, at offsets 0, 4, 5, 8, 12, 16 and 20, and the
 * struct fields. On write, cumulativeLost is masked to 24 bits, so 0x1000005 goes out as 5.
 */
#include "rtp/RtcpReportBlock.h"

#include "rtp/RtpBytes.h"

using namespace rtpbytes;

void RtcpReportBlock::read(const uint8_t* p) noexcept {
    ssrc = get32(p);
    fractionLost = p[4];
    cumulativeLost = get24(p + 5);
    extHighestSeq = get32(p + 8);
    jitter = get32(p + 12);
    lsr = get32(p + 16);
    dlsr = get32(p + 20);
}

void RtcpReportBlock::write(uint8_t* p) const noexcept {
    put32(p, ssrc);
    p[4] = fractionLost;
    put24(p + 5, cumulativeLost & 0xFFFFFF);
    put32(p + 8, extHighestSeq);
    put32(p + 12, jitter);
    put32(p + 16, lsr);
    put32(p + 20, dlsr);
}
