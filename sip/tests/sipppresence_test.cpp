// Presence, server messages and subscriptions of the whole SIP engine
// against sipp: sipp as the registrar that pushes server events (and a
// stranger whose server events are refused), sipp as the notifier of our
// presence subscription, and sipp as the called party that our presence
// and transfer NOTIFYs reach; tshark then reads what we sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <future>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/SIPDialog.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPTransaction.h"
#include "sip/TlcCallSIP.h"
#include "sip/TlcRegClientLocalSIP.h"
#include "sip/TlcSubscriptionSIP.h"
#include "sip/tests/support/SipEngine.h"
#include "sip/tests/support/SipRegistrar.h"
#include "sip/tests/support/SippScenario.h"
#include "sip/tests/support/Text2Pcap.h"
#include "telephony/call/TlcMethodContext.h"

using namespace sip_test;

namespace {

// Counts the matches of part in text. It steps one character past each hit, so overlapping matches
// count too: "aaa" holds "aa" twice.
int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The engine, recording what its endpoint listener hears: registration
// states, instant messages and subscription changes.
class PresenceEngine : public SipEngine {
public:
    using SipEngine::SipEngine;
    // Every callback below appends one line here, starting with a kind prefix ("reg:", "im:",
    // "sub:"), so tests look up what the listener heard by exact string.
    Inbox<std::string> events;

    // Records "reg:" with the numeric status and the reason; status 2 with an empty reason gives
    // "reg:2:", the line the registration test waits for.
    int onChangeRegStatus(TlcRegClient*, int status, const char*, const char* reason) override {
        events.add("reg:" + std::to_string(status) + ":" + reason);
        return 0;
    }
    // Records "im:source|event|text" and appends "|call" when the message came inside a call;
    // returning true reports the message as handled.
    bool onInstantMessage(const std::string& source, const std::string& event, const std::string&,
                          const std::string& body, TlcCall* call) override {
        // sipp's CDATA bodies end with a line break, so trailing CR and LF are stripped before the
        // text is compared with plain words such as "hello".
        std::string text = body;
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
        events.add("im:" + source + "|" + event + "|" + text + (call ? "|call" : ""));
        return true;
    }
    // Every incoming subscription is accepted.
    bool onIncomingSubscription(TlcSubscription*) override { return true; }
    // One line holds the state, reason and presence names and the note at this change, e.g.
    // "sub:active:refreshed:open:" with an empty note.
    void onSubscriptionChanged(TlcSubscription* s) override {
        events.add(std::string("sub:") + TlcSubscription::getStateName(s->getState()) + ":" +
                   TlcSubscription::getReasonName(s->getReason()) + ":" +
                   TlcSubscription::getPresenceStatusName(s->getPresenceStatus()) + ":" + s->getPresenceNote());
    }
    // A linear scan of the events heard so far; the whole line must match, not a prefix.
    bool has(const std::string& event) {
        for (const std::string& e : events.all())
            if (e == event) return true;
        return false;
    }
    // Polls has() until the event appears or the wait, 15 s by default, runs out.
    bool waitHeard(const std::string& event, int ms = 15000) { return waitFor([&] { return has(event); }, ms); }
    // All heard events, one per line, for failure messages.
    std::string dump() {
        std::string s;
        for (const auto& e : events.all()) s += e + "\n";
        return s;
    }
};

// Each test starts its own engine after setting ports and options in config; sipp runs in the
// background and writes its logs into dir under a tag.
class SippPresence : public ::testing::Test {
protected:
    // Without sipp the test is skipped rather than failed. TLS is off, so only plain UDP or TCP is
    // used.
    void SetUp() override {
        if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
        sippPort = freeSipPort(true);
        config = SipEngine::config();
        config.localAddress = "alice@127.0.0.1";
        config.useTLS = false;
    }
    // The client's timer is destroyed before the engine stops. On failure the events, sipp's
    // message trace and the error log of tag "a" are printed.
    void TearDown() override {
        if (client) client->destroyTimer();
        if (engine) engine->stop();
        if (HasFailure() && engine) std::cout << "events:\n" << engine->dump() << "messages:\n" << messages() << std::endl;
        if (HasFailure()) std::cout << "sipp's errors:\n" << tls_test::readFile(dir.file("a-errors.log")) << std::endl;
    }
    // Exactly one transport is enabled: UDP or TCP, never both.
    void startEngine(bool udp) {
        config.useUDP = udp;
        config.useTCP = !udp;
        // A slow first resend: sipp on a loaded machine can answer late, and
        // a resend that crosses its answer reaches it as an unexpected
        // message once it waits for the next one.
        engine = std::make_unique<PresenceEngine>(config, fastTiming(2000));
        ASSERT_EQ(engine->start(), 0);
    }
    // Writes a scenario into the temporary directory and returns the path that is passed to sipp's
    // -sf.
    std::string write(const std::string& name, const std::string& xml) {
        const std::string path = dir.file(name);
        tls_test::writeFile(path, xml);
        return path;
    }
    // sipp in the background on port with the scenario; remote (when given)
    // makes it the client side.
    std::future<std::string> run(const std::string& scenarioPath, bool udp, int port, int* exitCode,
                                 const std::string& remote = std::string(), const std::string& tag = "a") {
        // timeout kills sipp after 40 s, and -m 1 runs one call. -timeout 30s with -timeout_error
        // makes a stalled scenario exit with an error, and -trace_msg fills the log that
        // messages() reads. The tag prefixes every file name, so two sipps in one test keep their
        // logs apart.
        std::vector<std::string> a{"timeout", "40", "sipp", "-sf", scenarioPath, "-t", udp ? "u1" : "t1", "-i",
                                   "127.0.0.1", "-p", std::to_string(port), "-mp", std::to_string(tls_test::freePort()),
                                   "-m", "1", "-nostdin", "-timeout", "30s",
                                   "-timeout_error", "-trace_err", "-error_file", dir.file(tag + "-errors.log"),
                                   "-screen_file", dir.file(tag + "-screen.log"), "-trace_msg", "-message_file",
                                   dir.file(tag + "-messages.log")};
        // A remote address becomes sipp's positional argument, which makes sipp dial that address
        // instead of waiting for a call.
        if (!remote.empty()) a.push_back(remote);
        // The argument list and the tag are captured by value. exitCode is written on sipp's
        // thread, so callers read it only after get() on the returned future.
        return std::async(std::launch::async, [this, a, exitCode, tag] {
            const std::string out = tls_test::runCommand(a, exitCode);
            return out + tls_test::readFile(dir.file(tag + "-errors.log"));
        });
    }
    // Waits until sipp holds its port.
    void waitSipp(int port, bool udp) { ASSERT_TRUE(waitFor([&] { return isPortHeld(port, !udp); }, 20000)); }
    // sipp's message trace for the tag; it grows while sipp runs, so callers poll it.
    std::string messages(const std::string& tag = "a") { return tls_test::readFile(dir.file(tag + "-messages.log")); }

