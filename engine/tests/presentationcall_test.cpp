// Two engines in one process call each other over SIP on 127.0.0.1 with
// presentation on: A presents to B (the token asked for over INFO, the
// presentation stream in a re-INVITE), stops, and falls back to video
// sharing when it can no longer send the presentation.
//
// This engine starts no presentation of its own (the far ends start them),
// and its single line has no presentation picture to encode: the test asks
// A's call for the token and the send direction as a presenter would, and
// sends the presentation packets through A's presentation handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/tests/support/Wait.h"
#include "engine/calls/CallHandler.h"
#include "engine/core/EngineEvents.h"
#include "engine/media/MediaManager.h"
#include "engine/media/MediumHandler.h"
#include "engine/tests/support/CallEngine.h"
#include "rtp/PacketRtp.h"
#include "sip/tests/support/SipStack.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcMedium.h"
#include "telephony/call/TlcNegotiableState.h"

namespace {

using App = VorlixApplication;

struct PresentationCall : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(b->ok && a->ok);
        const std::string uri = "sip:b@127.0.0.1:" + std::to_string(portB);
        ASSERT_EQ(a->core().makeCall(-1, UniStr(uri.c_str()), true, UniStr(), UniStr(), UniStr(), nullptr), 0);
        ASSERT_TRUE(b->waitEvent("2:0")) << ::testing::PrintToString(b->events());
        ASSERT_NE(b->core().answerCall(0), 0);
        ASSERT_TRUE(a->waitEvent("6:0")) << ::testing::PrintToString(a->events());
        ASSERT_TRUE(b->waitEvent("6:0")) << ::testing::PrintToString(b->events());
        // People video goes both ways before anything else is asked.
        ASSERT_TRUE(a->waitEvent("19:0")) << ::testing::PrintToString(a->events());
        ASSERT_TRUE(waitFor([&] { return direction(*b, TlcMedium::VIDEO) == TLC_MEDIUM_DIR_RXTX; }));
    }
    void TearDown() override {
        if (!a->ok || !b->ok) return;
        a->core().dropCall(0, 0);
        EXPECT_TRUE(a->waitIdle());
        EXPECT_TRUE(b->waitIdle());
    }

    static std::unique_ptr<CallEngine> engine(int port, const char* alias) {
        return std::make_unique<CallEngine>(std::set<int>{EndpointHandler::KIND_SIP}, 4, "",
                                            [port, alias](VorlixCfgParams& p) {
                                                p.sip_localport = std::to_string(port).c_str();
                                                p.sip_useUDP = true;
                                                p.sip_useTCP = false;
                                                p.sip_useTLS = false;
                                                p.sip_useRegistrar = false;
                                                p.sip_alias = alias;
                                                p.enableH239 = p.useH239 = true;
                                                p.capClassesH239RxEnabled = p.capClassesH239RxPreference = -1;
                                                p.capClassesH239TxEnabled = p.capClassesH239TxPreference = -1;
                                            },
                                            true);
    }
    static UniRef<TlcCall> callOf(CallEngine& e) {
        UniRef<CallHandler> h = e.core().getCallHandler(0);
        return h ? h->getTlcCall() : nullptr;
    }
    static uint32_t direction(CallEngine& e, int type) {
        UniRef<TlcCall> call = callOf(e);
        UniRef<TlcMedium> m = call ? call->getMedium(type) : nullptr;
        return m ? m->getDirection() & TLC_MEDIUM_DIR_RXTX : 0;
    }
    static int count(CallEngine& e, int event) {
        const std::vector<std::string> all = e.events();
        return static_cast<int>(std::count(all.begin(), all.end(), std::to_string(event) + ":0"));
    }
    // A asks for the token and the presentation's send direction; B's
    // presentation medium receives.
    bool present() {
        UniRef<CallHandler> h = a->core().getCallHandler(0);
        UniRef<TlcCall> call = h ? h->getTlcCall() : nullptr;
        if (!call) return false;
        TlcNegotiableCallState token;
        token.presentationToken = 1;
        call->proposeNegotiableState(token);
        call->getMedium(TlcMedium::VIDEO_H239)
            ->proposeNegotiableState(TlcNegotiableMediumState(nullptr, TLC_MEDIUM_DIR_TX, nullptr));
        call->negotiateProposed();
        // The token is negotiated alone; the direction follows.
        if (!waitFor([&] { return h->isPresentationAllowed(); })) return false;
        call->negotiateProposed();
        return waitFor([&] {
            UniRef<MediumHandler> sender = h->getMediumHandlerH239();
            return sender && sender->isSending() && (direction(*b, TlcMedium::VIDEO_H239) & TLC_MEDIUM_DIR_RX);
        });
    }
    // A's presentation packets until B reports that it receives them.
    bool streamUntilReceived() {
        UniRef<CallHandler> h = a->core().getCallHandler(0);
        UniRef<MediumHandler> sender = h ? h->getMediumHandlerH239() : nullptr;
        if (!sender) return false;
        UniRef<Capability> output = sender->getCurrentOutputCapability();
        if (!output) return false;
        int payloadType = output->getPayloadType();
        if (payloadType < 0) payloadType = Capability::getDefaultPayloadType(output.get());
        const int before = count(*b, CALL_EVENT_VIDEO_H239_RX);
        uint32_t timestamp = 0;
        return waitFor([&] {
            // An H.264 filler unit: a packet the receiver takes as presentation.
            std::vector<uint8_t> bytes(12 + 8, 0xff);
            PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
            rtp.payloadType = payloadType;
            rtp.timestamp = timestamp += 3000;
            rtp.ssrc = 0x239;
            rtp.length = static_cast<int>(bytes.size());
            bytes[12] = 12;  // nal_unit_type 12, filler data
            sender->sendRtp(rtp);
            return count(*b, CALL_EVENT_VIDEO_H239_RX) > before;
        });
    }

    const int portA = sip_test::freeSipPort(true);
    const int portB = sip_test::freeSipPort(true);
    std::unique_ptr<CallEngine> b = engine(portB, "b@127.0.0.1");
    std::unique_ptr<CallEngine> a = engine(portA, "a@127.0.0.1");
};

