// Calls between a whole engine (the core with its SIP endpoint handler) and
// sipp on loopback: outgoing to sipp's server and to scenarios that refuse,
// incoming from sipp's client, the drop reasons of an unanswered call and a
// second call on a busy line.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "engine/calls/CallHandler.h"
#include "engine/logs/CallsLogger.h"
#include "engine/tests/support/CallEngine.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/SipStack.h"
#include "sip/tests/support/SipText.h"
#include "sip/tests/support/SippScenario.h"

using namespace sip_test;
using Strings = std::vector<std::string>;

namespace {

// sipp's client side: an INVITE with a PCMU offer, the provisional answers
// skipped.
std::string invite() {
    return "  <send retrans=\"500\"><![CDATA[\n\n"
           "      INVITE sip:line@[remote_ip]:[remote_port] SIP/2.0\n"
           "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
           "      To: <sip:line@[remote_ip]:[remote_port]>\n"
           "      Call-ID: [call_id]\n"
           "      CSeq: 1 INVITE\n"
           "      Contact: <sip:sipp@[local_ip]:[local_port]>\n"
           "      Max-Forwards: 70\n"
           "      Content-Type: application/sdp\n"
           "      Content-Length: [len]\n\n      " +
           std::string(sc::kSdp) + "\n    ]]></send>\n" + "  <recv response=\"100\" optional=\"true\"/>\n";
}
// An INVITE without an offer (late offer), or with a body of a type the
// engine cannot read.
std::string inviteWithout(const char* contentType = nullptr) {
    std::string body = contentType ? std::string("      Content-Type: ") + contentType +
                                         "\n      Content-Length: [len]\n\n      <audio> <pcmu port=\"443\"/> </audio>\n"
                                   : std::string("      Content-Length: 0\n\n");
    return "  <send retrans=\"500\"><![CDATA[\n\n"
           "      INVITE sip:line@[remote_ip]:[remote_port] SIP/2.0\n"
           "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
           "      To: <sip:line@[remote_ip]:[remote_port]>\n"
           "      Call-ID: [call_id]\n"
           "      CSeq: 1 INVITE\n"
           "      Contact: <sip:sipp@[local_ip]:[local_port]>\n"
           "      Max-Forwards: 70\n" +
           body + "    ]]></send>\n" + "  <recv response=\"100\" optional=\"true\"/>\n";
}
// The ACK of a 2xx carrying the late offer's answer.
std::string ackWithAnswer() {
    return "  <send><![CDATA[\n\n"
           "      ACK sip:line@[remote_ip]:[remote_port] SIP/2.0\n"
           "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "      [last_From:]\n      [last_To:]\n      [last_Call-ID:]\n"
           "      CSeq: 1 ACK\n      Max-Forwards: 70\n"
           "      Content-Type: application/sdp\n      Content-Length: [len]\n\n      " +
           std::string(sc::kSdp) + "\n    ]]></send>\n";
}
// The ACK of a 2xx is a transaction of its own; that of a refusal is not.
std::string ack(bool answered) {
    return std::string("  <send><![CDATA[\n\n"
                       "      ACK sip:line@[remote_ip]:[remote_port] SIP/2.0\n"
                       "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=") +
           (answered ? "[branch]" : "[last_branch]") +
           "\n"
           "      [last_From:]\n      [last_To:]\n      [last_Call-ID:]\n"
           "      CSeq: 1 ACK\n      Max-Forwards: 70\n      Content-Length: 0\n\n    ]]></send>\n";
}
std::string recvResponse(int code, const char* extra = "") {
    return "  <recv response=\"" + std::to_string(code) + "\" timeout=\"15000\"" + extra + "/>\n";
}

class CallSipp : public ::testing::Test {
protected:
    void SetUp() override { startEngine(0); }
    // The engine with a media encryption policy (0 disabled, 1 enabled, 2
    // required).
    void startEngine(int mediaEncryption) {
        if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
        const int local = freeSipPort(true);
        do sippPort = freeSipPort(true);
        while (sippPort == local || sippPort == local + 1 || sippPort + 1 == local);
        enginePort = local;
        engine = std::make_unique<CallEngine>(std::set<int>{EndpointHandler::KIND_SIP}, 4, "",
                                              [local, mediaEncryption](VorlixCfgParams& p) {
                                                  p.sip_localport = std::to_string(local).c_str();
                                                  p.sip_mediaEncryption = mediaEncryption;
                                                  p.sip_useUDP = true;
                                                  p.sip_useTCP = false;
                                                  p.sip_useTLS = false;
                                                  p.sip_useRegistrar = false;
                                                  p.sip_alias = "line@127.0.0.1";
                                              },
                                              true);
        ASSERT_TRUE(engine->ok);
    }
    void TearDown() override {
        if (engine) {
            engine->core().dropCall(0, 0);
            EXPECT_TRUE(engine->waitIdle());
        }
        const std::string out = sippDone();
        if (HasFailure()) std::cout << "sipp:\n" << out << "\nmessages:\n" << tls_test::readFile(dir.file("messages.log"));
        engine.reset();
    }
    std::string scenario(const std::string& xml) {
        const std::string path = dir.file("scenario" + std::to_string(++m_files) + ".xml");
        tls_test::writeFile(path, sc::head("case") + xml + sc::kTail);
        return path;
    }
    std::vector<std::string> sippArgs(const std::vector<std::string>& scenarioArgs) {
        std::vector<std::string> a{"timeout", "40", "sipp"};
        a.insert(a.end(), scenarioArgs.begin(), scenarioArgs.end());
        for (const std::string& s :
             {std::string("-t"), std::string("u1"), std::string("-i"), std::string("127.0.0.1"), std::string("-p"),
              std::to_string(sippPort), std::string("-mp"), std::to_string(freeSipPort()), std::string("-m"),
              std::string("1"), std::string("-nostdin"), std::string("-timeout"), std::string("30s"),
              std::string("-timeout_error"), std::string("-deadcall_wait"), std::string("0"),
              std::string("-trace_err"), std::string("-error_file"), dir.file("errors.log"),
              std::string("-trace_msg"), std::string("-message_file"), dir.file("messages.log")})
            a.push_back(s);
        return a;
    }
    void start(const std::vector<std::string>& a) {
        m_sipp = std::async(std::launch::async, [this, a] {
            std::string out = tls_test::runCommand(a, &sippExit);
            return out + tls_test::readFile(dir.file("errors.log"));
        });
    }
    // sipp as the called party; waits until it listens (on another port
    // when its own was taken meanwhile).
    void serve(const std::vector<std::string>& scenarioArgs) { serveWith(sippArgs(scenarioArgs)); }
    void serveWith(std::vector<std::string> args) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            start(args);
            auto ended = [&] { return m_sipp.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
            ASSERT_TRUE(waitFor([&] { return isPortHeld(sippPort) || ended(); }, 20000)) << "sipp does not start";
            if (!ended()) return;
            const std::string out = sippDone();
            ASSERT_NE(out.find("Unable to bind"), std::string::npos) << out;
            const std::string old = std::to_string(sippPort);
            sippPort = freeSipPort(true);
            for (std::string& s : args)
                if (s == old) s = std::to_string(sippPort);
        }
        FAIL() << "sipp found no port";
    }
    // sipp as the caller of the engine.
    void callEngine(const std::string& xml) {
        std::vector<std::string> a = sippArgs({"-sf", scenario(xml)});
        a.push_back("127.0.0.1:" + std::to_string(enginePort));
        start(a);
    }
    std::string sippDone() { return m_sipp.valid() ? m_sipp.get() : std::string(); }
    int dial() {
        const std::string uri = "sip:service@127.0.0.1:" + std::to_string(sippPort);
        return engine->core().makeCall(-1, UniStr(uri.c_str()), true, UniStr(), UniStr(), UniStr(), nullptr);
    }