    // A request sipp sends inside its call, to the engine.
    std::string request(const char* method, int cseq, const std::string& fields, const std::string& body = "",
                        const char* type = "text/plain") {
        // The request is outside any dialog: To has no tag and the From tag differs from the call
        // scenarios' tag, so the engine takes each request as a new one.
        std::string s = std::string("  <send><![CDATA[\n\n      ") + method + " sip:alice@127.0.0.1:" +
                        std::to_string(config.sipPort) +
                        " SIP/2.0\n"
                        "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                        "      From: <sip:server@[local_ip]:[local_port]>;tag=[pid]SIPpTag09[call_number]\n"
                        "      To: <sip:alice@127.0.0.1>\n"
                        "      Call-ID: [call_id]\n"
                        "      CSeq: " +
                        std::to_string(cseq) + " " + method + "\n      Max-Forwards: 70\n" + fields;
        // With no body, Content-Length is 0; otherwise sipp fills [len] from the body it sends.
        if (body.empty()) return s + "      Content-Length: 0\n\n    ]]></send>\n";
        return s + "      Content-Type: " + type + "\n      Content-Length: [len]\n\n" + body + "\n    ]]></send>\n";
    }
    // sipp waits up to 10 s for a response with this code.
    static std::string expect(int code) {
        return "  <recv response=\"" + std::to_string(code) + "\" timeout=\"10000\"/>\n";
    }

