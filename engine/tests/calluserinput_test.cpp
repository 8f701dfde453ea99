// The call controller's user-input side on real calls of the test protocol:
// the H.224 medium handler over real UDP sessions (a peer medium on loopback
// keeps what it receives), far-end camera control, DTMF, screen zones and
// the debug commands.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "base/logging/UniLogLimiter.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "codec/zid/PacketZIDWriterV3.h"
#include "engine/calls/CallHandler.h"
#include "engine/media/MediumHandlerH224.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/tests/support/CallEngine.h"
#include "engine/tests/support/MediumRig.h"
#include "telephony/h224/H224Handler.h"
#include "telephony/h224/H281Message.h"
#include "telephony/call/TlcMediumUdp.h"
#include "telephony/tests/support/TestMedia.h"

namespace {

// One plain H.224 frame as the far end receives it: client and data.
struct Segment {
    int payloadType = -1;
    int client = -1;
    std::vector<uint8_t> data;
};

// 00 71 03, four address octets, the client, 0xC0 (one segment), the data.
std::vector<Segment> segmentsOf(const std::vector<RtpSeen>& seen) {
    std::vector<Segment> out;
    for (const RtpSeen& p : seen) {
        Segment s;
        s.payloadType = p.payloadType;
        if (p.payload.size() >= 9 && p.payload[0] == 0 && p.payload[1] == 0x71 && p.payload[8] == 0xC0) {
            s.client = p.payload[7];
            s.data.assign(p.payload.begin() + 9, p.payload.end());
        }
        out.push_back(s);
    }
    return out;
}

std::vector<Segment> ofClient(const std::vector<Segment>& all, int client) {
    std::vector<Segment> out;
    for (const Segment& s : all)
        if (s.client == client) out.push_back(s);
    return out;
}

using Bytes = std::vector<uint8_t>;

class UserInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine.ok);
        engine.change([](VorlixCfgParams& p) {
            p.capClassesRxEnabled = p.capClassesRxPreference = -1;
            p.capClassesTxEnabled = p.capClassesTxPreference = -1;
            p.enableH224 = p.useH224 = true;
        });
        engine.endpoint()->callMediumFactory = [](tlctest::TestCall* c, int type) {
            return UniRef<TlcMedium>(new ProposalMedium(c, type));
        };
        call = engine.place();
        ASSERT_TRUE(call);
        ASSERT_TRUE(waitFor([&] { return controller() && controller()->getMediumHandlerH224(); }));
        h224 = uniRetain(dynamic_cast<MediumHandlerH224*>(controller()->getMediumHandlerH224().get()));
        ASSERT_TRUE(h224);
        peerCall = UniRef<tlctest::TestCall>(new tlctest::TestCall(engine.endpoint()));
        peer = UniRef<tlctest::TestMedium>(new tlctest::TestMedium(peerCall.get(), TlcMedium::H224));
        peer->setListener(&keeper);
    }
    void TearDown() override {
        if (peer) {
            peer->setListener(nullptr);
            peer->setState(TlcMedium::IDLE);
        }
        peer.reset();
        peerCall.reset();
        h224.reset();
        EXPECT_TRUE(engine.hangUp());
    }
    UniRef<CallHandler> controller() { return engine.core().getCallHandler(0); }
    TlcMedium* medium(int type = TlcMedium::H224) { return call->getMedium(type).get(); }

    // Points the call's H.224 medium and the peer at each other; the peer
    // receives before the handler hears of its new direction.
    bool link(uint32_t direction) {
        auto* m = static_cast<tlctest::TestMedium*>(medium());
        const int pm = TlcMediumUdp::getLocalRtpPort(m->getSession().get());
        const int pp = TlcMediumUdp::getLocalRtpPort(peer->getSession().get());
        if (pm <= 0 || pp <= 0) return false;
        peer->setRtpAddresses(RtpSession::CTX_SIGNALING, INADDR_LOOPBACK, pm, INADDR_LOOPBACK, pm + 1, pm + 1, false);
        peer->setDirection(TLC_MEDIUM_DIR_RXTX);
        m->setRtpAddresses(RtpSession::CTX_SIGNALING, INADDR_LOOPBACK, pp, INADDR_LOOPBACK, pp + 1, pp + 1, false);
        m->setDirection(direction);
        return true;
    }
    std::vector<Segment> received() { return segmentsOf(keeper.seen()); }
    // Sends a frame the far end's H.224 handler made for the client.
    void peerSends(uint8_t client, const Bytes& data) {
        std::vector<uint8_t> buffer(2048, 0);
        PacketRtp packet(buffer.data(), static_cast<int>(buffer.size()));
        packet.ssrc = kPeerSsrc;
        ASSERT_TRUE(farH224->send(H224ClientID(client), 4800, 96, data.data(), static_cast<int>(data.size()), packet));
        // One stream of consecutive numbers with the malformed packets.
        packet.sequenceNumber = m_peerSeq++;
        ASSERT_GE(packet.writeHeader(), 0);
        // The peer's send queue may still be full of an earlier flood.
        ASSERT_TRUE(waitFor([&] { return peer->sendRtpPacket(packet.buffer, packet.length, 96) == 0; }));
    }
    void peerSendsRaw(const Bytes& payload) {
        OwnedRtp p(96, m_peerSeq++, 1000, kPeerSsrc, false, payload);
        ASSERT_TRUE(waitFor([&] { return peer->sendRtpPacket(p.get()->buffer, p.get()->length, 96) == 0; }));
    }
    static constexpr uint32_t kPeerSsrc = 0x1234;
    uint16_t m_peerSeq = 100;

    struct NoListener : H224Listener {
        void onH281Message(const H281Message&) override {}
        void onClientList(int) override {}
        void onClientListRequest() override {}
    } farListener;
    UniRef<H224Handler> farH224{new H224Handler(&farListener, false)};
    LogCapture trace{"CallTrace"};
    LogCapture handlerLog{"MediumHandlerH224"};
    CallEngine engine;
    UniRef<tlctest::TestCall> call;
    UniRef<MediumHandlerH224> h224;
    UniRef<tlctest::TestCall> peerCall;
    UniRef<tlctest::TestMedium> peer;
    RtpKeeper keeper;
};