    tls_test::TempDir dir;
    std::unique_ptr<CallEngine> engine;
    int sippPort = 0;
    int enginePort = 0;
    int sippExit = -1;

private:
    std::future<std::string> m_sipp;
    int m_files = 0;
};

TEST_F(CallSipp, OutgoingCallToSippsServer) {
    serve({"-sf", sipp_test::uasScenarioFile(dir.path())});
    ASSERT_EQ(dial(), 0);
    ASSERT_TRUE(engine->waitEvent("6:0")) << ::testing::PrintToString(engine->events());
    const Strings e = engine->events();
    EXPECT_EQ(Strings(e.begin(), e.begin() + 3), (Strings{"1:0", "4:0", "6:0"}));
    EXPECT_EQ(engine->core().dropCall(0, 0), 1);
    ASSERT_TRUE(engine->waitEvent("8:0"));
    EXPECT_TRUE(engine->waitIdle());
    const std::string out = sippDone();
    EXPECT_EQ(sippExit, 0) << out;
    EXPECT_NE(tls_test::readFile(dir.file("messages.log")).find("BYE sip:"), std::string::npos);
}

// A called party whose answer leaves no medium: the engine acknowledges
// the 200, ends the call with BYE and reports the failure, never connected.
TEST_F(CallSipp, AnAnswerThatRefusesEveryMediumEndsTheCall) {
    struct Case {
        const char* name;
        int policy;
        const char* answer;  // SDP body lines of the 200
        const char* detail;
    };
    // An answer on the offered RTP/SAVP with neither keys (crypto) nor a
    // DTLS setup and fingerprint.
    const std::string keyless = "m=audio [media_port] RTP/SAVP 0\n      a=rtpmap:0 PCMU/8000";
    for (const Case& c : {Case{"encryption required, no keys answered", 2, keyless.c_str(), "7:10"},
                          Case{"every stream refused", 0, "m=audio 0 RTP/AVP 0", "7:12"}}) {
        SCOPED_TRACE(c.name);
        engine.reset();
        startEngine(c.policy);
        // The engine offers SDES on the m= line and DTLS as a configuration
        // whose setup and fingerprint any DTLS peer reads.
        const std::string offerChecks =
            c.policy == 2 ? sc::check("pcfg", "a=pcfg:1 t=1") + sc::check("plain", "a=setup:actpass") +
                                sc::check("crypto", "a=crypto:1 ")
                          : std::string();
        const std::string xml =
            sc::recv("INVITE", offerChecks) +
            "  <send retrans=\"500\"><![CDATA[\n\n      SIP/2.0 200 OK\n      [last_Via:]\n      [last_From:]\n"
            "      [last_To:];tag=[pid]SIPpTag01[call_number]\n      [last_Call-ID:]\n      [last_CSeq:]\n"
            "      Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>\n"
            "      Content-Type: application/sdp\n      Content-Length: [len]\n\n"
            "      v=0\n      o=user1 53655765 2353687637 IN IP4 [local_ip]\n      s=-\n      c=IN IP4 [media_ip]\n"
            "      t=0 0\n      " +
            std::string(c.answer) + "\n    ]]></send>\n" + sc::recv("ACK") + sc::byeAndOk() +
            (c.policy == 2 ? sc::references("pcfg,plain,crypto") : std::string());
        serve({"-sf", scenario(xml)});
        ASSERT_EQ(dial(), 0);
        ASSERT_TRUE(engine->waitEvent("8:0")) << ::testing::PrintToString(engine->events());
        EXPECT_TRUE(engine->waitEvent(c.detail)) << ::testing::PrintToString(engine->events());
        const Strings e = engine->events();
        EXPECT_EQ(std::count(e.begin(), e.end(), "6:0"), 0) << ::testing::PrintToString(e);
        const std::string out = sippDone();
        EXPECT_EQ(sippExit, 0) << out << tls_test::readFile(dir.file("messages.log"));
        sippPort = freeSipPort(true);
    }
}

