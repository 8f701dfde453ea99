// Two whole SIP engines in one process call each other on loopback: INVITE
// with the offer, 180, 200 with the answer, ACK and BYE, over UDP and over
// TLS with certificates of a test CA; and the failure answers of a called
// party as the caller's call states (the outcome tables end to end).
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "net/tls/OpenSSLHelper.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/SipEngine.h"

using namespace sip_test;

namespace {


// Returns everything after the first blank line of a SIP message, or an empty string if there is
// no blank line. For example, "ACK ...\r\nContent-Length: 0\r\n\r\n" yields "", which is how the
// ACK is checked to carry no body.
std::string bodyOf(const std::string& text) {
    const size_t at = text.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : text.substr(at + 4);
}

// Holds a caller engine and a callee engine built by start, which each test must call first.
// TearDown stops only the engines that were actually created, so a test that fails before start
// still tears down cleanly.
class TwoEngines : public ::testing::Test {
protected:
    void start(TlcEpConfig a, TlcEpConfig b) {
        // Both engines get the same config shape and the same timing, so neither side outlasts the
        // other's timers.
        caller = std::make_unique<SipEngine>(a, fastTiming(100));
        callee = std::make_unique<SipEngine>(b, fastTiming(100));
        ASSERT_EQ(caller->start(), 0);
        ASSERT_EQ(callee->start(), 0);
    }
    void TearDown() override {
        if (caller) caller->stop();
        if (callee) callee->stop();
    }
    // A whole call from caller to target and back down.
    void callAndHangUp(const std::string& target) {
        // This is the first call on each engine, so its events are read from listener 0 on both
        // sides.
        TlcCall* call = caller->endpoint.makeCall(target);
        ASSERT_NE(call, nullptr);
        // The test waits for the connected states before checking earlier states with hasEvent. By
        // the time a side reports connected, its ringback, offering, proceeding and ringing events
        // have already been recorded, so hasEvent needs no wait of its own.
        ASSERT_TRUE(caller->waitEvent(0, "connected:2")) << caller->listener(0).joined();
        ASSERT_TRUE(callee->waitEvent(0, "connected:")) << callee->listener(0).joined();
        EXPECT_TRUE(caller->hasEvent(0, "ringback:0")) << caller->listener(0).joined();
        for (const char* e : {"offering:", "proceeding:0", "ringing:0"})
            EXPECT_TRUE(callee->hasEvent(0, e)) << e << " " << callee->listener(0).joined();
        // A full offer and answer: the caller offered and took the answer,
        // the callee took the offer and answered, both kept audio.
        auto sdpCall = [](SipEngine& e) {
            // Each engine has one call here. If that call is not an SDP call, dynamic_cast yields
            // null, and the ASSERT below catches it.
            UniRef<TlcCall> c = e.endpoint.getCalls().at(0);
            return UniRef<TlcCallSDP>::retain(dynamic_cast<TlcCallSDP*>(c.get()));
        };
        UniRef<TlcCallSDP> out = sdpCall(*caller), in = sdpCall(*callee);
        ASSERT_TRUE(out && in);
        EXPECT_EQ(out->getLocalOffers(), 1);
        EXPECT_EQ(out->getRemoteAnswers(), 1);
        EXPECT_EQ(in->getRemoteOffers(), 1);
        EXPECT_EQ(in->getLocalAnswers(), 1);
        for (TlcCallSDP* c : {out.get(), in.get()}) {
            UniRef<TlcMedium> audio = c->getAudioMedium();
            auto* medium = dynamic_cast<TlcMediumSDP*>(audio.get());
            ASSERT_NE(medium, nullptr);
            EXPECT_EQ(medium->getSdpState(), TlcMediumSDP::SDPSTATE_ACCEPTED) << (c == out.get() ? "caller" : "callee");
        }
        // Only the caller hangs up. The callee must reach idle through the remote side, which is
        // why it alone is checked for a disconnected event.
        call->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
        EXPECT_TRUE(caller->waitEvent(0, "idle:")) << caller->listener(0).joined();
        EXPECT_TRUE(callee->waitEvent(0, "idle:")) << callee->listener(0).joined();
        EXPECT_TRUE(callee->hasEvent(0, "disconnected:")) << callee->listener(0).joined();
        // Dialogs can outlive the idle event, so waitFor polls until both managers have released
        // theirs.
        EXPECT_TRUE(waitFor([&] { return caller->manager()->getDialogCount() == 0; }));
        EXPECT_TRUE(waitFor([&] { return callee->manager()->getDialogCount() == 0; }));
    }