TEST_F(UserInput, RxTxDirectionSendsClientListCapabilitiesThenTheRequestWithPayloadType96) {
    const std::string name = controller()->getLogName().c_str();
    EXPECT_TRUE(trace.appender().contains(name + ": Created H.224 MediumHandler."));
    EXPECT_EQ(h224->getPreferredClassCount(), 1);
    EXPECT_EQ(h224->getPreferredClass(0), 0x40000);
    EXPECT_FALSE(h224->getRecordingWriterIn());
    EXPECT_FALSE(h224->getRecordingWriterOut());

    ASSERT_TRUE(link(TLC_MEDIUM_DIR_RXTX));
    ASSERT_TRUE(waitFor([&] { return keeper.count() >= 3; }));
    const std::vector<Segment> s = received();
    ASSERT_EQ(s.size(), 3u);
    for (const Segment& x : s) {
        EXPECT_EQ(x.client, 0);  // all to the client management entity
        EXPECT_EQ(x.payloadType, 96);
    }
    EXPECT_EQ(s[0].data, (Bytes{0x01, 0x00, 0x02, 0x81, 0x02}));
    EXPECT_EQ(s[1].data, (Bytes{0x02, 0x00, 0x81, 0x01, 0x07, 0xF0}));
    EXPECT_EQ(s[2].data, (Bytes{0x01, 0xFF}));
    const std::string h = h224->getName().c_str();
    EXPECT_TRUE(
        handlerLog.appender().contains(h + ": [H224] Sending H.224 Client List on channel dir changed (RX&TX)."));
    EXPECT_TRUE(
        handlerLog.appender().contains(h + ": [H224] Requesting H.224 Client List on channel dir changed (RX&TX)."));
}

