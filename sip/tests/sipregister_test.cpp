// Registration against sipp as the registrar: Digest with a checked
// response, the refresh, the unregistration, 403, 423 with Min-Expires,
// 302, a second challenge for the same realm and a registrar that never
// answers. The engine side is the test endpoint with its SIP manager;
// every response reaches the registration through the endpoint's queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "base/tests/support/Inbox.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/SipRegistrar.h"
#include "sip/tests/support/SipStack.h"

using namespace sip_test;

namespace {

// Fixture for the registering side: SetUp picks the port sipp will listen on, start() builds the
// endpoint and registration client aimed at that port, and the helpers launch sipp and send the
// first REGISTER. TearDown destroys the client's timer before it uninitializes the endpoint. Both
// steps are guarded, so a test that was skipped or stopped before start() still tears down.
class SippRegistrar : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
        // The sipp port is chosen here, before start(), because start() copies it into
        // config.registrarPort.
        sippPort = freeSipPort();
    }
    void TearDown() override {
        if (client) client->destroyTimer();
        if (endpoint) endpoint->uninitialize();
    }

    // transport "UDP" or "TCP": the only client transport.
    void start(const char* transport, int nonInviteTimeout = 0, const char* registrarHost = "127.0.0.1") {
        // The endpoint gets its own free port, separate from sippPort, so the two processes never
        // share a local port on loopback.
        config = loopbackConfig(freeSipPort());
        config.localAddress = "alice@127.0.0.1";
        config.useTLS = false;
        // Exactly one client transport is enabled: any text other than "UDP" selects TCP.
        config.useUDP = std::string(transport) == "UDP";
        config.useTCP = !config.useUDP;
        config.registrarHost = registrarHost;
        config.registrarPort = sippPort;
        config.nonInviteTimeout = nonInviteTimeout;
        // pxsMode is read only here, so a test must set it before calling start().
        config.pxsMode = pxsMode;
        endpoint = std::make_unique<SipTestEndpoint>();
        endpoint->setListener(&listener);
        ASSERT_EQ(endpoint->initialize(0, config), 0);
        manager = endpoint->manager();
        // The client is tied to this endpoint, and its domain and user domain are set before any
        // REGISTER is sent; registerClient() relies on that.
        client = UniRef<TlcRegClientLocalSIP>(new TlcRegClientLocalSIP(endpoint.get()));
        client->setDomain("127.0.0.1");
        client->setUserDomain("alice@127.0.0.1");
    }

    std::future<std::string> runSipp(const std::string& xml, const char* transport) {
        // Writes the scenario into the temporary directory and runs sipp on its own thread,
        // handling one call (-m 1). sipp's own 30 s timeout with -timeout_error makes a stuck
        // scenario exit with an error, and the outer "timeout 40" kills it if even that fails. The
        // future yields sipp's output followed by its error file. exitCode is written on the sipp
        // thread, so read it only after get().
        const std::string path = dir.file("registrar.xml");
        tls_test::writeFile(path, xml);
        // "u1" and "t1" tell sipp to use a single UDP or TCP socket. -nostdin keeps sipp from
        // reading the terminal while it runs under the test.
        std::vector<std::string> a{"timeout", "40", "sipp", "-sf", path, "-t",
                                   std::string(transport) == "UDP" ? "u1" : "t1", "-i", "127.0.0.1", "-p",
                                   std::to_string(sippPort), "-m", "1", "-nostdin", "-timeout", "30s",
                                   "-timeout_error", "-trace_err", "-error_file", dir.file("errors.log"),
                                   "-screen_file", dir.file("screen.log")};
        // The argument vector is captured by copy, because the thread outlives this call. this is
        // captured for dir and exitCode, which the fixture owns.
        return std::async(std::launch::async, [this, a] {
            const std::string out = tls_test::runCommand(a, &exitCode);
            return out + tls_test::readFile(dir.file("errors.log"));
        });
    }

    // Registers once sipp listens (it may still be starting on a loaded
    // machine): a TCP registrar must accept, a UDP one is retried by the
    // transaction anyway.
    void registerClient() {
        // Over TCP, the connection is refused unless sipp is already listening, so the wait is
        // required. Over UDP, the transaction retransmits, which covers a late start.
        if (!config.useUDP) {
            EXPECT_TRUE(waitListening(sippPort));
        }
        endpoint->gkRegister(client.get());
    }

    // sipp with the scenario, then our first REGISTER.
    std::future<std::string> registerAgainst(const std::string& xml, const char* transport = "UDP") {
        auto sipp = runSipp(xml, transport);
        // Gives sipp about 300 ms to bind before the first REGISTER, on both transports.
        UniThread::sleepMillis(300);
        registerClient();
        return sipp;
    }

    tls_test::TempDir dir;
    TlcEpConfig config;
    RegListener listener;
    std::unique_ptr<SipTestEndpoint> endpoint;
    TestSIPManager* manager = nullptr;
    UniRef<TlcRegClientLocalSIP> client;
    int sippPort = 0;
    // Stays -1 until runCommand stores sipp's exit status on the sipp thread.
    int exitCode = -1;
    // Copied into config.pxsMode by start(); only LosingTheRegistrarConnectionUnregisters sets it.
    bool pxsMode = false;
};

