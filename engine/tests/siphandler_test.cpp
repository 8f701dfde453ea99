// The SIP endpoint handler without a peer: its endpoint record, the
// registration event words, the back-off and the PXS recovery paths (with
// the provisioning exchange answered by the test).
#include <gtest/gtest.h>

#include "base/threads/UniTimer.h"
#include "engine/calls/EndpointHandlerSIP.h"
#include "engine/core/EngineEvents.h"
#include "engine/config/VorlixCfg.h"
#include "engine/tests/support/HandlerRig.h"

namespace {

using S = TlcRegClient::Status;

// The SIP handler with its protected hooks in reach and the provisioning
// exchange answered by the test (results in order, then 0).
class SIPProbe : public EndpointHandlerSIP {
public:
    using EndpointHandlerSIP::EndpointHandlerSIP;
    using EndpointHandlerSIP::getRetryTimer;
    using EndpointHandlerSIP::onFinalRegistrationFailure;
    using EndpointHandlerSIP::onRetryTimer;
    using EndpointHandlerSIP::onTimer;
    using EndpointHandlerSIP::redirectRegistration;
    using EndpointHandlerSIP::setRedirectPending;

    // Values the next provision calls return, taken from the front one per call; tests fill it
    // before the step that makes the handler provision.
    std::vector<uint64_t> results;
    // One entry per provision call, "redirect" or "plain", so a test can check both how often the
    // handler provisioned and which server it asked for.
    Inbox<std::string> provisionings;

protected:
    // Logs the call first, so a call is recorded even when it returns the 0 used once results runs
    // out.
    uint64_t provision(bool useRedirectServer) override {
        provisionings.add(useRedirectServer ? "redirect" : "plain");
        if (results.empty()) return 0;
        const uint64_t r = results.front();
        results.erase(results.begin());
        return r;
    }
};

// Product text that HandlerRig takes to put the handler in PXS mode; with it the handler owns a
// reinit timer from construction, which EndpointRecord expects to be null without it.
const char* kPxsProduct = "pxsMode = 1\n";

}  // namespace

// Each configuration parameter is checked against the field configure derives for it; the string
// ports and the timeout come back as integers, for example "5080" becomes 5080.
TEST(EndpointHandlerSIP, EndpointRecord) {
    HandlerRig rig("", [](VorlixCfgParams& p) {
        p.sip_localport = "5070";
        p.sip_alias = "alice@example.test";
        p.sip_useRegistrar = true;
        p.sip_registrar = "reg.example.test";
        p.sip_customportRegistrar = "5080";
        p.sip_useOutboundProxy = true;
        p.sip_outboundProxy = "proxy.example.test";
        p.sip_customportProxy = "5090";
        p.sip_callEstabTimeout = "40";
        p.sip_enable_RFC3581_UAC = true;
        p.sip_authUsername = "alice";
        p.sip_authPassword = "pw";
    });
    UniRef<SIPProbe> h(new SIPProbe(&rig.core()));
    h->configure();
    const TlcEpConfig& c = h->getEpConfig();
    EXPECT_EQ(c.sipPort, 5070);
    EXPECT_STREQ(c.anonymousIdentity.c_str(), "sip:anonymous@anonymous.invalid");
    EXPECT_TRUE(c.registrarEnabled);
    EXPECT_STREQ(c.localAddress.c_str(), "alice@example.test");
    EXPECT_STREQ(c.registrarHost.c_str(), "reg.example.test");
    EXPECT_EQ(c.registrarPort, 5080);
    EXPECT_TRUE(c.outboundProxyEnabled);
    EXPECT_STREQ(c.outboundProxyHost.c_str(), "proxy.example.test");
    EXPECT_EQ(c.outboundProxyPort, 5090);
    EXPECT_EQ(c.callEstablishmentTimeout, 40);
    // No parameter sets this one, so 16 is the value configure fills in by itself.
    EXPECT_EQ(c.nonInviteTimeout, 16);
    EXPECT_TRUE(c.rportEnabled);
    EXPECT_STREQ(c.authUserName.c_str(), "alice");
    // No transport flag is set here, so all three server sockets are expected with the rig's
    // default transports.
    EXPECT_TRUE(c.tcpServerSocket && c.udpServerSocket && c.tlsServerSocket);
    EXPECT_FALSE(c.pxsMode);
    EXPECT_EQ(h->getReinitTimer(), nullptr);
}

