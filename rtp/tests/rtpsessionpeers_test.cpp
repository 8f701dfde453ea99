// Sessions against real peers over loopback: two of our sessions through a
// lossy, reordering relay, and ffmpeg as an H.264 sender.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/TestPorts.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "net/tests/support/tls_support.h"
#include "rtp/PacketRtcp.h"
#include "rtp/PacketRtp.h"
#include "rtp/RtpEndpoint.h"
#include "rtp/RtpSessionDSocket.h"
#include "rtp/tests/support/Dissect.h"
#include "rtp/tests/support/PeerAddress.h"

namespace {
using namespace peers;

// Records the sequence number of each delivered RTP packet and counts RTCP packets of type 200,
// the sender reports. The mutex lets the test thread read the list while the session's callbacks
// append to it, and srs is atomic for the same reason.
class Recorder : public RtpSessionListener {
public:
    void onRtpReceived(RtpSession*, PacketRtp* p, uint32_t) override {
        std::lock_guard<std::mutex> g(m);
        sns.push_back(p->sequenceNumber);
    }
    void onRtcpReceived(RtpSession*, PacketRtcp* p, uint32_t) override {
        if (p->packetType == 200) ++srs;
    }
    // Returns a copy, so callers can measure or compare it after the lock is released.
    std::vector<int> seqs() {
        std::lock_guard<std::mutex> g(m);
        return sns;
    }
    std::mutex m;
    std::vector<int> sns;
    std::atomic<int> srs{0};
};

// Forwards datagrams to one port; the first copy of chosen sequence numbers
// is dropped, and chosen ones are held back behind the next packet.
class Relay {
public:
    // The socket is bound before the thread starts, so run() always polls a bound descriptor.
    Relay(int to, std::set<int> drop, std::set<int> swap) : m_to(to), m_drop(std::move(drop)), m_swap(std::move(swap)) {
        m_fd = bindLoopbackUdp(port);
        m_thread = std::thread([this] { run(); });
    }
    // Setting m_stop and joining ends run() within one 20 ms poll timeout; the descriptor is
    // closed only after the join, so the thread never uses a closed socket.
    ~Relay() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    int port = 0;

private:
    void forward(const std::vector<uint8_t>& b) {
        sockaddr_in to = addr(m_to);
        sendto(m_fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Sequence numbers already in m_seen are resends and pass untouched, which is what lets a NACK
    // retransmission get past a dropped packet. Example with swap {14}: 14 is held, 15 is
    // forwarded, then 14 follows, so the receiver sees 15 before 14.
    void run() {
        std::vector<uint8_t> held;
        pollfd p{m_fd, POLLIN, 0};
        while (!m_stop) {
            // The short timeout keeps the loop checking m_stop while no traffic arrives.
            if (poll(&p, 1, 20) <= 0) continue;
            std::vector<uint8_t> b(2048);
            const ssize_t n = recv(m_fd, b.data(), b.size(), 0);
            if (n <= 0) continue;
            b.resize(static_cast<size_t>(n));
            const int sn = PacketRtp::peekSequenceNumber(b.data(), static_cast<int>(b.size()));
            const bool first = m_seen.insert(sn).second;
            if (first && m_drop.count(sn)) continue;
            if (first && m_swap.count(sn)) {
                held = b;
                continue;
            }
            forward(b);
            // Swapped with the next new packet, not with a resent one.
            if (!held.empty() && first) {
                forward(held);
                held.clear();
            }
        }
    }
    int m_fd;
    int m_to;
    std::set<int> m_drop, m_swap, m_seen;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Builds a size-byte RTP packet whose payload keeps the 0x5A fill; the header sets only payload
// type 96, the sequence number and the timestamp.
std::vector<uint8_t> rtp(uint16_t sn, uint32_t ts, int size) {
    std::vector<uint8_t> b(static_cast<size_t>(size), 0x5A);
    PacketRtp p(b.data(), size);
    p.payloadType = 96;
    p.sequenceNumber = sn;
    p.timestamp = ts;
    p.writeHeader();
    return b;
}

// Each test in this file passes a different slot and opens its endpoint on the 64 ports starting
// at that slot's first port.
int firstPort(int slot) { return vorlix_test::slotPorts(slot); }
}  // namespace

TEST(RtpSessionPeers, NackFillsRelayLossesWithinTheWait) {
    // Capturing the session's logger lets the end of the test check the lines written at shutdown.
    LogCapture log("davizavadadiz.RtpSession");
    log.appender();
    UniRef<RtpEndpointDSocket> ep(
        new RtpEndpointDSocket(kLoop, firstPort(1), firstPort(1) + 63, 0, 2, 2, kLoop));
    UniRef<RtpSession> a(ep->openSession("VIDEO"));
    UniRef<RtpSession> b(ep->openSession("VIDEO"));
    ASSERT_TRUE(a && b);
    Recorder rb;
    b->setListener(&rb);
    b->setNackEnabled(true);
    // A seeded schedule of single drops and swaps, at least 4 apart.
    std::mt19937 rng(20261213);
    std::set<int> drop, swap;
    // Steps of 4 to 9 from 10 up to 189 pick the sequence numbers to disturb, and a coin flip
    // sends each to drop or swap; the fixed seed gives the same schedule every run. Example: steps
    // 5 and 7 pick 10, 15 and 22. The spacing means a swapped packet's partner is always a new,
    // undisturbed packet.
    for (int sn = 10; sn < 190; sn += 4 + static_cast<int>(rng() % 6)) (rng() % 2 ? drop : swap).insert(sn);
    // The relay forwards to b's RTP port, so only media passes through its losses.
    Relay relay(localPort(b.get(), RtpSession::PROTO_RTP), drop, swap);
    setRemote(a.get(), RtpSession::PROTO_RTP, RtpSession::DIR_DST, relay.port);
    // b's RTCP, which carries its NACKs, goes straight to a's RTCP port and is never dropped.
    setRemote(b.get(), RtpSession::PROTO_RTCP, RtpSession::DIR_ALL, localPort(a.get(), RtpSession::PROTO_RTCP));
    for (int sn = 0; sn < 200; ++sn) {
        // Gently enough for the receiver's 64 KiB socket buffer on a slow
        // machine: only the relay loses packets.
        auto p = rtp(static_cast<uint16_t>(sn), static_cast<uint32_t>(sn / 4) * 3000, 400);
        ASSERT_EQ(a->queueForSend(p.data(), 400, 400, Packet::TYPE_RTP, PacketWrapper::PROTO_RTP, 2, false), 0);
        if (sn % 4 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // Waits up to 30 s for all 200 deliveries; on timeout the message lists counters from both
    // sides to show where packets stopped.
    ASSERT_TRUE(waitFor([&] { return rb.seqs().size() >= 200; }, 30000))
        << rb.seqs().size() << " delivered; sent " << a->getStats().rtpPacketsSent << " received "
        << b->getStats().rtpPacketsReceived << " delivered " << b->getStats().packetsDelivered << " missing "
        << b->getStats().packetsMissingAtDelivery << " tx dropped " << a->getStats().unsentDropped << " write failures "
        << a->getStats().writeFailures;
    std::vector<int> want(200);
    for (int i = 0; i < 200; ++i) want[i] = i;
    // The exact order 0 to 199 means every swap was put back in order and every drop was filled
    // before delivery.
    EXPECT_EQ(rb.seqs(), want);
    const RtpStats st = b->getStats();
    EXPECT_EQ(st.packetsMissingAtDelivery, 0);
    // A loaded machine can overflow the receiver's socket buffer as well; those
    // losses are filled by NACK too, so the relay's are a floor, not a count.
    EXPECT_GE(st.packetsLost, static_cast<int>(drop.size() + swap.size()));
    EXPECT_GE(a->getStats().nackedPacketsFound, static_cast<int>(drop.size()));
    EXPECT_GE(a->getStats().retransmissions, static_cast<int>(2 * drop.size()));
    // b is shut down first because its closing lines are the ones checked: its count of lost
    // packets must appear both as not received and as recovered, with none by FEC.
    b->shutdown();
    const std::string lost = std::to_string(st.packetsLost);
    EXPECT_TRUE(log.appender().contains("[CLOSING] Total RX packets not received: " + lost + "/"));
    EXPECT_TRUE(log.appender().contains("[CLOSING] Total RX packets recovered: " + lost + " (FEC: 0)."));
    a->shutdown();
}

TEST(RtpSessionPeers, FfmpegSendsH264AndSenderReports) {
    // command -v prints the program's path only when it is installed, so output without "ffmpeg"
    // means skip.
    if (tls_test::runCommand({"sh", "-c", "command -v ffmpeg"}).find("ffmpeg") == std::string::npos)
        GTEST_SKIP() << "ffmpeg is not installed";
    UniRef<RtpEndpointDSocket> ep(
        new RtpEndpointDSocket(kLoop, firstPort(2), firstPort(2) + 63, 0, 1, 2, kLoop));
    UniRef<RtpSession> s(ep->openSession("VIDEO"));
    ASSERT_TRUE(s);
    Recorder r;
    s->setListener(&r);
    // 90 kHz is the usual RTP clock for video, the rate the H.264 stream's timestamps count in.
    s->setInputClockRate(96, 90000);
    const int port = localPort(s.get(), RtpSession::PROTO_RTP);
    // ffmpeg sends 2 s of a test pattern in real time (-re) as H.264 over RTP to the session's
    // port; timeout 20 bounds the run if it hangs.
    std::thread ff([&] {
        tls_test::runCommand({"timeout", "20", "ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                              "testsrc=size=352x288:rate=30", "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                              "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port)});
    });
    // Needs at least 30 packets and one sender report within 15 s. The thread is joined before the
    // ASSERT, because returning early with a joinable std::thread would call std::terminate.
    const bool got = waitFor([&] { return r.seqs().size() >= 30 && r.srs.load() >= 1; }, 15000);
    ff.join();
    ASSERT_TRUE(got) << r.seqs().size() << " packets, " << r.srs.load() << " SR";
    const RtpStats st = s->getStats();
    EXPECT_EQ(st.packetsLost, 0);
    EXPECT_EQ(st.outOfOrderReceived, 0);
    EXPECT_GT(st.jitter, 0.0);
    EXPECT_EQ(st.packetsDelivered, static_cast<int>(r.seqs().size()));
    const auto seqs = r.seqs();
    // The uint16_t cast keeps the check valid across a wrap: 65535 + 1 becomes 0.
    for (size_t i = 1; i < seqs.size(); ++i) EXPECT_EQ(static_cast<uint16_t>(seqs[i - 1] + 1), seqs[i]);
    s->shutdown();
}

TEST(RtpSessionPeers, OurRtcpDissectsCleanly) {
    if (!dissect::haveTools()) GTEST_SKIP() << "tshark or text2pcap missing";
    UniRef<RtpEndpointDSocket> ep(new RtpEndpointDSocket(kLoop, firstPort(3), firstPort(3) + 63, 0, 1, 2, kLoop));
    UniRef<RtpSession> s(ep->openSession("VIDEO"));
    ASSERT_TRUE(s);
    // The peer sends media and receives our RTCP on one socket.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me = addr(0);
    bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
    socklen_t len = sizeof me;
    getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
    // A 200 ms receive timeout lets the receive loops below end once nothing more arrives.
    timeval tv{0, 200 * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const int peerPort = ntohs(me.sin_port);
    setRemote(s.get(), RtpSession::PROTO_RTP, RtpSession::DIR_DST, peerPort);
    setRemote(s.get(), RtpSession::PROTO_RTCP, RtpSession::DIR_ALL, peerPort);
    s->setNackEnabled(true);
    sockaddr_in to = addr(localPort(s.get(), RtpSession::PROTO_RTP));
    for (int sn : {1, 2, 5}) {  // a gap for a NACK
        auto p = rtp(static_cast<uint16_t>(sn), static_cast<uint32_t>(sn) * 3000, 200);
        sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    auto out = rtp(1, 0, 200);
    s->queueForSend(out.data(), 200, 200, Packet::TYPE_RTP, PacketWrapper::PROTO_RTP, 2, false);
    // Sequence numbers 3 and 4 count as lost. The one outgoing packet makes the session a sender,
    // whose reports are Sender Reports, and the loop below waits for one.
    ASSERT_TRUE(waitFor([&] { return s->getStats().packetsLost == 2 && s->getStats().rtpPacketsSent == 1; }));
    // These requests add feedback messages to the captured RTCP; the kinds checked at the end
    // include PLI and FIR.
    s->sendFastUpdateRequest(1);
    s->sendFastUpdateRequest(2);
    s->sendTmmbr(500000, 40);
    std::vector<dissect::Bytes> rtcp;
    bool sawSr = false;
    // Keeps only datagrams whose first byte is at least 0x80, as RTP version 2 gives, and whose
    // type is in the RTCP range 200 to 206, until a Sender Report has been seen or 5 s have
    // passed.
    ASSERT_TRUE(waitFor([&] {
        std::vector<uint8_t> b(2048);
        const ssize_t n = recv(fd, b.data(), b.size(), 0);
        if (n > 0 && b[0] >= 0x80 && b[1] >= 200 && b[1] <= 206) {
            b.resize(static_cast<size_t>(n));
            sawSr = sawSr || b[1] == 200;
            rtcp.push_back(b);
        }
        return sawSr;
    }, 5000));
    s->shutdown();
    // After shutdown the drain runs until recv times out, collecting the BYE and anything still
    // queued.
    for (;;) {  // the closing BYE
        std::vector<uint8_t> b(2048);
        const ssize_t n = recv(fd, b.data(), b.size(), 0);
        if (n <= 0) break;
        b.resize(static_cast<size_t>(n));
        if (b[1] >= 200 && b[1] <= 206) rtcp.push_back(b);
    }
    close(fd);
    tls_test::TempDir dir;
    // The packets are wrapped in a capture on the RTCP port so tshark decodes them as RTCP; -V
    // gives the full dissection that expectClean and the searches below read.
    const std::string pcap = dissect::capture(dir, "session", rtcp, dissect::kRtcpPort);
    const std::string verbose = dissect::tshark(pcap, {"-V"});
    dissect::expectClean(verbose);
    for (const char* kind : {"Sender Report", "Source description", "Generic negative acknowledgement",
                             "Picture Loss Indication", "Full Intra Request", "Goodbye"})
        EXPECT_NE(verbose.find(kind), std::string::npos) << kind;
}