// A regular expression for sipp's header check. Each "." stands in for a double quote, so the
// pattern needs no escaping inside the scenario XML. The parameter order is fixed. It requires nc
// 00000001, a 32-hex-digit response, a 16-hex-digit cnonce and a request URI carrying a port.
const std::string kAuthorization =
    R"(Authorization: Digest response=.[0-9a-f]{32}., nc=00000001, username=.alice., realm=.example.test., )"
    R"(nonce=.5f2a1c., algorithm=MD5, qop=auth, cnonce=.[0-9a-f]{16}., uri=.sip:127.0.0.1:[0-9]+.)";

// Challenge, checked credentials, the refresh and the unregistration; the
// DEBUG trace keeps no secret.
TEST_F(SippRegistrar, DigestRefreshAndUnregistration) {
    // The same scenario runs once per transport. The end of the loop body undoes start() so the
    // second pass begins with a fresh endpoint, listener and sipp port.
    for (const char* transport : {"UDP", "TCP"}) {
        SCOPED_TRACE(transport);
        // Captures the SIP manager's log so the trace can be searched afterwards for the request
        // line and for leaked values.
        LogCapture log("dudarodezozer.SIPManager");
        start(transport);
        // The token must reach sipp in its header (check a4) but must never appear in the captured
        // trace.
        manager->setPxsToken("pxs-token-7e1");
        const std::string methods = R"(;methods=.INVITE,CANCEL,ACK,OPTIONS,INFO,BYE,MESSAGE,UPDATE,PUBLISH.)";
        // Scenario flow: CSeq 1 is checked and answered 401; CSeq 2 must carry matching Digest
        // credentials, which verifyauth checks against "secret". If the check passes, nop jumps to
        // "good". If it fails, sipp waits 100 ms for an OPTIONS that never comes, and the run
        // fails. The 200 grants expires=6, CSeq 3 (the refresh) gets expires=3600, and CSeq 4 must
        // be the Expires: 0 removal.
        const std::string body =
            "  <recv request=\"REGISTER\" timeout=\"20000\">\n    <action>\n" + check("CSeq: 1 REGISTER", "a1") +
            check("Expires: 1800", "a2") + check(methods, "a3") + check("X-Brantel-PXS-Token: pxs-token-7e1", "a4") +
            check("User-Agent: VorlixTest", "a5") + "    </action>\n  </recv>\n" +
            reply("401 Unauthorized", "      WWW-Authenticate: Digest realm=\"example.test\", nonce=\"5f2a1c\", qop=\"auth\"\n") +
            "  <recv request=\"REGISTER\" timeout=\"10000\">\n    <action>\n" + check("CSeq: 2 REGISTER", "b1") +
            check(kAuthorization, "b2") + check("Expires: 1800", "b3") +
            "      <verifyauth assign_to=\"ok\" username=\"alice\" password=\"secret\"/>\n    </action>\n  </recv>\n"
            "  <nop test=\"ok\" next=\"good\"/>\n"
            "  <recv request=\"OPTIONS\" timeout=\"100\"/>\n"
            "  <label id=\"good\"/>\n" +
            reply("200 OK", "      Contact: <sip:alice@127.0.0.1>;expires=6\n") +
            "  <recv request=\"REGISTER\" timeout=\"10000\">\n    <action>\n" + check("CSeq: 3 REGISTER", "c1") +
            "    </action>\n  </recv>\n" + reply("200 OK", "      Contact: <sip:alice@127.0.0.1>;expires=3600\n") +
            "  <recv request=\"REGISTER\" timeout=\"10000\">\n    <action>\n" + check("Expires: 0", "d1") +
            check("CSeq: 4 REGISTER", "d2") + "    </action>\n  </recv>\n" + reply("200 OK");
        // The list names every check variable assigned in the scenario body.
        auto sipp = registerAgainst(scenario(body, "a1,a2,a3,a4,a5,b1,b2,b3,c1,d1,d2"), transport);
        // reg:2 marks the first successful registration; the ASSERT stops this pass if it never
        // comes.
        ASSERT_TRUE(listener.waitEvent("reg:2:")) << listener.dump();
        // The 401 asks the listener for credentials for example.test exactly once, with retry flag
        // 0.
        EXPECT_EQ(listener.count("cred:example.test:0"), 1u);
        EXPECT_TRUE(listener.waitEvent("result:example.test:1")) << listener.dump();
        // expires=6 less the margin of 5.
        EXPECT_EQ(client->getTimerPeriod(), 1000);
        // The second reg:2 event comes from the refresh. Its 200 grants 3600 s, so the next period
        // is (3600 - 5) s = 3595000 ms.
        ASSERT_TRUE(listener.waitEvent("reg:2:", 2)) << listener.dump();
        EXPECT_EQ(client->getTimerPeriod(), 3595000);
        // Unregistering produces reg:4 only after sipp accepts the Expires: 0 REGISTER as its CSeq
        // 4 step.
        endpoint->gkUnregister(client.get());
        EXPECT_TRUE(listener.waitEvent("reg:4:")) << listener.dump();
        // The client leaves the endpoint just after it reports the state.
        EXPECT_TRUE(waitFor([&] { return endpoint->getRegClientCount() == 0; }));
        // get() waits for sipp to finish; exit code 0 means every scenario step and check matched.
        const std::string out = sipp.get();
        EXPECT_EQ(exitCode, 0) << out;

        std::string trace;
        for (const std::string& line : log.appender().lines()) trace += line + "\n";
        // The trace must hold the REGISTER request line with sipp's port.
        EXPECT_NE(trace.find("REGISTER sip:127.0.0.1:" + std::to_string(sippPort) + " SIP/2.0"), std::string::npos);
        EXPECT_NE(trace.find("The registration will last 6 seconds."), std::string::npos);
        // None of these may appear in the DEBUG trace: the password, the token, or the Digest
        // response and cnonce parameters.
        for (const char* secret : {"secret", "pxs-token-7e1", "response=", "cnonce="})
            EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
        // The unregistration asks for no methods.
        const size_t last = trace.rfind("REGISTER sip:");
        ASSERT_NE(last, std::string::npos);
        // Takes the last logged REGISTER up to the blank line after its headers. If no blank line
        // follows, find returns npos and the substring runs to the end of the trace.
        const std::string unregister = trace.substr(last, trace.find("\n\n", last) - last);
        EXPECT_NE(unregister.find("Expires: 0"), std::string::npos) << unregister;
        EXPECT_EQ(unregister.find("methods="), std::string::npos) << unregister;

        // The same teardown order as TearDown. The listener is reset and a new sipp port is picked
        // so the next transport's events and scenario start clean.
        endpoint->uninitialize();
        client->destroyTimer();
        client.reset();
        listener.reset();
        sippPort = freeSipPort();
    }
}