    tls_test::TempDir dir;
    TlcEpConfig config;
    std::unique_ptr<PresenceEngine> engine;
    // Kept in the fixture so that TearDown can destroy its timer when a test stops early.
    UniRef<TlcRegClientLocalSIP> client;
    int sippPort = 0;
};

// Server events come over the registrar's connection (TCP) or from its
// address and port (UDP): an UNREGISTER command with its reason, another
// command only logged, a chat event with its source, the server presence
// and a MESSAGE, all answered 200. The same events from another socket are
// refused with 403 and change nothing; a foreign package still passes.
TEST_F(SippPresence, ServerEventsOnlyFromTheRegistrar) {
    // The whole exchange runs once per transport, each time with new ports and a new engine that
    // is torn down at the end of the loop.
    for (const bool udp : {true, false}) {
        SCOPED_TRACE(udp ? "UDP" : "TCP");
        sippPort = freeSipPort(true);
        // sipp's port becomes the registrar's, the one source whose server events are accepted.
        config.registrarEnabled = true;
        config.registrarHost = "127.0.0.1";
        config.registrarPort = sippPort;
        config.sipPort = freeSipPort(true);
        startEngine(udp);
        // Captures the manager's logger so the refusal and the logged server commands can be
        // checked.
        LogCapture log("dudarodezozer.SIPManager");

        // The registrar's 200 to each REGISTER, granting 3600 s.
        const std::string ok = reply("200 OK", "      Contact: <sip:alice@127.0.0.1>;expires=3600\n"
                                               "      Expires: 3600\n");
        // The first REGISTER gets only its 200. sipp then waits for a second REGISTER before
        // sending its PUBLISHes and MESSAGE, so the stranger runs in between without interleaving.
        const std::string registrar =
            scenario(std::string("  <recv request=\"REGISTER\" timeout=\"20000\"/>\n") + ok +
                         "  <recv request=\"REGISTER\" timeout=\"20000\"/>\n" + ok +
                         request("PUBLISH", 1, "      Event: x-vorlix-im\n", "      hello") + expect(200) +
                         request("PUBLISH", 2, "      Event: x-vorlix-server\n", "      cmd=REBOOT") + expect(200) +
                         request("PUBLISH", 3, "      Event: x-vorlix-presence\n", "      status=online") +
                         expect(200) + request("MESSAGE", 4, "", "      good morning") + expect(200) +
                         request("PUBLISH", 5, "      Event: x-vorlix-server\n",
                                 "      cmd=UNREGISTER\n      reason=maintenance") +
                         expect(200),
                     "");
        int registrarExit = -1;
        auto sipp = run(write("registrar.xml", registrar), udp, sippPort, &registrarExit, "", "a");
        // Registration starts only once sipp holds the port, so the REGISTER finds a listener.
        waitSipp(sippPort, udp);
        client = UniRef<TlcRegClientLocalSIP>(new TlcRegClientLocalSIP(&engine->endpoint));
        client->setUserDomain("alice@127.0.0.1");
        engine->endpoint.gkRegister(client.get());
        // Registration is reported with status 2 and an empty reason.
        ASSERT_TRUE(engine->waitHeard("reg:2:")) << engine->dump();

        // A stranger: another socket on the same host.
        const int strangerPort = freeSipPort(true);
        // The two server packages must get 403. The "dialog" package must get 200 and reaches the
        // listener as a message.
        const std::string stranger =
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"stranger\">\n" +
            request("PUBLISH", 1, "      Event: x-vorlix-server\n", "      cmd=UNREGISTER\n      reason=evil") +
            expect(403) + request("PUBLISH", 2, "      Event: X-Vorlix-Contacts\n", "      x") + expect(403) +
            request("PUBLISH", 3, "      Event: dialog\n", "      foreign") + expect(200) + "</scenario>\n";
        int strangerExit = -1;
        // Tag "b" keeps the stranger's logs apart from the registrar's; the remote argument makes
        // this sipp dial the engine's SIP port.
        auto other = run(write("stranger.xml", stranger), udp, strangerPort, &strangerExit,
                         "127.0.0.1:" + std::to_string(config.sipPort), "b");
        // Blocks until the stranger's sipp exits, by which point it has had an answer to each of
        // its three PUBLISHes.
        const std::string strangerOut = other.get();
        EXPECT_EQ(strangerExit, 0) << strangerOut << messages("b");
        std::string foreign;
        // The event is found by a substring of its text, because over TCP its source port is not
        // known in advance.
        ASSERT_TRUE(waitFor(
            [&] {
                for (const auto& e : engine->events.all())
                    if (e.find("|dialog|foreign") != std::string::npos) foreign = e;
                return !foreign.empty();
            },
            5000));
        // Over UDP sipp sends from its own port; over TCP from some port.
        if (udp) {
            EXPECT_EQ(foreign, "im:127.0.0.1:" + std::to_string(strangerPort) + "|dialog|foreign");
        }
        // On both transports the source must begin with the loopback address and a port.
        EXPECT_EQ(foreign.rfind("im:127.0.0.1:", 0), 0u) << foreign;
        // The refused UNREGISTER left the registration in place and produced no "reg:" event with
        // its reason.
        EXPECT_EQ(client->getStatus(), TlcRegClient::REGISTERED);
        EXPECT_FALSE(engine->has("reg:4:evil"));
        EXPECT_TRUE(log.appender().contains("Refusing PUBLISH of event \"x-vorlix-server\""));

        // A refresh lets the registrar go on with its events.
        engine->endpoint.gkRegister(client.get());
        // The UNREGISTER is the registrar's last event, so once its status and reason are heard,
        // the earlier events have been handled.
        ASSERT_TRUE(engine->waitHeard("reg:4:maintenance")) << engine->dump();
        // The chat event must report sipp's registrar port as its source.
        EXPECT_TRUE(engine->has("im:127.0.0.1:" + std::to_string(sippPort) + "|x-vorlix-im|hello"))
            << engine->dump();
        // The server commands are only logged; the command's two lines are joined by "; ".
        EXPECT_TRUE(log.appender().contains("Received server message: \"cmd=REBOOT\""));
        EXPECT_TRUE(log.appender().contains("Received server message: \"cmd=UNREGISTER; reason=maintenance\""));
        // Only the chat and the foreign package reached the listener.
        int messagesHeard = 0;
        // Counts the events that begin with "im:". Only the registrar's chat and the stranger's
        // foreign package may count, so the MESSAGE and the presence event add none.
        for (const auto& e : engine->events.all()) messagesHeard += e.rfind("im:", 0) == 0;
        EXPECT_EQ(messagesHeard, 2) << engine->dump();
        const std::string out = sipp.get();
        EXPECT_EQ(registrarExit, 0) << out << messages("a");
        // Cleared before the next iteration, so TearDown finds no client or engine to stop a
        // second time.
        client->destroyTimer();
        client = nullptr;
        engine->stop();
        engine.reset();
    }
}

// A NOTIFY that sipp sends in its subscription dialog.
// The SUBSCRIBE's From tag: [$ftag].
const std::string kFromTag =
    "      <ereg regexp=\"(From|f): .*;tag=([^;[:space:]]*)\" search_in=\"msg\" assign_to=\"f0,f1,ftag\"/>\n";

// The To tag is the SUBSCRIBE's From tag captured by kFromTag, which places the NOTIFY in the
// subscription's dialog. Subscription-State and the PIDF body vary per call.
std::string notify(int enginePort, int cseq, const std::string& state, const std::string& body) {
    return "  <send><![CDATA[\n\n      NOTIFY sip:alice@127.0.0.1:" + std::to_string(enginePort) +
           " SIP/2.0\n"
           "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "      From: <sip:bob@[local_ip]:[local_port]>;tag=[pid]SIPpTag01[call_number]\n"
           "      To: <sip:alice@127.0.0.1>;tag=[$ftag]\n"
           "      Call-ID: [call_id]\n"
           "      CSeq: " +
           std::to_string(cseq) +
           " NOTIFY\n"
           "      Contact: <sip:bob@[local_ip]:[local_port]>\n"
           "      Event: presence\n"
           "      Subscription-State: " +
           state +
           "\n      Max-Forwards: 70\n"
           "      Content-Type: application/pidf+xml\n"
           "      Content-Length: [len]\n\n" +
           body + "\n    ]]></send>\n";
}

// RFC 3863's example document, its basic status made a parameter.
std::string pidf(const char* basic) {
    // Only the basic status changes between documents; the note, contact and timestamp stay fixed.
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\"\n"
               "    xmlns:im=\"urn:ietf:params:xml:ns:pidf:im\"\n"
               "    xmlns:myex=\"http://id.example.com/presence/\"\n"
               "    entity=\"pres:someone@example.com\">\n"
               "  <tuple id=\"bs35r9\">\n"
               "    <status>\n"
               "      <basic>") +
           basic +
           "</basic>\n"
           "      <im:im>busy</im:im>\n"
           "      <myex:location>home</myex:location>\n"
           "    </status>\n"
           "    <contact priority=\"0.8\">im:someone@mobilecarrier.net</contact>\n"
           "    <note xml:lang=\"en\">Don't Disturb Please!</note>\n"
           "    <timestamp>2001-10-27T16:49:29Z</timestamp>\n"
           "  </tuple>\n"
           "</presence>";
}

