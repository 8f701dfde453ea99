// Forward error correction of a session: the KX exchange, parity packets on
// the way out and rebuilt packets on the way in, driven on transportless
// sessions.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "rtp/FECHandler.h"
#include "rtp/PacketRtcpFB.h"
#include "rtp/PacketRtp_FEC.h"
#include "rtp/tests/support/FecLoop.h"

using namespace fecloop;

namespace {

// One sent KX packet reduced to its fields; command, payload type and window are -1 when the
// packet is plain KX without FEC fields.
struct Kx {
    int command, transactionId, version, pt, window;
    bool response, ack;
};

// Decodes every APP packet (RTCP type 204) the session has sent, trying the FEC layout first and
// falling back to plain KX when that header does not parse. Sent packets accumulate until
// clearSent, so repeated calls return growing lists, as the tests' counts show.
std::vector<Kx> kxSent(LoopSession& s) {
    std::vector<Kx> out;
    for (Bytes& b : s.sentRtcpOf(204)) {
        PacketRtcpAPP_KX_FEC k(b.data(), static_cast<int>(b.size()));
        if (k.parseHeader() < 0) {
            PacketRtcpAPP_KX plain(b.data(), static_cast<int>(b.size()));
            plain.parseHeader();
            out.push_back({-1, plain.transactionId, plain.version, -1, -1, plain.response, plain.ackRequested});
            continue;
        }
        out.push_back({k.command, k.transactionId, k.fecVersion, k.payloadType, k.window, k.response, k.ackRequested});
    }
    return out;
}

// Hands the bytes to the session as received RTCP stamped with the current time.
void deliver(LoopSession& to, const Bytes& b) {
    to.receiveRtcp(b.data(), static_cast<int>(b.size()), UniTime::currentTimeMillis());
}

// Every RTCP compound one session sent so far goes to the other.
void forward(LoopSession& from, LoopSession& to) {
    // The sender's list is taken and cleared before delivering, so each compound is forwarded once
    // even when forward is called again in the same tick.
    auto all = from.sentRtcp();
    from.clearSent();
    for (const Bytes& b : all) deliver(to, b);
}

struct FecFixture : ::testing::Test {
    // log is declared before s, so it captures from the session's construction on; TearDown shuts
    // s down before l, which s points at, is destroyed.
    LogCapture log{"davizavadadiz.FECHandler"};
    UniRef<LoopSession> s{new LoopSession()};
    Listener l;
    void SetUp() override { s->setListener(&l); }
    void TearDown() override {
        if (s) s->shutdown();
    }
    // No null check: every test here relies on the session having a FEC handler.
    FECHandler& fec() { return *s->getFecHandler(); }
    // The peer says hello: the session is then in KXv1 towards it.
    void peerHello(int window = 10, int version = 1) {
        // The acknowledgement must echo transaction id 900.
        deliver(*s, kxFec(PacketRtcpAPP_KX_FEC::FEC_HELLO, 900, window, version));
    }
};

}  // namespace

TEST_F(FecFixture, WithoutAPeerOneHelloIsSentFiveTimesThenTimesOut) {
    // After resetFec(3) the first three ticks send nothing and the fourth sends the hello;
    // meanwhile the listener has seen one mode change, to 0.
    s->resetFec(3);
    for (int tick = 1; tick <= 3; ++tick) {
        fec().onTick();
        EXPECT_TRUE(kxSent(*s).empty()) << tick;
    }
    EXPECT_EQ(l.modeChanges(), std::vector<int>{0});
    fec().onTick();
    auto sent = kxSent(*s);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, PacketRtcpAPP_KX_FEC::FEC_HELLO);
    EXPECT_EQ(sent[0].version, 1);
    // Hello values: version 1, payload type 29, window 10, acknowledgement requested, sent in any
    // direction.
    EXPECT_EQ(sent[0].pt, 29);
    EXPECT_EQ(sent[0].window, 10);
    EXPECT_TRUE(sent[0].ack);
    EXPECT_FALSE(sent[0].response);
    EXPECT_EQ(s->rtcpDirs.back(), RtpSession::DIR_ANY);
    const int id = sent[0].transactionId;
    EXPECT_TRUE(log.appender().contains("Sending KX FEC_HELLO request tranId=" + std::to_string(id) + "."));
    EXPECT_TRUE(log.appender().contains("KX FEC_HELLO sent, tranId=" + std::to_string(id) + "."));
    // Six more ticks add only four resends with the same id, five sends in all; the request then
    // times out and nothing is left pending.
    for (int tick = 5; tick <= 10; ++tick) fec().onTick();
    sent = kxSent(*s);
    ASSERT_EQ(sent.size(), 5u);
    for (const Kx& k : sent) EXPECT_EQ(k.transactionId, id);
    EXPECT_TRUE(log.appender().contains("sent, tranId=" + std::to_string(id) + " [retransmission]."));
    EXPECT_TRUE(log.appender().contains("Request timeout for tranId=" + std::to_string(id) + "."));
    EXPECT_EQ(fec().getPendingRequest(), FECHandler::PENDING_NONE);
    EXPECT_EQ(fec().getMode(), FECHandler::MODE_UNKN);
}