// The NTLM association: an empty gssapi-data first, the authenticate token
// with the server's opaque value and a signature next, then every later
// request signed with the next cnum and without the token.
TEST_F(SippRegistrar, NtlmAssociation) {
    // NTLM runs over UDP only. The three expected Authorization shapes below differ only in their
    // later parameters.
    start("UDP");
    const std::string realm = "realm=.SIP Communications Service., targetname=.srv.example.test., version=4";
    // The first answer to the challenge must carry an empty gssapi-data: the ".." matches two
    // quote characters with nothing between them.
    const std::string first = "Authorization: NTLM qop=.auth., " + realm + ", gssapi-data=..";
    // The second answer must echo the server's opaque value and carry cnum 1, an 8-hex-digit
    // crand, a token that starts with the prefix shown and a 32-hex-digit response.
    const std::string second = "Authorization: NTLM qop=.auth., " + realm +
                               ", crand=.[0-9a-f]{8}., cnum=.1., opaque=.C3D7A1B2., gssapi-data=.TlRMTVNTUAAD[^,]*., "
                               "response=.[0-9a-f]{32}.";
    // Every later request, here the unregistration, must carry cnum 2 and no gssapi-data.
    const std::string later = "Authorization: NTLM qop=.auth., " + realm +
                              ", crand=.[0-9a-f]{8}., cnum=.2., opaque=.C3D7A1B2., response=.[0-9a-f]{32}.";
    const std::string challenge =
        "      WWW-Authenticate: NTLM realm=\"SIP Communications Service\", targetname=\"srv.example.test\", "
        "version=4";
    // Two 401s with the same realm: the first opens the NTLM exchange and the second carries the
    // server token and opaque value. A 200 follows, then the Expires: 0 removal.
    const std::string body =
        "  <recv request=\"REGISTER\" timeout=\"20000\"/>\n" + reply("401 Unauthorized", challenge + "\n") +
        "  <recv request=\"REGISTER\" timeout=\"10000\">\n    <action>\n" + check(first, "a1") +
        check("CSeq: 2 REGISTER", "a2") + "    </action>\n  </recv>\n" +
        reply("401 Unauthorized", challenge +
                                      ", opaque=\"C3D7A1B2\", "
                                      "gssapi-data=\"TlRMTVNTUAACAAAAAAAAAAAAAAA1goniASNFZ4mrze8AAAAAAAAAAAAAAAAAAAAA\"\n") +
        "  <recv request=\"REGISTER\" timeout=\"10000\">\n    <action>\n" + check(second, "b1") +
        check("CSeq: 3 REGISTER", "b2") + "    </action>\n  </recv>\n" +
        reply("200 OK", "      Contact: <sip:alice@127.0.0.1>;expires=3600\n") +
        "  <recv request=\"REGISTER\" timeout=\"10000\">\n    <action>\n" + check(later, "c1") +
        check("Expires: 0", "c2") + "    </action>\n  </recv>\n" + reply("200 OK");
    auto sipp = registerAgainst(scenario(body, "a1,a2,b1,b2,c1,c2"), "UDP");
    ASSERT_TRUE(listener.waitEvent("reg:2:")) << listener.dump();
    // Credentials for the NTLM realm are requested only once, even though the registrar sent two
    // 401s.
    EXPECT_EQ(listener.count("cred:SIP Communications Service:0"), 1u) << listener.dump();
    endpoint->gkUnregister(client.get());
    EXPECT_TRUE(listener.waitEvent("reg:4:")) << listener.dump();
    const std::string out = sipp.get();
    EXPECT_EQ(exitCode, 0) << out;
}

