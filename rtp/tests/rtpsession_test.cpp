/*
 * Checks RtpSession in two setups. TestSession, a fecloop::LoopSession without transport, lets the
 * test feed datagrams with receiveRtp and receiveRtcp, run the passes itself (pump for receive,
 * processTransmit for send) and read what was sent from rtp and rtcp under the mutex m.
 * RtpSessionUdp opens real sessions on an RtpEndpointDSocket over loopback, whose worker threads
 * run the passes, so those tests poll with waitFor. RecordingListener collects what a session
 * tells its medium. Covered are sequence tracking and reordering, NACK, RTCP handling, log limits,
 * shutdown, workers, pacing, peer latching, port ranges, demultiplexing and SRTP.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/TestPorts.h"
#include "base/time/UniTime.h"
#include "base/logging/UniLogLimiter.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "rtp/PacketRtcpFB.h"
#include "rtp/PacketRtcpRR.h"
#include "rtp/PacketRtp.h"
#include "rtp/RtcpCompound.h"
#include "rtp/tests/support/FecLoop.h"
#include "rtp/tests/support/RtpSamples.h"
#include "rtp/RtpEndpoint.h"
#include "rtp/RtpSession.h"
#include "rtp/RtpSessionDSocket.h"

namespace {

// Records what the session tells its medium.
class RecordingListener : public RtpSessionListener {
public:
    // Callbacks can come from endpoint worker threads, so the vectors are guarded by m and the
    // counters are atomic.
    void onRtpReceived(RtpSession*, PacketRtp* p, uint32_t) override {
        std::lock_guard<std::mutex> g(m);
        sns.push_back(p->sequenceNumber);
    }
    void onRtcpReceived(RtpSession*, PacketRtcp* p, uint32_t) override {
        std::lock_guard<std::mutex> g(m);
        rtcpTypes.push_back(p->packetType);
    }
    void onDtlsReceived(RtpSession*, const uint8_t*, int, uint32_t) override { ++dtls; }
    // Kind 2 counts as a FIR, any other kind as a PLI.
    void onRequestFastUpdateRTCP(RtpSession*, int kind) override { kind == 2 ? ++firs : ++plis; }
    void onRequestChangeBitrateRTCP(RtpSession*, int64_t b, int) override { bitrate = b; }
    void onUdpTimeout(RtpSession*) override { ++timeouts; }
    // Only the port of the latest notice is kept; the address is ignored.
    void setReflectiveRtpDestination(RtpSession*, uint32_t, int port) override { reflRtp = port; }
    void setReflectiveRtcpDestination(RtpSession*, uint32_t, int port) override { reflRtcp = port; }
    // Returns a copy taken under the lock, so callers can look while workers append.
    std::vector<int> seqs() {
        std::lock_guard<std::mutex> g(m);
        return sns;
    }
    int rtcpCount(int pt) {
        std::lock_guard<std::mutex> g(m);
        int n = 0;
        for (int t : rtcpTypes) n += t == pt;
        return n;
    }
    std::mutex m;
    std::vector<int> sns;
    std::vector<int> rtcpTypes;
    std::atomic<int> dtls{0}, firs{0}, plis{0}, timeouts{0}, reflRtp{0}, reflRtcp{0};
    std::atomic<int64_t> bitrate{0};
};

// A session without transport (kind 2): the test drives the passes itself
// and sees every datagram the session sends.
class TestSession : public fecloop::LoopSession {
public:
    // AUDIO picks the small pool, 40 chunks as SettingsAndNames shows.
    TestSession() : LoopSession("AUDIO") {}
    void pump() { pumpReceive(); }
};

std::vector<uint8_t> rtpPacket(uint16_t sn, uint32_t ts = 0, uint32_t ssrc = 0x1234, int pt = 0, int payload = 160) {
    // Defaults: SSRC 0x1234, payload type 0 and 160 payload bytes of 0xAB.
    return sampleRtp(sn, ts, ssrc, pt, payload, 0xAB);
}

void feed(TestSession& s, uint16_t sn) {
    // Timestamp sn × 160, so consecutive sequence numbers are 160 apart.
    auto b = rtpPacket(sn, sn * 160u);
    s.receiveRtp(b.data(), static_cast<int>(b.size()), UniTime::currentTimeMillis());
}

struct RtpSessionPass : ::testing::Test {
    LogCapture log{"davizavadadiz.RtpSession"};
    UniRef<TestSession> s{new TestSession()};
    RecordingListener l;
    void SetUp() override {
        s->setListener(&l);
        s->setReorderWait(5000);  // a gap surely waits, however slow the machine
    }
    // shutdown runs before the members are destroyed, while l, which the session still points to,
    // exists.
    void TearDown() override { s->shutdown(); }
};

}  // namespace

// Loss and jump split on the gap: after 2, 502 leaves 499 missing (3 to 501), counted lost, and
// 503 leaves 500, counted a jump with no loss. In the last case 65531 to 65534 are lost, and 65534
// arriving after the wrap counts as out of order without lowering the loss.
TEST_F(RtpSessionPass, SequenceTrackingTable) {
    struct Case {
        std::vector<uint16_t> sns;
        int lost, jumps, outOfOrder;
    } cases[] = {
        {{65534, 65535, 0, 1}, 0, 0, 0},        // wrap is in order
        {{1, 2, 503}, 0, 1, 0},                  // a jump of 500 is not a loss
        {{1, 2, 502}, 499, 0, 0},                // 499 lost
        {{65530, 65535, 0, 1, 2, 65534}, 4, 0, 1},  // late packet of the cycle before
    };
    for (const auto& c : cases) {
        // A fresh session per case keeps counters from adding up; all its packets go in before a
        // single pump.
        UniRef<TestSession> t(new TestSession());
        for (uint16_t sn : c.sns) feed(*t, sn);
        t->pump();
        const RtpStats st = t->getStats();
        EXPECT_EQ(st.packetsLost, c.lost) << c.sns.back();
        EXPECT_EQ(st.sequenceJumps, c.jumps) << c.sns.back();
        EXPECT_EQ(st.outOfOrderReceived, c.outOfOrder) << c.sns.back();
        // Every datagram counts as received, late and jumped ones included.
        EXPECT_EQ(st.rtpPacketsReceived, static_cast<int>(c.sns.size()));
        t->shutdown();
    }
}

TEST_F(RtpSessionPass, WrapDeliversInOrderAndExtendsSequence) {
    for (uint16_t sn : {65534, 65535, 0, 1}) feed(*s, sn);
    s->pump();
    EXPECT_EQ(l.seqs(), (std::vector<int>{65534, 65535, 0, 1}));
    EXPECT_EQ(s->getStats().packetsDelivered, 4);
    EXPECT_EQ(s->getStats().packetsMissingAtDelivery, 0);
}

TEST_F(RtpSessionPass, ReorderWaitHoldsThenGivesUpGap) {
    feed(*s, 10);
    s->pump();
    feed(*s, 12);
    s->pump();
    EXPECT_EQ(l.seqs().size(), 1u);  // 12 waits for 11
    feed(*s, 11);
    s->pump();
    EXPECT_EQ(l.seqs(), (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(s->getStats().outOfOrderReceived, 1);
    // 13 never comes, so 14 is held under the 5000 ms wait.
    feed(*s, 14);
    s->pump();
    EXPECT_EQ(l.seqs().size(), 3u);
    // The shorter default wait then lets a later pass give up on 13 and deliver 14, counting one
    // missing packet.
    s->setReorderWait(RtpSession::kReorderWaitMs);
    ASSERT_TRUE(waitFor([&] {
        s->pump();
        return l.seqs().size() == 4;
    }, 2000));
    EXPECT_EQ(s->getStats().packetsMissingAtDelivery, 1);
}

TEST_F(RtpSessionPass, DuplicatesBeforeAndAfterDelivery) {
    feed(*s, 1);
    feed(*s, 3);
    feed(*s, 3);  // still waiting: dropped at insertion
    s->pump();
    feed(*s, 2);
    s->pump();
    feed(*s, 2);  // already delivered: discarded as late
    s->pump();
    EXPECT_EQ(l.seqs(), (std::vector<int>{1, 2, 3}));
    // Only the late duplicate of 2 counts here; the early duplicate of 3 was dropped at insertion
    // without adding to this counter.
    EXPECT_EQ(s->getStats().outOfOrderDiscarded, 1);
}

// 101 to 140 are missing; only the newest 32, 109 to 140, are asked for, and the same NACK goes
// out twice.
TEST_F(RtpSessionPass, LossOfFortyIsNackedForTheLastThirtyTwoTwice) {
    s->setNackEnabled(true);
    feed(*s, 100);
    s->pump();
    feed(*s, 141);  // 40 lost: 101..140
    s->pump();
    // m guards the recorded datagrams against the session's own appends.
    std::lock_guard<std::mutex> g(s->m);
    ASSERT_EQ(s->rtcp.size(), 2u);
    EXPECT_EQ(s->rtcp[0], s->rtcp[1]);
    EXPECT_EQ(s->rtcpDirs[0], RtpSession::DIR_SRC);
    // The prefix (RR + SDES) and then the NACK.
    std::vector<uint8_t> pkt = s->rtcp[0];
    int pos = 0;
    // Walks the compound by its RTCP length fields, which count 32-bit words minus one, so a
    // header with length 1 spans (1 + 1) × 4 = 8 bytes; it stops at packet type 205, transport
    // feedback, where the NACK begins.
    while (pos + 4 <= static_cast<int>(pkt.size()) && pkt[pos + 1] != 205)
        pos += ((pkt[pos + 2] << 8 | pkt[pos + 3]) + 1) * 4;
    PacketRtcpFB_NACK nack(pkt.data() + pos, static_cast<int>(pkt.size()) - pos);
    ASSERT_GE(nack.parseHeader(), 0);
    EXPECT_EQ(nack.getPid(0), 109);  // expected 101 + 8
    EXPECT_EQ(nack.mediaSsrc, 0x1234u);
}

TEST_F(RtpSessionPass, NackedPacketIsSentTwiceMore) {
    const uint32_t t0 = UniTime::currentTimeMillis();
    // The session keeps what it sends, so a later NACK can find these three packets.
    for (uint16_t sn = 1; sn <= 3; ++sn) {
        auto b = rtpPacket(sn);
        PacketRtp p(b.data(), static_cast<int>(b.size()));
        p.parse();
        // 0 means queued; the transmit passes below do the sending.
        ASSERT_EQ(s->sendPacket(p), 0);
    }
    // Sending is paced, so passes repeat until all three are out.
    ASSERT_TRUE(waitFor([&] {
        s->processTransmit(UniTime::currentTimeMillis());
        return s->getStats().rtpPacketsSent == 3;
    }, 2000));
    // The peer asks for 2 again.
    uint8_t buf[64];
    PacketRtcpFB_NACK n(buf, sizeof buf);
    n.senderSsrc = 1;
    n.mediaSsrc = s->getLocalSsrc();
    n.addRange(2, 2);
    n.writeHeader();
    // A NACK from the peer for packet 2, addressed to the local SSRC.
    s->receiveRtcp(buf, n.getDeclaredSize(), t0);
    s->pump();
    EXPECT_EQ(s->getStats().nackedPacketsFound, 1);
    ASSERT_TRUE(waitFor([&] {
        s->processTransmit(UniTime::currentTimeMillis());
        // 3 first sends plus 2 retransmissions of packet 2 make 5.
        return s->getStats().packetsSent == 5;
    }, 2000));
    EXPECT_EQ(s->getStats().retransmissions, 2);
    std::lock_guard<std::mutex> g(s->m);
    // rtp[3] is the first resend: sequence number 2, carrying the local SSRC instead of the 0x1234
    // the packet was built with.
    EXPECT_EQ(PacketRtp::peekSequenceNumber(s->rtp[3].data(), 12), 2);
    EXPECT_EQ(PacketRtp::peekSsrc(s->rtp[3].data(), 12), s->getLocalSsrc());
}

TEST_F(RtpSessionPass, NoDestinationGivesUpWithoutBlocking) {
    s->rtpResult = RtpSession::ERR_NO_DESTINATION;
    for (uint16_t sn = 1; sn <= 3; ++sn) {
        auto b = rtpPacket(sn);
        s->queueForSend(b.data(), static_cast<int>(b.size()), static_cast<int>(b.size()), Packet::TYPE_RTP,
                        PacketWrapper::PROTO_RTP, RtpSession::DIR_DST, false);
    }
    // None of the three gets out; each counts once as a write failure, and the further passes
    // below show none is tried again.
    ASSERT_TRUE(waitFor([&] {
        s->processTransmit(UniTime::currentTimeMillis());
        return s->getStats().writeFailures == 3;
    }, 2000));
    for (int i = 0; i < 5; ++i) s->processTransmit(UniTime::currentTimeMillis());
    EXPECT_EQ(s->getStats().writeFailures, 3);  // never retried
}

TEST_F(RtpSessionPass, RtcpWalkAndFeedback) {
    uint8_t buf[1600] = {};
    PacketRtcpSR sr(buf, sizeof buf);
    sr.senderSsrc = 0x1234;
    const int n = RtcpCompound::writeReport(sr, 0x1234, "peer");
    ASSERT_GT(n, 0);
    // The 3 bytes after the compound are too few for another RTCP header; they are logged and
    // dropped, while the SR and SDES before them still reach the listener.
    s->receiveRtcp(buf, n + 3, UniTime::currentTimeMillis());
    EXPECT_TRUE(log.appender().contains("remainingBytes: 3. Discarding remaining bytes."));
    // Two FIRs with one sequence number: the second is dropped.
    uint8_t f[64];
    PacketRtcpFB_FIR fir(f, sizeof f);
    fir.senderSsrc = 0x1234;
    fir.addEntry(s->getLocalSsrc(), 7);
    fir.writeHeader();
    s->receiveRtcp(f, fir.getDeclaredSize(), 0);
    // The same FIR twice: its sequence number 7 repeats, so only one fast update is asked of the
    // listener.
    s->receiveRtcp(f, fir.getDeclaredSize(), 0);
    uint8_t big[1500] = {};
    std::memcpy(big, buf, n);
    // A 1500-byte datagram holding the same report is dropped whole as oversized, so only one SR
    // and one SDES reach the listener.
    s->receiveRtcp(big, 1500, 0);
    s->pump();
    EXPECT_EQ(l.firs.load(), 1);
    EXPECT_EQ(l.rtcpCount(200), 1);
    EXPECT_EQ(l.rtcpCount(202), 1);
    EXPECT_EQ(s->getStats().oversizedRtcpDropped, 1);
    // Reduced size without SRTCP: a bare 12-byte PLI.
    s->setReducedSizeRtcp(true);
    // 12 bytes are the 4-byte RTCP header plus sender and media SSRC, with no report or SDES in
    // front; kind 1 gives this PLI, kind 2 the FIRs.
    EXPECT_TRUE(s->sendFastUpdateRequest(1));
    EXPECT_TRUE(s->sendFastUpdateRequest(2));
    std::lock_guard<std::mutex> g(s->m);
    ASSERT_EQ(s->rtcp.size(), 6u);  // one PLI, five FIRs
    EXPECT_EQ(s->rtcp[0].size(), 12u);
}

TEST_F(RtpSessionPass, FloodsOfMalformedPacketsWriteAFewLines) {
    // Per packet faults the peer can repeat at will.
    uint8_t buf[1600] = {};
    PacketRtcpSR sr(buf, sizeof buf);
    sr.senderSsrc = 0x1234;
    const int n = RtcpCompound::writeReport(sr, 0x1234, "peer");
    ASSERT_GT(n, 0);
    uint8_t tmmbr[12] = {0x83, 205, 0, 2, 0, 0, 0x12, 0x34, 0, 0, 0, 0};  // no entry
    constexpr int kFlood = 10000;
    // Each round repeats three faults: the report with 3 stray bytes, the TMMBR without entry, and
    // RTP from a new SSRC at a scattered sequence number.
    for (int i = 0; i < kFlood; ++i) {
        s->receiveRtcp(buf, n + 3, UniTime::currentTimeMillis());
        s->receiveRtcp(tmmbr, sizeof tmmbr, UniTime::currentTimeMillis());
        // Each packet a new stream.
        auto b = rtpPacket(static_cast<uint16_t>(i * 7919), 0, 0x1000u + static_cast<uint32_t>(i));
        s->receiveRtp(b.data(), static_cast<int>(b.size()), UniTime::currentTimeMillis());
        if (i % 100 == 99) s->pump();
    }
    s->pump();
    // The reports themselves still get through.
    EXPECT_GT(l.rtcpCount(200), 0);
    struct Site {
        const char* text;
    } const sites[] = {{"RTCP packet size doesn't match"},
                       {"Receive TMMBR packet without any bitrate information."},
                       {"SSRC change detected"},
                       {"SSRC change or extended seqNum inconsistence detected. Resynching."}};
    // Each site must log at least once and at most one burst, however many of its faults arrive.
    for (const Site& site : sites) {
        int lines = 0;
        for (const auto& line : log.appender().lines()) lines += line.find(site.text) != std::string::npos;
        EXPECT_GE(lines, 1) << site.text;
        EXPECT_LE(lines, UniLogLimiter::kBurst) << site.text;
    }
}

TEST_F(RtpSessionPass, ShutdownOnceAndQueueAfterIsRefused) {
    // The second shutdown adds nothing: the closing summary appears once.
    s->shutdown();
    s->shutdown();
    auto b = rtpPacket(1);
    // Queueing after shutdown is refused and logged.
    EXPECT_EQ(s->queueForSend(b.data(), 20, 20, Packet::TYPE_RTP, PacketWrapper::PROTO_RTP, 2, false),
              RtpSession::ERROR_CANNOT_QUEUE);
    EXPECT_TRUE(log.appender().contains("session already closed."));
    int summaries = 0;
    for (const auto& line : log.appender().lines())
        summaries += line.find("[CLOSING] Total out-of-order packets received") != std::string::npos;
    EXPECT_EQ(summaries, 1);
}

TEST_F(RtpSessionPass, SettingsAndNames) {
    // AUDIO has the 40-chunk pool.
    EXPECT_EQ(s->getChunkCount(), 40);
    EXPECT_TRUE(s->switchContext(RtpSession::CTX_CURRENT));
    // An unknown context is refused and logged under the fallback name CTX_?.
    EXPECT_FALSE(s->switchContext(5));
    EXPECT_TRUE(log.appender().contains("CTX_?"));
    // 300 characters are cut to 255.
    s->setCname(std::string(300, 'x').c_str());
    EXPECT_EQ(s->getCname().size(), 255u);
    EXPECT_STREQ(RtpSession::getResultName(-4), "ERROR_CANNOT_QUEUE");
    EXPECT_STREQ(RtpSession::getDirectionName(7), "DIR_?");
    const std::string prefix = s->toString().c_str();
    // toString starts with the session name followed by session=.
    EXPECT_EQ(prefix.rfind("AUDIO session=", 0), 0u);
    EXPECT_NE(prefix.find(" localSSRC="), std::string::npos);
}

// ---------------------------------------------------------------- over UDP

namespace {
uint32_t loop() { return 0x7F000001; }

struct RtpSessionUdp : ::testing::Test {
    LogCapture elog{"davizavadadiz.RtpEndpoint"};
    // Ports come from this test slot's range, slotPorts(0) up to 39 above it, on loopback.
    UniRef<RtpEndpointDSocket> ep{new RtpEndpointDSocket(loop(), vorlix_test::slotPorts(0),
                                                         vorlix_test::slotPorts(0) + 39, 0, 2, 2, loop())};
};

int portOf(RtpSession* s, int proto) {
    // Fills ip and port for the session's local side; only the port is used.
    uint32_t ip;
    int port;
    static_cast<RtpSessionDSocket*>(s)->getIPAndPort(RtpSession::SITE_LOCAL, 1, proto, 0, ip, port);
    return port;
}
void pointAt(RtpSession* from, RtpSession* to) {
    auto* d = static_cast<RtpSessionDSocket*>(from);
    // from sends RTP to to's RTP port and RTCP, for every direction, to to's RTCP port.
    d->setIPAndPort(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP, 0, loop(),
                    portOf(to, RtpSession::PROTO_RTP));
    d->setIPAndPort(RtpSession::SITE_REMOTE, RtpSession::DIR_ALL, RtpSession::PROTO_RTCP, 0, loop(),
                    portOf(to, RtpSession::PROTO_RTCP));
}
}  // namespace

TEST_F(RtpSessionUdp, WorkersComeAndGoWithSessions) {
    // The first session starts the workers, six of them; a second adds none.
    UniRef<RtpSession> a(ep->openSession("AUDIO"));
    ASSERT_TRUE(a);
    EXPECT_EQ(ep->getWorkerCount(), 6);
    UniRef<RtpSession> b(ep->openSession("VIDEO"));
    EXPECT_EQ(ep->getWorkerCount(), 6);
    EXPECT_EQ(b->getChunkCount(), 500);
    a->shutdown();
    b->shutdown();
    // Closing the last session tears the workers down; they leave asynchronously, hence the wait,
    // and the next session starts six again.
    EXPECT_TRUE(elog.appender().contains("Last RtpSession closed. Tearing down all 6 runnables."));
    ASSERT_TRUE(waitFor([&] { return ep->getWorkerCount() == 0; }));
    UniRef<RtpSession> c(ep->openSession("AUDIO"));
    EXPECT_EQ(ep->getWorkerCount(), 6);
    c->shutdown();
}

// A session opened at once after the last one closed, while the workers
// told to stop are still on their way out, is served: they serve again.
TEST_F(RtpSessionUdp, ASessionOpenedAsTheLastClosesIsServed) {
    // Twenty rounds of close-then-open give the reopen many chances to land while the stopping
    // workers are still on their way out.
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        UniRef<RtpSession> a(ep->openSession("AUDIO"));
        ASSERT_TRUE(a);
        a->shutdown();
        UniRef<RtpSession> c(ep->openSession("AUDIO"));
        ASSERT_TRUE(c);
        RecordingListener l;
        c->setListener(&l);
        const auto b = rtpPacket(1);
        // The packet only reaches the listener through a worker's receive pass, so an unserved
        // session leaves seqs empty; the message shows the worker count.
        c->receiveRtp(b.data(), static_cast<int>(b.size()), UniTime::currentTimeMillis());
        EXPECT_TRUE(waitFor([&] { return l.seqs().size() == 1; })) << "workers " << ep->getWorkerCount();
        // Cleared before l goes out of scope at the end of the round.
        c->setListener(nullptr);
        c->shutdown();
    }
    ASSERT_TRUE(waitFor([&] { return ep->getWorkerCount() == 0; }));
}

namespace {
// Voluntary context switches of this process's RTP workers so far.
long workerWakeups() {
    // Linux only: each thread under /proc/self/task has its name in comm and its counters in
    // status; only threads named RtpEndpointTX count, and the value follows the 24-character label
    // voluntary_ctxt_switches:.
    long total = 0;
    const std::filesystem::path tasks("/proc/self/task");
    for (const auto& t : std::filesystem::directory_iterator(tasks)) {
        std::ifstream comm(t.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "RtpEndpointTX") continue;
        std::ifstream status(t.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
    }
    return total;
}
}  // namespace

TEST_F(RtpSessionUdp, IdleWorkersSleepUntilWorkArrives) {
    UniRef<RtpSession> a(ep->openSession("AUDIO"));
    UniRef<RtpSession> b(ep->openSession("AUDIO"));
    ASSERT_TRUE(a && b);
    pointAt(a.get(), b.get());
    RecordingListener lb;
    b->setListener(&lb);
    // Six workers looking every few milliseconds would switch hundreds of
    // times in this span; idle they wait for work.
    const long before = workerWakeups();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(workerWakeups() - before, 60);
    // Work still wakes them at once.
    auto p = rtpPacket(7, 160);
    // a's RTP destination is b, so the packet reaches b's listener through the workers.
    a->queueForSend(p.data(), static_cast<int>(p.size()), static_cast<int>(p.size()), Packet::TYPE_RTP,
                    PacketWrapper::PROTO_RTP, 2, false);
    ASSERT_TRUE(waitFor([&] { return !lb.seqs().empty(); }));
    EXPECT_EQ(lb.seqs().front(), 7);
    b->setListener(nullptr);
    a->shutdown();
    b->shutdown();
}

namespace {
// A loopback port that takes datagrams and is never read.
struct DeafPort {
    // Port 0 lets the kernel pick a free port, read back with getsockname; nothing reads the
    // socket, so datagrams sent to it are discarded once its buffer fills.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int port = 0;
    DeafPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(loop());
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~DeafPort() { close(fd); }
};

void sendTo(RtpSession* s, int port) {
    // Sets only the RTP destination.
    static_cast<RtpSessionDSocket*>(s)->setIPAndPort(RtpSession::SITE_REMOTE, RtpSession::DIR_DST,
                                                    RtpSession::PROTO_RTP, 0, loop(), port);
}

int queueVideo(RtpSession* s, uint16_t sn) {
    // Payload type 96, SSRC 0, 1200-byte payload and timestamp 3000 per sequence number; returns
    // queueForSend's result, 0 when queued.
    auto p = rtpPacket(sn, sn * 3000u, 0, 96, 1200);
    return s->queueForSend(p.data(), static_cast<int>(p.size()), static_cast<int>(p.size()), Packet::TYPE_RTP,
                           PacketWrapper::PROTO_RTP, RtpSession::DIR_DST, false);
}
}  // namespace

// An intra picture's packets go out paced, two a millisecond: the transmit
// worker is woken once for the burst and sends what became due in rounds,
// instead of being woken for every packet queued and every millisecond.
TEST_F(RtpSessionUdp, PacedBurstsWakeTheSenderPerRoundNotPerPacket) {
    // 320 packets in 8 bursts of 40; at two per millisecond a burst takes about 20 ms to leave.
    constexpr int kBursts = 8, kPerBurst = 40;
    UniRef<RtpSession> a(ep->openSession("VIDEO"));
    ASSERT_TRUE(a);
    DeafPort peer;
    sendTo(a.get(), peer.port);
    const long before = workerWakeups();
    uint16_t sn = 0;
    for (int b = 0; b < kBursts; ++b) {
        for (int k = 0; k < kPerBurst; ++k) ASSERT_EQ(queueVideo(a.get(), sn++), 0);
        // Each burst is fully sent before the next is queued, so the bursts' wake-ups do not
        // overlap.
        ASSERT_TRUE(waitFor([&] { return a->getStats().rtpPacketsSent == sn; }));
    }
    // Wake-ups must stay under half the packets: 8 × 40 / 2 = 160.
    EXPECT_LT(workerWakeups() - before, kBursts * kPerBurst / 2);
    a->shutdown();
}

// Senders on several threads race the transmit passes of several sessions:
// every queued packet leaves (or is dropped as stale), none waits for a
// wake-up that never comes.
TEST_F(RtpSessionUdp, EveryQueuedPacketLeavesWhateverTheThreadsInterleave) {
    // 4 sessions each send 1500 packets, all to one deaf port.
    constexpr int kSessions = 4, kPackets = 1500;
    DeafPort peer;
    std::vector<UniRef<RtpSession>> sessions;
    for (int i = 0; i < kSessions; ++i) {
        sessions.emplace_back(ep->openSession("VIDEO"));
        ASSERT_TRUE(sessions.back());
        sendTo(sessions.back().get(), peer.port);
        // Sent packets stay for retransmission; at full pace 200 ms of them
        // and a pass's worth of new ones would fill the session's chunks,
        // which is a limit of the send rate, not what this test is about.
        sessions.back()->setTxHistory(50);
    }
    auto gone = [](RtpSession* s) {
        const RtpStats st = s->getStats();
        // A packet is gone once sent or dropped unsent as stale.
        return st.rtpPacketsSent + st.unsentDropped;
    };
    std::vector<std::thread> senders;
    std::atomic<int> refused{0};
    for (int i = 0; i < kSessions; ++i)
        senders.emplace_back([&, i] {
            RtpSession* s = sessions[size_t(i)].get();
            // rand_r with a seed per thread keeps each sender's burst pattern repeatable and
            // shares no state between threads.
            unsigned seed = 12345u + unsigned(i);
            uint16_t sn = 0;
            while (sn < kPackets) {
                // Bursts of 1 to 16 packets.
                const int burst = 1 + int(rand_r(&seed) % 16);
                for (int k = 0; k < burst && sn < kPackets; ++k)
                    if (queueVideo(s, sn++) != 0) refused.fetch_add(1);
                // Keep within the queue's room; sometimes race the pass at once.
                if (rand_r(&seed) % 3 == 0) std::this_thread::yield();
                // Waits until at most 64 queued packets are outstanding before the next burst; a
                // time-out here is not asserted, the refusal count and the final totals catch it.
                waitFor([&] { return gone(s) + 64 >= sn; }, 10000);
            }
        });
    for (auto& t : senders) t.join();
    // No queueForSend was refused.
    EXPECT_EQ(refused.load(), 0);
    for (auto& s : sessions) {
        EXPECT_TRUE(waitFor([&] { return gone(s.get()) == kPackets; }, 10000)) << gone(s.get());
        s->shutdown();
    }
}

TEST_F(RtpSessionUdp, MediaAndReportsFlowBetweenTwoSessions) {
    UniRef<RtpSession> a(ep->openSession("VIDEO"));
    UniRef<RtpSession> b(ep->openSession("VIDEO"));
    ASSERT_TRUE(a && b);
    RecordingListener la, lb;
    a->setListener(&la);
    b->setListener(&lb);
    pointAt(a.get(), b.get());
    pointAt(b.get(), a.get());
    for (uint16_t sn = 0; sn < 50; ++sn) {
        auto p = rtpPacket(static_cast<uint16_t>(65510 + sn), sn * 3000u, 0, 96, 1200);
        a->queueForSend(p.data(), static_cast<int>(p.size()), static_cast<int>(p.size()), Packet::TYPE_RTP,
                        PacketWrapper::PROTO_RTP, 2, false);
    }
    ASSERT_TRUE(waitFor([&] { return lb.seqs().size() == 50; }));
    // Index 26 carries 65510 + 26 = 65536, wrapped to 0.
    EXPECT_EQ(lb.seqs()[26], 0);  // across the wrap, in order
    // b latched a's RTP source port and told its listener.
    EXPECT_EQ(lb.reflRtp.load(), portOf(a.get(), RtpSession::PROTO_RTP));
    // Reports: a sends SR, b answers with a block carrying LSR; a measures RTT.
    ASSERT_TRUE(waitFor([&] { return lb.rtcpCount(200) >= 1 && la.rtcpCount(201) >= 1; }, 8000));
    // roundTripTime reads below 0 until a report block with LSR comes back; on loopback it must
    // then be under a second.
    ASSERT_TRUE(waitFor([&] { return a->getStats().roundTripTime >= 0; }, 8000));
    EXPECT_LT(a->getStats().roundTripTime, 1000);
    a->shutdown();
    // a's shutdown sends a BYE, packet type 203, that b still receives.
    ASSERT_TRUE(waitFor([&] { return lb.rtcpCount(203) >= 1; }));  // the BYE
    b->shutdown();
}

TEST_F(RtpSessionUdp, ForeignSourcesAreDroppedOnceMediaFlowAndAMovedPeerIsFollowed) {
    LogCapture slog("davizavadadiz.RtpSession");
    UniRef<RtpSession> b(ep->openSession("AUDIO"));
    auto* d = static_cast<RtpSessionDSocket*>(b.get());
    RecordingListener lb;
    b->setListener(&lb);
    const int port = portOf(b.get(), RtpSession::PROTO_RTP), rtcpPort = portOf(b.get(), RtpSession::PROTO_RTCP);
    // Sends from the given socket; unbound sockets get an ephemeral port on first send, so each
    // socket is a distinct source.
    auto sendFrom = [&](int fd, int to, const std::vector<uint8_t>& p) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(to));
        a.sin_addr.s_addr = htonl(loop());
        sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    };
    int peer = socket(AF_INET, SOCK_DGRAM, 0), stranger = socket(AF_INET, SOCK_DGRAM, 0);
    int peerRtcp = socket(AF_INET, SOCK_DGRAM, 0), strangerRtcp = socket(AF_INET, SOCK_DGRAM, 0);
    // The peer's first packet is accepted and latches its address.
    sendFrom(peer, port, rtpPacket(1));
    ASSERT_TRUE(waitFor([&] { return lb.seqs().size() == 1; }));
    // The address notice may reach the listener just after the packet.
    ASSERT_TRUE(waitFor([&] { return lb.reflRtp.load() != 0; }));
    const int first = lb.reflRtp.load();

    // A flood of another stream from another port, between the peer's own.
    constexpr int kFlood = 2000;
    for (int i = 0; i < kFlood; ++i) {
        // The stranger's stream uses SSRC 0x9999 from its own port; the peer's packet 2 is slipped
        // in halfway.
        sendFrom(stranger, port, rtpPacket(static_cast<uint16_t>(9000 + i), 0, 0x9999));
        if (i == kFlood / 2) sendFrom(peer, port, rtpPacket(2));
        // In bursts the socket's buffer holds.
        if (i % 100 == 99) {
            // Waiting after every 100 keeps the socket's receive buffer from overflowing, so the
            // drop count stays exact.
            ASSERT_TRUE(waitFor([&] { return b->getStats().foreignRtpDropped == i + 1; }));
        }
    }
    sendFrom(peer, port, rtpPacket(3));
    ASSERT_TRUE(waitFor([&] { return lb.seqs().size() == 3 && b->getStats().foreignRtpDropped == kFlood; }))
        << b->getStats().foreignRtpDropped;
    EXPECT_EQ(lb.seqs(), (std::vector<int>{1, 2, 3}));
    // The flood did not move the latched address.
    EXPECT_EQ(lb.reflRtp.load(), first);

    // RTCP the same: reports from the peer, garbage from a stranger.
    const std::vector<uint8_t> rr = {0x80, 201, 0, 1, 0, 0, 0x12, 0x34};
    std::vector<uint8_t> bad = {0x81, 201, 0, 40, 0, 0, 0x99, 0x99};  // longer than it is
    // The peer's report is accepted first; from then on the stranger's RTCP counts as foreign.
    sendFrom(peerRtcp, rtcpPort, rr);
    ASSERT_TRUE(waitFor([&] { return lb.rtcpCount(201) == 1; }));
    for (int i = 0; i < 500; ++i) {
        sendFrom(strangerRtcp, rtcpPort, bad);
        if (i % 100 == 99) {
            ASSERT_TRUE(waitFor([&] { return b->getStats().foreignRtcpDropped == i + 1; }));
        }
    }
    sendFrom(peerRtcp, rtcpPort, rr);
    ASSERT_TRUE(waitFor([&] { return lb.rtcpCount(201) == 2 && b->getStats().foreignRtcpDropped == 500; }));

    // Nothing of the floods reached the stream, and the log got a few lines.
    EXPECT_FALSE(slog.appender().contains("SSRC change"));
    // The stranger's RTCP, whose length runs past its end, was dropped as foreign before it could
    // be logged as a size mismatch.
    EXPECT_FALSE(slog.appender().contains("size doesn't match"));
    int dropLines = 0;
    for (const auto& line : slog.appender().lines()) dropLines += line.find("from foreign source") != std::string::npos;
    EXPECT_GE(dropLines, 1);
    // The drop notice is rate limited; the bound allows two bursts' worth of lines in all.
    EXPECT_LE(dropLines, 2 * UniLogLimiter::kBurst);

    // A new offer moves the peer: its new address is followed at once, the
    // old one is foreign from then on.
    int moved = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in m{};
    m.sin_family = AF_INET;
    m.sin_addr.s_addr = htonl(loop());
    // Bound now so its port is known before it sends, to be given as the signalled destination.
    bind(moved, reinterpret_cast<sockaddr*>(&m), sizeof m);
    socklen_t len = sizeof m;
    getsockname(moved, reinterpret_cast<sockaddr*>(&m), &len);
    const int movedPort = ntohs(m.sin_port);
    d->setIPAndPort(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP, RtpSession::CTX_SIGNALING,
                    loop(), movedPort);
    sendFrom(moved, port, rtpPacket(4));
    ASSERT_TRUE(waitFor([&] { return lb.seqs().size() == 4 && lb.reflRtp.load() == movedPort; }));
    // The old peer is foreign now: its 5 is dropped while the new address's 6 is delivered.
    sendFrom(peer, port, rtpPacket(5));
    sendFrom(moved, port, rtpPacket(6));
    ASSERT_TRUE(waitFor([&] { return lb.seqs().size() == 5; }));
    EXPECT_EQ(lb.seqs().back(), 6);
    EXPECT_TRUE(waitFor([&] { return b->getStats().foreignRtpDropped == kFlood + 1; }));
    uint32_t ip;
    int rport;
    d->getIPAndPort(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP, RtpSession::CTX_REFLECTIVE,
                    ip, rport);
    // The reflective RTP destination is the moved port.
    EXPECT_EQ(rport, movedPort);
    for (int fd : {peer, stranger, peerRtcp, strangerRtcp, moved}) ::close(fd);
    b->shutdown();
    // RTP drops are the 2000 of the flood plus the old peer's packet 5, 2001 in all.
    EXPECT_TRUE(slog.appender().contains("[CLOSING] Total packets from foreign sources dropped: RTP 2001, RTCP 500."));
}

// ---------------------------------------------------------------- more cases

namespace {
class PacingProbe : public TestSession {
public:
    // Exposes paceDueTime, which gives each call a send time.
    uint32_t due(uint32_t now) { return paceDueTime(now); }
};

// A plain UDP socket on loopback with a free port.
struct Peer {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int port = 0;
    // Binds loopback at fixedPort, or a free port when 0; the 100 ms receive time-out keeps recv
    // from blocking.
    explicit Peer(int fixedPort = 0) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(fixedPort));
        a.sin_addr.s_addr = htonl(0x7F000001);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        timeval tv{0, 100 * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Peer() { ::close(fd); }
    void sendTo(int p, const void* d, size_t n) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(p));
        to.sin_addr.s_addr = htonl(0x7F000001);
        sendto(fd, d, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram, empty after the time-out.
    std::vector<uint8_t> recv() {
        std::vector<uint8_t> b(2048);
        const ssize_t n = ::recv(fd, b.data(), b.size(), 0);
        // recv gives -1 on time-out, which becomes an empty vector.
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }
};

int basePort(int slot) { return vorlix_test::slotPorts(slot); }
}  // namespace

TEST(RtpSessionPacing, TwoPacketsPerMillisecond) {
    UniRef<PacingProbe> p(new PacingProbe());
    const uint32_t t = 1000;
    std::vector<uint32_t> got;
    for (int i = 0; i < 5; ++i) got.push_back(p->due(t));
    // Two calls per millisecond share a due time: t, t, t + 1, t + 1, t + 2.
    EXPECT_EQ(got, (std::vector<uint32_t>{t, t, t + 1, t + 1, t + 2}));
    EXPECT_EQ(p->due(t + 50), t + 50);  // after a pause: the then current time
    p->shutdown();
}

TEST(RtpStatsDifference, CountersSubtractOthersKept) {
    RtpStats a, b;
    a.packetsDelivered = 10;
    b.packetsDelivered = 25;
    b.jitter = 7.5;
    b.roundTripTime = 40;  // a does not know it yet
    a.remoteCumulativeLoss = 3;
    b.remoteCumulativeLoss = 5;
    // difference counts from a to b: counters subtract, 25 − 10 = 15 and 5 − 3 = 2, while jitter
    // and roundTripTime are taken from b.
    const RtpStats d = a.difference(b);
    EXPECT_EQ(d.packetsDelivered, 15);
    EXPECT_EQ(d.jitter, 7.5);
    EXPECT_EQ(d.roundTripTime, 40);
    EXPECT_EQ(d.remoteCumulativeLoss, 2);
}

TEST_F(RtpSessionPass, SrtcpWithoutKeysDropsRtcp) {
    // SRTCP is on but no key is installed, so the report cannot be unprotected and is dropped, not
    // accepted unauthenticated.
    s->setSrtcpActive(true);
    uint8_t buf[256];
    PacketRtcpSR sr(buf, sizeof buf);
    const int n = RtcpCompound::writeReport(sr, 0x1234, "peer");
    s->receiveRtcp(buf, n, 0);
    s->pump();
    EXPECT_EQ(l.rtcpCount(200), 0);
    EXPECT_EQ(s->getStats().undecipherableSrtcpDiscarded, 1);
    EXPECT_EQ(s->getStats().srtcpUnauthenticatedAccepted, 0);
}

TEST_F(RtpSessionPass, ReportBlockWithoutLsrKeepsRoundTrip) {
    uint8_t buf[256];
    PacketRtcpRR rr(buf, sizeof buf);
    RtcpReportBlock b;
    b.ssrc = s->getLocalSsrc();
    b.cumulativeLost = 4;
    // fractionLost is out of 256: 64 / 256 = 25 percent.
    b.fractionLost = 64;
    rr.addReportBlock(b);
    rr.writeHeader();
    PacketRtcpRR parsed(buf, rr.getDeclaredSize());
    ASSERT_GE(parsed.parseHeader(), 0);
    s->processReportBlocks(parsed);
    // A block without LSR leaves the round trip unmeasured: 0 from the getter, -1 in the stats.
    EXPECT_EQ(s->getRoundTripTime(), 0);
    EXPECT_EQ(s->getStats().roundTripTime, -1);
    EXPECT_EQ(s->getStats().remoteCumulativeLoss, 4);
    EXPECT_EQ(s->getStats().remoteLossPercentage, 25.0);
}

TEST(RtpEndpointPorts, RangeEdges) {
    LogCapture log("davizavadadiz.RtpEndpoint");
    const int base = basePort(1);
    {
        // One pair: the second session finds no port.
        UniRef<RtpEndpointDSocket> ep(new RtpEndpointDSocket(0x7F000001, base, base + 1, 0, 1, 2, 0x7F000001));
        UniRef<RtpSession> a(ep->openSession("AUDIO"));
        ASSERT_TRUE(a);
        EXPECT_EQ(ep->openSession("AUDIO"), nullptr);
        EXPECT_TRUE(log.appender().contains(
            "Num ports free before loop [0], num ports free after loop [0], logID [AUDIO]"));
        a->shutdown();
    }
    {
        // A pair held by another program is skipped. The held pair lies in
        // this test's own range, so no ephemeral port of a parallel test can
        // take the next pair.
        Peer holder(base + 4);
        // The holder has base + 4, so the pair base + 4 and base + 5 fails and the session gets
        // the next pair, starting at base + 6.
        UniRef<RtpEndpointDSocket> probe(new RtpEndpointDSocket(0x7F000001, base + 4, base + 7, 0, 1, 1, 0x7F000001));
        UniRef<RtpSession> a(probe->openSession("AUDIO"));
        ASSERT_TRUE(a);
        EXPECT_EQ(static_cast<RtpSessionDSocket*>(a.get())->getLocalRtpPort(), base + 6);
        a->shutdown();
    }
    {
        // A range of one port holds no pair; the endpoint logs and every openSession fails.
        UniRef<RtpEndpointDSocket> bad(new RtpEndpointDSocket(0x7F000001, base, base, 0, 1, 1, 0x7F000001));
        EXPECT_TRUE(log.appender().contains("Invalid RtpEnpdoint initialization. Initialization aborted."));
        EXPECT_EQ(bad->openSession("AUDIO"), nullptr);
    }
    {
        // Bind address 0 is reported but works; DiffServ marks both sockets.
        UniRef<RtpEndpointDSocket> any(new RtpEndpointDSocket(0, base + 8, base + 11, 46, 1, 1, 0x7F000001));
        EXPECT_TRUE(log.appender().contains("Binding on INADDR_ANY is not supported."));
        UniRef<RtpSession> a(any->openSession("AUDIO"));
        ASSERT_TRUE(a);
        EXPECT_TRUE(log.appender().contains("Binding on INADDR_ANY."));
        // Binding on address 0 is logged, but a packet sent to loopback still arrives.
        Peer p;
        const int port = static_cast<RtpSessionDSocket*>(a.get())->getLocalRtpPort();
        auto pkt = rtpPacket(9);
        RecordingListener l;
        a->setListener(&l);
        p.sendTo(port, pkt.data(), pkt.size());
        EXPECT_TRUE(waitFor([&] { return l.seqs().size() == 1; }));
        a->shutdown();
    }
}

TEST_F(RtpSessionUdp, DemultiplexingAndNotices) {
    UniRef<RtpSession> s(ep->openSession("AUDIO"));
    auto* d = static_cast<RtpSessionDSocket*>(s.get());
    RecordingListener l;
    s->setListener(&l);
    Peer peer, peerRtcp;
    const int rtpPort = portOf(s.get(), RtpSession::PROTO_RTP), rtcpPort = portOf(s.get(), RtpSession::PROTO_RTCP);
    const uint8_t dtls[13] = {22, 0xFE, 0xFD};
    const uint8_t zero[4] = {};
    peer.sendTo(rtpPort, dtls, sizeof dtls);  // DTLS: to the listener, no latching
    ASSERT_TRUE(waitFor([&] { return l.dtls.load() == 1; }));
    EXPECT_EQ(d->compareReflectiveRtp(), -1);
    peer.sendTo(rtpPort, zero, 4);  // a keep-alive latches
    ASSERT_TRUE(waitFor([&] { return l.reflRtp.load() == peer.port; }));
    peerRtcp.sendTo(rtcpPort, zero, 4);  // latches RTCP, is no RTCP
    ASSERT_TRUE(waitFor([&] { return l.reflRtcp.load() == peerRtcp.port; }));
    EXPECT_EQ(l.rtcpTypes.size(), 0u);
    // flags 5: the source address is unknown, the destination is used.
    d->setIPAndPort(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTCP, 0, 0x7F000001,
                    peerRtcp.port);
    EXPECT_EQ(d->sendRtcp(zero, 4, 5), 4);
    EXPECT_EQ(peerRtcp.recv().size(), 4u);
    // With flags 1 the same send finds no destination.
    EXPECT_EQ(d->sendRtcp(zero, 4, 1), RtpSession::ERR_NO_DESTINATION);
    // The reflective context cannot be set from outside; setIPAndPort refuses it.
    EXPECT_FALSE(d->setIPAndPort(RtpSession::SITE_REMOTE, RtpSession::DIR_SRC, RtpSession::PROTO_RTP,
                                 RtpSession::CTX_REFLECTIVE, 1, 1));
    // The time-out notice reaches the listener once per silence.
    d->setUdpTimeout(1);
    ASSERT_TRUE(waitFor([&] { return l.timeouts.load() == 1; }, 5000));
    // Keep-alives go to the RTP destination when nothing is sent.
    d->setIPAndPort(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP, 0, 0x7F000001, peer.port);
    d->setKeepAliveInterval(10);
    std::vector<uint8_t> got;
    // peer.recv waits up to 100 ms, so each round polls once until a 4-byte keep-alive arrives.
    ASSERT_TRUE(waitFor([&] {
        got = peer.recv();
        return got.size() == 4;
    }, 5000));
    EXPECT_EQ(got, std::vector<uint8_t>(4, 0));
    s->shutdown();
}

TEST_F(RtpSessionUdp, SeparateRtcpAddressesGetReceiverAndSenderReports) {
    UniRef<RtpSession> s(ep->openSession("AUDIO"));
    auto* d = static_cast<RtpSessionDSocket*>(s.get());
    Peer media, src, dst;
    // Media goes to one peer, RTCP of the source direction to a second and RTCP of the destination
    // direction to a third.
    d->setIPAndPort(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP, 0, 0x7F000001, media.port);
    d->setIPAndPort(RtpSession::SITE_REMOTE, RtpSession::DIR_SRC, RtpSession::PROTO_RTCP, 0, 0x7F000001, src.port);
    d->setIPAndPort(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTCP, 0, 0x7F000001, dst.port);
    auto in = rtpPacket(1);
    media.sendTo(portOf(s.get(), RtpSession::PROTO_RTP), in.data(), in.size());
    auto out = rtpPacket(7);
    s->queueForSend(out.data(), static_cast<int>(out.size()), static_cast<int>(out.size()), Packet::TYPE_RTP,
                    PacketWrapper::PROTO_RTP, 2, false);
    // One packet each way gives the session a stream to report on and a stream it sends.
    ASSERT_TRUE(waitFor([&] { return s->getStats().rtpPacketsSent == 1 && s->getStats().packetsDelivered == 1; }));
    std::vector<uint8_t> rr, sr;
    ASSERT_TRUE(waitFor([&] {
        if (rr.empty()) rr = src.recv();
        if (sr.empty()) sr = dst.recv();
        return !rr.empty() && !sr.empty();
    }, 5000));
    // The receiver report goes to the DIR_SRC address and the sender report to DIR_DST; the low
    // five bits of byte 0 count report blocks.
    EXPECT_EQ(rr[1], 201);
    EXPECT_EQ(rr[0] & 0x1F, 1);  // one report block
    EXPECT_EQ(sr[1], 200);
    EXPECT_EQ(sr[0] & 0x1F, 0);  // sender information only
    s->shutdown();
}

namespace {
// A toy SRTP stage: a 4-byte tag behind the packet, checked on the way in.
// Like the real stage, it counts its own outcomes.
class TaggingSession : public TestSession {
protected:
    // Accepts any key, so activation depends only on the flags.
    bool installKey(bool, int, const uint8_t*, int) override { return true; }
    int protectRtp(uint8_t* d, int& n, int cap) override { return tag(d, n, cap); }
    int protectRtcp(uint8_t* d, int& n, int cap) override { return tag(d, n, cap); }
    int unprotectRtp(uint8_t* d, int& n) override {
        const int rc = untag(d, n);
        updateStats([&](RtpStats& s) { ++(rc == 0 ? s.srtpUnprotected : s.undecipherableSrtpDiscarded); });
        return rc;
    }
    int unprotectRtcp(uint8_t* d, int& n) override {
        const int rc = untag(d, n);
        updateStats([&](RtpStats& s) { ++(rc == 0 ? s.srtcpUnprotected : s.undecipherableSrtcpDiscarded); });
        return rc;
    }

private:
    // Appends four 0xEE bytes, or fails when capacity has no room for them.
    static int tag(uint8_t* d, int& n, int cap) {
        if (n + 4 > cap) return 2;
        std::memset(d + n, 0xEE, 4);
        n += 4;
        return 0;
    }
    // Accepts only when the last byte is 0xEE, then strips the four tag bytes.
    static int untag(uint8_t* d, int& n) {
        if (n < 4 || d[n - 1] != 0xEE) return 5;
        n -= 4;
        return 0;
    }
};
}  // namespace

TEST(RtpSessionKeys, SrtcpOnlyWithFlagBitZero) {
    const uint8_t key[30] = {};
    // Only flags 1 turns SRTCP on; flags 0 leaves RTCP plain while RTP is protected either way.
    for (int flags : {0, 1}) {
        UniRef<TaggingSession> s(new TaggingSession());
        ASSERT_TRUE(s->setKeyEncrypt(2, key, sizeof key, flags));
        EXPECT_TRUE(s->isSrtpActive());
        EXPECT_EQ(s->isSrtcpActive(), flags == 1);
        EXPECT_EQ(s->getEncryptSuite(), 2);
        // The PLI gives one RTCP datagram whose last byte shows whether it was tagged.
        ASSERT_TRUE(s->sendFastUpdateRequest(1));
        auto p = rtpPacket(5);
        s->queueForSend(p.data(), static_cast<int>(p.size()), static_cast<int>(p.size()), Packet::TYPE_RTP,
                        PacketWrapper::PROTO_RTP, 2, false);
        ASSERT_TRUE(waitFor([&] {
            s->processTransmit(UniTime::currentTimeMillis());
            return s->getStats().rtpPacketsSent == 1;
        }, 2000));
        {
            std::lock_guard<std::mutex> g(s->m);
            EXPECT_EQ(s->rtp[0].size(), p.size() + 4);  // RTP always protected
            EXPECT_EQ(s->rtcp[0].back() == 0xEE, flags == 1) << flags;
        }
        s->shutdown();
    }
}

TEST(RtpSessionKeys, ReceivedSrtcpMustAuthenticate) {
    const uint8_t key[30] = {};
    UniRef<TaggingSession> s(new TaggingSession());
    RecordingListener l;
    s->setListener(&l);
    ASSERT_TRUE(s->setKeyDecrypt(2, key, sizeof key, 1));
    uint8_t buf[256];
    PacketRtcpSR sr(buf, sizeof buf);
    int n = RtcpCompound::writeReport(sr, 0x1234, "peer");
    s->receiveRtcp(buf, n, 0);  // no tag: dropped
    std::memset(buf + n, 0xEE, 4);
    // With the tag it authenticates and reaches the listener.
    s->receiveRtcp(buf, n + 4, 0);
    auto p = rtpPacket(3);
    p.insert(p.end(), {0xEE, 0xEE, 0xEE, 0xEE});
    // Tagged RTP is stripped and delivered, counting one unprotected packet.
    s->receiveRtp(p.data(), static_cast<int>(p.size()), UniTime::currentTimeMillis());
    s->pump();
    EXPECT_EQ(l.rtcpCount(200), 1);
    EXPECT_EQ(l.seqs(), std::vector<int>{3});
    const RtpStats st = s->getStats();
    EXPECT_EQ(st.undecipherableSrtcpDiscarded, 1);
    EXPECT_EQ(st.srtcpUnauthenticatedAccepted, 0);
    EXPECT_EQ(st.srtpUnprotected, 1);
    s->shutdown();
}

TEST_F(RtpSessionPass, SrtpWithoutKeysStopsTrafficInsteadOfSendingPlain) {
    const uint8_t key[29] = {};  // one byte short: no context
    EXPECT_FALSE(s->setKeyEncrypt(2, key, sizeof key, 1));
    EXPECT_TRUE(log.appender().contains("setKeyEncrypt FAILED"));
    EXPECT_FALSE(s->isSrtpActive());
    s->setSrtpActive(true);  // as the DTLS negotiator may
    s->setSrtcpActive(true);
    auto p = rtpPacket(5);
    // Protection fails for lack of a context; the packet is counted once and dropped, never sent
    // plain.
    s->queueForSend(p.data(), static_cast<int>(p.size()), static_cast<int>(p.size()), Packet::TYPE_RTP,
                    PacketWrapper::PROTO_RTP, 2, false);
    ASSERT_TRUE(waitFor([&] {
        s->processTransmit(UniTime::currentTimeMillis());
        return s->getStats().srtpProtectFailures == 1;
    }, 2000));
    // Further passes do not retry the failed packet.
    for (int i = 0; i < 3; ++i) s->processTransmit(UniTime::currentTimeMillis());
    // RTCP is refused too, as SRTCP is active without a context.
    EXPECT_FALSE(s->sendFastUpdateRequest(1));
    {
        std::lock_guard<std::mutex> g(s->m);
        EXPECT_TRUE(s->rtp.empty());
        EXPECT_TRUE(s->rtcp.empty());
    }
    EXPECT_EQ(s->getStats().srtpProtectFailures, 1);  // not retried
    // RTP and RTCP protection failed from the start: an ERROR summary.
    s->shutdown();
    bool found = false;
    for (const auto& line : log.appender().lines())
        found |= line.rfind("ERROR|", 0) == 0 && line.find("[CLOSING] SRTP error bitmask: 00000202") != std::string::npos;
    EXPECT_TRUE(found);
}