// A called party that refuses: the detail the application hears.
TEST_F(CallSipp, RefusedOutgoingCallsGiveTheirDetails) {
    struct Case {
        const char* name;
        bool ringing;
        int code;
        const char* reason;
        int detail;
    };
    for (const Case& c : {Case{"busy", false, 486, "Busy Here", 1}, Case{"busy after ringing", true, 486, "Busy Here", 3},
                          Case{"declined", false, 603, "Decline", 3}, Case{"not found", false, 404, "Not Found", 4},
                          Case{"unavailable", false, 480, "Temporarily Unavailable", 14}}) {
        SCOPED_TRACE(c.name);
        if (c.name != std::string("busy")) {
            engine.reset();
            SetUp();
        }
        const std::string xml = sc::recv("INVITE") + (c.ringing ? sc::respond(180, "Ringing") : "") +
                                sc::respond(c.code, c.reason) + sc::recv("ACK");
        serve({"-sf", scenario(xml)});
        ASSERT_EQ(dial(), 0);
        EXPECT_TRUE(engine->waitEvent("8:0")) << ::testing::PrintToString(engine->events());
        EXPECT_TRUE(engine->waitEvent("7:" + std::to_string(c.detail))) << ::testing::PrintToString(engine->events());
        EXPECT_TRUE(engine->waitIdle());
        const std::string out = sippDone();
        EXPECT_EQ(sippExit, 0) << out;
    }
}

TEST_F(CallSipp, IncomingCallRingsAndIsAnswered) {
    callEngine(invite() + recvResponse(180) + recvResponse(200) + ack(true) + sc::recv("BYE") +
               sc::respond(200, "OK", false));
    ASSERT_TRUE(engine->waitEvent("3:0")) << ::testing::PrintToString(engine->events());
    const Strings e = engine->events();
    EXPECT_EQ(Strings(e.begin(), e.begin() + 2), (Strings{"2:0", "3:0"}));
    EXPECT_EQ(engine->core().answerCall(0), 1);
    ASSERT_TRUE(engine->waitEvent("6:0")) << ::testing::PrintToString(engine->events());
    EXPECT_EQ(engine->core().dropCall(0, 0), 1);
    ASSERT_TRUE(engine->waitEvent("8:0"));
    const std::string out = sippDone();
    EXPECT_EQ(sippExit, 0) << out;
}