TEST_F(UserInput, FarEndCameraControlStartContinueStop) {
    ASSERT_TRUE(link(TLC_MEDIUM_DIR_RXTX));
    ASSERT_TRUE(waitFor([&] { return keeper.count() >= 3; }));
    keeper.clear();

    // Tilt up: START with 0x30 and time-out 9, CONTINUE every 200 ms, STOP
    // with the remembered byte.
    EXPECT_TRUE(controller()->sendFECC(4, true));
    EXPECT_TRUE(controller()->sendFECC(4, true));  // the running action: nothing more
    ASSERT_TRUE(waitFor([&] { return ofClient(received(), 1).size() >= 3; }));
    EXPECT_TRUE(controller()->sendFECC(4, false));
    EXPECT_EQ(controller()->getFeccAction(), 0);
    ASSERT_TRUE(waitFor([&] {
        const auto h281 = ofClient(received(), 1);
        return !h281.empty() && h281.back().data == Bytes{0x03, 0x30};
    }));
    std::vector<Segment> h281 = ofClient(received(), 1);
    ASSERT_GE(h281.size(), 4u);
    EXPECT_EQ(h281.front().data, (Bytes{0x01, 0x30, 0x09}));
    for (size_t i = 1; i + 1 < h281.size(); ++i) EXPECT_EQ(h281[i].data, (Bytes{0x02, 0x30})) << i;

    // A number outside 1..8 sends the byte 0 and is never continued; a
    // later stop sends STOP with 0.
    keeper.clear();
    EXPECT_TRUE(controller()->sendFECC(9, true));
    ASSERT_TRUE(waitFor([&] { return !ofClient(received(), 1).empty(); }));
    EXPECT_FALSE(waitFor([&] { return ofClient(received(), 1).size() > 1; }, 700));
    EXPECT_EQ(ofClient(received(), 1).front().data, (Bytes{0x01, 0x00, 0x09}));
    // A new action replaces it without a STOP.
    EXPECT_TRUE(controller()->sendFECC(1, true));
    EXPECT_TRUE(controller()->sendFECC(1, false));
    ASSERT_TRUE(waitFor([&] { return ofClient(received(), 1).size() >= 3; }));
    h281 = ofClient(received(), 1);
    EXPECT_EQ(h281[1].data, (Bytes{0x01, 0x80, 0x09}));
    EXPECT_EQ(h281.back().data, (Bytes{0x03, 0x80}));
}

TEST_F(UserInput, WithoutASendChannelNothingIsSent) {
    ASSERT_TRUE(link(TLC_MEDIUM_DIR_RX));
    const std::string h = h224->getName().c_str();
    // Even the request for the far end's list needs a send channel.
    ASSERT_TRUE(waitFor([&] {
        return handlerLog.appender().contains(h + ": [H224] Requesting H.224 Client List on channel dir changed (RX).");
    }));
    EXPECT_TRUE(handlerLog.appender().contains(h + ": Cannot send H.224 data, TX direction forbidden."));
    handlerLog.appender().clear();
    EXPECT_FALSE(controller()->sendFECC(5, true));
    EXPECT_TRUE(handlerLog.appender().contains(h + ": Cannot send H.224 data, TX direction forbidden."));
    EXPECT_FALSE(controller()->sendFECC(5, false));
    EXPECT_FALSE(waitFor([&] { return keeper.count() > 0; }, 500));
}

TEST_F(UserInput, WhatTheFarEndSendsIsLoggedAndAListRequestAnswered) {
    ASSERT_TRUE(link(TLC_MEDIUM_DIR_RXTX));
    ASSERT_TRUE(waitFor([&] { return keeper.count() >= 3; }));
    keeper.clear();
    const std::string name = controller()->getLogName().c_str();
    const std::string h = h224->getName().c_str();

    // A malformed segment is dropped; the next valid one is processed.
    peerSendsRaw({0x00, 0x71});
    ASSERT_TRUE(waitFor([&] { return handlerLog.appender().contains(h + ": Invalid H.224 segment."); }));
    // A flood of them says so a few times only.
    for (int i = 0; i < 300; ++i) peerSendsRaw({0x00, 0x71});
    H281Message_START_ACTION start;
    start.setAction(0x80);
    start.setTimeout(9);
    // The flood can fill the handler's socket on a busy machine, and the
    // kernel drops what comes then: the valid frame goes again until seen.
    bool seen = false;
    for (int i = 0; i < 20 && !seen; ++i) {
        peerSends(H224ClientID::H281, Bytes(start.getBytes(), start.getBytes() + start.getLength()));
        seen = waitFor(
            [&] {
                return trace.appender().contains(name + ": [H281] Received H281Message " + start.toString().c_str() +
                                                 ".");
            },
            500);
    }
    ASSERT_TRUE(seen);
    int invalid = 0;
    for (const auto& line : handlerLog.appender().lines())
        invalid += line.find("Invalid H.224 segment.") != std::string::npos;
    EXPECT_LE(invalid, UniLogLimiter::kBurst);

    peerSends(H224ClientID::CME, {0x01, 0x00, 0x02, 0x81, 0x02});
    ASSERT_TRUE(
        waitFor([&] { return trace.appender().contains(name + ": [H224] Received H.224 Client List: 2 clients."); }));

    peerSends(H224ClientID::CME, {0x01, 0xFF});
    ASSERT_TRUE(waitFor([&] { return keeper.count() >= 2; }));
    EXPECT_TRUE(trace.appender().contains(name + ": [H224] Sending H.224 Client List on remote request."));
    const std::vector<Segment> s = received();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].data, (Bytes{0x01, 0x00, 0x02, 0x81, 0x02}));
    EXPECT_EQ(s[1].data, (Bytes{0x02, 0x00, 0x81, 0x01, 0x07, 0xF0}));

    // On hold the far end's packets are not looked at.
    ASSERT_TRUE(controller()->setHold(true));
    ASSERT_TRUE(waitFor([&] { return controller()->isOnHold(); }));
    handlerLog.appender().clear();
    peerSendsRaw({0x00, 0x71});
    peerSends(H224ClientID::CME, {0x01, 0xFF});
    EXPECT_FALSE(waitFor([&] { return keeper.count() > 2 || handlerLog.appender().contains("Invalid"); }, 500));
}