// Our presence SUBSCRIBE as sipp sees it; the 200 with Expires then the
// unsubscription, or the 200 without Expires (the requested 600 s are
// assumed) and a terminating NOTIFY. The NOTIFYs carry RFC 3863 documents.
TEST_F(SippPresence, PresenceSubscriptionWithSippAsNotifier) {
    // Runs twice, each time with new ports and a new engine that is reset at the end.
    for (const bool withExpires : {true, false}) {
        SCOPED_TRACE(withExpires ? "with Expires" : "without Expires");
        sippPort = freeSipPort(true);
        config.sipPort = freeSipPort(true);
        startEngine(true);
        // Captures warnings from the transaction logger, where the missing-Expires warning is
        // counted.
        LoggersCapture log({"dudarodezozer.SIPTransaction"}, UniLogger::WARN);
        // Regular expressions applied to our SUBSCRIBE; the one-letter alternatives accept compact
        // header names. kFromTag stores the From tag in ftag for the NOTIFYs.
        const std::string checks =
            sc::check("s1", "^SUBSCRIBE sip:bob@127\\.0\\.0\\.1:[0-9]+ SIP/2\\.0") +
            sc::check("s2", "(Event|o): presence") +
            sc::check("s3", "Accept: application/pidf\\+xml, application/xpidf\\+xml, text/xml\\+msrtc\\.pidf") +
            sc::check("s4", "(Supported|k): com\\.microsoft\\.autoextend") +
            sc::check("s5", "Expires: 600") + sc::check("s6", "(From|f): .*;tag=QZ") +
            sc::check("s7", "User-Agent: VorlixTest") + sc::check("s8", "(Contact|m): .*sip:.*@127\\.0\\.0\\.1") + kFromTag;
        // sipp answers the SUBSCRIBE with 200, carrying Expires only in the first run. It then
        // sends NOTIFY with CSeq 1, open in the first run and closed in the second, and waits for
        // our 200.
        std::string body = sc::head("notifier") + sc::recv("SUBSCRIBE", checks) +
                           sc::respond(200, "OK", true, false, withExpires ? "      Expires: 600\n" : "") +
                           notify(config.sipPort, 1, "active;expires=600", pidf(withExpires ? "open" : "closed")) +
                           expect(200);
        // With Expires, the engine ends the subscription: a SUBSCRIBE with Expires 0 inside the
        // dialog, hence the To tag check. Without it, sipp ends the subscription with a
        // terminating NOTIFY with CSeq 2.
        if (withExpires) {
            body += sc::recv("SUBSCRIBE", sc::check("u1", "Expires: 0") + sc::check("u2", "(To|t): .*;tag=")) +
                    sc::respond(200, "OK", false, false, "      Expires: 0\n");
        } else {
            body += notify(config.sipPort, 2, "terminated;reason=noresource", pidf("closed")) + expect(200);
        }
        // Every checked variable is listed here; ftag is consumed by the NOTIFYs.
        body += sc::references("s1,s2,s3,s4,s5,s6,s7,s8,f0,f1") +
                (withExpires ? sc::references("u1,u2") : std::string()) + sc::kTail;
        int exitCode = -1;
        auto sipp = run(write("notifier.xml", body), true, sippPort, &exitCode);
        waitSipp(sippPort, true);
        const std::string remote = "sip:bob@127.0.0.1:" + std::to_string(sippPort);
        // Asks for 600 s, the value that check s5 expects and that the engine assumes when the 200
        // has no Expires.
        engine->endpoint.subscribe(remote, "presence", 600, false);

        if (withExpires) {
            // The 200 and the NOTIFY may be taken in either order.
            ASSERT_TRUE(engine->waitHeard("sub:active:refreshed:open:")) << engine->dump();
            UniRef<TlcSubscription> s = engine->endpoint.findSubscription(0, remote, "presence");
            ASSERT_TRUE(s);
            auto* sip = dynamic_cast<TlcSubscriptionSIP*>(s.get());
            ASSERT_NE(sip, nullptr);
            // The presence Event header has no id parameter, so the event id stays empty.
            EXPECT_EQ(sip->getEventId(), "");
            EXPECT_EQ(s->getGrantedDuration(), 600u);
            // The dialog is set once.
            UniRef<SIPDialog> dialog = sip->getDialog();
            ASSERT_TRUE(dialog);
            EXPECT_EQ(dialog->getState(), SIPDialog::CONFIRMED);
            // A repeated setDialog reports on standard output, which is captured here to match the
            // exact line.
            testing::internal::CaptureStdout();
            sip->setDialog(dialog.get());
            EXPECT_EQ(testing::internal::GetCapturedStdout(),
                      "ERROR: TlcSubscriptionSIP::setSIPDialog() has been called multiple times.\n");
            // The 200 to sipp's NOTIFY goes out once the NOTIFY was heard
            // here: sipp must have it before the unsubscription.
            ASSERT_TRUE(waitFor([&] { return occurrences(messages(), "CSeq: 1 NOTIFY") >= 2; }, 10000))
                << messages();
            // Unsubscribes with duration 0, which matches sipp's "Expires: 0" check.
            engine->endpoint.unsubscribe(remote, "presence", 0);
            ASSERT_TRUE(engine->waitHeard("sub:terminated:unsubscribed:open:")) << engine->dump();
        } else {
            ASSERT_TRUE(engine->waitHeard("sub:terminated:noresource:closed:")) << engine->dump();
            // Whether the 200 or the NOTIFY is handled first decides if the active state is first
            // recorded with presence "?" or "closed".
            EXPECT_TRUE(engine->has("sub:active:subscribed:?:") || engine->has("sub:active:subscribed:closed:"))
                << engine->dump();
            // The 200's WARN comes on the transaction's thread, which may
            // run behind the NOTIFY's.
            const char* noExpires = "Incoming 200 response has no \"Expires\" field (not compliant with RFC-3265). "
                                    "Assuming original requested value (600 sec).";
            EXPECT_TRUE(waitFor([&] { return log.count(noExpires) >= 1; }, 5000)) << log.all();
            // Exactly one such warning may appear, although the wait above needs only one.
            EXPECT_EQ(log.count(noExpires), 1) << log.all();
        }
        // Both runs pass through the pending state with no reason and no presence.
        EXPECT_TRUE(engine->has("sub:pending:?:?:")) << engine->dump();
        const std::string out = sipp.get();
        EXPECT_EQ(exitCode, 0) << out << messages();
        engine->stop();
        engine.reset();
    }
}

