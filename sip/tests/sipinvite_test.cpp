// The first INVITE of an outgoing call and PUBLISH, sent on loopback UDP to
// a plain peer that keeps what it receives; the session lines of local
// descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/streams/UniBody.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "sdp/SDPDescSession.h"
#include "sdp/tests/support/SdpCalls.h"
#include "sip/tests/support/SipStack.h"
#include "sip/tests/support/SipText.h"
#include "telephony/call/TlcAlias.h"

using namespace sip_test;

namespace {

// The request or status line, meaning everything before the first CRLF.
std::string firstLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// The body is everything after the first blank line; a message with no blank line gives an empty
// body.
std::string bodyOf(const std::string& text) {
    const size_t at = text.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : text.substr(at + 4);
}

bool hasLine(const std::string& text, const std::string& line) {
    // The leading CRLF lets the text's first line match. A line only matches if a CRLF follows it,
    // so a final line with no line ending is not found.
    return ("\r\n" + text).find("\r\n" + line + "\r\n") != std::string::npos;
}

// Keeps each INVITE as the manager hands it to the call.
class WatchingManager : public TestSIPManager {
public:
    using TestSIPManager::TestSIPManager;
    // Each INVITE as text, in the order sendInvite handed it over, so tests can wait for the nth
    // one.
    Inbox<std::string> sent;

protected:
    void onInviteSent(TlcCallSDP*, SIPRequest* invite) override { sent.add(invite->toString(false).c_str()); }
};

class Invites : public ::testing::Test {
protected:
    // The manager has no endpoint and uses loopback signaling on a free port. The product version
    // shows up in User-Agent and in the SDP i= line.
    void SetUp() override {
        config = loopbackConfig(freeSipPort());
        config.productVersion = "2.5";
        manager = std::make_unique<TestSIPManager>(nullptr, config);
        manager->setTiming(fastTiming());
        ASSERT_EQ(manager->openSignalingSockets(), 0);
        // Every test starts from this one call with no capabilities and no aliases.
        call = calls.make();
        ASSERT_TRUE(call);
    }
    void TearDown() override { manager->stopSignaling(); }

    // Builds the peer's URI; extra is appended after the transport parameter, for example URI
    // headers.
    std::string target(const std::string& extra = std::string()) {
        return "sip:bob@127.0.0.1:" + std::to_string(peer.port) + ";transport=udp" + extra;
    }
    bool invite(const URI& to, const char* suffix = "conf1") {
        bool ok = false;
        // sendInvite runs in the call's context through run(), and its result is copied out.
        call->run([&] { ok = manager->sendInvite(UniStr("Alice A"), UniStr("Bob"), to, call, UniStr(suffix)); });
        return ok;
    }
    std::string received(const std::string& prefix) {
        // Returns an empty string if nothing starting with prefix arrives, so callers assert on
        // emptiness.
        if (!peer.waitStarting(prefix, 1)) return std::string();
        return peer.starting(prefix)[0].text;
    }

