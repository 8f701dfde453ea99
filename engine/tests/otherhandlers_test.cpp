// The EMU, H.323 and RTSP endpoint handlers.
#include <gtest/gtest.h>

#include "codec/zid/ZIDFormat.h"
#include "engine/calls/EndpointHandlerEMU.h"
#include "engine/calls/EndpointHandlerH323.h"
#include "engine/calls/EndpointHandlerRTSP.h"
#include "engine/tests/support/HandlerRig.h"
#include "telephony/tests/support/EmuFixtures.h"

namespace {

using namespace emutest;

class H323Probe : public EndpointHandlerH323 {
public:
    using EndpointHandlerH323::EndpointHandlerH323;
    using EndpointHandlerH323::getRetryTimer;
};

}  // namespace

// Each row feeds one text to parseHostAndPort and checks the host and port it writes back, plus
// the port line and the enabled or disabled line it logs.
TEST(EndpointHandlerH323, HostAndPortTexts) {
    struct Case {
        const char* text;
        bool enabled;
        const char* host;
        int port;
        const char* line;  // the port line, or the invalid-port line
    };
    // Rows: an explicit valid port is kept. A missing port gives 1719 with "(default)". Ports
    // 70000 and 0 are rejected, logged at ERROR when the entry is enabled and at WARN when it is
    // disabled. ":1720" keeps the whole text as the host and still gets the default port.
    const Case cases[] = {
        {"gk.example:1720", true, "gk.example", 1720, "INFO |  Gatekeeper port: 1720."},
        {"gk.example", true, "gk.example", 1719, "INFO |  Gatekeeper port: 1719 (default)."},
        {"gk.example:70000", true, "gk.example", 1719, "ERROR|Configured   Gatekeeper port 70000 is invalid."},
        {"gk.example:70000", false, "gk.example", 1719, "WARN |Configured   Gatekeeper port 70000 is invalid."},
        {"gk.example:0", true, "gk.example", 1719, "ERROR|Configured   Gatekeeper port 0 is invalid."},
        {":1720", true, ":1720", 1719, "INFO |  Gatekeeper port: 1719 (default)."},
    };
    HandlerRig rig;
    // One handler serves every row, so each row's result must not depend on the rows before it.
    UniRef<EndpointHandlerH323> h(new EndpointHandlerH323(&rig.core()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh capture for each row, so the contains checks see only the lines logged for that
        // row.
        LogCapture log("EndpointHandlerH323");
        UniStr host;
        // Every row starts from kRasPort. The rows that reject or lack a port all expect 1719.
        int32_t port = EndpointHandlerH323::kRasPort;
        // The label is written into the log lines as given, leading spaces included, which is why
        // the expected lines carry "  Gatekeeper".
        h->parseHostAndPort("  Gatekeeper", c.enabled, UniStr(c.text), host, port);
        EXPECT_EQ(host, UniStr(c.host));
        EXPECT_EQ(port, c.port);
        EXPECT_TRUE(log.appender().contains(c.line)) << ::testing::PrintToString(log.appender().lines());
        EXPECT_TRUE(log.appender().contains(std::string("  Gatekeeper is ") + (c.enabled ? "enabled." : "disabled.")));
    }
}

// init reads the H.323 settings into the endpoint configuration, but creating the endpoint is
// unsupported here: it returns false, no endpoint exists, and makeCall gives 2.
TEST(EndpointHandlerH323, ConfigurationIsReadButNoEndpointMade) {
    HandlerRig rig("", [](VorlixCfgParams& p) {
        p.useGatekeeper = true;
        p.gatekeeper = "gk.example:1720";
        p.h323Name = "alice";
        p.useGateway = true;
        p.gateway = "gw.example:1721";
        p.h323_authUsername = "cfguser";
        p.h323_authPassword = "cfgpw";
    });
    LogCapture log("EndpointHandlerH323");
    UniRef<EndpointHandlerH323> h(new EndpointHandlerH323(&rig.core()));
    // Stored before init so that the first init finds them.
    h->storeCredentials(UniStr("saved"), UniStr("savedpw"));
    // False because creating the endpoint is unsupported; the configuration is still filled in
    // first.
    EXPECT_FALSE(h->init());
    const TlcEpConfig& c = h->getEpConfig();
    EXPECT_TRUE(c.registrarEnabled);
    EXPECT_STREQ(c.registrarHost.c_str(), "gk.example");
    EXPECT_EQ(c.registrarPort, 1720);
    EXPECT_STREQ(c.localAddress.c_str(), "alice");
    EXPECT_TRUE(c.outboundProxyEnabled);
    EXPECT_STREQ(c.outboundProxyHost.c_str(), "gw.example");
    EXPECT_EQ(c.outboundProxyPort, 1721);
    // Stored credentials are used once, then the configured ones.
    EXPECT_STREQ(c.authUserName.c_str(), "saved");
    EXPECT_TRUE(log.appender().contains("Using saved username and password."));
    EXPECT_TRUE(log.appender().contains("DEBUG|Creating H323 endpoint unsupported on iOS..."));
    EXPECT_EQ(h->getEndpoint(), nullptr);
    // A second init no longer has the stored pair, so it falls back to the configured user
    // "cfguser".
    EXPECT_FALSE(h->init());
    EXPECT_STREQ(h->getEpConfig().authUserName.c_str(), "cfguser");
    EXPECT_TRUE(log.appender().contains("Using user-provided username and password."));
    EXPECT_EQ(h->makeCall(0, UniStr("h323:bob"), UniStr(), UniStr(), UniStr(), nullptr), 2);
}

// A registration that drops back to unregistered arms the retry timer within kRetryMinMs to
// kRetryMaxMs, and uninit stops it.
TEST(EndpointHandlerH323, FailedRegistrationRetriesInThirtyToOneHundredTwentySeconds) {
    HandlerRig rig("", [](VorlixCfgParams& p) { p.useGatekeeper = true; });
    // H323Probe is used only to reach the protected retry timer.
    UniRef<H323Probe> h(new H323Probe(&rig.core()));
    // The result is ignored: only the registration callbacks below matter.
    h->init();
    UniRef<TestRegClient> client(new TestRegClient());
    // REGISTERING followed by UNREGISTERED with the reason "timeout" is the failed attempt that
    // should arm the retry.
    h->onChangeRegStatus(client.get(), TlcRegClient::REGISTERING, nullptr, "");
    h->onChangeRegStatus(client.get(), TlcRegClient::UNREGISTERED, nullptr, "timeout");
    EXPECT_TRUE(h->getRetryTimer()->isRunning());
    // Only the bounds are checked, not an exact period.
    EXPECT_GE(h->getRetryTimer()->getPeriod(), EndpointHandlerH323::kRetryMinMs);
    EXPECT_LE(h->getRetryTimer()->getPeriod(), EndpointHandlerH323::kRetryMaxMs);
    // Exactly these three status events, in this order; an extra or missing event fails.
    EXPECT_EQ(rig.statusEvents(), (std::vector<std::string>{"2:0:2", "1:0:2", "5:0:2"}));
    h->uninit();
    // uninit must stop a timer that is still pending, or a retry could fire on an uninitialised
    // handler.
    EXPECT_FALSE(h->getRetryTimer()->isRunning());
}

// The RTSP handler refuses to start: no endpoint, makeCall returns 2 like the H.323 handler, an
// ERROR line is logged, and it still reports its protocol.
TEST(EndpointHandlerRTSP, DisabledEverywhere) {
    HandlerRig rig;
    LogCapture log("EndpointHandlerRTSP");
    UniRef<EndpointHandlerRTSP> h(new EndpointHandlerRTSP(&rig.core()));
    EXPECT_FALSE(h->init());
    EXPECT_EQ(h->getEndpoint(), nullptr);
    EXPECT_EQ(h->makeCall(0, UniStr("rtsp:x"), UniStr(), UniStr(), UniStr(), nullptr), 2);
    EXPECT_TRUE(log.appender().contains("ERROR|RTSP endpoint disabled."));
    EXPECT_EQ(h->getProtocol(), TLC_PROTOCOL_RTSP);
}

// A recording file in the engine root is played as the far end of an "emu:" call, which connects
// and then ends by itself when the recording runs out.
TEST(EndpointHandlerEMU, PlaysARecordingOfTheDocumentsFolderAsACall) {
    HandlerRig rig;
    std::vector<Zid3Record> records;
    // Ten G.711 µ-law records with sequence numbers 0 to 9. The first field is 1000 + 20·i, so
    // record 3 sits at 1060, and the third rtpPacket argument is 160·i (480 for record 3).
    for (int i = 0; i < 10; ++i)
        records.push_back({1000u + 20u * i, ZIDFormat::G711U,
                           rtpPacket(0, static_cast<uint16_t>(i), 160u * i, 160)});
    // The file stem "demo" is the name the call below dials as "emu:demo".
    writeZid3(rig.engine.root / "demo_AI.zid", records);
    // Without this factory the init event below would have no way to build the EMU handler.
    rig.core().setEndpointHandlerFactory(EndpointHandler::createHandler);
    rig.core().postEvent(CORE_EV_INIT_ENDPOINT_EMU, "");
    // The init event is handled asynchronously, so the test polls until the handler exists and its
    // endpoint has a listener before it dials.
    ASSERT_TRUE(waitFor([&] {
        UniRef<EndpointHandler> h(rig.core().getEndpointHandler(EndpointHandler::KIND_EMU));
        return h && h->getEndpoint() && h->getEndpoint()->getListener();
    }));
    ASSERT_EQ(rig.core().makeCall(-1, UniStr("emu:demo"), true, UniStr(), UniStr(), UniStr(), nullptr), 0);
    // Connected, then the recording ends the call by itself.
    ASSERT_TRUE(rig.engine.waitEvent("6:0")) << ::testing::PrintToString(rig.engine.events());
    // Waits until the ended call has been cleaned up before the handler is looked up again.
    ASSERT_TRUE(rig.engine.waitIdle());
    UniRef<EndpointHandler> h(rig.core().getEndpointHandler(EndpointHandler::KIND_EMU));
    EXPECT_TRUE(h->init());  // no registration to wait for
}

// When an EMU registration drops, the handler posts init_endpoint_emu() to the core by itself.
TEST(EndpointHandlerEMU, PostsItsOwnReinitialisation) {
    HandlerRig rig;
    UniRef<EndpointHandlerEMU> h(new EndpointHandlerEMU(&rig.core()));
    ASSERT_TRUE(h->init());
    UniRef<TestRegClient> client(new TestRegClient());
    // REGISTERED followed by UNREGISTERED with the reason "lost" is the drop that triggers the
    // posted re-initialisation.
    h->onChangeRegStatus(client.get(), TlcRegClient::REGISTERED, nullptr, "");
    h->onChangeRegStatus(client.get(), TlcRegClient::UNREGISTERED, nullptr, "lost");
    EXPECT_TRUE(rig.waitCoreEvent("init_endpoint_emu()"));
}