TEST(EndpointHandlerSIP, ServerSocketsByTransport) {
    struct Case {
        bool udp, tcp, tls;
        bool listenStream;  // TCP and UDP server sockets
        bool tlsOnlyLine;
    };
    // Traced: UDP and TCP give stream sockets and no log line; TLS alone drops TCP and UDP and
    // logs the TLS-only line; TCP with TLS keeps them; no transport at all also keeps them. The
    // TLS socket is expected in every case.
    for (const Case c : {Case{true, true, false, true, false}, Case{false, false, true, false, true},
                         Case{false, true, true, true, false}, Case{false, false, false, true, false}}) {
        SCOPED_TRACE(std::to_string(c.udp) + std::to_string(c.tcp) + std::to_string(c.tls));
        HandlerRig rig("", [&](VorlixCfgParams& p) {
            p.sip_useUDP = c.udp;
            p.sip_useTCP = c.tcp;
            p.sip_useTLS = c.tls;
        });
        // Made before the handler so the lines configure logs are caught; each case gets its own
        // capture.
        LogCapture log("EndpointHandlerSIP");
        UniRef<SIPProbe> h(new SIPProbe(&rig.core()));
        h->configure();
        EXPECT_EQ(h->getEpConfig().tcpServerSocket, c.listenStream);
        EXPECT_EQ(h->getEpConfig().udpServerSocket, c.listenStream);
        EXPECT_TRUE(h->getEpConfig().tlsServerSocket);
        EXPECT_EQ(log.appender().contains("  TLS only (no SIP TCP or UDP server sockets)"), c.tlsOnlyLine);
    }
}

TEST(EndpointHandlerSIP, PxsModeRecord) {
    HandlerRig rig(kPxsProduct, [](VorlixCfgParams& p) {
        p.sip_useOutboundProxy = true;
        p.sip_registrar = "pxs.example.test";
    });
    VorlixCfg* cfg = rig.core().getCfg();
    VorlixCfgParams d = cfg->getDefaultParams();
    d.ipNAT = "192.0.2.7";
    cfg->setDefaultParams(d);
    LogCapture log("EndpointHandlerSIP");
    UniRef<SIPProbe> h(new SIPProbe(&rig.core()));
    // In PXS mode the reinit timer already exists before configure runs.
    ASSERT_NE(h->getReinitTimer(), nullptr);
    h->configure();
    const TlcEpConfig& c = h->getEpConfig();
    EXPECT_EQ(c.natAddress, 0xC0000207u);
    EXPECT_TRUE(c.mediaAddressCheck);
    EXPECT_EQ(c.registrationMargin, 15);
    EXPECT_TRUE(c.pxsMode);
    // PXS mode opens no SIP server socket at all, unlike the TLS-only case.
    EXPECT_FALSE(c.tcpServerSocket || c.udpServerSocket || c.tlsServerSocket);
    EXPECT_TRUE(log.appender().contains("  No SIP server sockets"));

    // A redirect moves registrar and proxy to the redirect server.
    h->onChangeRegStatus(nullptr, S::REGISTERING, nullptr, "#PXS_REDIRECT#");
    // A REGISTERING status carrying #PXS_REDIRECT# marks a redirect as pending, which
    // redirectRegistration needs before it acts.
    EXPECT_TRUE(h->isRedirectPending());
    // In PXS mode the redirect provisions once against the redirect server; since results is empty
    // that returns 0, so the endpoint is re-initialised as already provisioned.
    h->redirectRegistration("redirect.example.test", 5071);
    EXPECT_TRUE(h->isRedirectActive());
    EXPECT_TRUE(h->isStickToRedirected());
    EXPECT_EQ(h->provisionings.all(), std::vector<std::string>{"redirect"});
    EXPECT_TRUE(rig.waitCoreEvent("init_endpoint_sip(alreadyProvisioned)"));
    // The redirect host and port are kept in the configuration, so a new configure points both the
    // registrar and the outbound proxy at them.
    h->configure();
    EXPECT_STREQ(h->getEpConfig().registrarHost.c_str(), "redirect.example.test");
    EXPECT_EQ(h->getEpConfig().registrarPort, 5071);
    EXPECT_STREQ(h->getEpConfig().outboundProxyHost.c_str(), "redirect.example.test");
    EXPECT_TRUE(log.appender().contains("PXS redirect server \"redirect.example.test:5071\""));
    // A second redirect is a loop.
    h->setRedirectPending(true);
    h->redirectRegistration("other.example.test", 5072);
    EXPECT_TRUE(log.appender().contains("WARN |Redirection loop detected. Ignoring this registration redirection."));
    // Clears the stored redirect from the configuration, leaving an empty host and port 0.
    h->resetRedirect();
    EXPECT_EQ(cfg->getRedirectHost(), UniStr(""));
    EXPECT_EQ(cfg->getRedirectPort(), 0);
}

