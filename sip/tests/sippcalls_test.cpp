// sipp as the real peer of the transaction layer: its built-in client and
// its server scenario (taking copies of our INVITE) over UDP and TCP, a
// server that answers 486 twice, a client that cancels after 180, OPTIONS,
// SUBSCRIBE and REFER, and calls over a lossy link. The engine side is the test endpoint with its SIP
// manager; every message goes through the endpoint's queue.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/SipStack.h"
#include "sip/tests/support/SipText.h"

using namespace sip_test;

namespace {

constexpr int kT1 = 50;

class SippCalls : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
        config = loopbackConfig(freeSipPort());
        config.maxCalls = 2;
        endpoint = std::make_unique<SipTestEndpoint>(fastTiming(kT1));
        ASSERT_EQ(endpoint->initialize(0, config), 0);
        manager = endpoint->manager();
        sippPort = freeSipPort();
    }
    void TearDown() override {
        if (endpoint) endpoint->uninitialize();
    }

    // sipp's common arguments; scenario is "-sn name" or "-sf file".
    std::vector<std::string> sipp(const std::vector<std::string>& scenario, const std::string& transport,
                                  int calls, bool toUs) {
        std::vector<std::string> a{"timeout", "60", "sipp"};
        a.insert(a.end(), scenario.begin(), scenario.end());
        if (toUs) a.push_back("127.0.0.1:" + std::to_string(config.sipPort));
        for (const std::string& s :
             {std::string("-t"), transport, std::string("-i"), std::string("127.0.0.1"), std::string("-p"),
              std::to_string(sippPort), std::string("-mp"), std::to_string(freeSipPort()), std::string("-m"),
              std::to_string(calls), std::string("-nostdin"), std::string("-timeout"), std::string("40s"),
              std::string("-timeout_error"), std::string("-trace_err"), std::string("-error_file"),
              dir.file("errors.log"), std::string("-screen_file"), dir.file("screen.log")})
            a.push_back(s);
        return a;
    }
    std::string run(const std::vector<std::string>& args, int* exitCode) {
        const std::string out = tls_test::runCommand(args, exitCode);
        return out + tls_test::readFile(dir.file("errors.log"));
    }
    // Our calls to a sipp server just started. The first goes again until
    // sipp listens (on a loaded machine starting it may take longer than
    // Timer B lasts).
    bool placeCalls(const char* transport, int calls) {
        const int before = manager->byeDone;
        bool first = false;
        for (int attempt = 0; attempt < 8 && !first; ++attempt) {
            manager->call(sippPort, transport);
            first = waitFor([&] { return manager->byeDone > before; }, 5000);
        }
        for (int i = 1; first && i < calls; ++i) {
            manager->call(sippPort, transport);
            UniThread::sleepMillis(10);
        }
        return first;
    }
    std::string scenario(const std::string& name, const std::string& xml) {
        const std::string path = dir.file(name);
        tls_test::writeFile(path, xml);
        return path;
    }

    tls_test::TempDir dir;
    TlcEpConfig config;
    std::unique_ptr<SipTestEndpoint> endpoint;
    TestSIPManager* manager = nullptr;
    int sippPort = 0;
};

// sipp calls us: INVITE, 180, 200, ACK, BYE, 200.
TEST_F(SippCalls, BuiltInClientAgainstOurServer) {
    for (const char* transport : {"u1", "t1"}) {
        const int before = manager->invites;
        int exitCode = -1;
        const std::string out = run(sipp({"-sn", "uac", "-r", "20", "-l", "5", "-recv_timeout", "5000"}, transport, 10, true), &exitCode);
        EXPECT_EQ(exitCode, 0) << transport << "\n" << out;
        EXPECT_EQ(manager->invites - before, 10) << transport;
        EXPECT_TRUE(waitFor([&] { return manager->getDialogCount() == 0; })) << transport;
        sippPort = freeSipPort();
    }
}

