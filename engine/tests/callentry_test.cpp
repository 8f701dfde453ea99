// The decisions of the call entry and the call controller as tables: which
// handler takes a dial string and in what form, what the permissions and
// the outbound restriction allow, the PXS user name markers, the disconnect
// details, app call ids and the cellular caps.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/measure/MeasureRepo.h"
#include "base/measure/MeasureTarget.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "engine/core/EngineEvents.h"
#include "engine/platform/EnginePlatform.h"
#include "engine/tests/support/CallEngine.h"

namespace {

using Kinds = std::set<int>;
// Short aliases for the handler kinds, so the case tables below fit on one line each and can be
// passed to CallEngine as the list of endpoints to create.
constexpr int SIP = EndpointHandler::KIND_SIP;
constexpr int H323 = EndpointHandler::KIND_H323;
constexpr int RTSP = EndpointHandler::KIND_RTSP;
constexpr int EMU = EndpointHandler::KIND_EMU;

// What became of one dial string: the result, and for a started call the
// handler kind that took it and the destination its endpoint was given.
struct Outcome {
    // The result of makeCall; it stays -1 only until makeCall has been called.
    int code = -1;
    // Stays 0 when no endpoint took the call, as for the empty dial string or any refused one.
    int kind = 0;
    std::string destination;
    std::string callerDisplay = {};
    // callerDisplay is left out, so the tables compare only code, kind and destination, and a
    // caller display is checked by reading the field itself.
    bool operator==(const Outcome& o) const {
        return code == o.code && kind == o.kind && destination == o.destination;
    }
};

// Lets gtest print an Outcome in a failed EXPECT_EQ; the caller display is left out here as it is
// in the comparison.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "{code " << o.code << ", kind " << o.kind << ", \"" << o.destination << "\"}";
}

// Dials through the core; a started call is ended again before the answer.
Outcome dial(CallEngine& e, const std::string& text, bool callerDisplayAbsent = true,
             const std::string& callerDisplay = "") {
    // makeCall's result decides everything else: on any non-zero code the Outcome goes back with
    // kind 0 and an empty destination.
    Outcome o;
    o.code = e.core().makeCall(-1, UniStr(text), callerDisplayAbsent, UniStr(callerDisplay), UniStr(), UniStr(),
                               nullptr);
    // A refused dial leaves no call to end, so the endpoints are not looked at.
    if (o.code != 0) return o;
    // Each kind is checked in turn; the one whose endpoint counts a call is the handler that took
    // the dial string.
    for (int k : {SIP, H323, RTSP, EMU}) {
        tlctest::TestEndpoint* ep = e.endpoint(k);
        if (!ep || ep->getCallCount() == 0) continue;
        o.kind = k;
        // The endpoint gets its destination after makeCall has returned, so the destination is
        // polled for until it is set.
        waitFor([&] { return !ep->destination().empty(); });
        const std::vector<std::string> d = ep->destination();
        if (!d.empty()) {
            o.destination = d[0];
            o.callerDisplay = d[1];
        }
        e.core().dropCall(0, 0);
        EXPECT_TRUE(e.waitIdle());
        // The next call's destination must not be read from this one.
        ep->lastDestination.clear();
    }
    // For a started call this holds code 0, the kind, and the destination and caller display the
    // endpoint received.
    return o;
}

}  // namespace

// First in this program: the first controller of the process ends in 001.
TEST(CallEntry, AppCallIdsCountControllersWithinTheSecond) {
    // Each loop turn places a call and hangs it up, so the two ids come from two controllers made
    // one after the other.
    CallEngine e;
    ASSERT_TRUE(e.ok);
    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(e.place());
        ids.push_back(e.core().getCallHandler(0)->getAppCallId().c_str());
        ASSERT_TRUE(e.hangUp());
    }
    // 17 characters: a 14-character time part, which starts with the local year, then a 3-digit
    // counter.
    ASSERT_EQ(ids[0].size(), 17u);
    // Only the counter is checked, so this test needs to be the first in its process to make a
    // controller.
    EXPECT_EQ(ids[0].substr(14), "001");
    EXPECT_EQ(ids[1].substr(14), "002");
    const time_t now = time(nullptr);
    struct tm t{};
    localtime_r(&now, &t);
    EXPECT_EQ(ids[0].substr(0, 4), std::to_string(t.tm_year + 1900));
    // Within one second only the counter differs.
    if (ids[0].substr(0, 14) == ids[1].substr(0, 14)) {
        EXPECT_NE(ids[0], ids[1]);
    }
}

