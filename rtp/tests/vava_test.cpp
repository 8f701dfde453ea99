// Video format requests between a session and a scripted peer: discovery,
// probing, requests with resends, and the filters on what the peer sends.
#include <gtest/gtest.h>

#include <vector>

#include "base/tests/support/LogCapture.h"
#include "rtp/VAVAHandler.h"
#include "rtp/tests/support/FecLoop.h"

using namespace fecloop;
using V = PacketRtcpFB_VAVA;

namespace {
// SSRC that the scripted peer uses as packet sender in every message it sends and in peerMedia.
constexpr uint32_t kPeer = 0x51515151;

// Each test gets a fresh LoopSession with VAVA enabled and its flags set to 1, a Listener that
// records the responses and requests it is told of, and a capture of the handler's log; TearDown
// shuts the session down, so no resend timer outlives a test.
struct VavaFixture : ::testing::Test {
    LogCapture log{"davizavadadiz.VAVAHandler"};
    UniRef<LoopSession> s{new LoopSession()};
    Listener l;
    void SetUp() override {
        s->setListener(&l);
        s->enableVava(1);
        s->setVavaFlags(1);
    }
    void TearDown() override { s->shutdown(); }
    VAVAHandler& h() { return *s->getVavaHandler(); }
    // Delivers an RTCP packet as if it had just arrived, then pumps the receive side so that the
    // handler and the listener have acted before the test checks either.
    void fromPeer(const Bytes& b) {
        s->receiveRtcp(b.data(), static_cast<int>(b.size()), UniTime::currentTimeMillis());
        s->pumpReceive();
    }
    // The video format messages the session has sent so far.
    std::vector<V> sent() {
        // Flushes whatever is queued first, so a message produced by the last step is already
        // counted. Every call collects all packets of type 206 sent so far, not only the new ones,
        // which is why later checks index past earlier messages.
        s->processTransmit(UniTime::currentTimeMillis());
        std::vector<V> out;
        // The raw buffers live in the fixture rather than in a local, so they outlive this call;
        // packets whose header does not parse are left out of the result.
        m_keep = s->sentRtcpOf(206);
        for (Bytes& b : m_keep) {
            V v(b.data(), static_cast<int>(b.size()));
            if (v.parseHeader() > 0) out.push_back(v);
        }
        return out;
    }
    void peerMedia() {
        // Peer RTP packet with sequence 1 and timestamp 100, so the session has seen kPeer as a
        // media source before the request cases run.
        Bytes b = rtp(1, 100, kPeer);
        s->receiveRtp(b.data(), static_cast<int>(b.size()), UniTime::currentTimeMillis());
        s->pumpReceive();
    }
    std::vector<Bytes> m_keep;
};
}  // namespace

// A request is refused (-1) before discovery. While probing it is held back, and after the probe's
// answer it goes out with the sequence number after the probe's. Only the answer to the request is
// passed to the listener, as {sequence, payload type, match}.
TEST_F(VavaFixture, RequestMadeWhileProbingGoesOutWithTheProbesAnswer) {
    EXPECT_EQ(s->requestVideoFormat(96, 640, 360, false, 30, 1), -1);  // not discovered yet
    h().startDiscovery();
    h().achieve();
    EXPECT_EQ(h().getTxState(), VAVAHandler::TX_PROBING);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, V::KIND_PROBE);
    EXPECT_EQ(out[0].payloadType, 0);
    EXPECT_EQ(out[0].senderSsrc, s->getLocalSsrc());
    EXPECT_EQ(s->requestVideoFormat(96, 640, 360, false, 30, 1), 0);
    fromPeer(vava(V::KIND_RESPONSE, out[0].sequenceNumber, 0, kPeer, s->getLocalSsrc(), 0));
    EXPECT_TRUE(l.responses.empty());  // a probe's answer stays inside
    EXPECT_EQ(h().getTxState(), VAVAHandler::TX_REQUESTING);
    out = sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].kind, V::KIND_REQUEST);
    EXPECT_EQ(out[1].payloadType, 96);
    EXPECT_EQ(out[1].tFlag, 1);
    EXPECT_EQ(out[1].width, 640u);
    EXPECT_EQ(out[1].height, 360u);
    EXPECT_EQ(out[1].sequenceNumber, out[0].sequenceNumber + 1);
    fromPeer(vava(V::KIND_RESPONSE, out[1].sequenceNumber, 96, kPeer, 0, 1));
    ASSERT_EQ(l.responses.size(), 1u);
    EXPECT_EQ(l.responses[0], (std::vector<int>{out[1].sequenceNumber, 96, 1}));
    EXPECT_EQ(h().getTxState(), VAVAHandler::TX_SUPPORTED);
    EXPECT_TRUE(log.appender().contains("TX state transition PROBING(3) -> SUPPORTED(4)."));
}