TEST(EndpointHandlerSIP, BackoffWindows) {
    struct Window {
        int lo, hi;
    };
    // One window per failure: the first is 5 to 10 s, later ones run from lo to 1.5 times lo, for
    // example 45000 to 67500; the seventh repeats the sixth, so the wait stops growing there.
    const Window windows[] = {{5000, 10000},    {20000, 30000},   {45000, 67500}, {80000, 120000},
                              {125000, 187500}, {180000, 270000}, {180000, 270000}};
    HandlerRig rig;
    LogCapture log("EndpointHandlerSIP");
    UniRef<SIPProbe> h(new SIPProbe(&rig.core()));
    h->configure();
    // Seven failures in a row; the logged count stops at 6, and from the sixth on it reads "6 or
    // greater".
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i + 1);
        // Cleared each round so the check only sees the line this failure wrote.
        log.appender().clear();
        h->onFinalRegistrationFailure(0);
        // The period is random within the window, so the expected log line is built from the value
        // actually chosen.
        const int period = h->getRetryTimer()->getPeriod();
        EXPECT_GE(period, windows[i].lo);
        EXPECT_LE(period, windows[i].hi);
        EXPECT_TRUE(h->getRetryTimer()->isRunning());
        char expected[200];
        std::snprintf(expected, sizeof expected,
                      "ERROR|Final registration failure #%d%s. Will retry in RAND [%5d, %5d] = %d millis (num "
                      "global successes 0).",
                      i < 6 ? i + 1 : 6, i >= 5 ? " or greater" : "", windows[i].lo, windows[i].hi, period);
        EXPECT_TRUE(log.appender().contains(expected)) << ::testing::PrintToString(log.appender().lines());
    }
    // A registration resets the count: the next failure waits 5 to 10 s again.
    h->onChangeRegStatus(nullptr, S::REGISTERED, nullptr, "");
    // A success stops the pending retry and zeroes the failure count.
    EXPECT_FALSE(h->getRetryTimer()->isRunning());
    EXPECT_EQ(h->getRegistrationFailureCount(), 0u);
    h->onFinalRegistrationFailure(0);
    EXPECT_LE(h->getRetryTimer()->getPeriod(), 10000);
    // The new failure posts the same status event as the back-off cases in the other tests.
    EXPECT_EQ(rig.statusEvents().back(), "5:0:1");
    // Stops the running retry timer before the handler goes away.
    h->uninit();
}

