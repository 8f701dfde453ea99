// The whole SIP engine (endpoint, manager, SIP calls and media) placing
// calls that sipp answers: its built-in server over UDP and TCP, our INVITE
// checked by the peer, busy, redirect, challenge, early media, record
// routes, a late offer, no answer at all, a glared re-INVITE, a fast-update
// INFO, and two hundred calls in a row.
#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/TlcMediumSIP.h"
#include "telephony/call/TlcMethodContext.h"
#include "sip/tests/support/SipEngine.h"
#include "sip/tests/support/SippScenario.h"

using namespace sip_test;

namespace {

// Below the ephemeral range, so no free port a test picks meets an RTP port.

class EngineCalls : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
        sippPort = freeSipPort(true);
        config = SipEngine::config();
    }
    void TearDown() override {
        if (engine) engine->stop();
        const std::string out = sippDone();
        if (HasFailure()) std::cout << "sipp:\n" << out << "\nmessages:\n" << messages() << std::endl;
    }
    // The standard first resend (500 ms): sipp on a loaded machine can answer
    // after a shorter one, and a resent request crossing its answer reaches
    // a scenario that has moved on.
    void startEngine(const SIPTiming& timing = fastTiming(500)) {
        engine = std::make_unique<SipEngine>(config, timing);
        ASSERT_EQ(engine->start(), 0);
    }
    std::string target(const char* transport = "udp", const char* user = "service") {
        return std::string("sip:") + user + "@127.0.0.1:" + std::to_string(sippPort) + ";transport=" + transport;
    }
    std::string scenario(const std::string& xml) {
        const std::string path = dir.file("scenario" + std::to_string(++m_files) + ".xml");
        tls_test::writeFile(path, xml);
        return path;
    }
    // sipp as the server, in the background; waits until it listens (on
    // another port when its own was taken meanwhile).
    void serve(const std::vector<std::string>& scenarioArgs, const char* transport = "u1", int calls = 1,
               const std::vector<std::string>& more = {}) {
        const bool tcp = std::string(transport) == "t1";
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::vector<std::string> a{"timeout", "60", "sipp"};
            a.insert(a.end(), scenarioArgs.begin(), scenarioArgs.end());
            for (const std::string& s :
                 {std::string("-t"), std::string(transport), std::string("-i"), std::string("127.0.0.1"),
                  std::string("-p"), std::to_string(sippPort), std::string("-mp"), std::to_string(freeSipPort()),
                  std::string("-m"), std::to_string(calls), std::string("-nostdin"), std::string("-timeout"),
                  std::string("50s"), std::string("-timeout_error"), std::string("-trace_err"),
                  std::string("-error_file"), dir.file("errors.log"), std::string("-screen_file"),
                  dir.file("screen.log"), std::string("-trace_msg"), std::string("-message_file"),
                  dir.file("messages.log")})
                a.push_back(s);
            a.insert(a.end(), more.begin(), more.end());
            m_sipp = std::async(std::launch::async, [this, a] {
                std::string out = tls_test::runCommand(a, &sippExit);
                return out + tls_test::readFile(dir.file("errors.log"));
            });
            auto ended = [&] { return m_sipp.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
            ASSERT_TRUE(waitFor([&] { return isPortHeld(sippPort, tcp) || ended(); }, 20000)) << "sipp does not start";
            if (!ended()) return;
            const std::string out = m_sipp.get();
            ASSERT_NE(out.find("Unable to bind"), std::string::npos) << out;
            sippPort = freeSipPort(true);
        }
        FAIL() << "sipp found no port";
    }
    // sipp's output once it ended; its exit code in sippExit.
    std::string sippDone() { return m_sipp.valid() ? m_sipp.get() : std::string(); }
    std::string messages() { return tls_test::readFile(dir.file("messages.log")); }
    // Waits until sipp has taken n ACKs: ours can leave after the call
    // reports itself connected, and a request sent before it reaches a
    // scenario still waiting for the ACK.
    bool acked(size_t n = 1) {
        return waitFor([&] {
            const std::string m = messages();
            size_t acks = 0;
            for (size_t at = m.find("ACK sip:"); at != std::string::npos; at = m.find("ACK sip:", at + 1)) ++acks;
            return acks >= n;
        });
    }

    TlcCall* dial(const std::string& uri) {
        TlcCall* call = engine->endpoint.makeCall(uri);
        EXPECT_NE(call, nullptr);
        return call;
    }
    EngineCallListener& calls(size_t n = 0) { return engine->listener(n); }
    bool waitEvent(const std::string& prefix, size_t n = 0, int ms = 15000) {
        return engine->waitEvent(n, prefix, ms);
    }
    bool hasEvent(size_t n, const std::string& prefix) { return engine->hasEvent(n, prefix); }
    // Our call ends; sipp must be done and content.
    void hangUpAndCheck(TlcCall* call, size_t n = 0) {
        call->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
        EXPECT_TRUE(waitEvent("idle:", n)) << calls(n).joined();
        const std::string out = sippDone();
        EXPECT_EQ(sippExit, 0) << out;
    }

    tls_test::TempDir dir;
    TlcEpConfig config;
    std::unique_ptr<SipEngine> engine;
    int sippPort = 0;
    int sippExit = -1;