// An INVITE without SDP rings; the 200 carries the engine's offer and the
// ACK the answer, which the call takes.
TEST_F(CallSipp, LateOfferIsAnsweredInTheAck) {
    LoggersCapture log({"dudarodezozer.SIPDialog", "libbranteltlc.TlcCall"}, UniLogger::INFO);
    callEngine(inviteWithout() + recvResponse(180) +
               "  <recv response=\"200\" timeout=\"15000\">\n    <action>\n" +
               sc::check("offer", "Content-Type: application/sdp[^$]*m=audio [1-9][0-9]* RTP/AVP [0-9 ]*\\b0\\b") +
               "    </action>\n  </recv>\n" + ackWithAnswer() + sc::recv("BYE") + sc::respond(200, "OK", false) +
               sc::references("offer"));
    ASSERT_TRUE(engine->waitEvent("3:0")) << ::testing::PrintToString(engine->events()) << log.all();
    const Strings e = engine->events();
    EXPECT_EQ(Strings(e.begin(), e.begin() + 2), (Strings{"2:0", "3:0"}));
    EXPECT_EQ(engine->core().answerCall(0), 1);
    ASSERT_TRUE(engine->waitEvent("6:0")) << ::testing::PrintToString(engine->events());
    EXPECT_EQ(log.count("Received initial INVITE without SDP."), 1) << log.all();
    // Nothing in the early dialog: no re-INVITE tried, no 180 refused.
    EXPECT_EQ(log.count("Another IST is pending"), 0) << log.all();
    EXPECT_EQ(log.count("Cannot send 180 RINGING response."), 0) << log.all();
    EXPECT_EQ(log.count("accepts no medium"), 0) << log.all();
    EXPECT_EQ(engine->core().dropCall(0, 0), 1);
    ASSERT_TRUE(engine->waitEvent("8:0"));
    const std::string out = sippDone();
    EXPECT_EQ(sippExit, 0) << out;
}

// A late offer whose ACK brings no answer: the engine ends the call with
// BYE and reports it as unusable media.
TEST_F(CallSipp, LateOfferWithoutAnswerInTheAckIsEnded) {
    callEngine(inviteWithout() + recvResponse(180) + recvResponse(200) + ack(true) + sc::recv("BYE") +
               sc::respond(200, "OK", false));
    ASSERT_TRUE(engine->waitEvent("3:0")) << ::testing::PrintToString(engine->events());
    EXPECT_EQ(engine->core().answerCall(0), 1);
    ASSERT_TRUE(engine->waitEvent("8:0")) << ::testing::PrintToString(engine->events());
    EXPECT_TRUE(engine->waitEvent("7:12")) << ::testing::PrintToString(engine->events());
    const Strings e = engine->events();
    EXPECT_EQ(std::count(e.begin(), e.end(), "6:0"), 0) << ::testing::PrintToString(e);
    const std::string out = sippDone();
    EXPECT_EQ(sippExit, 0) << out;
}

// An INVITE whose only body is of a type the engine cannot read (RFC 4475
// "invut") is refused with 415 and the types it reads; the application
// hears of no call.
TEST_F(CallSipp, InviteWithAnUnknownBodyTypeIsRefused) {
    callEngine(inviteWithout("application/unknownformat") + "  <recv response=\"415\" timeout=\"15000\">\n    <action>\n" +
               sc::check("accept", "Accept: [^\\r\\n]*application/sdp") + "    </action>\n  </recv>\n" +
               ack(false) + sc::references("accept"));
    const std::string out = sippDone();
    EXPECT_EQ(sippExit, 0) << out;
    for (const std::string& e : engine->events()) EXPECT_NE(e.rfind("2:", 0), 0u) << e;
}

// Offers the engine cannot use are refused with 488 and a Warning before
// the call rings, judged by the engine's own receive capabilities (the
// call's are not set yet when its INVITE is handled): a body that is no
// description and an offer of no format the engine receives. The
// application hears of no call.
TEST_F(CallSipp, AnOfferItCannotUseIsRefusedBeforeRinging) {
    const std::string sdpHead = "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    struct Case {
        const char* name;
        std::string body;
        const char* warning;
    } cases[] = {
        {"0xff bytes", std::string(300, '\xff'), "399 "},
        {"no format in common", sdpHead + "m=audio 40000 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\n", "305 "},
    };
    UdpPeer peer;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestSpec invite;
        invite.method = "INVITE";
        invite.toPort = enginePort;
        invite.fromPort = peer.port;
        invite.uri = "sip:line@127.0.0.1:" + std::to_string(enginePort);
        invite.branch = "z9hG4bK-offer-" + std::to_string(++round);
        invite.callId = "offer-" + std::to_string(round) + "@127.0.0.1";
        invite.body = c.body;
        peer.send(requestText(invite), enginePort);
        std::string answer;
        ASSERT_TRUE(waitFor(
            [&] {
                for (const UdpPeer::Datagram& d : peer.starting("SIP/2.0 "))
                    if (headerOf(d.text, "Call-ID") == invite.callId && d.text.rfind("SIP/2.0 1", 0) != 0) {
                        answer = d.text;
                        return true;
                    }
                return false;
            },
            15000));
        EXPECT_EQ(answer.rfind("SIP/2.0 488 ", 0), 0u) << answer;
        EXPECT_EQ(headerOf(answer, "Warning").rfind(c.warning, 0), 0u) << answer;
        for (const UdpPeer::Datagram& d : peer.starting("SIP/2.0 180"))
            EXPECT_NE(headerOf(d.text, "Call-ID"), invite.callId) << d.text;
        RequestSpec ack = invite;
        ack.method = "ACK";
        ack.body.clear();
        const std::string to = headerOf(answer, "To");
        if (to.find(";tag=") != std::string::npos) ack.toTag = to.substr(to.find(";tag=") + 5);
        peer.send(requestText(ack), enginePort);
        EXPECT_TRUE(engine->waitIdle());
    }
    for (const std::string& e : engine->events()) EXPECT_NE(e.rfind("2:", 0), 0u) << e;
}