// Discovery marks 96 supported and 97 not. A request for 97 is refused, and an answer naming 97 to
// the request for 96 changes nothing. The request is resent under the same sequence number until
// the answer naming 96 arrives.
TEST_F(VavaFixture, AnswerForAnotherPayloadTypeIsIgnoredWhileTheRequestRepeats) {
    h().startDiscovery();
    h().setPtSupported(96, true);
    h().setPtSupported(97, false);
    h().achieve();
    EXPECT_EQ(h().getTxState(), VAVAHandler::TX_SUPPORTED);
    h().setPtSupported(98, true);
    EXPECT_TRUE(log.appender().contains("Cannot set payload type  98 to 'supported': TX state is not DISCOVERING."));
    EXPECT_EQ(s->requestVideoFormat(97, 320, 240, true, 15, 1), -1);
    const int seq = s->requestVideoFormat(96, 320, 240, true, 15, 1);
    ASSERT_GT(seq, 0);
    fromPeer(vava(V::KIND_RESPONSE, seq, 97, kPeer, 0, 1));
    EXPECT_TRUE(log.appender().contains("Ignoring incoming response (srcPT=97, expected=96)."));
    // At least three copies of the same request within three seconds shows that it repeats while
    // unanswered.
    ASSERT_TRUE(waitFor([&] { return sent().size() >= 3; }, 3000));
    for (const V& v : sent()) EXPECT_EQ(v.sequenceNumber, seq);
    EXPECT_EQ(h().getTxState(), VAVAHandler::TX_REQUESTING);
    fromPeer(vava(V::KIND_RESPONSE, seq, 96, kPeer, 0, 1));
    EXPECT_EQ(h().getTxState(), VAVAHandler::TX_SUPPORTED);
    EXPECT_EQ(l.responses.size(), 1u);
}

// Each row is fed in order and marked with whether the listener should see it, so the expected
// request count grows only on rows marked true. A media source of 0 is accepted. A repeat, or a
// number 10 below the last, is dropped, while one 600 below is taken. A wrong sender, a wrong
// media source and a probe are not passed on.
TEST_F(VavaFixture, IncomingRequestsAreCheckedAndRepeatsFiltered) {
    peerMedia();
    const uint32_t me = s->getLocalSsrc();
    struct Case {
        Bytes packet;
        bool passed;
    } cases[] = {
        {vava(V::KIND_REQUEST, 1000, 96, kPeer, me), true},
        {vava(V::KIND_REQUEST, 1000, 96, kPeer, me), false},  // the same again
        {vava(V::KIND_REQUEST, 990, 96, kPeer, 0), false},    // 10 below the last
        {vava(V::KIND_REQUEST, 400, 96, kPeer, 0), true},     // 600 below the last
        {vava(V::KIND_REQUEST, 401, 96, 0x0BADBAD0, me), false},
        {vava(V::KIND_REQUEST, 402, 96, kPeer, 0x0BADBAD0), false},
        {vava(V::KIND_PROBE, 403, 0, kPeer, me, 0), false},
    };
    size_t passed = 0;
    for (const Case& c : cases) {
        fromPeer(c.packet);
        passed += c.passed;
        // The byte at offset 20 shifted right by 7 goes to getKindName, so a failing row prints a
        // kind name.
        EXPECT_EQ(l.requests.size(), passed) << PacketRtcpFB_VAVA::getKindName(c.packet[20] >> 7);
    }
    EXPECT_EQ(l.requests[0], (std::vector<int>{1000, 96, 640, 360, 1, 30, 1}));
    // The probe was answered at once, with its number.
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, V::KIND_RESPONSE);
    EXPECT_EQ(out[0].sequenceNumber, 403);
    EXPECT_EQ(out[0].payloadType, 0);
    // Our answer is kept and sent again for a repeated request.
    s->vavaUpdate(400, 96, 1);
    fromPeer(vava(V::KIND_REQUEST, 400, 96, kPeer, me));
    out = sent();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].sequenceNumber, 400);
    EXPECT_EQ(out[1].match, 1);
    EXPECT_EQ(out[2].sequenceNumber, 400);
    EXPECT_EQ(l.requests.size(), 2u);
    EXPECT_TRUE(log.appender().contains("Ignoring incoming request (MediaSource SSRC=0badbad0"));
    EXPECT_TRUE(log.appender().contains("Ignoring incoming request (PacketSender SSRC=0badbad0"));
    // With the flags at 0, an incoming request is dropped and logged instead of reaching the
    // listener.
    s->setVavaFlags(0);
    fromPeer(vava(V::KIND_REQUEST, 2000, 96, kPeer, me));
    EXPECT_EQ(l.requests.size(), 2u);
    EXPECT_TRUE(log.appender().contains("RX is DISABLED, ignoring unexpected request."));
}

// Without any answer the probe goes out 26 times within 12 seconds, and then the TX state becomes
// UNSUPPORTED. After that, requests are refused as before discovery.
TEST_F(VavaFixture, UnansweredProbeIsSentTwentySixTimesThenGivenUp) {
    h().startDiscovery();
    h().achieve();
    ASSERT_TRUE(waitFor([&] { return h().getTxState() == VAVAHandler::TX_UNSUPPORTED; }, 12000));
    const auto out = sent();
    EXPECT_EQ(out.size(), 26u);
    for (const V& v : out) EXPECT_EQ(v.kind, V::KIND_PROBE);
    EXPECT_TRUE(log.appender().contains("Request timeout."));
    EXPECT_TRUE(log.appender().contains("TX state transition PROBING(3) -> UNSUPPORTED(1)."));
    EXPECT_EQ(s->requestVideoFormat(96, 640, 360, false, 30, 1), -1);
}