// A 200 to a NOTIFY or PUBLISH of ours, with checks of it.
std::string answer(const char* method, const std::vector<std::string>& regexps, int& n, std::string& refs) {
    // Each regex gets a variable n1, n2, ... from the shared counter, which is also appended to
    // refs. From n=0, two regexps give n1 and n2 and refs "n1,n2"; the next call starts at n3.
    std::string checks;
    for (const std::string& r : regexps) {
        const std::string var = "n" + std::to_string(++n);
        checks += sc::check(var.c_str(), r);
        refs += (refs.empty() ? "" : ",") + var;
    }
    // sipp waits for our request, checks it, then answers 200.
    return sc::recv(method, checks) + sc::respond(200, "OK", false);
}

// The SIP messages sipp logged as received, as they came.
std::vector<std::string> receivedMessages(const std::string& log) {
    // Each trace entry is read as "message received [size]", then a blank line, then size bytes of
    // the message.
    std::vector<std::string> out;
    const std::string mark = "message received [";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        // For "message received [12]" the size is 12, and the 12 bytes after the next blank line
        // are taken.
        const size_t size = log.find(']', at);
        const size_t start = log.find("\n\n", at);
        // An entry with no closing bracket or no blank line after it ends the scan.
        if (size == std::string::npos || start == std::string::npos) break;
        const size_t length = std::stoul(log.substr(at + mark.size(), size - at - mark.size()));
        // A message cut short by the end of the log is skipped rather than truncated.
        if (start + 2 + length <= log.size()) out.push_back(log.substr(start + 2, length));
    }
    return out;
}

// tshark's reading of UDP datagrams to port 5060 (text2pcap of their hex):
// its full text (fields empty) or one line per frame of the fields.
std::string dissect(const tls_test::TempDir& dir, const std::vector<std::string>& datagrams,
                    const std::vector<std::string>& fields) {
    // The capture is made once per temporary directory and later calls reuse sent.pcap, so every
    // call within one test must pass the same datagrams.
    if (access(dir.file("sent.pcap").c_str(), F_OK) != 0) {
        tls_test::writeFile(dir.file("sent.txt"), hexDump(datagrams));
        int code = -1;
        // text2pcap wraps each datagram as IPv4 UDP on loopback from port 5070 to port 5060, which
        // tshark dissects as SIP.
        const std::string made = tls_test::runCommand({"timeout", "20", "text2pcap", "-q", "-4", "127.0.0.1,127.0.0.1",
                                                       "-u", "5070,5060", dir.file("sent.txt"), dir.file("sent.pcap")},
                                                      &code);
        EXPECT_EQ(code, 0) << made;
    }
    std::vector<std::string> a{"timeout", "30", "tshark", "-r", dir.file("sent.pcap")};
    // With no fields, -V prints the full tree; otherwise tshark prints one line per frame with the
    // fields separated by "|".
    if (fields.empty()) a.push_back("-V");
    else a.insert(a.end(), {"-T", "fields", "-E", "separator=|"});
    for (const std::string& f : fields) {
        a.push_back("-e");
        a.push_back(f);
    }
    return tls_test::runCommand(a);
}