TEST_F(UserInput, DtmfModes) {
    const std::string name = controller()->getLogName().c_str();
    // Without a telephone-event payload type the automatic mode plays the
    // tones in the audio; an unknown mode or empty digits do nothing.
    EXPECT_TRUE(controller()->sendDTMF("123", CallHandler::DTMF_AUTO));
    EXPECT_TRUE(trace.appender().contains(name + ": Sending in-band dtmf tone: \"123\""));
    trace.appender().clear();
    EXPECT_FALSE(controller()->sendDTMF("123", 3));
    EXPECT_FALSE(controller()->sendDTMF("", CallHandler::DTMF_IN_BAND));
    EXPECT_TRUE(trace.appender().lines().empty());

    EXPECT_FALSE(controller()->sendDTMF("1x", CallHandler::DTMF_IN_BAND));
    EXPECT_TRUE(trace.appender().contains("Failed sending in-band dtmf tone: \"1x\" (accepted: 1 failed: 1)"));

    // Out of band needs a negotiated telephone-event payload type.
    EXPECT_FALSE(controller()->sendDTMF("5", CallHandler::DTMF_OUT_OF_BAND));
    EXPECT_TRUE(trace.appender().contains(name + ": Sending out-of-band dtmf tone: \"5\""));
    EXPECT_TRUE(trace.appender().contains(name + ": Failed sending out-of-band dtmf tone: \"5\""));
}

TEST_F(UserInput, ScreenZonesReachTheApplicationOnlyWhilePrimary) {
    RecordingApp& app = *engine.app;
    UniRef<ZEZAHandler> zeza = call->getZEZAHandler();
    ASSERT_TRUE(zeza);
    zeza->handleRequest("ScreenZone: 3, 0.1, 0.2, 0.3, 0.4, 5\r\n");
    ASSERT_TRUE(app.waitFor("onZEZAZoneChanged"));
    EXPECT_NE(
        app.of("onZEZAZoneChanged")[0].find(
            R"("line":0,"zoneId":3,"on":true,"left":"0.100000","top":"0.200000","width":"0.300000","height":"0.400000")"),
        std::string::npos)
        << app.of("onZEZAZoneChanged")[0];
    EXPECT_TRUE(trace.appender().contains("ZEZA Changed Zone: "));

    // Links: http and https only.
    zeza->handleRequest(
        "OpenLink: javascript:alert(1)\r\nOpenLink: file:///etc/passwd\r\nOpenLink: https://example.test/a\r\n");
    ASSERT_TRUE(app.waitFor("onZEZAOpenLink"));
    EXPECT_EQ(app.of("onZEZAOpenLink").size(), 1u);
    EXPECT_NE(app.of("onZEZAOpenLink")[0].find(R"("link":"https:\/\/example.test\/a")"), std::string::npos)
        << app.of("onZEZAOpenLink")[0];

    zeza->handleRequest("ScreenZone: 3, DELETE\r\n");
    ASSERT_TRUE(app.waitFor("onZEZAZoneDeleted"));

    // Not primary: nothing is reported.
    controller()->setActive(false);
    zeza->handleRequest(
        "ScreenZone: 4, 0.1, 0.1, 0.2, 0.2,\r\nOpenLink: http://example.test/\r\nScreenZone: 4, DELETE\r\n");
    EXPECT_FALSE(app.waitFor("onZEZAZoneChanged", 2, 300));
    EXPECT_EQ(app.of("onZEZAOpenLink").size(), 1u);
    EXPECT_EQ(app.of("onZEZAZoneDeleted").size(), 1u);
    controller()->setActive(true);
}