private:
    std::future<std::string> m_sipp;
    int m_files = 0;
};

// sipp's answering scenario: RINGBACK, CONNECTED, our ACK, then our BYE.
TEST_F(EngineCalls, BuiltInServerOverUdpAndTcp) {
    startEngine();
    for (const char* transport : {"udp", "tcp"}) {
        const size_t n = engine->calls.count();
        serve({"-sf", sipp_test::uasScenarioFile(dir.path())}, std::string(transport) == "udp" ? "u1" : "t1");
        TlcCall* call = dial(target(transport));
        ASSERT_TRUE(waitEvent("connected:2", n)) << transport << " " << calls(n).joined();
        EXPECT_TRUE(hasEvent(n, "ringback:0")) << calls(n).joined();
        hangUpAndCheck(call, n);
        EXPECT_NE(messages().find("ACK sip:"), std::string::npos) << transport;
        sippPort = freeSipPort(true);
    }
}

// The peer checks our INVITE: its offer lines and the headers we promise.
TEST_F(EngineCalls, InviteCheckedByPeer) {
    LoggersCapture trace({"dudarodezozer.SIPManager", "dudarodezozer.SIPDialog", "dudarodezozer.SIPTransaction",
                          "libbranteltlc.TlcCall"});
    startEngine();
    const std::string xml =
        sc::head("checked uas") +
        sc::recv("INVITE", sc::check("m", "m=audio [0-9]+ RTP/AVP 0 8") + sc::check("r", "a=rtpmap:0 PCMU/8000") +
                               sc::check("l", "a=label:AUDIO") + sc::check("b", "b=AS:[0-9]+") +
                               sc::check("u", "User-Agent: VorlixTest") +
                               sc::check("al", "Allow: INVITE, ?CANCEL, ?ACK, ?OPTIONS, ?INFO, ?BYE") +
                               sc::check("ac", "Accept: application/sdp")) +
        sc::respond(180, "Ringing") + sc::respond(200, "OK", true, true, "", true) + sc::recv("ACK") +
        sc::byeAndOk() + sc::references("m,r,l,b,u,al,ac") + sc::kTail;
    serve({"-sf", scenario(xml)});
    TlcCall* call = dial(target());
    ASSERT_TRUE(waitEvent("connected:2")) << calls().joined();
    hangUpAndCheck(call);
    if (HasFailure()) std::cout << trace.all();
}

// 486 after a 180 is a rejection, without one a busy line; each gets its ACK.
TEST_F(EngineCalls, BusyWithAndWithoutRinging) {
    startEngine();
    struct Case {
        bool ring;
        const char* expected;
    };
    for (const Case& c : {Case{true, "disconnected:5:Called party rejected the call"},
                          Case{false, "disconnected:3:Called party is busy"}}) {
        const size_t n = engine->calls.count();
        const std::string xml = sc::head("busy") + sc::recv("INVITE") +
                                (c.ring ? sc::respond(180, "Ringing") : std::string()) +
                                sc::respond(486, "Busy Here") + sc::recv("ACK") + sc::kTail;
        serve({"-sf", scenario(xml)});
        dial(target());
        EXPECT_TRUE(waitEvent("idle:", n)) << calls(n).joined();
        EXPECT_TRUE(hasEvent(n, c.expected)) << calls(n).joined();
        EXPECT_EQ(hasEvent(n, "ringback:0"), c.ring);
        const std::string out = sippDone();
        EXPECT_EQ(sippExit, 0) << out;
        sippPort = freeSipPort(true);
    }
}