// The user drops a call still ringing: the final answer sipp must receive.
TEST_F(CallSipp, DropReasonsOfAnUnansweredCall) {
    struct Case {
        int reason;
        int code;
    };
    for (const Case& c : {Case{CallHandler::APP_DROP_REASON_BUSY, 486}, Case{CallHandler::APP_DROP_REASON_REJECT, 603},
                          Case{CallHandler::APP_DROP_REASON_UNDEFINED, 403}}) {
        SCOPED_TRACE(c.code);
        if (c.code != 486) {
            engine.reset();
            SetUp();
        }
        callEngine(invite() + recvResponse(180) + recvResponse(c.code) + ack(false));
        ASSERT_TRUE(engine->waitEvent("3:0")) << ::testing::PrintToString(engine->events());
        EXPECT_EQ(engine->core().dropCall(0, c.reason), 1);
        EXPECT_TRUE(engine->waitEvent("8:0"));
        EXPECT_TRUE(engine->waitIdle());
        const std::string out = sippDone();
        EXPECT_EQ(sippExit, 0) << out;
    }
}

// While the only line is in a call, another caller is turned away (486)
// by the endpoint, whose call limit is the number of lines.
TEST_F(CallSipp, ASecondIncomingCallOnTheBusyLineIsRefused) {
    LoggersCapture log({"libbranteltlc.TlcEndpoint"}, UniLogger::INFO);
    serve({"-sf", sipp_test::uasScenarioFile(dir.path())});
    ASSERT_EQ(dial(), 0);
    ASSERT_TRUE(engine->waitEvent("6:0")) << ::testing::PrintToString(engine->events());

    std::vector<std::string> a = sippArgs({"-sf", scenario(invite() + recvResponse(486) + ack(false))});
    for (std::string& s : a)
        if (s == std::to_string(sippPort)) s = std::to_string(freeSipPort());
    for (std::string& s : a)
        if (s.find("errors.log") != std::string::npos || s.find("messages.log") != std::string::npos)
            s = dir.file("second-" + s.substr(s.rfind('/') + 1));
    a.push_back("127.0.0.1:" + std::to_string(enginePort));
    int exit = -1;
    const std::string out = tls_test::runCommand(a, &exit);
    EXPECT_EQ(exit, 0) << out << tls_test::readFile(dir.file("second-messages.log"));
    EXPECT_EQ(log.count("max call reached 1, failed handling incoming call"), 1) << log.all();
    // The application never heard of the second call; the first goes on.
    for (int line : {0, 1})
        for (const std::string& e : engine->events(line)) EXPECT_NE(e.rfind("2:", 0), 0u) << line;
    EXPECT_EQ(engine->core().dropCall(0, 0), 1);
    ASSERT_TRUE(engine->waitEvent("8:0"));
    const std::string first = sippDone();
    EXPECT_EQ(sippExit, 0) << first;
}

// Two hundred calls one after the other leave no controller, line slot or
// call behind (and ASan finds nothing leaked).
TEST_F(CallSipp, TwoHundredCallsLeaveNothingBehind) {
    constexpr int kCalls = 200;
    // sipp's server without its wait after each call.
    const std::string xml = sc::recv("INVITE") + sc::respond(180, "Ringing") +
                            sc::respond(200, "OK", true, true, "", true) + sc::recv("ACK") + sc::byeAndOk();
    std::vector<std::string> args{"-sf", scenario(xml), "-watchdog_minor_threshold", "5000",
                                  "-watchdog_major_threshold", "60000"};
    std::vector<std::string> a = sippArgs(args);
    for (size_t i = 0; i + 1 < a.size(); ++i) {
        if (a[i] == "-m") a[i + 1] = std::to_string(kCalls);
        if (a[i] == "40" && a[i - 1] == "timeout") a[i] = "400";
        if (a[i] == "-timeout") a[i + 1] = "380s";
        if (a[i] == "-trace_msg") a[i] = "-trace_stat";
    }
    // The statistics go with the test's files, not into the working folder.
    a.insert(a.end(), {"-stf", dir.file("stat.csv")});
    serveWith(a);
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(dial(), 0) << i;
        ASSERT_TRUE(waitFor([&] {
            const Strings e = engine->events();
            return std::count(e.begin(), e.end(), "6:0") > i;
        })) << i;
        EXPECT_EQ(engine->core().dropCall(0, 0), 1);
        ASSERT_TRUE(engine->waitIdle()) << i;
    }
    EXPECT_EQ(CallHandler::getLiveCount(), 0);
    EXPECT_FALSE(engine->core().hasActiveCall());
    EXPECT_EQ(engine->tlcEndpoint()->getCallCount(), 0);
    const std::string out = sippDone();
    EXPECT_EQ(sippExit, 0) << out;
}