// 403 ends the registration and drops the client.
TEST_F(SippRegistrar, ForbiddenEndsIt) {
    start("UDP");
    // A scenario with no checks; sipp only answers the first REGISTER with 403.
    const std::string body = "  <recv request=\"REGISTER\" timeout=\"20000\"/>\n" + reply("403 Forbidden");
    auto sipp = registerAgainst(scenario(body, ""), "UDP");
    // The reg:4 event carries the reason text and the status code.
    EXPECT_TRUE(listener.waitEvent("reg:4:Forbidden [Code: 403]")) << listener.dump();
    // After the 403, the client must leave the endpoint's list of registration clients.
    EXPECT_TRUE(waitFor([&] { return endpoint->getRegClientCount() == 0; }));
    const std::string out = sipp.get();
    EXPECT_EQ(exitCode, 0) << out;
}

// 423: once more with the registrar's Min-Expires (same Call-ID, next
// CSeq); a second 423 ends it.
TEST_F(SippRegistrar, IntervalTooBriefRetriesOnce) {
    start("UDP");
    // The first 423 gives Min-Expires 3600. The retry must ask for 3600 with CSeq 2, and the
    // second 423 ends the registration. The closing pause keeps sipp running until the client has
    // processed that answer.
    const std::string body = "  <recv request=\"REGISTER\" timeout=\"20000\"/>\n" +
                             reply("423 Interval Too Brief", "      Min-Expires: 3600\n") +
                             "  <recv request=\"REGISTER\" timeout=\"10000\">\n    <action>\n" +
                             check("Expires: 3600", "a1") + check("CSeq: 2 REGISTER", "a2") +
                             "    </action>\n  </recv>\n" +
                             reply("423 Interval Too Brief", "      Min-Expires: 3600\n") +
                             "  <pause milliseconds=\"500\"/>\n";
    auto sipp = registerAgainst(scenario(body, "a1,a2"), "UDP");
    EXPECT_TRUE(listener.waitEvent("reg:4:Interval Too Brief [Code: 423]")) << listener.dump();
    // reg:1 is reported once, so the retry with Min-Expires does not report that state a second
    // time.
    EXPECT_EQ(listener.count("reg:1:"), 1u);
    const std::string out = sipp.get();
    EXPECT_EQ(exitCode, 0) << out;
}