TEST(DebugBitrate, TenPercentStepsInIntegerArithmetic) {
    struct Case {
        uint32_t current;
        uint32_t up;
        uint32_t down;
    };
    for (const Case& c : {Case{384000, 422400, 345600}, Case{0, 0, 0}, Case{999, 1098, 899},
                          // beyond 32 bits once multiplied
                          Case{4000000000u, 4294967295u, 3600000000u}}) {
        EXPECT_EQ(CallHandler::debugBitrateStep(c.current, true), c.up) << c.current;
        EXPECT_EQ(CallHandler::debugBitrateStep(c.current, false), c.down) << c.current;
    }
}

TEST_F(UserInput, DebugCommands) {
    const std::string name = controller()->getLogName().c_str();
    // People video receives; presentation does not.
    auto* video = static_cast<tlctest::TestMedium*>(medium(TlcMedium::VIDEO));
    auto* presentation = static_cast<tlctest::TestMedium*>(medium(TlcMedium::VIDEO_H239));
    video->setDirection(TLC_MEDIUM_DIR_RX);
    struct Case {
        const char* command;
        bool known;
        const char* line;  // after the log name, or "" for none
    };
    const Case cases[] = {
        {"s1", false, ": DEBUG - unknown command 's1'"},
        {"S1", true, ": DEBUG start statistics collection"},
        {"S0", true, ": DEBUG stop statistics collection"},
        {"X", true, ": Third party initiated pause and re-routing not supported (protocol = SIP)."},
        {"R", true, ": DEBUG - requestRoundTripDelay() failed."},
        {"B", true, ": DEBUG - Requesting zero video bitrate."},
        {"+", true, ": DEBUG - Requesting 10% higher STD  video in bitrate from 0 bps to 0 bps."},
        {"-", true, ": DEBUG - Requesting 10% lower VIN bitrate from 0 bps to 0 bps."},
        {"U", true, ": DEBUG - Requesting fast update for VH239IN."},
        {"T", true, ": DEBUG - Toggling audio test mode."},
        {"C", true, ": FORCED RENEGO."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        trace.appender().clear();
        EXPECT_EQ(controller()->debugCommand(c.command), c.known);
        EXPECT_TRUE(trace.appender().contains(name + c.line));
    }
    // "B" asked the people-video medium for 0; "U" a fast update only of
    // the medium that receives.
    EXPECT_TRUE(waitFor([&] { return tlctest::countOf(video->actions, "bitrate:0") >= 1; }));
    EXPECT_TRUE(waitFor([&] { return tlctest::countOf(video->actions, "fastUpdate") == 1; }));
    EXPECT_EQ(tlctest::countOf(presentation->actions, "fastUpdate"), 0);

    // "S" toggles.
    EXPECT_FALSE(controller()->isStatisticsCollectionOn());
    EXPECT_TRUE(controller()->debugCommand("S"));
    EXPECT_TRUE(controller()->isStatisticsCollectionOn());
    EXPECT_TRUE(controller()->debugCommand("S"));
    EXPECT_FALSE(controller()->isStatisticsCollectionOn());

    // "C" offers every medium its local capabilities again (SIP: RX&TX).
    auto* audio = static_cast<ProposalMedium*>(medium(TlcMedium::AUDIO));
    const size_t before = audio->proposals().size();
    trace.appender().clear();
    EXPECT_TRUE(controller()->debugCommand("C"));
    ASSERT_EQ(audio->proposals().size(), before + 1);
    const TlcNegotiableMediumState again = audio->proposals().back();
    ASSERT_TRUE(again.getCapSetIn());
    EXPECT_GT(again.getCapSetIn()->getCount(), 0);
    EXPECT_EQ(again.getMediumDir(), TLC_MEDIUM_DIR_RXTX);

    // "A" stops sending audio on a medium that sends.
    ASSERT_TRUE(link(TLC_MEDIUM_DIR_RXTX));
    static_cast<tlctest::TestMedium*>(medium(TlcMedium::AUDIO))->setDirection(TLC_MEDIUM_DIR_RXTX);
    EXPECT_TRUE(controller()->debugCommand("A"));
    EXPECT_TRUE(trace.appender().contains(name + ": DEBUG - Stopping AUDIO TX."));
    EXPECT_EQ(audio->proposals().back().getMediumDir(), TLC_MEDIUM_DIR_RX);
}

}  // namespace