// We call sipp's answering scenario: our INVITE, an ACK for every 200
// (sipp repeats it for each copy of our INVITE that crossed its answers),
// one BYE per call, each copy of it answered.
TEST_F(SippCalls, OurClientAgainstBuiltInServer) {
    for (const char* transport : {"UDP", "TCP"}) {
        const int calls = 5;
        const int before = manager->byeDone;
        const std::string trace = dir.file(std::string("messages-") + transport + ".log");
        std::vector<std::string> args = sipp({"-sf", sipp_test::uasScenarioFile(dir.path())},
                                             transport == std::string("UDP") ? "u1" : "t1", calls, false);
        args.insert(args.end(), {"-trace_msg", "-message_file", trace});
        int exitCode = -1;
        auto peer = std::async(std::launch::async, [&] { return run(args, &exitCode); });
        ASSERT_TRUE(placeCalls(transport, calls)) << transport;
        const bool done = waitFor([&] { return manager->byeDone - before >= calls; }, 30000);
        const std::string out = peer.get();
        // What each side saw, for a run where some call did not end.
        ASSERT_TRUE(done) << transport << " " << manager->byeDone - before << " BYEs answered; responses: "
                          << ::testing::PrintToString(manager->responses.all()) << "\n" << out;
        EXPECT_EQ(exitCode, 0) << transport << "\n" << out;
        EXPECT_EQ(manager->byeDone - before, calls) << transport;

        struct Seen {
            int oks = 0, acks = 0, byes = 0, byeOks = 0;
        };
        std::map<std::string, Seen> seen;
        for (const sipp_test::TracedMessage& m : sipp_test::readMessageTrace(trace)) {
            Seen& s = seen[m.callId];
            if (m.sent && m.start == "200") ++(m.cseqMethod == "INVITE" ? s.oks : s.byeOks);
            if (!m.sent && m.start == "ACK") ++s.acks;
            if (!m.sent && m.start == "BYE") ++s.byes;
        }
        EXPECT_EQ(seen.size(), static_cast<size_t>(calls)) << transport;
        for (const auto& [callId, s] : seen) {
            EXPECT_GE(s.oks, 1) << transport << " " << callId;
            EXPECT_EQ(s.acks, s.oks) << transport << " " << callId;
            EXPECT_GE(s.byes, 1) << transport << " " << callId;
            EXPECT_EQ(s.byeOks, s.byes) << transport << " " << callId;
        }
        sippPort = freeSipPort();
    }
}

// What our INVITE's first resend does on a slow machine, played out by a
// plain UDP caller: copies that reach sipp after its 200 get the 200 again,
// and the ACKs of the repeated ones, which come after our BYE, end the call
// cleanly.
TEST_F(SippCalls, AnsweringScenarioTakesInviteCopiesAfterItsAnswer) {
    UdpPeer caller;
    int exitCode = -1;
    auto peer = std::async(std::launch::async, [&] {
        return run(sipp({"-sf", sipp_test::uasScenarioFile(dir.path())}, "u1", 1, false), &exitCode);
    });
    ASSERT_TRUE(waitFor([&] { return isPortHeld(sippPort); }, 20000)) << "sipp does not listen";
    RequestSpec request;
    request.toPort = sippPort;
    request.fromPort = caller.port;
    request.callId = "copies@127.0.0.1";
    request.method = "INVITE";
    const std::string invite = requestText(request);
    caller.send(invite, sippPort);
    ASSERT_TRUE(caller.waitStarting("SIP/2.0 200", 1));
    caller.send(invite, sippPort);
    caller.send(invite, sippPort);
    ASSERT_TRUE(caller.waitStarting("SIP/2.0 200", 3));
    const std::string to = headerOf(caller.starting("SIP/2.0 200")[0].text, "To");
    request.toTag = to.substr(to.find(";tag=") + 5);
    auto send = [&](const char* method, int cseq, int n) {
        request.method = method;
        request.cseq = cseq;
        request.branch = "z9hG4bK-" + std::string(method) + std::to_string(n);
        caller.send(requestText(request), sippPort);
    };
    send("ACK", 1, 1);
    send("BYE", 2, 1);
    ASSERT_TRUE(waitFor([&] {
        for (const auto& d : caller.starting("SIP/2.0 200"))
            if (headerOf(d.text, "CSeq") == "2 BYE") return true;
        return false;
    }));
    send("ACK", 1, 2);
    send("ACK", 1, 3);
    const std::string out = peer.get();
    EXPECT_EQ(exitCode, 0) << out;
}

