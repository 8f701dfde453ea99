// Two sessions over loopback agree on FEC through their KX hellos and
// rebuild what a relay loses; tshark reads the KX and video format request
// framing as valid RTCP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "base/tests/support/TestPorts.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "rtp/FECHandler.h"
#include "rtp/RtpEndpoint.h"
#include "rtp/RtpSessionDSocket.h"
#include "rtp/VAVAHandler.h"
#include "rtp/tests/support/Dissect.h"
#include "rtp/tests/support/PeerAddress.h"
#include "rtp/tests/support/FecLoop.h"

using namespace fecloop;

namespace {
using namespace peers;

// Forwards RTP to one port, dropping every copy of the chosen media
// sequence numbers (parity packets always pass).
class DroppingRelay {
public:
    DroppingRelay(int to, std::set<int> drop) : m_to(to), m_drop(std::move(drop)) {
        m_fd = bindLoopbackUdp(port);
        m_thread = std::thread([this] { run(); });
    }
    ~DroppingRelay() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    int port = 0;
    std::atomic<int> dropped{0};

private:
    void run() {
        pollfd p{m_fd, POLLIN, 0};
        sockaddr_in to = addr(m_to);
        while (!m_stop) {
            if (poll(&p, 1, 20) <= 0) continue;
            uint8_t b[2048];
            const ssize_t n = recv(m_fd, b, sizeof b, 0);
            if (n < 12) continue;
            const bool parity = (b[1] & 0x7F) == FECHandler::LOCAL_FEC_PT;
            if (!parity && m_drop.count(PacketRtp::peekSequenceNumber(b, static_cast<int>(n)))) {
                ++dropped;
                continue;
            }
            sendto(m_fd, b, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }
    int m_fd;
    int m_to;
    std::set<int> m_drop;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

int firstPort(int slot) { return vorlix_test::slotPorts(slot); }
}  // namespace

TEST(FecPeers, HelloExchangeThenParityRebuildsRelayLosses) {
    LogCapture log("davizavadadiz.FECHandler");
    // One reader thread: datagrams of a socket keep their order.
    UniRef<RtpEndpointDSocket> ep(new RtpEndpointDSocket(kLoop, firstPort(1), firstPort(1) + 63, 0, 1, 2, kLoop));
    UniRef<RtpSession> a(ep->openSession("VIDEO"));
    UniRef<RtpSession> b(ep->openSession("VIDEO"));
    ASSERT_TRUE(a && b);
    Listener la, lb;
    a->setListener(&la);
    b->setListener(&lb);
    // One loss in some of the protected groups (11-20, 21-30 ... 181-190),
    // on a seeded schedule.
    std::mt19937 rng(1213);
    std::set<int> drop;
    for (int group = 11; group <= 181; group += 10)
        if (rng() % 3 != 0) drop.insert(group + static_cast<int>(rng() % 10));
    DroppingRelay relay(localPort(b.get(), RtpSession::PROTO_RTP), drop);
    setRemote(a.get(), RtpSession::PROTO_RTP, RtpSession::DIR_DST, relay.port);
    setRemote(a.get(), RtpSession::PROTO_RTCP, RtpSession::DIR_ALL, localPort(b.get(), RtpSession::PROTO_RTCP));
    setRemote(b.get(), RtpSession::PROTO_RTCP, RtpSession::DIR_ALL, localPort(a.get(), RtpSession::PROTO_RTCP));
    // The first hello goes out on the fourth tick of the one-second timer.
    ASSERT_TRUE(waitFor([&] { return a->isFecNegotiated() && b->isFecNegotiated(); }, 15000))
        << a->getFecMode() << " " << b->getFecMode();
    EXPECT_EQ(a->getFecMode(), FECHandler::MODE_KXV1);
    EXPECT_EQ(b->getFecMode(), FECHandler::MODE_KXV1);
    EXPECT_EQ(la.modeChanges().back(), 1);
    EXPECT_EQ(lb.modeChanges().back(), 1);
    a->configureFecTx(true, 10, 0);

    std::vector<Bytes> originals;
    for (int sn = 0; sn < 200; ++sn) {
        originals.push_back(rtp(static_cast<uint16_t>(sn), 200 + (sn * 53) % 1000));
        const Bytes& o = originals.back();
        ASSERT_EQ(a->queueForSend(o.data(), static_cast<int>(o.size()), static_cast<int>(o.size()), Packet::TYPE_RTP,
                                  PacketWrapper::PROTO_RTP, RtpSession::DIR_DST, false),
                  0);
        if (sn % 4 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    ASSERT_TRUE(waitFor([&] { return lb.received().size() >= 200; }, 10000))
        << lb.received().size() << " delivered, recovered " << b->getStats().packetsRecoveredByFec;
    const auto got = lb.received();
    for (size_t i = 0; i < 200; ++i) {
        Bytes want = originals[i];
        std::copy(got[i].begin() + 8, got[i].begin() + 12, want.begin() + 8);  // our SSRC
        EXPECT_EQ(got[i], want) << i;
    }
    EXPECT_EQ(b->getStats().packetsRecoveredByFec, static_cast<int>(drop.size()));
    EXPECT_GE(relay.dropped.load(), static_cast<int>(drop.size()));  // resends asked for are dropped too
    EXPECT_EQ(a->getStats().fecPacketsSent, 18);
    b->shutdown();
    a->shutdown();
}

TEST(FecPeers, TsharkReadsKxAndVideoFormatFraming) {
    if (!dissect::haveTools()) GTEST_SKIP() << "tshark or text2pcap missing";
    UniRef<LoopSession> s(new LoopSession());
    s->setReducedSizeRtcp(false);
    // A peer hello (answered), our hello, a loss-recovery request, and the
    // three video format messages.
    s->receiveRtcp(kxFec(PacketRtcpAPP_KX_FEC::FEC_HELLO, 7).data(), 28, UniTime::currentTimeMillis());
    s->getFecHandler()->onTick();
    s->getFecHandler()->sendLpRtx(100, 4);
    s->enableVava(1);
    s->setVavaFlags(1);
    s->getVavaHandler()->startDiscovery();
    s->getVavaHandler()->setPtSupported(96, true);
    s->getVavaHandler()->achieve();
    s->requestVideoFormat(96, 1280, 720, false, 30, 1);
    s->vavaUpdate(5, 96, 1);
    s->processTransmit(UniTime::currentTimeMillis());
    std::vector<dissect::Bytes> rtcp = s->sentRtcp();
    ASSERT_EQ(rtcp.size(), 5u);
    tls_test::TempDir dir;
    const std::string pcap = dissect::capture(dir, "kx", rtcp, dissect::kRtcpPort);
    const std::string verbose = dissect::tshark(pcap, {"-V"});
    // The framing is clean. tshark's complaints are about content it does
    // not know: the name "KX" with its zero fill (which is what peers match
    // on) and the "DRVN" feedback identifier.
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    auto count = [&](const std::string& what) {
        int n = 0;
        for (size_t at = verbose.find(what); at != std::string::npos; at = verbose.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("[Severity level: Error]"),
              count("[Expert Info (Error/Protocol): Application name is not a string]"));
    EXPECT_EQ(count("[Severity level: Warning]"),
              count("[Expert Info (Warning/Protocol): Unknown Application Layer Feedback Type]"));
    EXPECT_EQ(count("[RTCP frame length check: OK"), 5);
    EXPECT_EQ(count("Packet type: Application specific (204)"), 3);
    EXPECT_EQ(count("Feedback message type (FMT): Application Layer Feedback (15)"), 2);
    EXPECT_EQ(count("Length: 9 (40 bytes)"), 1);
    const auto fields = dissect::lines(dissect::tshark(pcap, {"-T", "fields", "-e", "rtcp.pt", "-e", "rtcp.length"}));
    ASSERT_EQ(fields.size(), rtcp.size());
    int apps = 0, psfb = 0;
    for (const std::string& f : fields) {
        apps += f.find("204") != std::string::npos;
        psfb += f.find("206") != std::string::npos;
    }
    EXPECT_EQ(apps, 3);  // the answer to the peer's hello, our hello, the loss-recovery request
    EXPECT_EQ(psfb, 2);  // a video format request and an answer
    s->shutdown();
}
