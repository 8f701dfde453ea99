// The engine in PXS mode from end to end: the stand-in PXS provisions the
// SIP account and token, the core's own SIP handler registers over TCP
// with sipp as the registrar, and the management server's words in the
// registrar's answers lead to re-initialisation or, when re-provisioning
// is refused, to the application being told the credentials are invalid.
#include <gtest/gtest.h>

#include <atomic>

#include <future>

#include "engine/calls/EndpointHandlerSIP.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCoreEv.h"
#include "engine/tests/support/HandlerRig.h"
#include "engine/tests/support/PxsServer.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/SipRegistrar.h"
#include "sip/tests/support/SipStack.h"

using namespace sip_test;

namespace {

constexpr const char* kSans = "DNS:pxs.test,IP:127.0.0.1";
constexpr const char* kToken = "tok-8d2e";

struct Pki {
    tls_test::TempDir dir;
    bool ok = tls_test::makeCA(dir, "ca") && tls_test::makeLeaf(dir, "server", "ca", "pxs.test", kSans);
};

Pki& pki() {
    static Pki p;
    return p;
}

const char* kRejected =
    "res=ERR\r\nerrorCode=401\r\nregisterURL=https://reg.test/\r\npasswordRecoveryURL=https://pw.test/\r\n";

class PxsMode : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
        ASSERT_TRUE(pki().ok) << "openssl could not make the test certificates";
        sippPort = freeSipPort();
        pxsDir = std::make_unique<TempDir>();  // a fresh port file and request log
        pxs = std::make_unique<PxsServer>(*pxsDir, "127.0.0.1", pki().dir.file("server.pem"),
                                          pki().dir.file("server.key"));
        ASSERT_GT(pxs->port(), 0);
        answer(okAnswer());
        rig = std::make_unique<HandlerRig>("pxsMode = 1\npxsServers = 127.0.0.1\npxsPort = " +
                                           std::to_string(pxs->port()) + "\npxsCertificate = " +
                                           pki().dir.file("server.pem") + "\npxsCAFile = " +
                                           pki().dir.file("ca.pem") + "\n");
        // The core's own SIP handler and the real exchange.
        rig->core().setEndpointHandlerFactory(nullptr);
        rig->core().setProvisioning(nullptr);
        rig->core().getCfg()->setPXSCredentials("alice", "pxs-pw");
    }
    void TearDown() override {
        rig.reset();
        pxs.reset();
    }

    // The account the PXS hands out registers with sipp over TCP.
    std::string okAnswer() const {
        return std::string("res=OK\r\nversionPXS=2.5\r\ntoken=") + kToken +
               "\r\ndefSIP_alias=alice@127.0.0.1\r\ndefSIP_authUsername=alice\r\ndefSIP_authPassword=secret\r\n"
               "defSIP_localport=" + std::to_string(freeSipPort(true)) +
               "\r\ndefSIP_useRegistrar=1\r\ndefSIP_registrar=127.0.0.1\r\ndefSIP_customportRegistrar=" +
               std::to_string(sippPort) + "\r\ndefSIP_useUDP=0\r\ndefSIP_useTCP=1\r\ndefSIP_useTLS=0\r\n";
    }
    void answer(const std::string& body) {
        PxsServer::Route r;
        r.body = body;
        pxs->set("/VorlixCarrierServer/provisioning", r);
    }
    size_t provisionings() const {
        size_t n = 0;
        for (const std::string& r : pxs->requests())
            if (r.find("/VorlixCarrierServer/provisioning") != std::string::npos) ++n;
        return n;
    }

    std::future<std::string> runSipp(const std::string& xml, const std::string& name = "registrar") {
        const std::string path = dir.file(name + ".xml");
        tls_test::writeFile(path, xml);
        std::vector<std::string> a{"timeout", "40", "sipp", "-sf", path, "-t", "t1", "-i", "127.0.0.1", "-p",
                                   std::to_string(sippPort), "-m", "1", "-nostdin", "-timeout", "30s",
                                   "-timeout_error", "-deadcall_wait", "0", "-trace_err", "-error_file",
                                   dir.file(name + ".err")};
        auto f = std::async(std::launch::async, [this, a, name] {
            int code = -1;
            const std::string out = tls_test::runCommand(a, &code);
            exitCode = code;
            return out + tls_test::readFile(dir.file(name + ".err"));
        });
        EXPECT_TRUE(waitListening(sippPort));
        return f;
    }
    // Start-up in PXS mode: provisioning, then the SIP endpoint.
    void startEndpoint() {
        ASSERT_EQ(rig->core().performPXSProvisioning(false), 0u);
        rig->core().postEvent(CORE_EV_INIT_ENDPOINT_SIP, "");
    }
    EndpointHandlerSIP* sip() {
        UniRef<EndpointHandler> h(rig->core().getEndpointHandler(EndpointHandler::KIND_SIP));
        return static_cast<EndpointHandlerSIP*>(h.get());
    }
    bool waitStatus(const std::string& event, size_t n = 1) { return rig->waitStatus(event, n); }
    std::string dump() { return ::testing::PrintToString(rig->statusEvents()); }

    tls_test::TempDir dir;
    std::unique_ptr<TempDir> pxsDir;
    std::unique_ptr<PxsServer> pxs;
    std::unique_ptr<HandlerRig> rig;
    int sippPort = 0;
    std::atomic<int> exitCode{-1};  // set by the sipp runs' threads
};

std::string recvRegister(const std::string& checks = "") {
    return "  <recv request=\"REGISTER\" timeout=\"20000\">\n" +
           (checks.empty() ? "" : "    <action>\n" + checks + "    </action>\n") + "  </recv>\n";
}