TEST(EndpointHandlerSIP, EventWordsOutsidePxsMode) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, const char*>> steps;
        std::vector<std::string> events;
        const char* coreEvent;  // posted, or null
        bool retrying;
    };
    // Each case feeds two statuses. Before a success, drop and seizure end with their own second
    // field and no retry, while a plain 403 and a closed socket both back off. After a success,
    // the loss re-initialises instead; a shutdown reports 4 and a reset reports 0.
    const Case cases[] = {
        {"drop ends it", {{S::REGISTERING, ""}, {S::UNREGISTERED, "#PXS_DROP#admin [Code: 403]"}},
         {"2:0:1", "1:1:1", "5:0:1"}, nullptr, false},
        {"seizure ends it", {{S::REGISTERING, ""}, {S::UNREGISTERED, "#PXS_REGISTRATION_SEIZED#x"}},
         {"2:0:1", "1:2:1", "5:0:1"}, nullptr, false},
        {"first failure backs off", {{S::REGISTERING, ""}, {S::UNREGISTERED, "Forbidden [Code: 403]"}},
         {"2:0:1", "1:0:1", "5:0:1"}, nullptr, true},
        {"socket closed is no event here", {{S::REGISTERING, ""}, {S::UNREGISTERED, "#REGSOCKET_CLOSED#"}},
         {"2:0:1", "1:0:1", "5:0:1"}, nullptr, true},
        {"loss after success re-initialises", {{S::REGISTERED, "ok"}, {S::UNREGISTERED, "#PXS_SERVER_SHUTDOWN#"}},
         {"3:0:1", "1:4:1"}, "init_endpoint_sip()", false},
        {"connection reset after success", {{S::REGISTERED, "ok"}, {S::UNREGISTERED, "#PXS_CONNECTION_RESET#"}},
         {"3:0:1", "1:0:1"}, "init_endpoint_sip()", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case, so the status and core events start empty.
        HandlerRig rig("", [](VorlixCfgParams& p) { p.sip_useRegistrar = true; });
        UniRef<SIPProbe> h(new SIPProbe(&rig.core()));
        h->configure();
        // Only the status and its text matter here; the two pointer arguments are null.
        for (const auto& [status, text] : c.steps) h->onChangeRegStatus(nullptr, status, nullptr, text);
        EXPECT_EQ(rig.statusEvents(), c.events);
        if (c.coreEvent) {
            EXPECT_TRUE(rig.waitCoreEvent(c.coreEvent));
        }
        EXPECT_EQ(h->getRetryTimer()->isRunning(), c.retrying);
        h->uninit();
    }
}

TEST(EndpointHandlerSIP, PxsRecoveryPaths) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, const char*>> steps;
        std::vector<uint64_t> results;
        const char* coreEvent;
        std::vector<std::string> provisionings;
        bool retrying;
    };
    // A provisioning error code that makes the probe's provision report failure.
    const uint64_t fail = CORE_RESULT_ERR_PROV_SERVER_NOT_CONFIGURED;
    // Traced: after a success, a shutdown or closed socket re-initialises after a random delay, a
    // reset after 1000 ms, and a drop does nothing. Any other text provisions plainly: 0
    // re-initialises, fail falls back to the retry timer. Before a success, a TCP connect failure
    // asks for a tunnel and anything else backs off.
    const Case cases[] = {
        {"server shutdown without call", {{S::REGISTERED, ""}, {S::UNREGISTERED, "#PXS_SERVER_SHUTDOWN#"}}, {},
         "init_endpoint_sip_after_random_delay()", {}, false},
        {"socket closed is a shutdown", {{S::REGISTERED, ""}, {S::UNREGISTERED, "#REGSOCKET_CLOSED#"}}, {},
         "init_endpoint_sip_after_random_delay()", {}, false},
        {"connection reset", {{S::REGISTERED, ""}, {S::UNREGISTERED, "#PXS_CONNECTION_RESET#"}}, {},
         "reinit_endpoint_sip_in_1000ms()", {}, false},
        {"drop after success stays", {{S::REGISTERED, ""}, {S::UNREGISTERED, "#PXS_DROP#"}}, {}, nullptr, {}, false},
        {"other loss re-provisions", {{S::REGISTERED, ""}, {S::UNREGISTERED, "gone"}}, {0},
         "init_endpoint_sip(alreadyProvisioned)", {"plain"}, false},
        {"other loss, provisioning fails", {{S::REGISTERED, ""}, {S::UNREGISTERED, "gone"}}, {fail}, nullptr,
         {"plain"}, true},
        {"unreachable first time needs a tunnel", {{S::REGISTERING, ""}, {S::UNREGISTERED, "#TCP_CONNECT_FAILURE#"}},
         {}, "init_endpoint_sip(needTunnel)", {}, false},
        {"first failure backs off", {{S::REGISTERING, ""}, {S::UNREGISTERED, "Forbidden"}}, {}, nullptr, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerRig rig(kPxsProduct, [](VorlixCfgParams& p) { p.sip_useRegistrar = true; });
        UniRef<SIPProbe> h(new SIPProbe(&rig.core()));
        // Set before the steps so the provisioning the loss triggers takes these results.
        h->results = c.results;
        h->configure();
        for (const auto& [status, text] : c.steps) h->onChangeRegStatus(nullptr, status, nullptr, text);
        if (c.coreEvent) {
            // On failure, prints every core event posted so far.
            EXPECT_TRUE(rig.waitCoreEvent(c.coreEvent)) << ::testing::PrintToString(rig.coreEvents());
        }
        EXPECT_EQ(h->provisionings.all(), c.provisionings);
        EXPECT_EQ(h->getRetryTimer()->isRunning(), c.retrying);
        h->uninit();
    }
}

