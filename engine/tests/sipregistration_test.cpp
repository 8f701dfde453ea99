// The SIP endpoint handler registering with sipp as the registrar over
// UDP and TCP: Digest from the configured account or from the
// application, refreshes, the management server's event words, lost and
// unreachable registrars and the PXS headers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "base/threads/UniThread.h"
#include "base/threads/UniTimer.h"
#include "engine/calls/EndpointHandlerSIP.h"
#include "engine/config/VorlixCfg.h"
#include "engine/tests/support/HandlerRig.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/SipRegistrar.h"
#include "sip/tests/support/SipStack.h"

using namespace sip_test;

namespace {

// Exposes the retry timer and the redirect hook; provision always reports success, so the PXS
// paths here never wait on a provisioning exchange.
class SIPProbe : public EndpointHandlerSIP {
public:
    using EndpointHandlerSIP::EndpointHandlerSIP;
    using EndpointHandlerSIP::getRetryTimer;
    using EndpointHandlerSIP::redirectRegistration;

protected:
    uint64_t provision(bool) override { return 0; }
};

// Header line for the 401 replies; the realm is what the application later sees in its credentials
// request.
const char* kChallenge = "      WWW-Authenticate: Digest realm=\"example.test\", nonce=\"5f2a1c\", qop=\"auth\"\n";

class SippRegistrarEngine : public ::testing::Test {
protected:
    // Skips when sipp is absent, and picks a fresh port for sipp in each test.
    void SetUp() override {
        if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
        sippPort = freeSipPort();
    }
    void TearDown() override {
        // uninit comes before the handler and rig are dropped, and the handler goes before the rig
        // whose core it was built on.
        if (handler) handler->uninit();
        handler.reset();
        rig.reset();
    }

    // An engine whose SIP handler registers alice at sipp over transport.
    void start(const char* transport, const char* password = "secret", const std::string& product = "") {
        const bool udp = std::string(transport) == "UDP";
        // A second free port for the handler's own SIP socket, separate from sipp's.
        const int local = freeSipPort(true);
        const int registrar = sippPort;
        rig = std::make_unique<HandlerRig>(product, [&](VorlixCfgParams& p) {
            useLoopbackRegistrar(p, local, registrar, udp);
            p.sip_authUsername = "alice";
            p.sip_authPassword = password;
        });
        // Built but not started; registerAgainst calls init once sipp is up.
        handler = UniRef<SIPProbe>(new SIPProbe(&rig->core()));
    }

    std::future<std::string> runSipp(const std::string& xml, const char* transport) {
        const std::string path = dir.file("registrar.xml");
        tls_test::writeFile(path, xml);
        // sipp runs one call as the registrar on loopback, on UDP or TCP as asked, stopping at 30
        // s with an error exit; the outer timeout kills it after 40 s.
        std::vector<std::string> a{"timeout", "40", "sipp", "-sf", path, "-t",
                                   std::string(transport) == "UDP" ? "u1" : "t1", "-i", "127.0.0.1", "-p",
                                   std::to_string(sippPort), "-m", "1", "-nostdin", "-timeout", "30s",
                                   "-timeout_error", "-deadcall_wait", "0", "-trace_err", "-error_file",
                                   dir.file("errors.log")};
        // Runs sipp on its own thread and writes its exit code to exitCode, so a test reads
        // exitCode only after get(); sipp's output comes back with its error file appended.
        return std::async(std::launch::async, [this, a] {
            const std::string out = tls_test::runCommand(a, &exitCode);
            return out + tls_test::readFile(dir.file("errors.log"));
        });
    }

    // sipp with the scenario; the handler starts once sipp listens.
    std::future<std::string> registerAgainst(const std::string& xml, const char* transport) {
        auto sipp = runSipp(xml, transport);
        // Gives sipp time to bind; over TCP the handler's connect needs a listener, so the port is
        // polled as well.
        UniThread::sleepMillis(300);
        if (std::string(transport) == "TCP") {
            EXPECT_TRUE(waitListening(sippPort));
        }
        // init starts the registration against the rig's registrar settings.
        EXPECT_TRUE(handler->init());
        return sipp;
    }

    bool waitStatus(const std::string& event, size_t n = 1) { return rig->waitStatus(event, n); }
    std::string dump() { return ::testing::PrintToString(rig->statusEvents()); }

