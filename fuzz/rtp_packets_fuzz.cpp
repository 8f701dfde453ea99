// RTP and RTCP packets from the wire, every packet class over the same
// bytes: a parse never reads outside the datagram, and a payload it reports
// lies inside it. (A parsed size may count the padding of a last word that
// the datagram leaves out; nothing reads it.)
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "rtp/PacketRtcpAPP.h"
#include "rtp/PacketRtcpBYE.h"
#include "rtp/PacketRtcpFB.h"
#include "rtp/PacketRtcpFB_VAVA.h"
#include "rtp/PacketRtcpRR.h"
#include "rtp/PacketRtcpSDES.h"
#include "rtp/PacketRtp.h"
#include "rtp/PacketRtp_FEC.h"

namespace {
template <class P>
void parse(std::vector<uint8_t>& bytes) {
    P p(bytes.data(), static_cast<int>(bytes.size()));
    const int r = p.parseHeader();
    if (r < 0) return;
    (void)p.isValid();
    const uint8_t* payload = p.getPayload();
    const int n = p.getPayloadLength();
    if (payload && n > 0)
        fuzz::check(payload >= bytes.data() && payload + n <= bytes.data() + bytes.size(), "payload outside");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    // An exact copy, so that a read past the end is a read past a heap block.
    std::vector<uint8_t> bytes(data, data + size);
    parse<PacketRtp>(bytes);
    parse<PacketRtp_FEC>(bytes);
    parse<PacketRtcp>(bytes);
    parse<PacketRtcpRR>(bytes);
    parse<PacketRtcpSR>(bytes);
    parse<PacketRtcpSDES>(bytes);
    parse<PacketRtcpBYE>(bytes);
    parse<PacketRtcpFB_NACK>(bytes);
    parse<PacketRtcpFB_FIR>(bytes);
    parse<PacketRtcpFB_PLI>(bytes);
    parse<PacketRtcpFB_TMMBR>(bytes);
    parse<PacketRtcpFB_VAVA>(bytes);
    parse<PacketRtcpAPP>(bytes);
    parse<PacketRtcpAPP_KX>(bytes);
    parse<PacketRtcpAPP_KX_FEC>(bytes);
    parse<PacketRtcpAPP_KX_LPRTX>(bytes);
    return 0;
}