// 302 with two Contacts, one of them our own Request-URI: one target.
TEST_F(EngineCalls, RedirectOffersTheOtherContact) {
    startEngine();
    const std::string self = target();
    std::string moved = sc::respond(302, "Moved Temporarily", true, false,
                                    "      Contact: <" + self + ">\n" +
                                        "      Contact: \"Carol\" <sip:carol@127.0.0.1:5999>\n");
    // Only the two Contacts of the test.
    const std::string own = "      Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>\n";
    moved.erase(moved.find(own), own.size());
    const std::string xml = sc::head("redirect") + sc::recv("INVITE") + moved + sc::recv("ACK") + sc::kTail;
    serve({"-sf", scenario(xml)});
    dial(self);
    ASSERT_TRUE(waitEvent("idle:")) << calls().joined();
    EXPECT_TRUE(hasEvent(0, "disconnected:12")) << calls().joined();
    ASSERT_EQ(calls().redirects.count(), 1u);
    const std::string redirect = calls().redirects.all()[0];
    EXPECT_NE(redirect.find("|1|\"Carol\" sip:carol@127.0.0.1:5999|"), std::string::npos) << redirect;
    EXPECT_NE(redirect.find("|stack=sip"), std::string::npos) << redirect;
    EXPECT_EQ(redirect.find(self + "|"), std::string::npos) << redirect;
    const std::string out = sippDone();
    EXPECT_EQ(sippExit, 0) << out;
}

std::string challengeScenario(bool expectRetry) {
    const std::string challenge = sc::respond(
        401, "Unauthorized", true, false,
        "      WWW-Authenticate: Digest realm=\"sipp.test\", nonce=\"8a7e0f6c2d\", algorithm=MD5\n");
    std::string xml = sc::head("challenge") + sc::recv("INVITE") + challenge + sc::recv("ACK");
    if (!expectRetry) return xml + sc::kTail;
    return xml +
           sc::recv("INVITE", "      <verifyauth assign_to=\"authok\" username=\"alice\" password=\"s3cret\"/>\n" +
                                  sc::check("cseq", "CSeq: *2 INVITE")) +
           "  <nop hide=\"true\" test=\"authok\" next=\"good\"/>\n" + sc::respond(403, "Forbidden") +
           sc::recv("ACK", "", " next=\"end\"") + "  <label id=\"good\"/>\n" + sc::respond(180, "Ringing") +
           sc::respond(200, "OK", true, true, "", true) + sc::recv("ACK") + sc::byeAndOk() +
           "  <label id=\"end\"/>\n" + sc::references("cseq") + sc::kTail;
}

// sipp as our outbound proxy challenges the INVITE: the ACK to the 401,
// then the INVITE again with credentials and the next CSeq.
TEST_F(EngineCalls, ChallengeFromOutboundProxyIsAnswered) {
    config.outboundProxyEnabled = true;
    config.outboundProxyHost = "127.0.0.1";
    config.outboundProxyPort = sippPort;
    config.forceRouting = true;
    startEngine();
    engine->credentialUser = "alice";
    engine->credentialPassword = "s3cret";
    serve({"-sf", scenario(challengeScenario(true))});
    // The called party itself is not there: everything goes through sipp.
    TlcCall* call = dial("sip:service@127.0.0.1:" + std::to_string(freeSipPort()) + ";transport=udp");
    ASSERT_TRUE(waitEvent("connected:2")) << calls().joined();
    hangUpAndCheck(call);
}

// The same challenge from a called party that is no configured server:
// no credentials go out.
TEST_F(EngineCalls, ChallengeFromCalledPartyIsNotAnswered) {
    startEngine();
    engine->credentialUser = "alice";
    engine->credentialPassword = "s3cret";
    serve({"-sf", scenario(challengeScenario(false))});
    dial(target());
    ASSERT_TRUE(waitEvent("idle:")) << calls().joined();
    EXPECT_TRUE(hasEvent(0, "disconnected:11")) << calls().joined();
    const std::string out = sippDone();
    EXPECT_EQ(sippExit, 0) << out;
    EXPECT_EQ(messages().find("Authorization:"), std::string::npos);
}

