// Datagrams from a peer into a session: the RTCP compound walk with its KX
// and video format request handling, and parity packets that rebuild media.
// The input is a list of datagrams, each a tag byte (odd: RTP, even: RTCP),
// a 16-bit length and the bytes.
#include <algorithm>
#include <vector>

#include "base/time/UniTime.h"
#include "fuzz/FuzzSupport.h"
#include "rtp/FECHandler.h"
#include "rtp/PacketRtcpAPP.h"
#include "rtp/RtpSession.h"

namespace {
class Session : public RtpSession {
public:
    Session() : RtpSession(nullptr, "VIDEO", TRANSPORT_EMULATION) {}
    int sendRtp(const uint8_t*, int n) override { return n; }
    int sendRtcp(const uint8_t*, int n, int) override { return n; }
    void close() override {}
    void pump() {
        const uint32_t now = UniTime::currentTimeMillis();
        processReceive(now);
        processDelivery(now);
        processTransmit(now);
    }
};

Session* session() {
    static Session* s = [] {
        auto* created = new Session();
        created->setReorderWait(0);
        created->setReorderWaitNack(0);
        created->enableVava(1);
        created->setVavaFlags(1);
        // The peer's hello puts the session into the KX mode.
        uint8_t hello[28];
        PacketRtcpAPP_KX_FEC k(hello, sizeof hello);
        k.setCommand(PacketRtcpAPP_KX_FEC::FEC_HELLO);
        k.writeHeader();
        created->receiveRtcp(hello, sizeof hello, 0);
        return created;
    }();
    return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Session* s = session();
    size_t pos = 0;
    while (pos + 3 <= size) {
        const bool rtp = data[pos] & 1;
        const size_t n = std::min<size_t>((data[pos + 1] << 8) | data[pos + 2], size - pos - 3);
        // An exact copy, so that a read past the end is a read past a heap block.
        std::vector<uint8_t> bytes(data + pos + 3, data + pos + 3 + n);
        pos += 3 + n;
        if (bytes.empty()) continue;
        if (rtp)
            s->receiveRtp(bytes.data(), static_cast<int>(bytes.size()), UniTime::currentTimeMillis());
        else
            s->receiveRtcp(bytes.data(), static_cast<int>(bytes.size()), UniTime::currentTimeMillis());
    }
    s->pump();
    return 0;
}