const std::string kRegistered = reply("200 OK", "      Contact: <sip:alice@127.0.0.1>;expires=3600\n");

// The words come in the answer to the refresh this brings.
const std::string kShortLived = reply("200 OK", "      Contact: <sip:alice@127.0.0.1>;expires=4\n");

}  // namespace

// The provisioned account registers, every REGISTER carrying the token.
TEST_F(PxsMode, ProvisionedAccountRegistersWithTheToken) {
    const std::string body = recvRegister(check(std::string("X-Brantel-PXS-Token: ") + kToken, "t1")) +
                             kRegistered + recvRegister(check("Expires: 0", "z1")) + reply("200 OK");
    auto sipp = runSipp(scenario(body, "t1,z1"));
    startEndpoint();
    ASSERT_TRUE(waitStatus("3:0:1")) << dump();
    EXPECT_EQ(provisionings(), 1u);
    sip()->uninit();
    const std::string out = sipp.get();
    EXPECT_EQ(exitCode.load(), 0) << out;
}

// A server shutdown re-initialises after a random delay, a connection
// reset after 1000 ms; each provisions again, and the new account
// registers with its token.
TEST_F(PxsMode, ShutdownAndResetReinitialise) {
    struct Case {
        const char* word;
        const char* coreEvent;
        int minMs, maxMs;
    };
    for (const Case c : {Case{"#PXS_SERVER_SHUTDOWN#", "init_endpoint_sip_after_random_delay()", 50, 5000},
                         Case{"#PXS_CONNECTION_RESET#", "reinit_endpoint_sip_in_1000ms()", 1000, 1000}}) {
        SCOPED_TRACE(c.word);
        const std::string token = check(std::string("X-Brantel-PXS-Token: ") + kToken, "t1");
        auto first = runSipp(scenario(recvRegister(token) + kShortLived + recvRegister() +
                                          reply(std::string("403 ") + c.word) + "  <pause milliseconds=\"500\"/>\n",
                                      "t1"));
        startEndpoint();
        // The re-provisioning moves the account to a second registrar,
        // listening before the word comes (the delay may be 50 ms).
        sippPort = freeSipPort();
        answer(okAnswer());
        auto second = runSipp(scenario(recvRegister(token) + kRegistered + recvRegister(check("Expires: 0", "z1")) +
                                           reply("200 OK"),
                                       "t1,z1"),
                              "second");
        ASSERT_TRUE(rig->waitCoreEvent(c.coreEvent)) << ::testing::PrintToString(rig->coreEvents());
        // The period is set once the core has handled the event.
        UniTimer* reinit = sip()->getReinitTimer();
        ASSERT_NE(reinit, nullptr);
        EXPECT_TRUE(waitFor([&] { return reinit->getPeriod() >= c.minMs && reinit->getPeriod() <= c.maxMs; }, 5000))
            << reinit->getPeriod();
        ASSERT_TRUE(waitStatus("3:0:1", 2)) << dump();
        // Start-up, the timer's own exchange and the core's before the init.
        EXPECT_EQ(provisionings(), 3u);
        first.get();
        sip()->uninit();
        const std::string out = second.get();
        EXPECT_EQ(exitCode.load(), 0) << out;

        TearDown();
        SetUp();
    }
}

// A registrar's redirect during the first registration moves the account:
// the engine provisions again, the redirect host first, and registers at
// the registrar the new answer names, every REGISTER now marked.
TEST_F(PxsMode, RedirectMovesTheRegistrationAndMarksIt) {
    const int secondPort = freeSipPort();
    const std::string contact = "      Contact: <sip:127.0.0.1:" + std::to_string(secondPort) + ";transport=tcp>\n";
    // The pause lets the second registrar listen and the PXS answer
    // change before the redirect comes.
    auto first = runSipp(scenario(recvRegister() + "  <pause milliseconds=\"1000\"/>\n" +
                                      reply("302 #PXS_REDIRECT#", contact) + "  <pause milliseconds=\"500\"/>\n",
                                  ""));
    startEndpoint();
    sippPort = secondPort;
    answer(okAnswer());
    const std::string marked = check("X-Brantel-PXS-Redirected:", "r1") +
                               check(std::string("X-Brantel-PXS-Token: ") + kToken, "t1");
    auto second = runSipp(scenario(recvRegister(marked) + kRegistered + recvRegister(check("Expires: 0", "z1")) +
                                       reply("200 OK"),
                                   "r1,t1,z1"),
                          "second");
    ASSERT_TRUE(waitStatus("3:0:1")) << dump();
    EXPECT_EQ(provisionings(), 2u);
    first.get();
    sip()->uninit();
    const std::string out = second.get();
    EXPECT_EQ(exitCode.load(), 0) << out;
}

// A re-provisioning the PXS refuses tells the application the
// credentials are not valid, and nothing registers again.
TEST_F(PxsMode, RejectedReprovisioningReportsInvalidCredentials) {
    const std::string body = recvRegister() + kShortLived + recvRegister() + reply("403 #PXS_CONNECTION_RESET#") +
                             "  <pause milliseconds=\"3000\"/>\n";
    auto sipp = runSipp(scenario(body, ""));
    startEndpoint();
    ASSERT_TRUE(rig->waitCoreEvent("reinit_endpoint_sip_in_1000ms()"));
    answer(kRejected);
    ASSERT_TRUE(rig->app().waitFor("onPXSCredentialsInvalid", 1, 20000)) << dump();
    EXPECT_EQ(provisionings(), 2u);
    const auto events = rig->statusEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "3:0:1"), 1) << dump();
    sipp.get();
}