// sipp in a call with us hears our presence as a notifier (PIDF documents
// 1024 on, "offline" ending it) and our transfer progress as sipfrag lines
// (100, 180, then 503 ending one subscription; 100, then 200 ending the
// other and the call); tshark decodes what we sent.
TEST_F(SippPresence, PresenceAndTransferNotifiesReachSipp) {
    config.sipPort = freeSipPort(true);
    startEngine(true);
    int n = 0;
    std::string refs;
    // The state of a live subscription; the expires value may vary.
    const std::string active = "Subscription-State: active;expires=[0-9]+";
    const std::string ended = "Subscription-State: terminated;reason=noresource";
    // The PIDF document is matched whole, in the compact form the engine writes: the tuple id and
    // the basic status vary, and the entity and contact are the engine's local address.
    auto presence = [&](int tuple, const char* basic, const std::string& state) {
        return answer("NOTIFY",
                      {"(Event|o): presence", state, "(Content-Type|c): application/pidf\\+xml",
                       "<\\?xml version=\"1\\.0\" encoding=\"UTF-8\"\\?><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" "
                       "entity=\"sip:alice@127\\.0\\.0\\.1\"><tuple id=\"" +
                           std::to_string(tuple) + "\"><status><basic>" + basic +
                           "</basic></status><contact priority=\"1\\.0\">sip:alice@127\\.0\\.0\\.1</contact>"
                           "</tuple></presence>"},
                      n, refs);
    };
    // Content-Length is the sipfrag line's length plus 10: eight for "SIP/2.0 " and two more, so
    // "200 OK" expects 16.
    auto sipfrag = [&](const char* line, const std::string& state) {
        return answer("NOTIFY",
                      {"(Event|o): refer", state, "(Content-Type|c): message/sipfrag",
                       "(Content-Length|l): +" + std::to_string(std::strlen(line) + 10), std::string("SIP/2\\.0 ") + line},
                      n, refs);
    };
    // sipp answers the call, then expects in order four presence NOTIFYs with tuples 1024 to 1027,
    // the chat PUBLISH and five sipfrag NOTIFYs, then the BYE exchange.
    std::string body = sc::head("called") + sc::recv("INVITE") + sc::respond(180, "Ringing") +
                       sc::respond(200, "OK", true, true) + sc::recv("ACK") + presence(1024, "closed", active) +
                       presence(1025, "open", active) + presence(1026, "closed", active) +
                       presence(1027, "closed", ended) +
                       answer("PUBLISH", {"(Event|o): x-vorlix-im", "\\{\"text\":\"hi\"\\}"}, n, refs) +
                       sipfrag("100 TRYING", active) + sipfrag("180 RINGING", active) +
                       sipfrag("503 SERVICE UNAVAILABLE", ended) + sipfrag("100 TRYING", active) +
                       sipfrag("200 OK", ended) + sc::byeAndOk();
    // refs now names every check made by answer(), so all of them are referenced.
    body += sc::references(refs.c_str()) + sc::kTail;
    int exitCode = -1;
    auto sipp = run(write("called.xml", body), true, sippPort, &exitCode);
    waitSipp(sippPort, true);

    TlcCall* call = engine->endpoint.makeCall("sip:bob@127.0.0.1:" + std::to_string(sippPort));
    ASSERT_NE(call, nullptr);
    // The call must report connected to listener 0 before the test uses its dialog.
    ASSERT_TRUE(engine->waitEvent(0, "connected:2")) << engine->listener(0).joined();
    UniRef<SIPDialog> dialog = static_cast<TlcCallSIP*>(call)->getSIPDialog();
    ASSERT_TRUE(dialog);
    // Our ACK may leave after the call reports itself connected.
    ASSERT_TRUE(waitFor([&] { return messages().find("ACK sip:") != std::string::npos; }, 10000));
    SIPManager* manager = engine->manager();
    // Each step waits until sipp has taken its requests (a subscription can
    // report its new state before its NOTIFY leaves) and has answered them,
    // so sipp sees them in order.
    auto answered = [&](size_t requests) {
        const bool taken = waitFor(
            [&] {
                // Resends carry identical text, so the set counts each request once.
                std::set<std::string> distinct;  // not counting resends
                for (const std::string& m : receivedMessages(messages()))
                    if (m.rfind("NOTIFY ", 0) == 0 || m.rfind("PUBLISH ", 0) == 0) distinct.insert(m);
                return distinct.size() >= requests;
            },
            10000);
        return taken && waitFor(
            [&] {
                for (const UniRef<SIPTransaction>& t : manager->getTransactions(1))
                    if ((t->getMethod() == SIPMethodMask::NOTIFY || t->getMethod() == SIPMethodMask::PUBLISH) &&
                        t->getLastResponseCode() < 200)
                        return false;
                return true;
            },
            10000);
    };
    // Creates a notifier-role subscription for the event toward the call's remote party and binds
    // it to the call's dialog, so its NOTIFYs go inside the call.
    auto notifier = [&](const char* event) {
        UniRef<TlcSubscription> s =
            engine->endpoint.addSubscription(TlcSubscription::ROLE_NOTIFIER, "alice@127.0.0.1", call->getRemoteURI(),
                                             event);
        auto* sip = dynamic_cast<TlcSubscriptionSIP*>(s.get());
        EXPECT_NE(sip, nullptr);
        if (sip) sip->setDialog(dialog.get());
        return s;
    };

    UniRef<TlcSubscription> watcher = notifier("presence");
    // Activation for 600 s produces the first presence NOTIFY, tuple 1024, closed.
    watcher->onSubStateActive(600);
    ASSERT_TRUE(answered(1));
    UniRef<TlcRegClientLocalSIP> local(new TlcRegClientLocalSIP(&engine->endpoint));
    // Expected to return false, while the watcher gets its second NOTIFY, tuple 1025, open.
    EXPECT_FALSE(manager->publishPresence(local.get(), TlcSubscription::PRESENCE_OPEN, ""));
    ASSERT_TRUE(answered(2));
    // Going offline brings two NOTIFYs, 1026 still active and 1027 terminating the subscription,
    // hence the wait for four.
    engine->endpoint.changeLocalPresenceStatus(local.get(), TlcSubscription::PRESENCE_CLOSED, "Offline");
    ASSERT_TRUE(waitFor([&] { return watcher->getState() == TlcSubscription::STATE_TERMINATED; }, 10000));
    ASSERT_TRUE(answered(4));
    // The chat PUBLISH goes inside the call as the fifth request.
    engine->endpoint.sendPublish("", "x-vorlix-im", UniBody("application/json", UniStr("{\"text\":\"hi\"}")), call);
    ASSERT_TRUE(answered(5));

    UniRef<TlcSubscription> refer = notifier("refer");
    // Activation produces "100 TRYING" with the subscription active.
    refer->onSubStateActive(120);
    ASSERT_TRUE(answered(6));
    // Ringback produces "180 RINGING"; failure then produces "503 SERVICE UNAVAILABLE" and ends
    // this subscription at once.
    call->onLocalTransferStatusChanged(nullptr, TlcCall::CALLTRANSFERSTATUS_RINGBACK, "");
    ASSERT_TRUE(answered(7));
    call->onLocalTransferStatusChanged(nullptr, TlcCall::CALLTRANSFERSTATUS_FAILED, "");
    EXPECT_EQ(refer->getState(), TlcSubscription::STATE_TERMINATED);
    ASSERT_TRUE(answered(8));
    // The ended subscription leaves the endpoint's list.
    ASSERT_TRUE(waitFor([&] { return !engine->endpoint.findSubscription(1, call->getRemoteURI(), "refer"); }, 5000));
    // A new notifier for the second transfer; its activation is the ninth request, again "100
    // TRYING".
    UniRef<TlcSubscription> second = notifier("refer");
    second->onSubStateActive(120);
    ASSERT_TRUE(answered(9));
    // Connected: the last NOTIFY, and the transferred call ends.
    call->onLocalTransferStatusChanged(nullptr, TlcCall::CALLTRANSFERSTATUS_CONNECTED, "");
    EXPECT_TRUE(engine->waitEvent(0, "idle:")) << engine->listener(0).joined();
    const std::string out = sipp.get();
    EXPECT_EQ(exitCode, 0) << out << messages();

    // tshark reads our NOTIFYs and PUBLISH: PIDF documents as presence, the
    // sipfrag lines as SIP fragments, nothing malformed.
    std::vector<std::string> ours;
    // Repeats are dropped while the first-seen order is kept, since the row comparison below
    // depends on that order.
    for (const std::string& m : receivedMessages(messages()))
        if ((m.rfind("NOTIFY ", 0) == 0 || m.rfind("PUBLISH ", 0) == 0) &&
            std::find(ours.begin(), ours.end(), m) == ours.end())
            ours.push_back(m);
    // Four presence NOTIFYs, the PUBLISH and five sipfrag NOTIFYs make ten.
    ASSERT_EQ(ours.size(), 10u) << messages();
    const std::string decoded = dissect(dir, ours, {});
    // tshark's verbose output marks problems with "Malformed" or "Expert Info", so either text
    // fails the test.
    EXPECT_EQ(decoded.find("Malformed"), std::string::npos) << decoded;
    EXPECT_EQ(decoded.find("Expert Info"), std::string::npos) << decoded;
    const std::string table =
        dissect(dir, ours, {"sip.Method", "presence.tuple.id", "presence.tuple.status.basic", "sipfrag.line"});
    std::vector<std::string> rows;
    // Keeps only the lines of SIP requests; a last line without a newline is not read.
    for (size_t at = 0, end; (end = table.find('\n', at)) != std::string::npos; at = end + 1)
        if (table.compare(at, 6, "NOTIFY") == 0 || table.compare(at, 7, "PUBLISH") == 0)
            rows.push_back(table.substr(at, end - at));
    const std::vector<std::string> expected = {
        "NOTIFY|1024|closed|", "NOTIFY|1025|open|", "NOTIFY|1026|closed|", "NOTIFY|1027|closed|", "PUBLISH|||",
        "NOTIFY|||SIP/2.0 100 TRYING", "NOTIFY|||SIP/2.0 180 RINGING", "NOTIFY|||SIP/2.0 503 SERVICE UNAVAILABLE",
        "NOTIFY|||SIP/2.0 100 TRYING", "NOTIFY|||SIP/2.0 200 OK"};
    ASSERT_EQ(rows.size(), expected.size()) << table;
    for (size_t i = 0; i < rows.size(); ++i) {
        // tshark writes the basic status with its tag ("<basic>,open").
        std::string row = rows[i];
        const size_t tag = row.find("<basic>,");
        // Erasing the eight characters of "<basic>," turns "<basic>,open" into "open".
        if (tag != std::string::npos) row.erase(tag, 8);
        EXPECT_EQ(row, expected[i]) << table;
    }
}