TEST_F(FecFixture, PeerHelloSetsKxAndIsAnsweredWithOurVersion) {
    // Peer versions 1 and 2 both set KX v1. Sent packets are cleared for each version, so the
    // counts start from 0.
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        s->clearSent();
        peerHello(10, version);
        EXPECT_EQ(fec().getMode(), FECHandler::MODE_KXV1);
        EXPECT_TRUE(fec().isPeerKx());
        // The acknowledgement it asked for goes out at once.
        auto sent = kxSent(*s);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(sent[0].response);
        EXPECT_EQ(sent[0].transactionId, 900);
        // Our own hello waits as pending until the next tick, and it always says version 1, even
        // to a peer that said 2.
        EXPECT_EQ(fec().getPendingRequest(), FECHandler::PENDING_HELLO);
        fec().onTick();
        sent = kxSent(*s);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1].command, PacketRtcpAPP_KX_FEC::FEC_HELLO);
        EXPECT_EQ(sent[1].version, 1);
    }
    EXPECT_TRUE(log.appender().contains("Received KX FEC_HELLO request having version=2 greater than 1. Sending back "
                                        "FEC_HELLO v=1."));
    EXPECT_TRUE(log.appender().contains("Received KX FEC_HELLO request, setting KX mode: v=1, pt=29, win=10."));
    // One mode-change report per peer hello, both with value 1.
    EXPECT_EQ(l.modeChanges(), (std::vector<int>{1, 1}));
}

TEST_F(FecFixture, TwoEndsNegotiateAndPassStartAndStop) {
    // A second session b; it is shut down at the end, before lb, which it points at, goes out of
    // scope.
    UniRef<LoopSession> b(new LoopSession());
    Listener lb;
    b->setListener(&lb);
    // Our hello goes first; hellos crossing each other restart both requests.
    s->resetFec(3);
    b->resetFec(5);
    // At most eight ticks. Forwarding s to b, b to s, then s to b again lets an answer produced in
    // this tick reach its requester in the same round.
    for (int tick = 0; tick < 8 && !(fec().isNegotiated() && b->getFecHandler()->isNegotiated()); ++tick) {
        fec().onTick();
        b->getFecHandler()->onTick();
        forward(*s, *b);
        forward(*b, *s);
        forward(*s, *b);
    }
    ASSERT_TRUE(fec().isNegotiated());
    ASSERT_TRUE(b->getFecHandler()->isNegotiated());
    EXPECT_EQ(b->getFecMode(), FECHandler::MODE_KXV1);
    EXPECT_TRUE(log.appender().contains(". Changing mode to KX."));
    // A response that matches nothing pending changes nothing.
    deliver(*s, kxPlain(4, 4242, true, false));
    EXPECT_EQ(fec().getPendingRequest(), FECHandler::PENDING_NONE);

    // startFec goes out on the next tick. b's listener gets one start with values 1, 10, 10, 1,
    // and b's answer, forwarded back, clears s's pending request.
    s->startFec();
    fec().onTick();
    forward(*s, *b);
    ASSERT_EQ(lb.starts.size(), 1u);
    EXPECT_EQ(lb.starts[0], (std::vector<int>{1, 10, 10, 1}));
    forward(*b, *s);
    EXPECT_EQ(fec().getPendingRequest(), FECHandler::PENDING_NONE);
    // The stop goes out the same way, and b's listener counts one stop.
    s->stopFec();
    fec().onTick();
    forward(*s, *b);
    EXPECT_EQ(lb.stops.load(), 1);
    b->shutdown();
}