    std::unique_ptr<SipEngine> caller;
    std::unique_ptr<SipEngine> callee;
};

TEST_F(TwoEngines, CallOverUdp) {
    start(SipEngine::config(), SipEngine::config());
    callAndHangUp("sip:tester@127.0.0.1:" + std::to_string(callee->port()) + ";transport=udp");
}

TEST_F(TwoEngines, CallOverTls) {
    // Captures the manager and connection loggers, which are printed only if the test fails.
    LoggersCapture trace({"dudarodezozer.SIPManager", "dudarodezozer.SIPRFC2616Connection"});
    tls_test::TempDir dir;
    ASSERT_TRUE(tls_test::makeCA(dir, "ca"));
    ASSERT_TRUE(tls_test::makeLeaf(dir, "callee", "ca", "127.0.0.1", "IP:127.0.0.1,URI:sip:127.0.0.1"));
    // The CA file is set for the whole process so the caller can verify the callee. It is reset to
    // nullptr afterwards so later tests are not affected.
    OpenSSLHelper::setCAFile(dir.file("ca.pem").c_str());
    TlcEpConfig a = SipEngine::config();
    TlcEpConfig b = SipEngine::config();
    for (TlcEpConfig* c : {&a, &b}) {
        c->useTLS = true;
        // Both engines use TLS and listen on it. The test dials the callee's TLS listener at one
        // above its port().
        c->tlsServerSocket = true;
    }
    start(a, b);
    // The certificate and its key are joined into one PEM text so a single load can read both.
    const std::string pem = tls_test::readFile(dir.file("callee.pem")) + tls_test::readFile(dir.file("callee.key"));
    UniRef<AuthCertificate> certificate(new AuthCertificate(static_cast<const void*>(nullptr), 1, 1));
    ASSERT_TRUE(certificate->load(pem.data(), static_cast<int>(pem.size()), AuthCertificate::CERT_ENC_PEM));
    callee->endpoint.setCertificate(certificate.get());
    callAndHangUp("sip:tester@127.0.0.1:" + std::to_string(callee->port() + 1) + ";transport=tls");
    OpenSSLHelper::setCAFile(nullptr);
    if (HasFailure()) std::cout << trace.all();
}

// The final answers of a called party, as the caller's call sees them. A
// plain UDP peer answers our INVITE (after a 180 where asked) and takes
// the ACK.
TEST(CallOutcomes, FailureAnswersBecomeCallStates) {
    struct Case {
        int code;
        bool ring;
        const char* expected;  // the DISCONNECTED event
    };
    // The same code can end in different states depending on whether a 180 came first. For
    // example, 486 after a ringing answer gives mode 5, "rejected the call", while 486 without one
    // gives mode 3, "busy". Likewise, 408 gives mode 10 after ringing and mode 6 without.
    const std::vector<Case> cases = {
        {400, false, "disconnected:7:Bad Request"},
        {404, false, "disconnected:6:Not Found"},
        {408, true, "disconnected:10:Request Timeout"},
        {408, false, "disconnected:6:Request Timeout"},
        {415, false, "disconnected:15:Unsupported Media Type"},
        {480, false, "disconnected:18:Temporarily Unavailable"},
        {486, true, "disconnected:5:Called party rejected the call"},
        {486, false, "disconnected:3:Called party is busy"},
        {487, false, "disconnected:10:Request Terminated"},
        {488, false, "disconnected:15:Not Acceptable Here"},
        {499, false, "disconnected:7:Odd"},
        {500, false, "disconnected:7:Server Internal Error"},
        {503, false, "disconnected:6:Service Unavailable"},
        {504, false, "disconnected:6:Server Time-out"},
        {600, true, "disconnected:5:Called party rejected the call"},
        {600, false, "disconnected:3:Called party is busy"},
        {603, false, "disconnected:5:Decline"},
        {604, false, "disconnected:6:Does Not Exist Anywhere"},
        {606, false, "disconnected:15:Not Acceptable"},
        {699, false, "disconnected:7:Odd"},
    };
    SipEngine engine(SipEngine::config(), fastTiming(100));
    ASSERT_EQ(engine.start(), 0);
    UdpPeer peer;
    const std::string target = "sip:bob@127.0.0.1:" + std::to_string(peer.port) + ";transport=udp";
    // One engine and one peer serve every case. Call n's events are read at listener n, and
    // message counts are taken before each step so that each wait looks only for a new INVITE or
    // ACK.
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const size_t invitesBefore = peer.starting("INVITE ").size();
        ASSERT_NE(engine.endpoint.makeCall(target), nullptr);
        ASSERT_TRUE(peer.waitStarting("INVITE ", invitesBefore + 1)) << c.code;
        const std::string invite = peer.starting("INVITE ").back().text;
        // Copies a whole "Name: value" header line from the INVITE, so the hand-built answer
        // matches the INVITE's transaction and dialog.
        auto header = [&](const char* name) {
            const size_t at = invite.find(std::string("\r\n") + name + ":");
            return invite.substr(at + 2, invite.find("\r\n", at + 2) - at - 2);
        };
        // The reason phrase is the text after the last colon of the expected event. For example,
        // "disconnected:7:Bad Request" gives "Bad Request". For 486 and 600, the expected text is
        // not the phrase sent on the wire, so it is replaced.
        std::string reason = std::string(c.expected).substr(std::string(c.expected).rfind(':') + 1);
        if (c.code == 486) reason = "Busy Here";
        if (c.code == 600) reason = "Busy Everywhere";
        auto answer = [&](int code, const std::string& phrase) {
            // The To header gets the tag "peer" plus the case index, so each case's answer carries
            // its own To tag.
            return "SIP/2.0 " + std::to_string(code) + " " + phrase + "\r\n" + header("Via") + "\r\n" +
                   header("From") + "\r\n" + header("To") + ";tag=peer" + std::to_string(n) + "\r\n" +
                   header("Call-ID") + "\r\n" + header("CSeq") + "\r\nContent-Length: 0\r\n\r\n";
        };
        const int port = engine.port();
        if (c.ring) {
            peer.send(answer(180, "Ringing"), port);
            ASSERT_TRUE(engine.waitEvent(n, "ringback:0")) << c.code;
        }
        const size_t acksBefore = peer.starting("ACK ").size();
        peer.send(answer(c.code, reason), port);
        EXPECT_TRUE(engine.waitEvent(n, "idle:")) << c.code << " " << engine.listener(n).joined();
        EXPECT_TRUE(engine.hasEvent(n, c.expected)) << c.code << " " << engine.listener(n).joined();
        // The engine must acknowledge the failure answer, and that ACK must carry no body.
        EXPECT_TRUE(peer.waitStarting("ACK ", acksBefore + 1)) << c.code;
        EXPECT_TRUE(bodyOf(peer.starting("ACK ").back().text).empty());
        // Releasing each finished call lets the call count reach zero at the end.
        engine.releaseCalls();
    }
    EXPECT_TRUE(waitFor([&] { return engine.endpoint.getCallCount() == 0; }));
}

}  // namespace