    tls_test::TempDir dir;
    std::unique_ptr<HandlerRig> rig;
    UniRef<SIPProbe> handler;
    int sippPort = 0;
    int exitCode = -1;
};

// Builds a sipp recv for one REGISTER; checks are wrapped in an action block only when given.
// recvRegister() gives a bare recv with a 20000 ms timeout.
std::string recvRegister(const std::string& checks = "", int timeoutMs = 20000) {
    return "  <recv request=\"REGISTER\" timeout=\"" + std::to_string(timeoutMs) + "\">\n" +
           (checks.empty() ? "" : "    <action>\n" + checks + "    </action>\n") + "  </recv>\n";
}

// Sets ok only when the Digest answer was computed with alice and secret; the scenarios branch on
// ok.
const std::string kVerify =
    "      <verifyauth assign_to=\"ok\" username=\"alice\" password=\"secret\"/>\n";

}  // namespace

// The configured account answers the challenge at once; a short expiry
// brings a refresh, reported as REGISTRATION_REFRESHED; uninit unregisters.
TEST_F(SippRegistrarEngine, ConfiguredAccountAndRefresh) {
    // The whole exchange runs once per transport, with fresh handler, rig and sipp port at the end
    // of each pass.
    for (const char* transport : {"UDP", "TCP"}) {
        SCOPED_TRACE(transport);
        start(transport);
        // If verification fails, the scenario waits 100 ms for an OPTIONS that never comes and
        // fails. expires=6 brings a refresh soon, which is answered with 3600; the last REGISTER,
        // from uninit, must carry Expires: 0.
        const std::string body = recvRegister() + reply("401 Unauthorized", kChallenge) + recvRegister(kVerify) +
                                 "  <nop test=\"ok\" next=\"good\"/>\n"
                                 "  <recv request=\"OPTIONS\" timeout=\"100\"/>\n"
                                 "  <label id=\"good\"/>\n" +
                                 reply("200 OK", "      Contact: <sip:alice@127.0.0.1>;expires=6\n") +
                                 recvRegister() +
                                 reply("200 OK", "      Contact: <sip:alice@127.0.0.1>;expires=3600\n") +
                                 recvRegister(check("Expires: 0", "z1")) + reply("200 OK");
        auto sipp = registerAgainst(scenario(body, "z1"), transport);
        ASSERT_TRUE(waitStatus("3:0:1")) << dump();
        ASSERT_TRUE(waitStatus("3:5:1")) << dump();
        // The configured account was enough, so the application was never asked.
        EXPECT_TRUE(rig->app().of("onCredentialsRequest").empty());
        EXPECT_FALSE(handler->getRetryTimer()->isRunning());
        handler->uninit();
        const std::string out = sipp.get();
        // Exit 0 means sipp saw every message, including the unregister.
        EXPECT_EQ(exitCode, 0) << out;
        handler.reset();
        rig.reset();
        sippPort = freeSipPort();
    }
}

// Wrong configured credentials: the registrar challenges again and the
// application is asked, with the configured user proposed; its answer
// DOMAIN\user goes out as the user.
TEST_F(SippRegistrarEngine, RefusedAccountAsksTheApplication) {
    start("UDP", "wrong");
    const std::string again = "      WWW-Authenticate: Digest realm=\"example.test\", nonce=\"6e3b2d\", qop=\"auth\"\n";
    // Each failed verification answers a new 401 with a fresh nonce and jumps back to retry, until
    // the right password arrives.
    const std::string body = recvRegister() + reply("401 Unauthorized", kChallenge) + "  <label id=\"retry\"/>\n" +
                             recvRegister(kVerify) +
                             "  <nop test=\"ok\" next=\"good\"/>\n" +
                             thenGoTo(reply("401 Unauthorized", again), "retry") + "  <label id=\"good\"/>\n" +
                             reply("200 OK", "      Contact: <sip:alice@127.0.0.1>;expires=3600\n") +
                             recvRegister() + reply("200 OK");
    auto sipp = registerAgainst(scenario(body, ""), "UDP");
    ASSERT_TRUE(rig->app().waitFor("onCredentialsRequest", 1, 20000)) << dump();
    EXPECT_NE(rig->app().of("onCredentialsRequest")[0].find("\"realm\":\"example.test\""), std::string::npos);
    EXPECT_EQ(handler->getRequestedCredentialsUser(), UniStr("alice"));
    // The answer from the application makes the handler send a new REGISTER.
    handler->setUSernameAndPassword(UniStr("CORP\\alice"), UniStr("secret"), true);
    ASSERT_TRUE(waitStatus("3:0:1")) << dump() << tls_test::readFile(dir.file("errors.log"));
    handler->uninit();
    const std::string out = sipp.get();
    EXPECT_EQ(exitCode, 0) << out;
}