    TlcEpConfig config;
    UdpPeer peer;
    sdptest::SdpCalls calls;
    sdptest::SdpCall* call = nullptr;
    std::unique_ptr<TestSIPManager> manager;
};

TEST_F(Invites, HeadersAndOffer) {
    // Capabilities are needed for the INVITE to carry an SDP offer.
    sdptest::giveDefaultCapabilities(call->getAudioMedium().get(), call->getVideoMedium().get());
    TlcAliasList remote;
    remote.add(TlcAlias(TLC_ALIAS_SIPURI, "bob@example.test"));
    call->setRemoteAliases(remote);
    ASSERT_TRUE(invite(URI(target().c_str(), "sip")));
    const std::string text = received("INVITE ");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(firstLine(text), "INVITE " + target() + " SIP/2.0");
    // To comes from the remote alias and its display name, not from the request target.
    EXPECT_EQ(headerOf(text, "To"), "\"Bob\" <sip:bob@example.test>");
    const std::string from = headerOf(text, "From");
    EXPECT_EQ(from.rfind("\"Alice A\" <sip:tester@127.0.0.1", 0), 0u) << from;
    EXPECT_NE(from.find(";tag="), std::string::npos);
    EXPECT_NE(headerOf(text, "Call-ID").find("-conf1@"), std::string::npos);
    EXPECT_NE(headerOf(text, "Contact").find("127.0.0.1:" + std::to_string(config.sipPort)), std::string::npos);
    EXPECT_NE(headerOf(text, "Allow").find("INVITE"), std::string::npos);
    EXPECT_EQ(headerOf(text, "Accept"), std::string(SIPManager::kAccept) + ", " + SIPManager::kAcceptToken);
    EXPECT_EQ(headerOf(text, "User-Agent"), "VorlixTest 2.5");
    // Neither Supported nor Require is sent without a Replaces, unlike ReplacesFromTheTarget.
    EXPECT_TRUE(headerOf(text, "Supported").empty());
    EXPECT_TRUE(headerOf(text, "Require").empty());
    EXPECT_EQ(headerOf(text, "Content-Type"), "application/sdp");

    const std::string sdp = bodyOf(text);
    EXPECT_EQ(sdp.rfind("v=0\r\no=- ", 0), 0u) << sdp;
    EXPECT_TRUE(hasLine(sdp, "c=IN IP4 127.0.0.1")) << sdp;
    EXPECT_TRUE(hasLine(sdp, "i=VorlixTest 2.5")) << sdp;
    // The b=AS value is in kbit/s: the call's maximum input bitrate divided by 1000.
    EXPECT_TRUE(hasLine(sdp, "b=AS:" + std::to_string(call->getMaxInputBitrate() / 1000))) << sdp;
    EXPECT_NE(sdp.find("\r\nm=audio "), std::string::npos);
    EXPECT_NE(sdp.find("\r\nm=video "), std::string::npos);
    // The flags of the description built for the first offer.
    EXPECT_EQ(call->getLastDescriptionFlags(), 21);

    // The next offer of the same call is an update.
    call->run([&] { UniRef<SDPDescSession>(manager->createOfferSDP(call, false)); });
    EXPECT_EQ(call->getLastDescriptionFlags(), 37);
}

// No body without capabilities (unless forced) or with sdpInInvite off.
TEST_F(Invites, NoOfferWithoutCapabilitiesOrWhenSwitchedOff) {
    ASSERT_TRUE(invite(URI(target().c_str(), "sip")));
    std::string text = received("INVITE ");
    ASSERT_FALSE(text.empty());
    // With no capabilities the INVITE has no body, so it has no Content-Type and a zero length.
    EXPECT_TRUE(headerOf(text, "Content-Type").empty());
    EXPECT_EQ(headerOf(text, "Content-Length"), "0");
    call->run([&] {
        // Without capabilities, no offer is built unless the second argument forces one.
        EXPECT_FALSE(UniRef<SDPDescSession>(manager->createOfferSDP(call, false)));
        EXPECT_TRUE(UniRef<SDPDescSession>(manager->createOfferSDP(call, true)));
    });

    sdptest::giveDefaultCapabilities(call->getAudioMedium().get(), nullptr);
    // Even with audio capabilities, sdpInInvite off leaves the INVITE without a body.
    config.sdpInInvite = false;
    ASSERT_TRUE(invite(URI(target().c_str(), "sip"), "second"));
    // The first call's INVITE may be resent meanwhile on a loaded machine.
    auto second = [&] {
        // The second call is picked out by the "-second@" Call-ID suffix among every INVITE the
        // peer holds.
        for (const auto& d : peer.starting("INVITE "))
            if (headerOf(d.text, "Call-ID").find("-second@") != std::string::npos) return d.text;
        return std::string();
    };
    ASSERT_TRUE(waitFor([&] { return !second().empty(); }, 10000));
    EXPECT_EQ(headerOf(second(), "Content-Length"), "0");
}

TEST_F(Invites, ReplacesFromTheTarget) {
    // The percent-encoded Replaces is a URI header of the target. It must become a Replaces header
    // with Require: replaces and leave the request line bare.
    ASSERT_TRUE(invite(URI(target("?Replaces=abc%40host%3Bto-tag%3D1%3Bfrom-tag%3D2").c_str(), "sip")));
    const std::string text = received("INVITE ");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(firstLine(text), "INVITE " + target() + " SIP/2.0");
    EXPECT_EQ(headerOf(text, "Replaces"), "abc@host;to-tag=1;from-tag=2");
    EXPECT_EQ(headerOf(text, "Require"), "replaces");
    // With no remote alias, To holds the bare target.
    EXPECT_EQ(headerOf(text, "To"), "\"Bob\" <" + target() + ">");

    // A line break in the embedded value never reaches a header line.
    EXPECT_FALSE(invite(URI(target("?Replaces=abc%0D%0AX-Injected%3A%201").c_str(), "sip")));
    // None of the INVITEs received may contain the injected header name.
    for (const auto& d : peer.starting("INVITE ")) EXPECT_EQ(d.text.find("Injected"), std::string::npos);
}

// A target no transport can reach leaves the INVITE without transaction:
// the call ends as unreachable.
TEST_F(Invites, NoTransactionDisconnectsTheCall) {
    manager->stopSignaling();
    config.useTLS = false;
    // The manager is rebuilt with TLS off, so a target asking for transport=tls has no transport
    // to use.
    manager = std::make_unique<TestSIPManager>(nullptr, config);
    ASSERT_EQ(manager->openSignalingSockets(), 0);
    LogCapture log("dudarodezozer.SIPManager");
    EXPECT_FALSE(invite(URI(("sip:bob@127.0.0.1:" + std::to_string(peer.port) + ";transport=tls").c_str(), "sip")));
    EXPECT_TRUE(log.appender().contains("Failed to create transaction for INVITE request. Possible transport error."));
    EXPECT_TRUE(waitFor([&] { return call->getState() == TlcCall::CALLSTATE_IDLE; }));
    // Nothing reaches the peer, since no transaction was created.
    EXPECT_TRUE(peer.got.all().empty());
}

// transport=tls in the target, or added for a SIP-TLS registration of the
// local address of record, makes Contact and From of the TLS kind.
TEST_F(Invites, TlsTransportKind) {
    // This manager is built with registrarUseTls on, and WatchingManager records each INVITE
    // before it is sent.
    TlcEpConfig tls = loopbackConfig(freeSipPort(true));
    tls.registrarUseTls = true;
    WatchingManager watcher(calls.ep.get(), tls);
    watcher.setTiming(fastTiming());
    ASSERT_EQ(watcher.openSignalingSockets(), 0);
    // This registration client's SIP-TLS mode is switched per case to show that it alone decides
    // the TLS kind when the target does not.
    UniRef<TlcRegClientLocalSIP> client(new TlcRegClientLocalSIP(calls.ep.get()));
    client->setDomain("127.0.0.1");
    client->setUserDomain("alice@127.0.0.1");
    calls.ep->addRegClient(client.get());
    const std::string bob = "sip:bob@127.0.0.1:" + std::to_string(peer.port);
    // The test expects the TLS Contact to carry the port just above the configured SIP port.
    const std::string tlsPort = std::to_string(tls.sipPort + 1);

    struct Case {
        std::string target;
        const char* localAlias;
        bool tlsMode;
        std::string requestLine;
        std::string from;
    } cases[] = {
        {bob + ";transport=tls", nullptr, false, bob + ";transport=tls", "<sip:tester@127.0.0.1;transport=tls>"},
        {bob, "alice@127.0.0.1", true, bob + ";transport=tls", "<sip:alice@127.0.0.1>"},
        {bob, "alice@127.0.0.1", false, bob, "<sip:alice@127.0.0.1>"},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        TlcAliasList local;
        if (c.localAlias) local.add(TlcAlias(TLC_ALIAS_SIPURI, c.localAlias));
        call->setLocalAliases(local);
        client->setSipTlsMode(c.tlsMode);
        call->run([&] { watcher.sendInvite(UniStr("A"), UniStr("B"), URI(c.target.c_str(), "sip"), call, UniStr()); });
        // Waits for the nth recorded INVITE, since the sent list keeps growing across cases.
        ASSERT_TRUE(watcher.sent.waitFor(++n));
        const std::string text = watcher.sent.all()[n - 1];
        EXPECT_EQ(firstLine(text), "INVITE " + c.requestLine + " SIP/2.0") << c.target;
        const std::string from = headerOf(text, "From");
        EXPECT_NE(from.find(c.from), std::string::npos) << from;
        const std::string contact = headerOf(text, "Contact");
        const bool tlsKind = c.requestLine.find("transport=tls") != std::string::npos;
        // Contact must name the TLS port with transport=tls exactly when the request line carries
        // transport=tls.
        EXPECT_EQ(contact.find(":" + tlsPort + ";transport=tls") != std::string::npos, tlsKind) << contact;
    }
    calls.ep->removeRegClient(client.get());
    watcher.stopSignaling();
}

TEST_F(Invites, StoppingRefuses) {
    // Once signaling is stopped, both INVITE and PUBLISH must be refused.
    manager->stopSignaling();
    EXPECT_FALSE(invite(URI(target().c_str(), "sip")));
    UniBody body("text/plain", UniStr("x"));
    EXPECT_FALSE(manager->sendPublish(URI(target().c_str(), "sip"), UniStr("presence"), &body, nullptr));
}

TEST_F(Invites, SessionLines) {
    struct Case {
        int limit;  // call input limit, -1 none
        const char* bandwidth;
    } cases[] = {{200000, "b=AS:200"}, {999, nullptr}, {1000, "b=AS:1"}};
    for (const Case& c : cases) {
        call->setInputLimit(c.limit);
        UniRef<SDPDescSession> d(manager->createSDPSession(call));
        // Each session must carry the o=, s=, i= and c= lines in that order.
        const std::string text = d->toString().c_str();
        EXPECT_EQ(text.rfind("v=0\r\no=- ", 0), 0u) << text;
        EXPECT_NE(text.find(" 0 IN IP4 127.0.0.1\r\ns=-\r\ni=VorlixTest 2.5\r\nc=IN IP4 127.0.0.1\r\n"),
                  std::string::npos)
            << text;
        // The first b= must be the expected one, or there must be none at all.
        EXPECT_EQ(text.find("b="), c.bandwidth ? text.find(c.bandwidth) : std::string::npos) << text;
    }

    // Present lines are kept, or rewritten with replace.
    const char* old = "v=0\r\no=x 7 7 IN IP4 9.9.9.9\r\ns=-\r\ni=old\r\nc=IN IP4 9.9.9.9\r\nb=AS:5\r\nt=0 0\r\n";
    call->setInputLimit(200000);
    UniRef<SDPDescSession> kept(new SDPDescSession(old));
    // Without replace, existing lines are kept unchanged, so the text comes back identical.
    manager->fillSessionLines(kept.get(), call, false);
    EXPECT_EQ(std::string(kept->toString().c_str()), old);
    UniRef<SDPDescSession> replaced(new SDPDescSession(old));
    // With replace, the origin, connection, info and bandwidth lines are rewritten from the call
    // and the config.
    manager->fillSessionLines(replaced.get(), call, true);
    const std::string text = replaced->toString().c_str();
    EXPECT_EQ(text.find("9.9.9.9"), std::string::npos) << text;
    EXPECT_TRUE(hasLine(text, "i=VorlixTest 2.5")) << text;
    EXPECT_TRUE(hasLine(text, "b=AS:200")) << text;
    EXPECT_EQ(text.find("b=AS:5"), std::string::npos) << text;
    EXPECT_EQ(text.find("o=x "), std::string::npos) << text;
}

TEST_F(Invites, PublishOutOfDialogAndRefusedWithoutTheCallsDialog) {
    const std::string pidf = "<presence entity=\"sip:tester@127.0.0.1\"/>";
    UniBody body("application/pidf+xml", UniStr(pidf.c_str()));
    const URI to(("sip:pres@127.0.0.1:" + std::to_string(peer.port) + ";transport=udp").c_str(), "sip");
    EXPECT_TRUE(manager->sendPublish(to, UniStr("presence"), &body, nullptr));
    const std::string text = received("PUBLISH ");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(firstLine(text), "PUBLISH " + std::string(to.toString().c_str()) + " SIP/2.0");
    EXPECT_EQ(headerOf(text, "To"), "<" + std::string(to.toString().c_str()) + ">");
    EXPECT_EQ(headerOf(text, "Event"), "presence");
    EXPECT_EQ(headerOf(text, "Content-Type"), "application/pidf+xml");
    // An out-of-dialog PUBLISH gets a Call-ID with no '-', unlike an INVITE's "-suffix@" form.
    EXPECT_EQ(headerOf(text, "Call-ID").find('-'), std::string::npos);
    EXPECT_EQ(bodyOf(text), pidf);

    // The call here never sent an INVITE, so a PUBLISH bound to it has no dialog and is refused.
    EXPECT_FALSE(manager->sendPublish(to, UniStr("presence"), &body, call));
}

}  // namespace