TEST(CallEntry, SchemeChoosesTheHandlerAndShapesTheDialString) {
    LoggersCapture log({"VorlixCore"}, UniLogger::INFO);
    // RTSP must be switched on in the configuration, or an rtsp: dial string would find no
    // handler.
    CallEngine e({SIP, H323, RTSP, EMU}, 4, "", [](VorlixCfgParams& p) { p.useRTSP = true; });
    ASSERT_TRUE(e.ok);
    struct Case {
        const char* dial;
        Outcome expected;
    };
    // The scheme is matched in any case and written back in lower case, and whitespace around the
    // text is trimmed. An h323: prefix is dropped. Text with an @ and no scheme goes to SIP, while
    // a bare number or "@host" goes to H.323. An empty string gives code 1.
    const Case cases[] = {
        {"SIP:bob@127.0.0.1", {0, SIP, "sip:bob@127.0.0.1"}},
        {"SiPs:bob@127.0.0.1", {0, SIP, "sips:bob@127.0.0.1"}},
        {"  sip:bob@127.0.0.1 ", {0, SIP, "sip:bob@127.0.0.1"}},
        {"H323:bob@127.0.0.1", {0, H323, "bob@127.0.0.1"}},
        {"RTSP:camera.test/live", {0, RTSP, "rtsp:camera.test/live"}},
        {"emu:Loop", {0, EMU, "emu:Loop"}},
        {"bob@127.0.0.1", {0, SIP, "bob@127.0.0.1"}},
        {"1234", {0, H323, "1234"}},
        {"@127.0.0.1", {0, H323, "@127.0.0.1"}},
        {"", {1, 0, ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(dial(e, c.dial), c.expected) << c.dial;
    EXPECT_EQ(log.count("Outgoing call resolved to: \"bob@127.0.0.1\" proto=H.323"), 1);

    // Without a usable H.323 the default is SIP.
    e.change([](VorlixCfgParams& p) { p.useH323 = false; });
    // With H.323 switched off, a number goes to SIP, and even an h323: dial string reaches SIP
    // unchanged, prefix included.
    EXPECT_EQ(dial(e, "1234"), (Outcome{0, SIP, "1234"}));
    EXPECT_EQ(dial(e, "h323:1234"), (Outcome{0, SIP, "h323:1234"}));
}

TEST(CallEntry, RegistrationDecidesUsabilityAndTheFinalCheck) {
    LoggersCapture log({"VorlixCore"}, UniLogger::DEBUG);
    CallEngine e({SIP});
    ASSERT_TRUE(e.ok);
    ProtocolEndpointHandler* sip = e.handler(SIP);
    // While the status is REGISTERING and no registrar is configured, the endpoint counts as not
    // usable.
    sip->setStatus(EndpointHandler::STATUS_REGISTERING);
    // Not usable: no handler takes the call.
    EXPECT_EQ(dial(e, "sip:bob@127.0.0.1").code, 2);
    EXPECT_EQ(log.count("Won't use SIP endpoint (status not ok)"), 1);
    EXPECT_EQ(log.count("Cannot dispatch outgoing call to any stack."), 1);
    // A registrar makes it usable, but it is still not registered.
    e.change([](VorlixCfgParams& p) { p.sip_useRegistrar = true; });
    // Code 7, named "endpointNotRegistered" below: the endpoint can now be chosen, but the final
    // check before dialing still finds it unregistered.
    EXPECT_EQ(dial(e, "sip:bob@127.0.0.1").code, 7);
    EXPECT_EQ(log.count("Cannot make call: endpoint SIP is not registered."), 1);
    // The gatekeeper switch lets every protocol through here.
    e.change([](VorlixCfgParams& p) { p.useGatekeeper = true; });
    EXPECT_EQ(dial(e, "sip:bob@127.0.0.1").code, 0);
    // The status is put back so that the rest of the engine's use finds SIP registered.
    sip->setStatus(EndpointHandler::STATUS_REGISTERED);
    EXPECT_EQ(VorlixCore::getMakeCallResultName(7), std::string("endpointNotRegistered"));
    // A code with no name of its own maps to "unknown".
    EXPECT_EQ(VorlixCore::getMakeCallResultName(9), std::string("unknown"));
}

TEST(CallEntry, PxsModeSendsEverythingButEmuToSip) {
    CallEngine e({SIP, H323, EMU}, 4, "pxsMode = 1\n");
    ASSERT_TRUE(e.ok);
    // In PXS mode an h323: prefix is still dropped, but the call goes to SIP. Only emu: keeps its
    // own handler.
    EXPECT_EQ(dial(e, "h323:1234"), (Outcome{0, SIP, "1234"}));
    EXPECT_EQ(dial(e, "1234"), (Outcome{0, SIP, "1234"}));
    EXPECT_EQ(dial(e, "emu:x"), (Outcome{0, EMU, "emu:x"}));
    // Not even the user-and-host blocks are rewritten in PXS mode.
    EXPECT_EQ(dial(e, "h##u"), (Outcome{0, SIP, "h##u"}));
    // Not registered: a recovery of the PXS registration is asked for.
    LoggersCapture log({"VorlixCore"}, UniLogger::DEBUG);
    // CREATED is not registered, so the dial fails with 7, and PXS mode also posts an event that
    // asks to recover the registration.
    e.handler(SIP)->setStatus(EndpointHandler::STATUS_CREATED);
    EXPECT_EQ(dial(e, "sip:bob@127.0.0.1").code, 7);
    // The event is posted and logged asynchronously, so the log is polled for it.
    EXPECT_TRUE(waitFor([&] { return log.count("VORLIX CORE EVENT: \"pxs_recover_registration\"") == 1; }));
}

TEST(CallEntry, OutboundRestrictionAllowsOnlyThePermittedDestination) {
    LoggersCapture log({"VorlixCore"}, UniLogger::INFO);
    CallEngine e;
    ASSERT_TRUE(e.ok);
    // With outbound calls disabled, only the operator number in the server data can be dialed.
    e.change([](VorlixCfgParams& p) { p.enabledOutboundCalls = false; });
    // permit replaces the operatorNumber in the configured server data and writes the data back.
    auto permit = [&](const char* destination) {
        VorlixCfg::ServerData d = e.core().getCfg()->getServerData();
        d.operatorNumber = destination;
        e.core().getCfg()->setServerData(d);
    };
    permit("1234");
    struct Case {
        const char* dial;
        int code;
    };
    // The permitted number passes alone or after sip:, but not with a host attached. Any other
    // number, or "x@y:1234", is refused with code 6.
    for (const Case& c : {Case{"1234", 0}, Case{"sip:1234", 0}, Case{"sip:1234@127.0.0.1", 6}, Case{"5678", 6},
                          Case{"x@y:1234", 6}})
        EXPECT_EQ(dial(e, c.dial).code, c.code) << c.dial;
    // Each of the three refusals logs this line once.
    EXPECT_EQ(log.count("Cannot make call: outbound calls are disabled"), 3);

    // "@domain" counts only where the installation allows domain matching.
    permit("@example.test");
    // A permitted "@example.test" matches nothing until domain matching is switched on. After
    // that, only addresses in that domain pass, and a bare user name is still refused.
    EXPECT_EQ(dial(e, "sip:anyone@example.test").code, 6);
    e.core().setOutboundDomainMatching(true);
    EXPECT_EQ(dial(e, "sip:anyone@example.test").code, 0);
    EXPECT_EQ(dial(e, "sip:anyone@other.test").code, 6);
    EXPECT_EQ(dial(e, "anyone").code, 6);
}

TEST(CallEntry, PermissionsJudgeAddressesNumbersAndNames) {
    CallEngine e;
    ASSERT_TRUE(e.ok);
    struct Case {
        const char* dial;
        bool ip, e164, name;
        int code;
    };
    // Each case sets all three permissions. An IP address without the IP permission gives 3.
    // Digits with # * or , without the E.164 permission give 4. A user@host or a plain name
    // without the name permission gives 5.
    const Case cases[] = {
        {"127.0.0.1", false, true, true, 3},      {"127.0.0.1", true, false, false, 0},
        {"12#34*,5", true, false, true, 4},       {"1234@127.0.0.1", true, false, true, 0},
        {"1234@127.0.0.1", true, true, false, 5}, {"bob", true, true, false, 5},
        {"1234", true, true, false, 0},
    };
    for (const Case& c : cases) {
        // Every case writes all three flags, so no case inherits permissions from the case before
        // it.
        e.change([&](VorlixCfgParams& p) {
            p.enableCallIP = c.ip;
            p.enableCallE164 = c.e164;
            p.enableCallH323Name = c.name;
        });
        EXPECT_EQ(dial(e, c.dial).code, c.code) << c.dial << " ip " << c.ip << " e164 " << c.e164;
    }
}

TEST(CallEntry, DialStringEncoding) {
    CallEngine e;
    ASSERT_TRUE(e.ok);
    struct Case {
        const char* dial;
        const char* sent;
    };
    // User-and-host blocks.
    for (const Case& c : {Case{"HOST##USER", "USER@HOST"}, Case{"sip:HOST##USER", "sip:USER@HOST"},
                          Case{"SIPS:h##u;x=1", "sips:u@h;x=1"}, Case{"HOST**USER;P", "USER@HOST;P"},
                          Case{"h**a##b", "b@h**a"}, Case{"u@h##x", "u@h##x"}, Case{"plain", "plain"}})
        EXPECT_EQ(dial(e, c.dial).destination, c.sent) << c.dial;

    // A PXS of version 3 takes the user's own domain off and escapes.
    LoggersCapture log({"EndpointHandlerTest"}, UniLogger::INFO);
    // With a version 3 PXS, the user's own domain is stripped, compared without case and also with
    // the registrar port 5070 attached. Spaces, @ and # are then percent-escaped.
    e.core().setPXSv3Server(true);
    e.change([](VorlixCfgParams& p) {
        p.sip_alias = "me@Example.Test";
        p.sip_customportRegistrar = "5070";
    });
    for (const Case& c : {Case{"bob@EXAMPLE.test", "bob"}, Case{"bob@example.test:5070", "bob"},
                          Case{"john smith", "john%20smith"}, Case{"a@other.test", "a%40other.test"},
                          Case{"h##u", "h%23%23u"}})
        EXPECT_EQ(dial(e, c.dial).destination, c.sent) << c.dial;
    EXPECT_EQ(log.count("User dial string \"john smith\" encoded as: \"john%20smith\""), 1);
}

TEST(CallEntry, CallerDisplayTextsByProtocol) {
    CallEngine e({SIP, H323});
    ASSERT_TRUE(e.ok);
    // SIP takes its display text from sip_displayName. H.323 takes it from h323Name and, through
    // the gateway, dials number@gateway.
    e.change([](VorlixCfgParams& p) {
        p.sip_displayName = "Alice";
        p.h323Name = "alice-h323";
        p.useGateway = true;
        p.gateway = "gw.test";
    });
    EXPECT_EQ(dial(e, "sip:bob@127.0.0.1", true).callerDisplay, "Alice");
    // A display text given with callerDisplayAbsent false replaces the configured SIP name.
    EXPECT_EQ(dial(e, "sip:bob@127.0.0.1", false, "Given").callerDisplay, "Given");
    Outcome h = dial(e, "h323:1234", false, "");
    EXPECT_EQ(h.destination, "1234@gw.test");
    // Even with callerDisplayAbsent false, an empty given text still leaves the H.323 name as the
    // caller display.
    EXPECT_EQ(h.callerDisplay, "alice-h323");
}

TEST(CallEntry, PxsUserNameMarkers) {
    CallEngine e;
    ASSERT_TRUE(e.ok);
    struct Case {
        const char* text;
        const char* user;
        const char* server;
        int keepAlive;
    };
    // _SRVIP_ and _KA_ suffixes are taken off the user name in either order, and an absent
    // keep-alive reads -1. The user name is the text before the first marker.
    const Case cases[] = {
        {"alice", "alice", "", -1},
        {"alice_SRVIP_10.0.0.1", "alice", "10.0.0.1", -1},
        {"alice_KA_30", "alice", "", 30},
        {"alice_SRVIP_10.0.0.1_KA_30", "alice", "10.0.0.1", 30},
        {"alice_KA_30_SRVIP_10.0.0.1", "alice", "10.0.0.1", 30},
        // An invalid address stops the parse: the whole text stays.
        {"alice_SRVIP_host.test_KA_30", "alice_SRVIP_host.test_KA_30", "", -1},
        // A keep-alive that is not a number clears the server again.
        {"alice_SRVIP_10.0.0.1_KA_x1", "alice_SRVIP_10.0.0.1_KA_x1", "", -1},
        // A marker at the very start does not count.
        {"_KA_30", "_KA_30", "", -1},
        {"alice_SRVIP__KA_", "alice", "", -1},
    };
    // The same core is reused, so each setPXSUsername must reset the server and keep-alive left
    // from the case before.
    for (const Case& c : cases) {
        e.core().setPXSUsername(UniStr(c.text));
        EXPECT_EQ(e.core().getPXSUsername(), c.user) << c.text;
        EXPECT_EQ(e.core().getPXSForcedServerAddress(), c.server) << c.text;
        EXPECT_EQ(e.core().getPXSKeepAlive(), c.keepAlive) << c.text;
    }
}

TEST(CallEntry, DisconnectDetails) {
    struct Case {
        int mode;
        int detail;
    };
    // Most modes from 3 on map to details counting up from 1. The exceptions are 12, which maps to
    // 16, and 17, which maps to 0; 13 to 18 then continue the run. Modes outside the table, such
    // as 0 and 23, map to 0.
    const Case cases[] = {{3, 1},  {4, 2},   {5, 3},   {6, 4},   {7, 5},   {8, 6},  {9, 7},  {10, 8}, {11, 9},
                          {12, 16}, {13, 10}, {14, 11}, {15, 12}, {16, 13}, {17, 0}, {18, 14}, {0, 0},  {23, 0}};
    for (const Case& c : cases) EXPECT_EQ(CallHandler::getDisconnectDetail(c.mode), c.detail) << c.mode;
}

TEST(CallEntry, TheRegistrationHandlingMayReplaceADisconnectDetail) {
    CallEngine e;
    ASSERT_TRUE(e.ok);
    // The test handler swaps the detail of the unauthorized disconnect posted below for this one.
    e.handler()->replaceDetail = CALL_EVENT_DETAIL_TERMINATED_WAS_NOT_REGISTERED_TO_PXS;
    UniRef<tlctest::TestCall> c = e.place();
    // The call state is posted only after the call has left NONE, so the disconnect is not lost
    // before the controller is on the line.
    ASSERT_TRUE(c && waitFor([&] { return c->getState() != TlcCall::CALLSTATE_NONE; }));
    c->postStateChanged(TlcCall::CALLSTATE_DISCONNECTED, TlcCall::CALLSTATEMODE_DISCONNECTED_UNAUTHORIZED, "");
    // The IDLE state ends the call, so the event is checked and the engine returns to idle.
    c->postStateChanged(TlcCall::CALLSTATE_IDLE, 0, "");
    EXPECT_TRUE(e.waitEvent("7:21"));
    EXPECT_TRUE(e.waitIdle());
}

TEST(CallEntry, CellularLinksCapTheCallsBitrates) {
    struct Case {
        bool cellular;
        int configured;
        int expected;
    };
    // Without a cellular link the configured 2000000 is not reached and the cap is 1880000. A
    // cellular link caps at 1024000 when its own limit is 0, and at that limit, here 256000, when
    // one is set.
    for (const Case& c : {Case{false, 0, 1880000}, Case{true, 0, 1024000}, Case{true, 256000, 256000}}) {
        SCOPED_TRACE(c.configured);
        // A fresh engine per case, because simulateCellular is set in the configuration text the
        // engine starts with.
        CallEngine e({SIP}, 4, c.cellular ? "simulateCellular = 1\n" : "", [&](VorlixCfgParams& p) {
            p.rateUL = p.maxRateUL = 2000000;
            p.rateDL = p.maxRateDL = 2000000;
            p.maxBitRateUL_cell = c.configured;
            p.maxBitRateDL_cell = c.configured;
        });
        ASSERT_TRUE(e.ok);
        UniRef<tlctest::TestCall> call = e.place();
        ASSERT_TRUE(call);
        EXPECT_EQ(call->getMaxOutputBitrate(), c.expected);
        EXPECT_EQ(call->getMaxInputBitrate(), c.expected);
        EXPECT_TRUE(e.hangUp());
    }
}

TEST(CallEntry, ChannelSelectionLimitsTheCall) {
    CallEngine e;
    ASSERT_TRUE(e.ok);
    UniStrArray audio;
    audio.add(UniStr("AUDIO"));
    // Only the AUDIO channel is selected for this call.
    UniRef<tlctest::TestCall> call = e.place("sip:bob@127.0.0.1", &audio);
    ASSERT_TRUE(call);
    // The controller is on the line before the call thread hands it the limits.
    ASSERT_TRUE(waitFor([&] { return e.core().getCallHandler(0)->getApplicationLimits().rxClasses != -1; }));
    const CallApplicationParameters::Limits l = e.core().getCallHandler(0)->getApplicationLimits();
    EXPECT_EQ(l.rxClasses, 0x3000F3F);
    EXPECT_EQ(l.maxTxBitrate, 64000);
    EXPECT_EQ(l.presentationTxClasses, -1);
    // The 64000 limit for an audio-only selection is also what the call itself is given as its
    // output bitrate.
    EXPECT_EQ(call->getMaxOutputBitrate(), 64000);
    EXPECT_TRUE(e.hangUp());
}

TEST(CallEntry, AudioPipeMeasuresWhileALineIsBusy) {
    LoggersCapture audioPipe({"AudioPipe"}, UniLogger::DEBUG);
    CallEngine e;
    ASSERT_TRUE(e.ok);
    // Two rounds show that the measurement starts again with a second call, not only with the
    // first.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(e.place());
        // getTarget hands out a reference, which is given back with release at the end of each
        // round.
        MeasureTarget* t = MeasureRepo::getInstance()->getTarget("analisys");
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->isEnabled());
        ASSERT_TRUE(e.hangUp());
        EXPECT_FALSE(t->isEnabled());  // paused with the last busy line
        t->release();
    }
    const std::string text = TempDir::read(EnginePlatform::documentsFolder() + "/analysis.csv");
    const std::string header = text.substr(0, text.find('\n'));
    size_t columns = 0;
    // Counts the ", " separators in the header line of the analysis file.
    for (size_t at = header.find(", "); at != std::string::npos; at = header.find(", ", at + 1)) ++columns;
    EXPECT_EQ(columns, 54u);
    EXPECT_NE(header.find("jb-Mix-2->1.mw_jbMax"), std::string::npos);
    // The target is removed so that a later test in this process does not find it.
    MeasureRepo::getInstance()->removeTarget("analisys");
}

TEST(CallEntry, ConfigureFillsTheEndpointRecordAndUninitReportsIt) {
    LoggersCapture log({"EndpointHandlerTest"}, UniLogger::INFO);
    CallEngine e({SIP}, 4, "", [](VorlixCfgParams& p) {
        // The endpoint's maxBitrateTx comes from maxRateUL (400000), not from the higher rateUL.
        p.rateUL = 500000;
        p.maxRateUL = 400000;
        p.rtpPortLow = "41000";
        p.rtpPortHigh = "41100";
    });
    ASSERT_TRUE(e.ok);
    const TlcEpConfig& c = e.handler()->getEpConfig();
    EXPECT_STREQ(c.productVersion.c_str(), "8.1.40 (Linux)");
    EXPECT_STREQ(c.productName.c_str(), "Dornvale Softphone");
    EXPECT_EQ(c.maxBitrateTx, 400000);
    EXPECT_EQ(c.rtpPortMin, 41000);
    EXPECT_EQ(c.localIpAddresses[0], 0x7F000001u);
    EXPECT_EQ(log.count("  RTP port range = [41000..41100]"), 1);
    EXPECT_EQ(log.count("  Bind IP = 127.0.0.1"), 1);
    EXPECT_EQ(log.count("Initializing endpoint"), 1);
    EXPECT_EQ(e.handler()->getProtocolName(), std::string("SIP"));
    EXPECT_EQ(e.handler()->getCallCount(), 0);
    EXPECT_TRUE(e.handler()->setMaxTxBitrate(300000));
    EXPECT_EQ(e.endpoint()->getMaxBitrateTx(), 300000);
    // After this uninit, the application hears status 6 for protocol 1. Setting the bitrate then
    // fails, and a dial returns 2, as when no handler takes the call.
    e.core().postEvent(CORE_EV_UNINIT_ENDPOINT_SIP, "");
    EXPECT_TRUE(e.app->waitFor("onEndpointEvent", 2));
    EXPECT_NE(e.app->of("onEndpointEvent").back().find("\"status\":6,\"subtype\":0,\"protocol\":1"),
              std::string::npos);
    EXPECT_EQ(e.handler()->getCallCount(), 0);
    EXPECT_FALSE(e.handler()->setMaxTxBitrate(300000));
    EXPECT_EQ(e.core().makeCall(-1, UniStr("sip:bob@127.0.0.1"), true, UniStr(), UniStr(), UniStr(), nullptr), 2);
}

TEST(CallEntry, EndpointKindsAndNames) {
    struct Case {
        int protocol;
        int kind;
        const char* name;
    };
    // A protocol with no kind gives 0, and a protocol number outside the table gives kind 0 and
    // the name "?".
    for (const Case& c : {Case{1, 2, "H.323"}, Case{2, 0, "H.324M"}, Case{3, 1, "SIP"}, Case{4, 8, "RTSP"},
                          Case{5, 16, "EMU"}, Case{9, 0, "?"}}) {
        EXPECT_EQ(EndpointHandler::endpointKind(c.protocol), c.kind);
        EXPECT_STREQ(EndpointHandler::protocolName(c.protocol), c.name);
    }
    EXPECT_STREQ(EndpointHandler::regClientStatusName(2), "REGISTERED");
    EXPECT_STREQ(EndpointHandler::regClientStatusName(5), "UNKNOWN");
    EXPECT_STREQ(VorlixCore::getAppDropReasonName(2), "APP_DROP_REASON_REJECT");
    EXPECT_STREQ(VorlixCore::getAppDropReasonName(3), "?");
}

TEST(CallEntry, AutomaticInboundBandwidthControlGetsThePeopleVideoShare) {
    struct Case {
        bool enabled;
        int presentationShare;
        int videoShare;  // -1: no control installed
    };
    // With the control off, no controller is installed. With it on, a 70 percent presentation
    // share leaves 30 for people video, but 95 yields 50 rather than 5.
    for (const Case& c : {Case{false, 70, -1}, Case{true, 70, 30}, Case{true, 95, 50}}) {
        SCOPED_TRACE(c.presentationShare);
        CallEngine e({SIP}, 4, "", [&](VorlixCfgParams& p) {
            p.useAutoInBwControl = c.enabled;
            p.videoPercentageH239 = c.presentationShare;
        });
        ASSERT_TRUE(e.ok);
        UniRef<tlctest::TestCall> call = e.place();
        ASSERT_TRUE(call);
        UniRef<AIBC_Abstract> aibc = call->getBitrateController();
        if (c.videoShare < 0) {
            EXPECT_FALSE(aibc);
        } else {
            ASSERT_TRUE(aibc);
            EXPECT_EQ(aibc->getVideoSharePercent(), c.videoShare);
            // The call and the controller share one bitrate controller object.
            EXPECT_EQ(aibc.get(), e.core().getCallHandler(0)->getAIBC().get());
        }
        // The test lets go of its own reference before the call is hung up.
        aibc.reset();
        EXPECT_TRUE(e.hangUp());
    }
}