// 183 with SDP before the 200: early media, then the call.
TEST_F(EngineCalls, EarlyMediaThenAnswer) {
    startEngine();
    const std::string xml = sc::head("early") + sc::recv("INVITE") +
                            sc::respond(183, "Session Progress", true, true) +
                            sc::respond(200, "OK", true, true, "", true) + sc::recv("ACK") + sc::byeAndOk() +
                            sc::kTail;
    serve({"-sf", scenario(xml)});
    TlcCall* call = dial(target());
    ASSERT_TRUE(waitEvent("connected:2")) << calls().joined();
    EXPECT_TRUE(hasEvent(0, "proceeding:0")) << calls().joined();
    hangUpAndCheck(call);
}

// Two Record-Route entries: our BYE routes through them in reverse order.
TEST_F(EngineCalls, ByeFollowsRecordRoutes) {
    startEngine();
    const std::string hop = "127.0.0.1:" + std::to_string(sippPort);
    const std::string xml =
        sc::head("record-route") + sc::recv("INVITE") + sc::respond(180, "Ringing") +
        sc::respond(200, "OK", true, true,
                    "      Record-Route: <sip:p1@" + hop + ";lr>, <sip:p2@" + hop + ";lr>\n", true) +
        sc::recv("ACK") + sc::recv("BYE", sc::check("route", "Route: <sip:p2@[^>]*>, *<sip:p1@")) +
        sc::respond(200, "OK", false) + sc::references("route") + sc::kTail;
    serve({"-sf", scenario(xml)});
    TlcCall* call = dial(target());
    ASSERT_TRUE(waitEvent("connected:2")) << calls().joined();
    hangUpAndCheck(call);
}

// A late offer: our INVITE without SDP, the offer in the 200, our answer in
// the ACK.
TEST_F(EngineCalls, LateOfferAnsweredInAck) {
    config.sdpInInvite = false;
    startEngine();
    const std::string xml =
        sc::head("late offer") + sc::recv("INVITE", sc::check("nobody", "Content-Length: *0")) +
        sc::respond(180, "Ringing") + sc::respond(200, "OK", true, true, "", true) +
        sc::recv("ACK", sc::check("answer", "m=audio [1-9][0-9]* RTP/AVP 0")) + sc::byeAndOk() +
        sc::references("nobody,answer") + sc::kTail;
    serve({"-sf", scenario(xml)});
    TlcCall* call = dial(target());
    ASSERT_TRUE(waitEvent("connected:1")) << calls().joined();
    // As call control does once the offer is in: a negotiation, whose
    // answer leaves in the held ACK.
    call->negotiateProposed();
    ASSERT_TRUE(waitEvent("connected:2")) << calls().joined();
    hangUpAndCheck(call);
}

// No answer at all: the INVITE is sent again until Timer B (2 s here).
TEST_F(EngineCalls, NoAnswerEndsWithTimerB) {
    config.callEstablishmentTimeout = 2;
    startEngine(SIPTiming());
    const std::string xml = sc::head("silent") + sc::recv("INVITE") + "  <pause milliseconds=\"3500\"/>\n" + sc::kTail;
    serve({"-sf", scenario(xml)});
    const auto begin = std::chrono::steady_clock::now();
    dial(target());
    ASSERT_TRUE(waitEvent("idle:")) << calls().joined();
    const long took = msSince(begin);
    EXPECT_TRUE(hasEvent(0, "disconnected:6:INVITE request timeout (Timer B)")) << calls().joined();
    EXPECT_GE(took, 1500);
    EXPECT_LT(took, 8000);
    sippDone();
    size_t invites = 0;
    const std::string log = messages();
    for (size_t at = log.find("INVITE sip:"); at != std::string::npos; at = log.find("INVITE sip:", at + 1)) ++invites;
    EXPECT_GE(invites, 2u) << log;
}