TEST_F(FecFixture, PingUnsupportedTypesAndTheAppFallback) {
    // A ping (id 11) and an unknown type 20 (id 12) are each answered at once, echoing their ids.
    deliver(*s, kxPlain(PacketRtcpAPP_KX::REQ_PING, 11, false, true));
    deliver(*s, kxPlain(20, 12, false, true));
    auto sent = kxSent(*s);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].transactionId, 11);
    EXPECT_EQ(sent[1].transactionId, 12);
    EXPECT_TRUE(sent[1].response);
    // Listener callbacks run only when the receive side is pumped.
    s->pumpReceive();
    EXPECT_EQ(l.apps.load(), 1);  // only the unsupported one reaches the listener
    EXPECT_TRUE(log.appender().contains("Received KX PING request."));
    EXPECT_TRUE(log.appender().contains("Received unsupported KX RTCP APP request 20."));
}

TEST_F(FecFixture, LossRecoveryRequestsBecomeNacksBothWays) {
    // Seven packets, 98 to 104, are sent and pumped so they are stored for resending; the peer
    // hello then puts the session in KX.
    for (int sn = 98; sn <= 104; ++sn) s->send(rtp(static_cast<uint16_t>(sn), 300));
    s->pumpTransmit(7);
    peerHello();
    // A 28-byte loss-recovery request for 3 packets starting at 100, that is 100, 101 and 102.
    Bytes lp(28);
    PacketRtcpAPP_KX_LPRTX req(lp.data(), 28);
    req.transactionId = 5;
    req.firstSequenceNumber = 100;
    req.count = 3;
    ASSERT_EQ(req.writeHeader(), 28);
    deliver(*s, lp);
    s->pumpReceive();
    std::multiset<int> resent;
    // Drives the transmit side until 102 appears three times in the sent list. That list still
    // holds the originals, so each requested packet went out twice more, while 103 keeps its
    // single original.
    ASSERT_TRUE(waitFor([&] {
        s->processTransmit(UniTime::currentTimeMillis());
        resent.clear();
        for (const Bytes& b : s->sentRtp())
            resent.insert(PacketRtp::peekSequenceNumber(b.data(), static_cast<int>(b.size())));
        return resent.count(102) >= 3;
    }, 3000));
    const RtpStats st = s->getStats();
    // Three requested packets were found, from one request of 28 bytes.
    EXPECT_EQ(st.nackedPacketsFound, 3);
    EXPECT_EQ(st.nacksReceived, 1);
    EXPECT_EQ(st.nackBytesReceived, 28);
    for (int sn = 100; sn <= 102; ++sn) EXPECT_EQ(resent.count(sn), 3u) << sn;
    EXPECT_EQ(resent.count(103), 1u);
    EXPECT_TRUE(log.appender().contains("Received KX LPReTx request sn=100 count=3."));

    // Our own loss without NACK asks the peer the same way.
    s->clearSent();
    // Receiving 1, 2 and 6 leaves 3, 4 and 5 missing, so the session sends one request with first
    // 3 and count 3.
    for (int sn : {1, 2, 6}) {
        Bytes b = rtp(static_cast<uint16_t>(sn), 200);
        s->receiveRtp(b.data(), static_cast<int>(b.size()), UniTime::currentTimeMillis());
    }
    s->pumpReceive();
    std::vector<Bytes> app = s->sentRtcpOf(204);
    ASSERT_EQ(app.size(), 1u);
    PacketRtcpAPP_KX_LPRTX ask(app[0].data(), static_cast<int>(app[0].size()));
    ASSERT_EQ(ask.parseHeader(), 28);
    EXPECT_EQ(ask.requestType, PacketRtcpAPP_KX::REQ_LPRTX);
    EXPECT_EQ(ask.firstSequenceNumber, 3);
    EXPECT_EQ(ask.count, 3);
}