// A request sipp sends in the call's dialog.
std::string inDialog(int enginePort, const char* method, int cseq, const std::string& fields, const char* type,
                     const std::string& line) {
    // The From tag is sipp's dialog tag and the To tag is the INVITE's From tag captured into
    // ftag, so the engine matches the request to the call.
    return "  <send><![CDATA[\n\n      " + std::string(method) + " sip:alice@127.0.0.1:" +
           std::to_string(enginePort) +
           " SIP/2.0\n"
           "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "      From: <sip:bob@127.0.0.1>;tag=[pid]SIPpTag01[call_number]\n"
           "      To: <sip:alice@127.0.0.1>;tag=[$ftag]\n"
           "      Call-ID: [call_id]\n"
           "      CSeq: " +
           std::to_string(cseq) + " " + method +
           "\n"
           "      Contact: <sip:bob@[local_ip]:[local_port]>\n" +
           fields + "      Max-Forwards: 70\n      Content-Type: " + type +
           "\n      Content-Length: [len]\n\n      " + line + "\n    ]]></send>\n";
}

// A NOTIFY of the transfer's progress.
std::string transferNotify(int enginePort, int cseq, const std::string& state, const std::string& line) {
    // The Event id is the REFER's CSeq number captured into rseq, which ties each NOTIFY to its
    // REFER.
    return inDialog(enginePort, "NOTIFY", cseq,
                    "      Event: refer;id=[$rseq]\n      Subscription-State: " + state + "\n", "message/sipfrag",
                    line);
}