// A server that answers 486 and then sends the 486 again: one ACK each.
TEST_F(SippCalls, EachBusyCopyGetsOneAck) {
    LogCapture log("dudarodezozer.SIPTransaction");
    const std::string file = scenario("busy.xml", R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="busy twice">
  <recv request="INVITE" timeout="10000">
    <action>
      <ereg regexp="[0-9]+ INVITE" search_in="hdr" header="CSeq:" check_it="true" assign_to="cseq"/>
    </action>
  </recv>
  <send><![CDATA[

      SIP/2.0 486 BUSY HERE
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]></send>
  <recv request="ACK" timeout="5000"/>
  <send><![CDATA[

      SIP/2.0 486 BUSY HERE
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      CSeq: [$cseq]
      Content-Length: 0

    ]]></send>
  <recv request="ACK" timeout="5000"/>
  <pause milliseconds="300"/>
</scenario>
)");
    // RFC timing here: with -nr sipp takes an early copy of our INVITE for
    // an unexpected message.
    endpoint->uninitialize();
    endpoint = std::make_unique<SipTestEndpoint>(SIPTiming());
    ASSERT_EQ(endpoint->initialize(0, config), 0);
    manager = endpoint->manager();
    int exitCode = -1;
    auto peer = std::async(std::launch::async, [&] { return run(sipp({"-sf", file, "-nr"}, "u1", 1, false), &exitCode); });
    UniThread::sleepMillis(300);
    manager->call(sippPort, "UDP");
    const std::string out = peer.get();
    EXPECT_EQ(exitCode, 0) << out;
    int acks = 0;
    for (const std::string& line : log.appender().lines())
        if (line.find(": Sending request ACK (seq=") != std::string::npos) ++acks;
    EXPECT_EQ(acks, 2);
    EXPECT_EQ(manager->responses.count(), 1u);  // the copy is not processed again
}

// A client that cancels after 180: 200 to the CANCEL from the CANCEL's own
// transaction, 487 to the INVITE, repeated until the ACK comes.
TEST_F(SippCalls, CancelAfterRinging) {
    manager->inviteAnswer = 0;
    const std::string file = scenario("cancel.xml", R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="cancel after 180">
  <send><![CDATA[

      INVITE sip:tester@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:tester@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:sipp@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Length: 0

    ]]></send>
  <recv response="100" optional="true"/>
  <recv response="180" timeout="5000"/>
  <send><![CDATA[

      CANCEL sip:tester@[remote_ip]:[remote_port] SIP/2.0
      [last_Via:]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:tester@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 CANCEL
      Max-Forwards: 70
      Content-Length: 0

    ]]></send>
  <recv response="200" timeout="5000"/>
  <recv response="487" timeout="5000"/>
  <recv response="487" timeout="5000"/>
  <send><![CDATA[

      ACK sip:tester@[remote_ip]:[remote_port] SIP/2.0
      [last_Via:]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]></send>
  <pause milliseconds="200"/>
</scenario>
)");
    int exitCode = -1;
    const std::string out = run(sipp({"-sf", file, "-nr"}, "u1", 1, true), &exitCode);
    EXPECT_EQ(exitCode, 0) << out;
    // The INVITE's server transaction saw the ACK and ends after Timer I.
    EXPECT_TRUE(waitFor([&] {
        for (const std::string& t : manager->terminated.all())
            if (t == "INVITE:2") return true;
        return false;
    }));
    for (auto& t : manager->getTransactions(SIPTransaction::ROLE_SERVER)) {
        if (t->isInvite()) {
            EXPECT_EQ(t->getState(), SIPTRANSACTION_TERMINATED);
        }
    }
}

TEST_F(SippCalls, OptionsSubscribeAndRefer) {
    // sipp sends one request of the scenario per call.
    const auto request = sippRequest;
    const std::string file = scenario("options.xml", std::string(R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options subscribe refer">)") + request("OPTIONS", 1, "") + R"(
  <recv response="200" timeout="5000">
    <action>
      <ereg regexp="INVITE,CANCEL,ACK,OPTIONS,INFO,BYE,MESSAGE,UPDATE,PUBLISH" search_in="hdr" header="Allow:" check_it="true" assign_to="allow"/>
    </action>
  </recv>)" + request("SUBSCRIBE", 2, "      Event: presence\n") + R"(
  <recv response="501" timeout="5000"/>)" + request("REFER", 3, "      Refer-To: <sip:other@127.0.0.1>\n") + R"(
  <recv response="501" timeout="5000"/>
  <Reference variables="allow"/>
</scenario>
)");
    for (const char* transport : {"u1", "t1"}) {
        int exitCode = -1;
        const std::string out = run(sipp({"-sf", file}, transport, 3, true), &exitCode);
        EXPECT_EQ(exitCode, 0) << transport << "\n" << out;
        sippPort = freeSipPort();
    }
}

// Lost datagrams: both sides retransmit until the calls complete.
TEST_F(SippCalls, LossyLinkCallsComplete) {
    // RFC timing: sipp retransmits on T1 = 500 ms, so a server transaction
    // on scaled timers would be gone before a third copy of a lost BYE's
    // answer is asked for.
    endpoint->uninitialize();
    endpoint = std::make_unique<SipTestEndpoint>(SIPTiming());
    ASSERT_EQ(endpoint->initialize(0, config), 0);
    manager = endpoint->manager();
    const int calls = 30;
    int exitCode = -1;
    std::string out = run(sipp({"-sn", "uac", "-r", "30", "-l", "10", "-lost", "5"}, "u1", calls, true), &exitCode);
    EXPECT_EQ(exitCode, 0) << out;
    EXPECT_GE(manager->invites.load(), calls);

    // sipp's answering scenario takes the copies of our INVITE that its
    // own lost answers call for: every call completes.
    sippPort = freeSipPort();
    const std::vector<std::string> server{"-sf", sipp_test::uasScenarioFile(dir.path()), "-lost", "5"};
    auto peer = std::async(std::launch::async, [&] { return run(sipp(server, "u1", calls, false), &exitCode); });
    EXPECT_TRUE(placeCalls("UDP", calls));
    EXPECT_TRUE(waitFor([&] { return manager->byeDone >= calls; }, 40000)) << manager->byeDone;
    out = peer.get();
    EXPECT_EQ(exitCode, 0) << out;
}

}  // namespace