// 302 to a host of the registrar's domain reaches the listener (port 5060
// for a sip URI without one); a redirect elsewhere does not.
TEST_F(SippRegistrar, RedirectToTheRegistrarsDomainOnly) {
    // The first target lies in the configured domain and has no port; the second names another
    // host. Each pass builds its own endpoint and tears it down at the end of the loop body.
    for (const char* target : {"sip:127.0.0.1", "sip:registrar.elsewhere.test:5070"}) {
        SCOPED_TRACE(target);
        start("UDP");
        const std::string body = "  <recv request=\"REGISTER\" timeout=\"20000\"/>\n" +
                                 reply("302 Moved Temporarily", std::string("      Contact: <") + target + ">\n") +
                                 "  <pause milliseconds=\"300\"/>\n";
        LogCapture log("dudarodezozer.SIPManager");
        // Only warnings and above are captured, so any line at all shows that the foreign redirect
        // was warned about.
        log.logger()->setLevel(UniLogger::WARN);
        auto sipp = registerAgainst(scenario(body, ""), "UDP");
        EXPECT_TRUE(listener.waitEvent("reg:4:Moved Temporarily [Code: 302]")) << listener.dump();
        const std::string out = sipp.get();
        EXPECT_EQ(exitCode, 0) << out;
        if (std::string(target) == "sip:127.0.0.1") {
            EXPECT_EQ(listener.count("redirect:127.0.0.1:5060"), 1u) << listener.dump();
        } else {
            // Waits up to 2000 ms for the warning line, then checks that no redirect event was
            // reported.
            EXPECT_TRUE(waitFor([&] { return log.appender().lines().size() > 0; }, 2000));
            EXPECT_EQ(listener.dump().find("redirect:"), std::string::npos) << listener.dump();
        }
        endpoint->uninitialize();
        client->destroyTimer();
        client.reset();
        listener.reset();
        sippPort = freeSipPort();
    }
}

// The same realm challenges the credentials again: a failure for the realm,
// the listener is asked again with the retry flag, and refusing ends it.
TEST_F(SippRegistrar, SecondChallengeFailsTheRealm) {
    start("UDP");
    // With refuseRetry set, the listener declines when it is asked for credentials a second time,
    // which ends the registration.
    listener.refuseRetry = true;
    const std::string challenge = "      WWW-Authenticate: Digest realm=\"example.test\", nonce=\"5f2a1c\", qop=\"auth\"\n";
    // Both REGISTERs get the same realm and nonce, so the second 401 challenges credentials
    // already sent for that realm.
    const std::string body = "  <recv request=\"REGISTER\" timeout=\"20000\"/>\n" + reply("401 Unauthorized", challenge) +
                             "  <recv request=\"REGISTER\" timeout=\"10000\"/>\n" +
                             reply("401 Unauthorized", challenge) + "  <pause milliseconds=\"300\"/>\n";
    auto sipp = registerAgainst(scenario(body, ""), "UDP");
    // Event order: the realm's result is reported as failed (0), then credentials are requested
    // again with retry flag 1, then the registration ends.
    EXPECT_TRUE(listener.waitEvent("result:example.test:0")) << listener.dump();
    EXPECT_TRUE(listener.waitEvent("cred:example.test:1")) << listener.dump();
    EXPECT_TRUE(listener.waitEvent("reg:4:")) << listener.dump();
    const std::string out = sipp.get();
    EXPECT_EQ(exitCode, 0) << out;
}