// In the call, sipp's chat PUBLISH reaches the listener with the call and
// a server event is refused. Our transfer's subscription hears sipp's
// sipfrag NOTIFYs (RFC 3515's progress lines): 100 and 180 keep it active,
// 200 ends it; a second transfer ends with 503. The call's remote transfer
// status follows the lines.
TEST_F(SippPresence, InCallPublishAndTransferProgressFromSipp) {
    config.sipPort = freeSipPort(true);
    startEngine(true);
    // Checks the REFER's target and stores its CSeq number in rseq. The fragment serves both
    // transfers, so each transfer's NOTIFYs carry their own REFER's CSeq.
    const std::string refer =
        sc::recv("REFER", sc::check("r1", "Refer-To: <?sip:carol@127\\.0\\.0\\.1") +
                              "      <ereg regexp=\"CSeq: ([0-9]+) REFER\" search_in=\"msg\" assign_to=\"r2,rseq\"/>\n") +
        sc::respond(202, "Accepted", false);
    const int port = config.sipPort;
    // In the call, sipp sends the chat PUBLISH (200) and a server event (403). Then come the first
    // transfer's NOTIFYs 100, 180 and 200, the last one ending it, and the second transfer's 503
    // ending it with reason rejected. The BYE exchange follows.
    const std::string body =
        sc::head("transferee") + sc::recv("INVITE", kFromTag) + sc::respond(180, "Ringing") +
        sc::respond(200, "OK", true, true) + sc::recv("ACK") +
        inDialog(port, "PUBLISH", 1, "      Event: x-vorlix-im\n", "application/json", "{\"text\":\"hi\"}") +
        expect(200) + inDialog(port, "PUBLISH", 2, "      Event: x-vorlix-server\n", "text/plain", "cmd=REBOOT") +
        expect(403) + refer + transferNotify(port, 3, "active;expires=60", "SIP/2.0 100 Trying") + expect(200) +
        transferNotify(port, 4, "active;expires=60", "SIP/2.0 180 Ringing") + expect(200) +
        transferNotify(port, 5, "terminated;reason=noresource", "SIP/2.0 200 OK") + expect(200) + refer +
        transferNotify(port, 6, "terminated;reason=rejected", "SIP/2.0 503 Service Unavailable") + expect(200) +
        sc::byeAndOk() + sc::references("f0,f1,r1,r2") + sc::kTail;
    int exitCode = -1;
    auto sipp = run(write("transferee.xml", body), true, sippPort, &exitCode);
    waitSipp(sippPort, true);

    TlcCall* call = engine->endpoint.makeCall("sip:bob@127.0.0.1:" + std::to_string(sippPort));
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(engine->waitEvent(0, "connected:2")) << engine->listener(0).joined();
    // Posts a transfer command with the target as its text; the call then sends the REFER that the
    // scenario waits for.
    auto transfer = [&] {
        auto context = std::make_unique<TlcMethodContext>(TlcCall_Transfer);
        context->text = "sip:carol@127.0.0.1";
        call->postCommand(std::move(context));
    };
    // The "|call" suffix shows that the chat arrived together with its call.
    ASSERT_TRUE(engine->waitHeard("im:127.0.0.1:" + std::to_string(sippPort) + "|x-vorlix-im|{\"text\":\"hi\"}|call"))
        << engine->dump();
    // The first transfer waits until the 403 is in sipp's trace, keeping the scenario's order.
    ASSERT_TRUE(waitFor([&] { return messages().find("SIP/2.0 403") != std::string::npos; }, 10000));
    transfer();
    // The 200 sipfrag ends the subscription with reason noresource, as sipp's Subscription-State
    // says; the earlier states are checked below.
    ASSERT_TRUE(engine->waitHeard("sub:terminated:noresource:?:")) << engine->dump();
    EXPECT_TRUE(engine->has("sub:pending:?:?:")) << engine->dump();
    EXPECT_TRUE(engine->has("sub:active:subscribed:?:")) << engine->dump();
    EXPECT_TRUE(engine->has("sub:active:refreshed:?:")) << engine->dump();
    // The ended subscription leaves the list before the next transfer.
    ASSERT_TRUE(
        waitFor([&] { return !engine->endpoint.findSubscription(0, call->getRemoteURI(), "refer"); }, 5000));
    transfer();
    ASSERT_TRUE(engine->waitHeard("sub:terminated:rejected:?:")) << engine->dump();
    // The call follows each transfer's progress: proceeding with the REFER
    // (100 changes nothing), ringing, connected or failed, then no transfer.
    auto remoteTransfers = [&] {
        // The statuses are joined without separators, so the comparison checks the whole sequence
        // and its order.
        std::string statuses;
        for (const std::string& e : engine->listener(0).events.all())
            if (e.rfind("remoteTransfer:", 0) == 0) statuses += e.substr(15);
        return statuses;
    };
    EXPECT_TRUE(waitFor([&] { return remoteTransfers() == "2340250"; }, 10000)) << engine->listener(0).joined();
    call->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
    EXPECT_TRUE(engine->waitEvent(0, "idle:")) << engine->listener(0).joined();
    const std::string out = sipp.get();
    EXPECT_EQ(exitCode, 0) << out << messages();
}

}  // namespace