// The far end stops presenting mid-call: B reports the end of the
// presentation at once, not when the call ends.
TEST_F(PresentationCall, TheEndOfTheFarEndsPresentationIsReportedAtOnce) {
    ASSERT_TRUE(present());
    ASSERT_TRUE(streamUntilReceived()) << ::testing::PrintToString(b->events());

    a->core().getCallHandler(0)->endPresentation(true);
    ASSERT_TRUE(waitFor([&] { return !(direction(*b, TlcMedium::VIDEO_H239) & TLC_MEDIUM_DIR_RX); }));
    EXPECT_TRUE(b->waitEvent(std::to_string(CALL_EVENT_VIDEO_H239_RX_END) + ":0"))
        << ::testing::PrintToString(b->events());
    EXPECT_EQ(count(*b, CALL_EVENT_VIDEO_H239_RX_END), 1);
}

// A presents a window, then can no longer send the presentation (its
// presentation send classes are switched off and the call renegotiated):
// the presentation falls back to video sharing in people video, which
// goes on.
TEST_F(PresentationCall, APresentationThatCannotBeSentFallsBackToVideoSharing) {
    ASSERT_TRUE(present());
    App& app = *a->app;
    app.startSharingApplication(0, false, "1a2b", false, false);
    ASSERT_TRUE(app.setApplicationShareType(0, App::SHARE_TYPE_H239, true));

    a->change([](VorlixCfgParams& p) { p.capClassesH239TxEnabled = 0; });
    EXPECT_TRUE(a->core().getCallHandler(0)->debugCommand(UniStr("C")));
    EXPECT_TRUE(a->waitEvent(std::to_string(CALL_EVENT_VIDEO_H239_TO_VIDEOSHARING) + ":0"))
        << ::testing::PrintToString(a->events());
    EXPECT_EQ(count(*a, CALL_EVENT_VIDEO_H239_TX_FAILED), 0) << ::testing::PrintToString(a->events());
    // The application hears the event, then switches.
    EXPECT_TRUE(waitFor([&] { return app.getApplicationShareType(0) == App::SHARE_TYPE_VIDEOSHARE; }));
    EXPECT_STREQ(app.getSharedWindowId(0).c_str(), "1a2b");
    EXPECT_TRUE(a->core().getMediaManager()->isVideoSharing(0));
    // The token went back to B's side.
    EXPECT_TRUE(waitFor([&] { return !a->core().getCallHandler(0)->isPresentationAllowed(); }));
}

}  // namespace