// In PXS mode the connection a registration succeeded on is the
// registrar's: its loss ends the registration.
TEST_F(SippRegistrar, LosingTheRegistrarConnectionUnregisters) {
    // Must be set before start(), which copies it into the configuration; PXS mode is tested over
    // TCP only.
    pxsMode = true;
    start("TCP");
    LogCapture log("dudarodezozer.SIPManager");
    // sipp keeps the connection a moment after its 200, then exits and
    // closes it.
    const std::string body = "  <recv request=\"REGISTER\" timeout=\"20000\"/>\n" +
                             reply("200 OK", "      Contact: <sip:alice@127.0.0.1>;expires=3600\n") +
                             "  <pause milliseconds=\"1500\"/>\n";
    auto sipp = registerAgainst(scenario(body, ""), "TCP");
    ASSERT_TRUE(listener.waitEvent("reg:2:")) << listener.dump();
    // The registrar socket is recorded once the registration succeeds; the wait allows up to 5000
    // ms for that.
    EXPECT_TRUE(waitFor([&] { return manager->getRegistrarSocket() != nullptr; }, 5000));
    // The connection loss is reported as reg:4 with the #REGSOCKET_CLOSED# reason, and the
    // recorded socket is cleared afterwards.
    EXPECT_TRUE(listener.waitEvent("reg:4:#REGSOCKET_CLOSED#")) << listener.dump();
    EXPECT_EQ(manager->getRegistrarSocket(), nullptr);
    const std::string out = sipp.get();
    EXPECT_EQ(exitCode, 0) << out;
    bool named = false;
    for (const std::string& line : log.appender().lines())
        named |= line.find("Registrar socket is ") != std::string::npos;
    // The manager must have logged a line naming the registrar socket.
    EXPECT_TRUE(named);
}

// Nobody answers: Timer F ends the REGISTER and the registration.
TEST_F(SippRegistrar, NoAnswerUnregisters) {
    // A UDP peer that receives but never answers stands in for the registrar. Its port becomes
    // sippPort so that start() aims the client at it.
    UdpPeer silent;
    sippPort = silent.port;
    // A non-INVITE timeout of 2 makes Timer F fire after about 2 s, so the test needs no long
    // wait.
    start("UDP", 2);
    const auto begin = std::chrono::steady_clock::now();
    registerClient();
    // The first REGISTER must reach the silent peer before the wait for the failure begins.
    ASSERT_TRUE(silent.waitStarting("REGISTER", 1));
    // Waits up to 10000 ms for the first reg:4 event.
    EXPECT_TRUE(listener.waitEvent("reg:4:", 1, 10000)) << listener.dump();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    // With a 2 s timeout, the end must come no sooner than 1900 ms after the REGISTER was sent;
    // the 100 ms slack absorbs clock jitter.
    EXPECT_GE(took.count(), 1900);
}

// A challenge from a server that is not the configured registrar gets no
// credentials.
TEST_F(SippRegistrar, ChallengeFromAnotherServerIsNotAnswered) {
    start("UDP", 0, "127.0.0.2");
    LogCapture log("dudarodezozer.SIPManager");
    log.logger()->setLevel(UniLogger::WARN);
    const std::string body =
        "  <recv request=\"REGISTER\" timeout=\"20000\"/>\n" +
        reply("401 Unauthorized", "      WWW-Authenticate: Digest realm=\"phish.test\", nonce=\"1\"\n") +
        "  <pause milliseconds=\"300\"/>\n";
    auto sipp = registerAgainst(scenario(body, ""), "UDP");
    EXPECT_TRUE(listener.waitEvent("reg:4:")) << listener.dump();
    // No credentials are requested for the challenge from that server.
    EXPECT_EQ(listener.dump().find("cred:"), std::string::npos) << listener.dump();
    bool warned = false;
    // The warning must name the realm from the foreign challenge.
    for (const std::string& line : log.appender().lines()) warned |= line.find("phish.test") != std::string::npos;
    EXPECT_TRUE(warned);
    const std::string out = sipp.get();
    EXPECT_EQ(exitCode, 0) << out;
}

}  // namespace