// The user calls again as soon as the last call reported TERMINATED: the
// ended call no longer counts toward the line or the call limit, though its
// thread may not have finished yet.
TEST_F(CallSipp, ACallPlacedRightAfterTheLastEndedGoesOut) {
    constexpr int kCalls = 20;
    const std::string xml = sc::recv("INVITE") + sc::respond(180, "Ringing") +
                            sc::respond(200, "OK", true, true, "", true) + sc::recv("ACK") + sc::byeAndOk();
    std::vector<std::string> a = sippArgs({"-sf", scenario(xml)});
    for (size_t i = 0; i + 1 < a.size(); ++i)
        if (a[i] == "-m") a[i + 1] = std::to_string(kCalls);
    serveWith(a);
    auto count = [&](const char* e) {
        const Strings all = engine->events();
        return static_cast<int>(std::count(all.begin(), all.end(), e));
    };
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(dial(), 0) << "call " << i << " refused right after the last one ended";
        ASSERT_TRUE(waitFor([&] { return count("6:0") > i; })) << i << ::testing::PrintToString(engine->events());
        EXPECT_EQ(engine->core().dropCall(0, 0), 1);
        ASSERT_TRUE(waitFor([&] { return count("8:0") > i; })) << i;
    }
    EXPECT_TRUE(engine->waitIdle());
    const std::string out = sippDone();
    EXPECT_EQ(sippExit, 0) << out;
}