// Our re-INVITE meets 491; it goes again after 300 to 1000 ms and succeeds.
TEST_F(EngineCalls, GlaredReInviteIsRetried) {
    LogCapture log("libbranteltlc.TlcCall");
    startEngine();
    const std::string xml = sc::head("glare") + sc::recv("INVITE") + sc::respond(180, "Ringing") +
                            sc::respond(200, "OK", true, true, "", true) + sc::recv("ACK") + sc::recv("INVITE") +
                            sc::respond(491, "Request Pending") + sc::recv("ACK") + sc::recv("INVITE") +
                            sc::respond(200, "OK", true, true, "", true) + sc::recv("ACK") + sc::byeAndOk() +
                            sc::kTail;
    serve({"-sf", scenario(xml)});
    TlcCall* call = dial(target());
    ASSERT_TRUE(waitEvent("connected:2")) << calls().joined();
    ASSERT_TRUE(acked()) << messages();
    call->postCommand(TlcCall_SendCapabiities);
    std::string line;
    ASSERT_TRUE(waitFor([&] {
        for (const std::string& l : log.appender().lines())
            if (l.find("retrying in") != std::string::npos) line = l;
        return !line.empty();
    }));
    const int delay = std::atoi(line.c_str() + line.find("retrying in") + 12);
    EXPECT_GE(delay, 300) << line;
    EXPECT_LE(delay, 1000) << line;
    // The second re-INVITE is answered; give its ACK time to leave.
    ASSERT_TRUE(acked(3)) << messages();
    hangUpAndCheck(call);
}

// A fast-update request of our video goes out as INFO with its XML body.
TEST_F(EngineCalls, FastUpdateInfo) {
    startEngine();
    engine->video = true;
    const std::string sdpVideo = std::string(sc::kSdp) + "      m=video [media_port+2] RTP/AVP 34\n" +
                                 "      a=rtpmap:34 H263/90000\n";
    std::string ok = sc::respond(200, "OK", true, true, "      Allow: INVITE, ACK, BYE, CANCEL, INFO\n", true);
    ok.replace(ok.find(sc::kSdp), std::string(sc::kSdp).size(), sdpVideo);
    const std::string xml = sc::head("info") + sc::recv("INVITE") + ok + sc::recv("ACK") +
                            sc::recv("INFO", sc::check("t", "Content-Type: application/media_control\\+xml")) +
                            sc::respond(200, "OK", false) + sc::byeAndOk() + sc::references("t") + sc::kTail;
    serve({"-sf", scenario(xml)});
    TlcCall* call = dial(target());
    ASSERT_TRUE(waitEvent("connected:2")) << calls().joined();
    ASSERT_TRUE(acked()) << messages();
    UniRef<TlcMedium> video = call->getVideoMedium();
    ASSERT_TRUE(video);
    ASSERT_TRUE(static_cast<TlcMediumSIP*>(video.get())->sendFastUpdateRequest());
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><media_control><vc_primitive><to_encoder>"
        "<picture_fast_update></picture_fast_update></to_encoder></vc_primitive></media_control>";
    EXPECT_TRUE(waitFor([&] { return messages().find(body) != std::string::npos; })) << messages();
    hangUpAndCheck(call);
}

// Two hundred calls one after the other: none is left, nor any dialog,
// and ASan finds nothing leaked.
TEST_F(EngineCalls, TwoHundredCallsInARow) {
    constexpr int kCalls = 200;
    startEngine();
    // sipp's own server without its 4 s wait after each call, so that a
    // loaded machine does not pile up two hundred calls in sipp.
    const std::string xml = sc::head("uas") + sc::recv("INVITE") + sc::respond(180, "Ringing") +
                            sc::respond(200, "OK", true, true, "", true) + sc::recv("ACK") + sc::byeAndOk() +
                            sc::kTail;
    serve({"-sf", scenario(xml)}, "u1", kCalls,
          {"-deadcall_wait", "0", "-watchdog_minor_threshold", "5000", "-watchdog_major_threshold", "60000"});
    for (int i = 0; i < kCalls; ++i) {
        TlcCall* call = dial(target());
        ASSERT_TRUE(waitEvent("connected:2", i)) << i << " " << calls(i).joined();
        call->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
        ASSERT_TRUE(waitEvent("idle:", i)) << i << " " << calls(i).joined();
        engine->releaseCalls();
    }
    EXPECT_TRUE(waitFor([&] { return engine->endpoint.getCallCount() == 0; }));
    EXPECT_TRUE(waitFor([&] { return engine->manager()->getDialogCount() == 0; }));
    const std::string out = sippDone();
    EXPECT_EQ(sippExit, 0) << out;
}