TEST_F(FecFixture, KxGroupsFollowThePeersWindow) {
    // Each case gives the window in the peer's hello, the media numbers skipped, and the snBase
    // expected for every parity packet.
    struct Case {
        int window;
        std::vector<uint16_t> skip;
        std::vector<int> bases;
    } cases[] = {
        {10, {}, {11, 21, 31}},
        {10, {15}, {21, 31}},  // a gap drops the group being built
        {4, {}, {5, 9, 13, 17, 21, 25, 29, 33, 37, 41}},
        {0, {}, {}},
        {30, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        // A fresh session per case, so the window never carries over.
        UniRef<LoopSession> tx(new LoopSession());
        deliver(*tx, kxFec(PacketRtcpAPP_KX_FEC::FEC_HELLO, 1, c.window));
        tx->configureFecTx(true, 10, 0);
        int media = 0;
        // Sends 1 to 44 minus the skipped ones, each with payload size 200 + sn; media counts what
        // was queued, so pumpTransmit moves all of it.
        for (int sn = 1; sn <= 44; ++sn) {
            if (std::find(c.skip.begin(), c.skip.end(), sn) != c.skip.end()) continue;
            tx->send(rtp(static_cast<uint16_t>(sn), 200 + sn));
            ++media;
        }
        tx->pumpTransmit(media);
        std::vector<int> bases;
        // lastMedia tracks the sequence number of the latest media packet, to check where each
        // parity packet falls.
        int lastMedia = 0;
        for (Bytes& b : tx->sentRtp()) {
            if (PacketRtp::peekPayloadType(b.data(), static_cast<int>(b.size())) != 29) {
                lastMedia = PacketRtp::peekSequenceNumber(b.data(), static_cast<int>(b.size()));
                continue;
            }
            PacketRtp_FEC f(b.data(), static_cast<int>(b.size()));
            ASSERT_EQ(f.parseHeader(), 24);
            bases.push_back(f.snBase);
            EXPECT_EQ(f.mask, static_cast<uint32_t>(c.window));
            EXPECT_EQ(lastMedia, f.snBase + c.window - 1);  // right behind its last packet
            // Payloads grow with sn, so a group's last packet is its largest and the parity length
            // follows it: base 11 with window 10 gives 12 + 200 + 20 = 232 bytes.
            EXPECT_EQ(static_cast<int>(b.size()), 12 + 200 + f.snBase + c.window - 1);
        }
        EXPECT_EQ(bases, c.bases);
        // One parity packet is counted per expected base; windows 0 and 30 send none and log why.
        EXPECT_EQ(tx->getStats().fecPacketsSent, static_cast<int>(c.bases.size()));
        tx->shutdown();
    }
    EXPECT_TRUE(log.appender().contains("Peer's FEC window 0 is not usable, not sending FEC."));
    EXPECT_TRUE(log.appender().contains("Peer's FEC window 30 is not usable, not sending FEC."));
}

// Parity from one session rebuilds what the relay lost at the other,
// bit for bit, with the group split between delivered packets and packets
// still waiting behind the gap.
TEST_F(FecFixture, LostPacketsAreRebuiltFromParity) {
    // Case fields: the mode, the media numbers dropped on the way, the sn after which the receive
    // side is pumped once to split the group, the count expected to be rebuilt, and whether some
    // packets carry a CSRC.
    struct Case {
        int mode;
        std::set<int> drop;
        int firstBatch;  // delivered before the rest arrives
        int recovered;
        bool csrcs = false;
    } cases[] = {
        {FECHandler::MODE_KXV1, {15}, 14, 1},
        {FECHandler::MODE_KXV1, {15, 27, 33}, 11, 3},
        {FECHandler::MODE_KXV1, {15, 16}, 14, 0},  // two in one group
        {FECHandler::MODE_RFC2733, {3, 12}, 5, 2},
        // Mixers' packets: an odd number with a CSRC sets CC in the parity
        // header, which then is no layout to parse by.
        {FECHandler::MODE_RFC2733, {4, 13}, 2, 2, true},
    };
    for (const Case& c : cases) {
        // Labels each case by mode and drop count in failure output.
        SCOPED_TRACE(c.mode * 100 + static_cast<int>(c.drop.size()));
        UniRef<LoopSession> tx(new LoopSession()), rx(new LoopSession());
        Listener lr;
        rx->setListener(&lr);
        // A long reorder wait, so packets held behind a gap are still there when the group's
        // parity arrives.
        rx->setReorderWait(5000);
        // KX v1 comes from a window-10 hello delivered to both sides; RFC 2733 is selected
        // directly on both.
        if (c.mode == FECHandler::MODE_KXV1) {
            deliver(*tx, kxFec(PacketRtcpAPP_KX_FEC::FEC_HELLO, 1, 10));
            deliver(*rx, kxFec(PacketRtcpAPP_KX_FEC::FEC_HELLO, 1, 10));
        } else {
            tx->getFecHandler()->selectMode(FECHandler::MODE_RFC2733);
            rx->getFecHandler()->selectMode(FECHandler::MODE_RFC2733);
        }
        tx->configureFecTx(true, 8, 0);
        std::vector<Bytes> originals;
        // Payload sizes vary as 100 + (sn * 37) % 900: sn 1 gives 137 and sn 25 gives 125. With
        // csrcs, sn 1, 9, 17, 25 and 33 carry one CSRC.
        for (int sn = 1; sn <= 40; ++sn) {
            originals.push_back(rtp(static_cast<uint16_t>(sn), 100 + (sn * 37) % 900, 0x51515151, 96,
                                    c.csrcs && sn % 8 == 1 ? 1 : 0));
            tx->send(originals.back());
        }
        tx->pumpTransmit(40);
        std::vector<Bytes> wire = tx->sentRtp();
        int fecCount = 0;
        // Dropped media numbers are skipped but parity always goes through; after firstBatch the
        // receive side is pumped once.
        for (size_t i = 0; i < wire.size(); ++i) {
            const Bytes& b = wire[i];
            const int sn = PacketRtp::peekSequenceNumber(b.data(), static_cast<int>(b.size()));
            const bool fec = PacketRtp::peekPayloadType(b.data(), static_cast<int>(b.size())) == 29;
            fecCount += fec;
            if (!fec && c.drop.count(sn)) continue;
            rx->receiveRtp(b.data(), static_cast<int>(b.size()), UniTime::currentTimeMillis());
            if (!fec && sn == c.firstBatch) rx->pumpReceive();
        }
        EXPECT_GE(fecCount, 3);
        rx->pumpReceive();
        const RtpStats st = rx->getStats();
        EXPECT_EQ(st.packetsRecoveredByFec, c.recovered);
        std::vector<Bytes> got = lr.received();
        std::vector<Bytes> want;
        // want keeps every original when any were rebuilt and otherwise only those not dropped;
        // the byte-for-byte check runs only when every dropped packet was rebuilt.
        for (const Bytes& o : originals) {
            const int sn = PacketRtp::peekSequenceNumber(o.data(), static_cast<int>(o.size()));
            if (c.recovered > 0 || !c.drop.count(sn)) want.push_back(o);
        }
        if (c.recovered == static_cast<int>(c.drop.size())) {
            // The receiver's copy carries our SSRC rewrite as sent.
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                Bytes w = want[i];
                std::copy(wire[0].begin() + 8, wire[0].begin() + 12, w.begin() + 8);
                EXPECT_EQ(got[i], w) << i;
            }
        } else {
            EXPECT_TRUE(log.appender().contains("Cannot recover SN="));
        }
        rx->shutdown();
        tx->shutdown();
    }
    EXPECT_TRUE(log.appender().contains("Recovered SN=15 len="));
}

TEST_F(FecFixture, OversizedStoredPacketsAreCutAndCounted) {
    // An 1800-byte packet is stored directly, over the 1792 the handler keeps; it is cut and
    // counted as one oversized packet.
    Bytes big = rtp(7, 1800);
    PacketWrapperRX w;
    w.data = big.data();
    w.length = 1800;
    w.capacity = 1800;
    w.extSeq = 7;
    w.ssrc = 0x51515151;
    fec().storeReceived(&w);
    w.data = nullptr;
    EXPECT_EQ(fec().getOversizedReceived(), 1);
    EXPECT_TRUE(log.appender().contains("Received length 1800 limited to 1792. Total errors = 1. Will log again after "
                                        "100 errors."));
    // The running total is logged when the session shuts down; s is reset so TearDown skips it.
    s->shutdown();
    s.reset();
    EXPECT_TRUE(log.appender().contains("Total number of received packets bigger than 1792 = 1."));
}