TEST(EndpointHandlerSIP, ReinitTimerAndItsOutcomes) {
    HandlerRig rig(kPxsProduct);
    UniRef<SIPProbe> h(new SIPProbe(&rig.core()));
    // Taken without configure, since PXS mode creates the timer at construction.
    UniTimer* t = h->getReinitTimer();
    ASSERT_NE(t, nullptr);
    h->startReinitTimer();
    EXPECT_TRUE(t->isRunning());
    // startReinitTimer picks a random period between 50 and 5000 ms.
    EXPECT_GE(t->getPeriod(), 50);
    EXPECT_LE(t->getPeriod(), 5000);
    h->uninit();  // stops it
    EXPECT_FALSE(t->isRunning());
    h->startReinitTimerIn(1000);
    EXPECT_EQ(t->getPeriod(), 1000);
    // Stops the timer again, so the fired cases below run only through the direct onTimer calls.
    h->uninit();

    // Fired: success re-initialises, refused credentials go to the
    // application, other failures back off.
    h->onTimer(t);
    EXPECT_TRUE(rig.waitCoreEvent("init_endpoint_sip()"));
    // Refused provisioning credentials go to the application instead of to a retry.
    h->results = {CORE_RESULT_ERR_PROV_AUTH_REQUIRED};
    h->onTimer(t);
    EXPECT_TRUE(rig.app().waitFor("onPXSCredentialsInvalid"));
    // Any other provisioning failure starts the retry timer.
    h->results = {CORE_RESULT_ERR_PROV_SERVER_NOT_CONFIGURED};
    h->onTimer(t);
    EXPECT_TRUE(h->getRetryTimer()->isRunning());
    // Stops that retry timer so the next case can show it staying off.
    h->uninit();
    // With this provisioning error stored in the configuration, the same failure code is reported
    // as a server connection failure and is not retried.
    rig.core().getCfg()->setProvisioningError(UniStr("HTTP_PROXY_INVALID_CREDENTIALS"));
    h->results = {CORE_RESULT_ERR_PROV_SERVER_NOT_CONFIGURED};
    h->onTimer(t);
    EXPECT_TRUE(rig.app().waitFor("onPXSServerConnectionFailure"));
    EXPECT_FALSE(h->getRetryTimer()->isRunning());
    // The retry timer in PXS mode provisions first.
    h->onRetryTimer();
    EXPECT_TRUE(rig.waitCoreEvent("init_endpoint_sip(alreadyProvisioned)"));
}

TEST(EndpointHandlerSIP, RedirectOutsidePxsMode) {
    HandlerRig rig;
    LogCapture log("EndpointHandlerSIP");
    UniRef<SIPProbe> h(new SIPProbe(&rig.core()));
    h->configure();
    // Without a PXS_REDIRECT first, a redirect is only logged.
    h->redirectRegistration("10.0.0.1", 5060);
    EXPECT_FALSE(h->isRedirectActive());
    h->onChangeRegStatus(nullptr, S::REGISTERING, nullptr, "#PXS_REDIRECT#");
    // An empty host is rejected with an error, and the pending redirect survives for the next
    // call.
    h->redirectRegistration("", 5060);
    EXPECT_TRUE(log.appender().contains("ERROR|Invalid redirectHost or redirectPort."));
    // Outside PXS mode the redirect never provisions; it posts a plain init_endpoint_sip().
    h->redirectRegistration("10.0.0.1", 5060);
    EXPECT_TRUE(h->isRedirectActive());
    EXPECT_TRUE(rig.waitCoreEvent("init_endpoint_sip()"));
    EXPECT_TRUE(h->provisionings.all().empty());
    // After a first success the word is ignored.
    h->resetRedirect();
    // After this first success, #PXS_REDIRECT# no longer marks a redirect as pending.
    h->onChangeRegStatus(nullptr, S::REGISTERED, nullptr, "ok");
    h->onChangeRegStatus(nullptr, S::REGISTERING, nullptr, "#PXS_REDIRECT#");
    EXPECT_FALSE(h->isRedirectPending());
    h->uninit();
}