// The engine's INVITE answered by a silent peer that speaks only when
// told: the status line, the INVITE's Via, From, To (tagged), Call-ID and
// CSeq, a Contact, and a PCMU answer with a 2xx.
std::string peerAnswer(const std::string& invite, int code, int peerPort) {
    const std::string body = code >= 200 && code < 300 ? "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\n"
                                                         "c=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                                         "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
                                                       : "";
    std::string out = "SIP/2.0 " + std::to_string(code) + (code == 180 ? " Ringing" : " OK") + "\r\n";
    for (size_t at = invite.find("\r\nVia: "); at != std::string::npos; at = invite.find("\r\nVia: ", at + 2))
        out += invite.substr(at + 2, invite.find("\r\n", at + 2) - at - 2) + "\r\n";
    out += "From: " + headerOf(invite, "From") + "\r\nTo: " + headerOf(invite, "To") + ";tag=silent1\r\nCall-ID: " +
           headerOf(invite, "Call-ID") + "\r\nCSeq: " + headerOf(invite, "CSeq") +
           "\r\nContact: <sip:silent@127.0.0.1:" + std::to_string(peerPort) + ">\r\n";
    if (!body.empty()) out += "Content-Type: application/sdp\r\n";
    return out + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The user hangs up a call whose INVITE no one has answered yet: the call
// ends for the application at once and the line is free for the next
// call; the first INVITE's transaction goes on by itself, cancelled only
// once a provisional answer came, and its late 200 is acknowledged and
// ended with a BYE.
TEST_F(CallSipp, ACallHungUpBeforeAnyAnswerGivesItsLineBackAtOnce) {
    UdpPeer silent;
    const std::string uri = "sip:silent@127.0.0.1:" + std::to_string(silent.port);
    ASSERT_EQ(engine->core().makeCall(-1, UniStr(uri.c_str()), true, UniStr(), UniStr(), UniStr(), nullptr), 0);
    ASSERT_TRUE(silent.waitStarting("INVITE ", 1));
    ASSERT_TRUE(engine->waitEvent("1:0")) << ::testing::PrintToString(engine->events());
    EXPECT_EQ(engine->core().dropCall(0, 0), 1);
    // Far sooner than the INVITE transaction could end by itself.
    EXPECT_TRUE(waitFor([&] { return !engine->core().hasActiveCall(); }, 2000));
    EXPECT_TRUE(engine->waitEvent("7:6")) << ::testing::PrintToString(engine->events());
    EXPECT_TRUE(engine->waitEvent("8:0")) << ::testing::PrintToString(engine->events());

    serve({"-sf", sipp_test::uasScenarioFile(dir.path())});
    ASSERT_EQ(dial(), 0) << "the line or the call limit is still taken";
    ASSERT_TRUE(engine->waitEvent("6:0")) << ::testing::PrintToString(engine->events());

    EXPECT_TRUE(silent.starting("CANCEL ").empty()) << "a CANCEL before any provisional answer";
    const std::string invite = silent.starting("INVITE ")[0].text;
    silent.send(peerAnswer(invite, 180, silent.port), enginePort);
    ASSERT_TRUE(silent.waitStarting("CANCEL ", 1));
    EXPECT_EQ(headerOf(silent.starting("CANCEL ")[0].text, "Call-ID"), headerOf(invite, "Call-ID"));
    silent.send(peerAnswer(invite, 200, silent.port), enginePort);
    ASSERT_TRUE(silent.waitStarting("ACK ", 1));
    ASSERT_TRUE(silent.waitStarting("BYE ", 1));
    EXPECT_NE(headerOf(silent.starting("BYE ")[0].text, "To").find(";tag=silent1"), std::string::npos);
    EXPECT_LT(silent.starting("ACK ")[0].at, silent.starting("BYE ")[0].at);

    // The call on the line never heard of it.
    const Strings e = engine->events();
    EXPECT_EQ(std::count(e.begin(), e.end(), "6:0"), 1) << ::testing::PrintToString(e);
    EXPECT_TRUE(engine->core().hasActiveCall());
    EXPECT_EQ(engine->core().dropCall(0, 0), 1);
    EXPECT_TRUE(engine->waitIdle());
    const std::string out = sippDone();
    EXPECT_EQ(sippExit, 0) << out;
}

// The called party rings; the user hangs up and the engine cancels; the
// called party's 200 to the INVITE crosses the CANCEL (its 200 to the
// CANCEL comes after). For the application the call connects and ends at
// once; on the wire the engine acknowledges the 200, then sends a BYE.
TEST_F(CallSipp, AnAnswerCrossingTheCancelIsAcknowledgedAndEndedWithBye) {
    const std::string okToInvite =
        "  <send><![CDATA[\n\n      SIP/2.0 200 OK\n      [last_Via:]\n      [last_From:]\n"
        "      [last_To:];tag=[pid]SIPpTag01[call_number]\n      [last_Call-ID:]\n      CSeq: [$n] INVITE\n"
        "      Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>\n"
        "      Content-Type: application/sdp\n      Content-Length: [len]\n\n      " +
        std::string(sc::kSdp) + "\n    ]]></send>\n";
    const std::string xml =
        sc::recv("INVITE") + sc::respond(180, "Ringing") +
        sc::recv("CANCEL", "      <ereg regexp=\"([0-9]+) CANCEL\" search_in=\"hdr\" header=\"CSeq:\" "
                           "assign_to=\"cseq,n\"/>\n") +
        okToInvite + sc::respond(200, "OK") + sc::recv("ACK", "", " optional=\"true\"") + sc::byeAndOk() +
        sc::references("cseq");
    // The ACK may come while sipp is still sending its second answer, which
    // it would take as unexpected: it is looked for in the messages.
    serve({"-sf", scenario(xml), "-default_behaviors", "all,-abortunexp"});
    ASSERT_EQ(dial(), 0);
    ASSERT_TRUE(engine->waitEvent("4:0")) << ::testing::PrintToString(engine->events());
    EXPECT_EQ(engine->core().dropCall(0, 0), 1);
    ASSERT_TRUE(engine->waitEvent("8:0")) << ::testing::PrintToString(engine->events());
    // sipp ends its scenario only with the BYE, which comes after the ACK.
    const std::string out = sippDone();
    EXPECT_EQ(sippExit, 0) << out;
    const std::string messages = tls_test::readFile(dir.file("messages.log"));
    const size_t ackAt = messages.find("ACK sip:"), byeAt = messages.find("BYE sip:");
    EXPECT_NE(ackAt, std::string::npos) << messages;
    EXPECT_LT(ackAt, byeAt) << messages;
    // Ringing, connected, disconnected as hung up here, ended.
    Strings e = engine->events();
    e.erase(std::remove_if(e.begin(), e.end(),
                           [](const std::string& x) { return x != "4:0" && x != "6:0" && x[0] != '7' && x != "8:0"; }),
            e.end());
    EXPECT_EQ(e, (Strings{"4:0", "6:0", "7:6", "8:0"})) << ::testing::PrintToString(engine->events());
    EXPECT_TRUE(engine->waitIdle());
}

// The caller ends the early dialog with a BYE while the engine rings: the
// BYE is answered 200 and the INVITE 487 (RFC 3261 15.1.2), and the call
// ends.
TEST_F(CallSipp, AByeBeforeTheAnswerEndsTheInviteWith487) {
    const std::string bye =
        "  <send><![CDATA[\n\n"
        "      BYE sip:line@[remote_ip]:[remote_port] SIP/2.0\n"
        "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
        "      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
        "      To: <sip:line@[remote_ip]:[remote_port]>[peer_tag_param]\n"
        "      Call-ID: [call_id]\n      CSeq: 2 BYE\n      Max-Forwards: 70\n      Content-Length: 0\n\n"
        "    ]]></send>\n";
    // The two answers in either order; then the ACK of the 487, on the
    // INVITE's branch.
    const std::string answers = "  <recv response=\"487\" optional=\"true\" next=\"invite\" timeout=\"10000\"/>\n"
                                "  <recv response=\"200\" timeout=\"10000\"/>\n"
                                "  <recv response=\"487\" next=\"done\" timeout=\"10000\"/>\n"
                                "  <label id=\"invite\"/>\n"
                                "  <recv response=\"200\" timeout=\"10000\"/>\n"
                                "  <label id=\"done\"/>\n";
    std::string first = invite();
    const std::string fixedBranch = "branch=z9hG4bK-early-[pid]-[call_number]";
    first.replace(first.find("branch=[branch]"), std::string("branch=[branch]").size(), fixedBranch);
    std::string ack487 = ack(false);
    ack487.replace(ack487.find("branch=[last_branch]"), std::string("branch=[last_branch]").size(), fixedBranch);
    ack487.replace(ack487.find("[last_To:]"), std::string("[last_To:]").size(),
                   "To: <sip:line@[remote_ip]:[remote_port]>[peer_tag_param]");
    callEngine(first + recvResponse(180) + bye + answers + ack487);
    ASSERT_TRUE(engine->waitEvent("3:0")) << ::testing::PrintToString(engine->events());
    ASSERT_TRUE(engine->waitEvent("8:0")) << ::testing::PrintToString(engine->events());
    EXPECT_TRUE(engine->waitIdle());
    const std::string out = sippDone();
    EXPECT_EQ(sippExit, 0) << out;
}

}  // namespace