// Our REFER: Refer-To, Referred-By and no Supported; sipp accepts it and
// tells the progress in NOTIFYs, which the engine answers. A remote whose
// Allow lacks REFER gets none.
TEST_F(EngineCalls, TransferByRefer) {
    LogCapture dialogLog("dudarodezozer.SIPDialog");
    startEngine();
    struct Case {
        const char* name;
        const char* allow;
        std::vector<const char*> progress;
    } cases[] = {
        {"completed", "INVITE, ACK, BYE, CANCEL, INFO, REFER, NOTIFY",
         {"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing", "SIP/2.0 200 OK"}},
        {"failed", "INVITE, ACK, BYE, CANCEL, INFO, REFER, NOTIFY", {"SIP/2.0 100 Trying", "SIP/2.0 503 Service Unavailable"}},
        {"no refer", "INVITE, ACK, BYE, CANCEL", {}},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string xml = sc::referServer(c.allow, c.progress);
        serve({"-sf", scenario(xml)});
        TlcCall* call = dial(target());
        ASSERT_TRUE(waitEvent("connected:2", n)) << calls(n).joined();
        auto context = std::make_unique<TlcMethodContext>(TlcCall_Transfer);
        context->text = "sip:carol@127.0.0.1:5999";
        call->postCommand(std::move(context));
        if (c.progress.empty()) {
            EXPECT_TRUE(waitFor([&] { return dialogLog.appender().contains("Remote does not support REFER."); }));
        } else {
            EXPECT_TRUE(waitEvent("remoteTransfer:2", n)) << calls(n).joined();
            // sipp's last step before our BYE is our 200 to its last NOTIFY:
            // every NOTIFY it sent has its answer in the log (the request
            // and the answer each carry a NOTIFY CSeq line).
            EXPECT_TRUE(waitFor([&] {
                const std::string m = messages();
                size_t requests = 0, cseqs = 0;
                for (size_t at = m.find("NOTIFY sip:"); at != std::string::npos; at = m.find("NOTIFY sip:", at + 1))
                    ++requests;
                std::istringstream lines(m);
                for (std::string line; std::getline(lines, line);) {
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    if (line.rfind("CSeq:", 0) == 0 && line.size() > 7 && line.compare(line.size() - 7, 7, " NOTIFY") == 0)
                        ++cseqs;
                }
                return requests >= c.progress.size() && cseqs >= 2 * c.progress.size();
            })) << messages();
        }
        hangUpAndCheck(call, n);
        const std::string log = messages();
        EXPECT_EQ(log.find("REFER sip:") != std::string::npos, !c.progress.empty());
        const size_t refer = log.find("REFER sip:");
        if (refer != std::string::npos) {
            EXPECT_EQ(log.substr(refer, log.find("\n\n", refer) - refer).find("Supported:"), std::string::npos);
        }
        tls_test::writeFile(dir.file("messages.log"), "");
        sippPort = freeSipPort(true);
        ++n;
    }
}

// Without a host in the local address and without a registrar, our
// identity names the address we listen on, never the machine's host name:
// the From, the Call-ID and the certificate's name.
TEST_F(EngineCalls, IdentityNamesTheListeningAddress) {
    config.localAddress = "tester";
    startEngine();
    const std::string port = std::to_string(config.sipPort);
    const std::string checks = sc::check("f", "From: [^<]*<sip:tester@127\\.0\\.0\\.1:" + port + ">") +
                               sc::check("i", "Call-ID: QZ[0-9a-f]+@127\\.0\\.0\\.1[^0-9A-Za-z.]");
    const std::string xml = sc::head("identity") + sc::recv("INVITE", checks) + sc::respond(486, "Busy Here") +
                            sc::recv("ACK") + sc::references("f,i") + sc::kTail;
    serve({"-sf", scenario(xml)});
    dial(target());
    EXPECT_TRUE(waitEvent("idle:")) << calls().joined();
    const std::string out = sippDone();
    EXPECT_EQ(sippExit, 0) << out << messages();
    EXPECT_EQ(std::string(engine->manager()->makeCertificateID().view()),
              "sips:tester@127.0.0.1:" + std::to_string(engine->manager()->getSignalingPortTLS()));
}

}  // namespace