// The management server's words in a 403 end the registration for good.
TEST_F(SippRegistrarEngine, DropAndSeizureEndWithoutRetry) {
    struct Case {
        const char* reason;
        const char* event;
    };
    for (const Case c : {Case{"#PXS_DROP#admin", "1:1:1"}, Case{"#PXS_REGISTRATION_SEIZED#x", "1:2:1"}}) {
        SCOPED_TRACE(c.reason);
        start("UDP");
        // One REGISTER answered by a 403 whose reason phrase carries the word.
        auto sipp = registerAgainst(scenario(recvRegister() + reply(std::string("403 ") + c.reason), ""), "UDP");
        ASSERT_TRUE(waitStatus(c.event)) << dump();
        ASSERT_TRUE(waitStatus("5:0:1")) << dump();
        EXPECT_FALSE(handler->getRetryTimer()->isRunning());
        // Waits for sipp to exit before this pass tears down.
        sipp.get();
        handler->uninit();
        handler.reset();
        rig.reset();
        sippPort = freeSipPort();
    }
}

// A registrar that cannot be reached backs off for 5 to 10 s.
TEST_F(SippRegistrarEngine, UnreachableRegistrarBacksOff) {
    // sipp is never run here, so the connect fails.
    start("TCP");  // nobody listens on the port
    EXPECT_TRUE(handler->init());
    ASSERT_TRUE(waitStatus("5:0:1")) << dump();
    EXPECT_TRUE(handler->getRetryTimer()->isRunning());
    // A first failure, so the wait falls in the 5 to 10 s window.
    EXPECT_LE(handler->getRetryTimer()->getPeriod(), 10000);
}

// In PXS mode a registrar that closes its connection after the 200 is a
// server shutdown: the endpoint is re-initialised after a random delay.
TEST_F(SippRegistrarEngine, ClosedRegistrarConnectionReinitialises) {
    start("TCP", "secret", "pxsMode = 1\n");
    const std::string body = recvRegister() +
                             reply("200 OK", "      Contact: <sip:alice@127.0.0.1>;expires=3600\n") +
                             "  <pause milliseconds=\"1000\"/>\n";
    auto sipp = registerAgainst(scenario(body, ""), "TCP");
    ASSERT_TRUE(waitStatus("3:0:1")) << dump();
    ASSERT_TRUE(waitStatus("1:4:1")) << dump();
    EXPECT_TRUE(rig->waitCoreEvent("init_endpoint_sip_after_random_delay()"));
    sipp.get();
}

// In PXS mode every REGISTER carries the token, and after a redirect the
// empty redirected marker.
TEST_F(SippRegistrarEngine, PxsTokenAndRedirectedHeaders) {
    start("TCP", "secret", "pxsMode = 1\n");
    VorlixCfg* cfg = rig->core().getCfg();
    VorlixCfg::ServerData data = cfg->getServerData();
    data.token = "tok-8d2e";
    // The token goes into the server data before any REGISTER is sent.
    cfg->setServerData(data);
    // A redirect before the first success moves the registration to sipp.
    handler->configure();
    handler->onChangeRegStatus(nullptr, TlcRegClient::REGISTERING, nullptr, "#PXS_REDIRECT#");
    // Points the registrar at sipp; provision returns 0, so the redirect is accepted and the
    // handler sticks to it.
    handler->redirectRegistration("127.0.0.1", sippPort);
    ASSERT_TRUE(handler->isStickToRedirected());
    // The token must match exactly; the second pattern allows only spaces before the first
    // non-printable character, so the redirected header has to be empty.
    const std::string body = recvRegister(check("X-Brantel-PXS-Token: tok-8d2e", "t1") +
                                          check("X-Brantel-PXS-Redirected: *[^ -~]", "t2")) +
                             reply("200 OK", "      Contact: <sip:alice@127.0.0.1>;expires=3600\n") +
                             recvRegister() + reply("200 OK");
    // init registers at the redirected host, which is sipp.
    auto sipp = registerAgainst(scenario(body, "t1,t2"), "TCP");
    ASSERT_TRUE(waitStatus("3:0:1")) << dump();
    handler->uninit();
    const std::string out = sipp.get();
    EXPECT_EQ(exitCode, 0) << out;
}