// ---- The calls log: each ended call leaves its entry.
namespace {

// sipp gives up on its call while the engine rings: CANCEL, then the
// answers to both requests.
std::string cancel() {
    return "  <send><![CDATA[\n\n"
           "      CANCEL sip:line@[remote_ip]:[remote_port] SIP/2.0\n"
           "      [last_Via:]\n      [last_From:]\n"
           "      To: <sip:line@[remote_ip]:[remote_port]>\n"
           "      [last_Call-ID:]\n"
           "      CSeq: 1 CANCEL\n      Max-Forwards: 70\n      Content-Length: 0\n\n    ]]></send>\n";
}

}  // namespace

TEST_F(CallSipp, EachEndedCallLeavesItsCallsLogEntry) {
    VorlixCore& core = engine->core();
    tls_test::writeFile(core.getFile(VorlixCore::FILE_CALLS_LOG).fullPath(), "");
    UniRef<CallsLogger> log = core.getCallsLogger();
    ASSERT_TRUE(log);
    log->sync(CallsLogger::MODE_LOCAL, nullptr, nullptr);
    ASSERT_EQ(log->getState(), CallsLogger::STATE_LOADED);
    auto last = [&] { return UniRef<LogLine>(static_cast<LogLine*>(log->getRecordAt(log->size() - 1))); };

    // Outgoing, answered by sipp.
    serve({"-sf", sipp_test::uasScenarioFile(dir.path())});
    ASSERT_EQ(dial(), 0);
    ASSERT_TRUE(engine->waitEvent("6:0")) << ::testing::PrintToString(engine->events());
    const std::string appCallId = core.getCallHandler(0)->getAppCallId().c_str();
    EXPECT_EQ(core.dropCall(0, 0), 1);
    ASSERT_TRUE(engine->waitIdle());
    std::string out = sippDone();
    EXPECT_EQ(sippExit, 0) << out;
    ASSERT_TRUE(waitFor([&] { return log->size() == 1; }));
    EXPECT_EQ(last()->getCallType(), LogLine::CALL_TYPE_OUTGOING);
    EXPECT_EQ(std::string(last()->getAppCallId().c_str()), appCallId);
    EXPECT_NE(std::string(last()->getRemoteParty().c_str()).find("service@127.0.0.1"), std::string::npos);

    // Incoming, never answered: missed.
    callEngine(invite() + recvResponse(180) + cancel() + recvResponse(200) + recvResponse(487) + ack(false));
    ASSERT_TRUE(engine->waitEvent("3:0")) << ::testing::PrintToString(engine->events());
    ASSERT_TRUE(engine->waitIdle());
    out = sippDone();
    EXPECT_EQ(sippExit, 0) << out;
    ASSERT_TRUE(waitFor([&] { return log->size() == 2; }));
    EXPECT_EQ(last()->getCallType(), LogLine::CALL_TYPE_MISSED);

    // Incoming, rejected by the user: incoming.
    callEngine(invite() + recvResponse(180, " optional=\"true\"") + recvResponse(603) + ack(false));
    ASSERT_TRUE(waitFor([&] { return core.dropCall(0, CallHandler::APP_DROP_REASON_REJECT) == 1; }));
    ASSERT_TRUE(engine->waitIdle());
    out = sippDone();
    EXPECT_EQ(sippExit, 0) << out;
    ASSERT_TRUE(waitFor([&] { return log->size() == 3; }));
    EXPECT_EQ(last()->getCallType(), LogLine::CALL_TYPE_INCOMING);
    EXPECT_NE(std::string(last()->getRemoteParty().c_str()).find("sipp@127.0.0.1"), std::string::npos);

    // All three are in the file, one line each.
    const std::string file = tls_test::readFile(core.getFile(VorlixCore::FILE_CALLS_LOG).fullPath());
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3) << file;
    EXPECT_NE(file.find("\t1\t" + appCallId + "\r\n"), std::string::npos) << file;
}
// ---- end of the calls log
