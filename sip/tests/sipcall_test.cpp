// SIP calls between two engines on 127.0.0.1: INVITE, 180, 200, ACK and
// BYE with offer and answer, the drop table, ring, answer with aliases,
// the CANCEL that crosses a 200, redirect, in-dialog INFO and OPTIONS, and
// the re-INVITE retries after 491.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "sip/tests/support/SipCalls.h"

using namespace sip_test;

namespace {

class SipCall : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(alice.start());
        ASSERT_TRUE(bob.start());
    }

    // Alice calls Bob; Bob's call is offered.
    TlcCallSIP* dial(const char* transport = "udp") {
        alice.ep->makeCall(bob.uri("bob", transport));
        if (!bob.heard("proceeding:0")) return nullptr;
        return bob.call();
    }

    // Alice's call once Bob answered it.
    CallSIP* connect() {
        TlcCallSIP* incoming = dial();
        if (!incoming) return nullptr;
        incoming->answer(nullptr, nullptr);
        if (!alice.heard("connected:2") || !bob.heard("connected:2")) return nullptr;
        return alice.call();
    }

    SipParty alice{"alice"};
    SipParty bob{"bob"};
};

// The value of the first header line "Name: value" of a message text.
std::string headerOf(const std::string& message, const std::string& name) {
    const size_t at = message.find("\r\n" + name + ":");
    if (at == std::string::npos) return "";
    size_t from = at + name.size() + 3;
    while (from < message.size() && message[from] == ' ') ++from;
    return message.substr(from, message.find("\r\n", from) - from);
}

// A raw answer of a UDP peer to a request text: its Via lines, From,
// Call-ID and CSeq, To with the tag.
std::string answerTo(const std::string& request, int code, const char* reason, int port,
                     const std::string& body = "") {
    std::string out = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n";
    for (size_t at = request.find("\r\nVia:"); at != std::string::npos; at = request.find("\r\nVia:", at + 2))
        out += request.substr(at + 2, request.find("\r\n", at + 2) - at - 2) + "\r\n";
    std::string to = headerOf(request, "To");
    if (to.find(";tag=") == std::string::npos) to += ";tag=peer1";
    out += "To: " + to + "\r\nFrom: " + headerOf(request, "From") + "\r\nCall-ID: " + headerOf(request, "Call-ID") +
           "\r\nCSeq: " + headerOf(request, "CSeq") + "\r\nContact: <sip:peer@127.0.0.1:" + std::to_string(port) +
           ";transport=udp>\r\n";
    if (!body.empty()) out += "Content-Type: application/sdp\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return out;
}

const std::string kAnswerSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

TEST(SipCallDropTable, ModesGiveStatusCodes) {
    const int expected[] = {488, 603, 404, 603, 505, 401, 503, 480, 603, 480, 486, 403, 486, 401,
                            404, 401, 603, 603, 408, 0,   0,   0,   488, 0,   0,   0,   503, 480};
    for (int mode = 0; mode < 28; ++mode) EXPECT_EQ(TlcCallSIP::dropStatusCode(mode), expected[mode]) << mode;
    for (int mode : {-1, 28, 29, 1000}) EXPECT_EQ(TlcCallSIP::dropStatusCode(mode), 0) << mode;
}

TEST_F(SipCall, InviteRingingAnswerAckBye) {
    TlcCallSIP* incoming = dial();
    ASSERT_NE(incoming, nullptr);
    TlcCallSIP* outgoing = alice.call();
    EXPECT_TRUE(incoming->isIncoming());
    EXPECT_EQ(incoming->getRemoteOffers(), 1);

    incoming->ring();
    ASSERT_TRUE(bob.heard("ringing:0"));
    ASSERT_TRUE(alice.heard("ringback:0"));
    incoming->ring();  // the INVITE was answered with 180 already: nothing
    incoming->answer(nullptr, nullptr);
    ASSERT_TRUE(alice.heard("connected:2"));
    ASSERT_TRUE(bob.heard("connected:2"));
    int ringings = 0;
    for (const std::string& r : alice.manager()->responses.all()) ringings += r == "180:INVITE";
    EXPECT_EQ(ringings, 1);
    EXPECT_EQ(outgoing->getRemoteAnswers(), 1);
    EXPECT_EQ(incoming->getLocalAnswers(), 1);

    // Both sides know each other.
    EXPECT_EQ(outgoing->getCallID(), incoming->getCallID());
    EXPECT_FALSE(outgoing->getCallID().empty());
    EXPECT_EQ(outgoing->getRemoteURI(), bob.uri("bob"));
    EXPECT_EQ(incoming->getRemoteURI().rfind("sip:alice@127.0.0.1", 0), 0u) << incoming->getRemoteURI();
    EXPECT_EQ(outgoing->getRemoteTransport(), "UDP");
    EXPECT_EQ(outgoing->getRemoteUserAgent().rfind("VorlixTest", 0), 0u);
    EXPECT_EQ(incoming->getRemoteUserAgent().rfind("VorlixTest", 0), 0u);
    EXPECT_EQ(outgoing->getRemotePort(), bob.config.sipPort);
    EXPECT_EQ(outgoing->getLocalSignalingAddress(), "127.0.0.1");
    EXPECT_EQ(outgoing->getLocalSignalingPort(), alice.config.sipPort);
    EXPECT_EQ(incoming->getLocalSignalingPort(), bob.config.sipPort);
    const TlcAliasList remote = incoming->getRemoteAliases();
    ASSERT_EQ(remote.getCount(), 1);  // no x-DeviceId in Alice's Contact
    EXPECT_EQ(remote.get(0).getType(), TLC_ALIAS_SIPURI);

    // A ring once connected sends nothing.
    LogCapture log("libbranteltlc.TlcCall");
    incoming->ring();
    EXPECT_TRUE(waitFor([&] { return log.appender().contains("Cannot send 180 RINGING response."); }));

    outgoing->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_NORMAL);
    ASSERT_TRUE(bob.heard("idle:"));
    ASSERT_TRUE(alice.heard("idle:"));
    EXPECT_TRUE(waitFor([&] { return alice.manager()->hasResponse("200:BYE"); }));
}

// Bob answers as Alice hangs up while it rings: his 200 crosses her
// CANCEL, which waits in his queue behind the answer. Alice's call, which
// waited for her INVITE's end, connects and ends at once: she acknowledges
// the 200 and ends Bob's call with a BYE.
TEST_F(SipCall, AnAnswerCrossingTheCancelEndsTheCalleesCallAtOnce) {
    TlcCallSIP* incoming = dial();
    ASSERT_NE(incoming, nullptr);
    CallSIP* outgoing = alice.call();
    incoming->ring();
    ASSERT_TRUE(alice.heard("ringback:0"));
    auto* callee = static_cast<CallSIP*>(incoming);
    ASSERT_TRUE(callee->run([&] {
        outgoing->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
        if (waitFor([&] {
                UniRef<SIPTransaction> invite = outgoing->getTransaction();
                return invite && invite->isCancelSent();
            }))
            callee->process_answer(nullptr, nullptr);
    }));
    ASSERT_TRUE(alice.heard("idle:"));
    EXPECT_NE(alice.events().joined().find("ringback:0 connected:2 disconnected:8 idle:0"), std::string::npos)
        << alice.events().joined();
    EXPECT_TRUE(bob.heard("connected:2")) << bob.events().joined();  // the ACK
    EXPECT_TRUE(bob.heard("idle:", 0, 5000)) << bob.events().joined();  // the BYE
    EXPECT_TRUE(waitFor([&] { return alice.manager()->hasResponse("200:BYE"); }));
    EXPECT_TRUE(waitFor([&] { return alice.manager()->getDialogCount() == 0; }));
    EXPECT_TRUE(waitFor([&] { return bob.manager()->getDialogCount() == 0; }));
}

TEST_F(SipCall, SessionProgressCarriesTheAnswer) {
    TlcCallSIP* incoming = dial();
    ASSERT_NE(incoming, nullptr);
    auto context = std::make_unique<TlcMethodContext>(SIP_handleSend183WithSDP);
    context->object = UniRef<ReferencedObject>::retain(incoming->getSIPDialog().get());
    incoming->postCommand(std::move(context));
    ASSERT_TRUE(waitFor([&] { return alice.manager()->hasResponse("183:INVITE"); }));
    EXPECT_TRUE(waitFor([&] { return alice.call()->getRemoteAnswers() == 1; }));  // early media
    EXPECT_EQ(incoming->getLocalAnswers(), 1);
}

TEST_F(SipCall, DropOfUnansweredIncomingCallAnswersByMode) {
    // Mode 19 leaves the dialog's own default, 603.
    const std::vector<std::pair<int, std::string>> table = {{10, "486:INVITE"}, {3, "603:INVITE"},
                                                            {11, "403:INVITE"}, {19, "603:INVITE"}};
    size_t n = 0;
    for (const auto& [mode, answer] : table) {
        alice.ep->makeCall(bob.uri("bob"));
        ASSERT_TRUE(bob.heard("proceeding:0", n)) << mode;
        bob.call(n)->drop(mode);
        EXPECT_TRUE(alice.heard("idle:", n)) << mode;
        EXPECT_TRUE(bob.heard("idle:", n)) << mode;
        EXPECT_TRUE(waitFor([&] { return alice.manager()->hasResponse(answer); })) << mode;
        ++n;
    }
}

TEST_F(SipCall, DropWithoutInviteReportsUnanswered) {
    alice.ep->sendInvites = false;
    alice.ep->makeCall(bob.uri("bob"));
    ASSERT_TRUE(alice.heard("dialTone:0"));
    alice.call()->drop(18);
    ASSERT_TRUE(alice.heard("idle:0"));
    EXPECT_NE(alice.events().joined().find("disconnected:10 idle:0"), std::string::npos) << alice.events().joined();
}

TEST_F(SipCall, ShutdownDropSendsByeAndEndsAtOnce) {
    CallSIP* call = connect();
    ASSERT_NE(call, nullptr);
    call->drop(26);
    ASSERT_TRUE(alice.heard("disconnected:17")) << alice.events().joined();
    EXPECT_TRUE(alice.heard("idle:0"));
    EXPECT_TRUE(bob.heard("idle:"));  // the BYE went out
}

TEST_F(SipCall, RedirectAnswers302) {
    TlcCallSIP* incoming = dial();
    ASSERT_NE(incoming, nullptr);
    auto context = std::make_unique<TlcMethodContext>(TlcCall_Redirect);
    context->text = "sip:carol@127.0.0.1:5999";
    incoming->postCommand(std::move(context));
    EXPECT_TRUE(waitFor([&] { return alice.manager()->hasResponse("302:INVITE"); }));
    EXPECT_TRUE(bob.heard("idle:"));
}

TEST_F(SipCall, AnswerTakesTheFirstDeviceIdAlias) {
    TlcCallSIP* incoming = dial();
    ASSERT_NE(incoming, nullptr);
    TlcAliasList given;
    given.add(TlcAlias(TLC_ALIAS_DEVICEID, "dev1"));
    given.add(TlcAlias(TLC_ALIAS_DEVICEID, "dev2"));
    given.add(TlcAlias(TLC_ALIAS_PARTICIPANTID, "p7"));
    incoming->answer(nullptr, &given);
    ASSERT_TRUE(alice.heard("connected:2"));
    const TlcAliasList local = incoming->getLocalAliases();
    ASSERT_EQ(local.getCount(), 3) << local.toString();
    EXPECT_EQ(local.get(0).getType(), TLC_ALIAS_SIPURI);
    EXPECT_EQ(local.get(1).getValue(), "dev1");
    EXPECT_EQ(local.get(2).getValue(), "p7");
    // Alice reads them from the Contact of the 200.
    const TlcAliasList remote = alice.call()->getRemoteAliases();
    ASSERT_EQ(remote.getCount(), 3) << remote.toString();
    EXPECT_EQ(remote.get(1).getType(), TLC_ALIAS_DEVICEID);
    EXPECT_EQ(remote.get(1).getValue(), "dev1");
    EXPECT_EQ(remote.get(2).getType(), TLC_ALIAS_PARTICIPANTID);
}

TEST_F(SipCall, ZezaInfoOnlyWhenConnectedAndKeepAliveOptions) {
    TlcCallSIP* incoming = dial();
    ASSERT_NE(incoming, nullptr);
    CallSIP* outgoing = alice.call();
    auto zeza = [](TlcCall* call, const char* text) {
        auto context = std::make_unique<TlcMethodContext>(TlcCall_SendZEZARequest);
        context->text = text;
        call->postCommand(std::move(context));
    };
    incoming->ring();
    ASSERT_TRUE(alice.heard("ringback:0"));
    zeza(outgoing, "early");  // RINGBACK: nothing goes
    incoming->answer(nullptr, nullptr);
    ASSERT_TRUE(alice.heard("connected:2"));
    zeza(outgoing, "1 ON");
    outgoing->postCommand(TlcCall_SendKeepAliveSignaling);
    EXPECT_TRUE(waitFor([&] { return alice.manager()->hasResponse("200:INFO"); }));
    EXPECT_TRUE(waitFor([&] { return alice.manager()->hasResponse("200:OPTIONS"); }));
    int infos = 0;
    for (const std::string& r : alice.manager()->responses.all()) infos += r == "200:INFO";
    EXPECT_EQ(infos, 1);
    EXPECT_EQ(outgoing->isMethodAllowed(SIPMethodMask::INFO), 1);
    EXPECT_TRUE(outgoing->canSendInstantMessage());
}

// Alice calls a bare UDP peer that answers by hand.
class SipCallToPeer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(alice.start()); }
    std::string target() const { return "sip:peer@127.0.0.1:" + std::to_string(peer.port) + ";transport=udp"; }
    std::string invite() {
        return peer.waitStarting("INVITE ", 1) ? peer.starting("INVITE ")[0].text : std::string();
    }
    // The first INVITE the peer got with that CSeq number (copies repeat).
    std::string inviteWithCSeq(int n) {
        for (const auto& d : peer.starting("INVITE "))
            if (headerOf(d.text, "CSeq") == std::to_string(n) + " INVITE") return d.text;
        return "";
    }
    void answer(const std::string& request, int code, const char* reason, const std::string& body = "") {
        peer.send(answerTo(request, code, reason, peer.port, body), alice.config.sipPort);
    }

    SipParty alice{"alice"};
    UdpPeer peer;
};

// Hung up while the far end rings, the call cancels its INVITE and waits
// for its end: the 200 that crosses the CANCEL connects it, and it ends at
// once with the ACK, then a BYE.
TEST_F(SipCallToPeer, CancelCrossingA200EndsWithBye) {
    alice.ep->makeCall(target());
    const std::string request = invite();
    ASSERT_FALSE(request.empty());
    answer(request, 180, "Ringing");
    ASSERT_TRUE(alice.heard("ringback:0"));
    CallSIP* call = alice.call();
    call->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
    ASSERT_TRUE(peer.waitStarting("CANCEL ", 1));
    answer(request, 200, "OK", kAnswerSdp);
    ASSERT_TRUE(alice.heard("connected:"));
    EXPECT_TRUE(peer.waitStarting("ACK ", 1));
    ASSERT_TRUE(peer.waitStarting("BYE ", 1));
    EXPECT_LT(peer.starting("ACK ")[0].at, peer.starting("BYE ")[0].at);
    answer(peer.starting("BYE ")[0].text, 200, "OK");
    EXPECT_TRUE(alice.heard("idle:"));
    EXPECT_NE(alice.events().joined().find("ringback:0 connected:2 disconnected:8 idle:0"), std::string::npos)
        << alice.events().joined();
    EXPECT_TRUE(waitFor([&] { return alice.manager()->hasResponse("200:BYE"); }));
    EXPECT_TRUE(waitFor([&] { return alice.manager()->getDialogCount() == 0; }));
}

// Hung up while the far end rings, the call ends when its cancelled INVITE
// does: with the 487, or with Timer B when nothing answers; as hung up
// either way, and never connected.
TEST_F(SipCallToPeer, HungUpWhileRingingTheCallWaitsForTheInvitesEnd) {
    std::set<std::string> earlier;  // the Call-IDs of the calls before
    // The first request of method the peer got in a call not in earlier.
    auto requestOf = [&](const std::string& method) {
        std::string found;
        waitFor([&] {
            for (const auto& d : peer.starting(method + " "))
                if (!earlier.count(headerOf(d.text, "Call-ID"))) found = d.text;
            return !found.empty();
        });
        return found;
    };
    for (const int final : {487, 0}) {
        SCOPED_TRACE(final);
        const size_t n = alice.el->calls.count();
        alice.ep->makeCall(target());
        const std::string request = requestOf("INVITE");
        ASSERT_FALSE(request.empty());
        answer(request, 180, "Ringing");
        ASSERT_TRUE(alice.heard("ringback:0", n));
        alice.call(n)->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
        const std::string cancel = requestOf("CANCEL");
        ASSERT_FALSE(cancel.empty());
        earlier.insert(headerOf(request, "Call-ID"));
        EXPECT_EQ(alice.events(n).joined().find("disconnected:"), std::string::npos) << alice.events(n).joined();
        answer(cancel, 200, "OK");
        if (final) answer(request, final, "Request Terminated");
        ASSERT_TRUE(alice.heard("idle:", n));
        EXPECT_NE(alice.events(n).joined().find("ringback:0 disconnected:8 idle:0"), std::string::npos)
            << alice.events(n).joined();
    }
    EXPECT_TRUE(waitFor([&] { return alice.manager()->getDialogCount() == 0; }));
}

// Dropped before any answer, the call ends at once; its INVITE is
// cancelled once a provisional answer allows it, and the 200 that crosses
// the CANCEL is acknowledged and ended with a BYE, the call staying ended.
TEST_F(SipCallToPeer, HungUpBeforeAnyAnswerTheCallStaysEndedWhenA200CrossesTheCancel) {
    alice.ep->makeCall(target());
    const std::string request = invite();
    ASSERT_FALSE(request.empty());
    CallSIP* call = alice.call();
    call->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
    ASSERT_TRUE(alice.heard("idle:"));
    EXPECT_NE(alice.events().joined().find("disconnected:8 idle:0"), std::string::npos) << alice.events().joined();
    EXPECT_TRUE(call->isCancelRequested());
    EXPECT_TRUE(peer.starting("CANCEL ").empty());  // not before a provisional answer
    answer(request, 180, "Ringing");
    ASSERT_TRUE(peer.waitStarting("CANCEL ", 1));
    answer(request, 200, "OK", kAnswerSdp);
    EXPECT_TRUE(peer.waitStarting("ACK ", 1));
    ASSERT_TRUE(peer.waitStarting("BYE ", 1));
    EXPECT_LT(peer.starting("ACK ")[0].at, peer.starting("BYE ")[0].at);
    EXPECT_EQ(headerOf(peer.starting("BYE ")[0].text, "Call-ID"), headerOf(request, "Call-ID"));
    answer(peer.starting("BYE ")[0].text, 200, "OK");
    EXPECT_TRUE(waitFor([&] { return alice.manager()->hasResponse("200:BYE"); }));
    EXPECT_EQ(alice.events().joined().find(" connected:"), std::string::npos) << alice.events().joined();
    EXPECT_TRUE(waitFor([&] { return alice.manager()->getDialogCount() == 0; }));
}

TEST_F(SipCallToPeer, ReInviteRetriesAfter491UpToTenTimes) {
    alice.ep->makeCall(target());
    const std::string request = invite();
    ASSERT_FALSE(request.empty());
    CallSIP* call = alice.call();
    call->setRetryDelaySource([] { return 20; });
    answer(request, 200, "OK", kAnswerSdp);
    ASSERT_TRUE(alice.heard("connected:2"));
    ASSERT_TRUE(peer.waitStarting("ACK ", 1));

    LogCapture log("libbranteltlc.TlcCall");
    call->postCommand(TlcCall_SendCapabiities);
    // Each re-INVITE is refused: ten retries, then the negotiation fails.
    for (int n = 1; n <= 11; ++n) {
        ASSERT_TRUE(waitFor([&] { return !inviteWithCSeq(n + 1).empty(); })) << n;
        const std::string reInvite = inviteWithCSeq(n + 1);
        EXPECT_NE(headerOf(reInvite, "To").find(";tag=peer1"), std::string::npos);
        EXPECT_NE(reInvite.find("m=audio"), std::string::npos);
        answer(reInvite, 491, "Request Pending");
    }
    EXPECT_TRUE(waitFor([&] { return log.appender().contains("reached maximum retry count (10)"); }));
    EXPECT_TRUE(log.appender().contains("retrying in 20 millis (retry #10)."));
    EXPECT_EQ(call->getRetryCount(), 10);
    EXPECT_TRUE(peer.waitStarting("ACK ", 12));  // every 491 acknowledged
    EXPECT_FALSE(waitFor([&] { return !inviteWithCSeq(13).empty(); }, 300));

    // A new negotiation starts again from retry 0 and 300 ms.
    ASSERT_TRUE(call->run([&] { call->scheduleNegotiation(); }));
    EXPECT_EQ(call->getRetryCount(), 0);
    EXPECT_EQ(call->getSendCapabilitiesTimer()->getPeriod(), TlcCall::kSendCapabilitiesMs);
}

TEST_F(SipCallToPeer, ReInviteWaitsForTheOpenOneThenGoes) {
    alice.ep->makeCall(target());
    const std::string request = invite();
    ASSERT_FALSE(request.empty());
    CallSIP* call = alice.call();
    answer(request, 200, "OK", kAnswerSdp);
    ASSERT_TRUE(alice.heard("connected:2"));
    LogCapture log("libbranteltlc.TlcCall");
    call->postCommand(TlcCall_SendCapabiities);
    ASSERT_TRUE(waitFor([&] { return !inviteWithCSeq(2).empty(); }));
    call->postCommand(TlcCall_SendCapabiities);
    ASSERT_TRUE(waitFor([&] { return log.appender().contains("re-Invite failed: Another ICT is pending. Will retry..."); }));
    EXPECT_FALSE(waitFor([&] { return !inviteWithCSeq(3).empty(); }, 100));
    answer(inviteWithCSeq(2), 200, "OK", kAnswerSdp);
    // The send-capabilities timer brings the waiting one out.
    EXPECT_TRUE(waitFor([&] { return !inviteWithCSeq(3).empty(); }));
    EXPECT_TRUE(log.appender().contains("Re-INVITE sent."));
}

TEST_F(SipCallToPeer, TransferSendsRefer) {
    alice.ep->makeCall(target());
    const std::string request = invite();
    ASSERT_FALSE(request.empty());
    CallSIP* call = alice.call();
    answer(request, 200, "OK", kAnswerSdp);
    ASSERT_TRUE(alice.heard("connected:2"));
    auto context = std::make_unique<TlcMethodContext>(TlcCall_Transfer);
    context->text = "sip:carol@127.0.0.1:5999";
    call->postCommand(std::move(context));
    ASSERT_TRUE(peer.waitStarting("REFER ", 1));
    const std::string refer = peer.starting("REFER ")[0].text;
    EXPECT_EQ(headerOf(refer, "Refer-To"), "<sip:carol@127.0.0.1:5999>");
    EXPECT_EQ(headerOf(refer, "Referred-By").rfind("<sip:alice@127.0.0.1", 0), 0u) << refer;
    EXPECT_NE(headerOf(refer, "To").find(";tag=peer1"), std::string::npos);
    EXPECT_TRUE(alice.heard("remoteTransfer:2"));
}

TEST_F(SipCallToPeer, LateOfferIsAnsweredInTheAck) {
    alice.ep->uninitialize();
    alice.config.sdpInInvite = false;
    ASSERT_TRUE(alice.start());
    alice.ep->makeCall(target());
    const std::string request = invite();
    ASSERT_FALSE(request.empty());
    EXPECT_EQ(headerOf(request, "Content-Length"), "0");
    answer(request, 200, "OK", kAnswerSdp);
    // The 200 carried the offer: the ACK waits for the answer, which the
    // negotiation the engine starts on this report completes.
    ASSERT_TRUE(alice.heard("connected:1"));
    EXPECT_FALSE(peer.waitStarting("ACK ", 1, 200));
    alice.call()->negotiateProposed();
    ASSERT_TRUE(peer.waitStarting("ACK ", 1));
    EXPECT_TRUE(alice.heard("connected:2"));
    const std::string ack = peer.starting("ACK ")[0].text;
    EXPECT_EQ(headerOf(ack, "Content-Type"), "application/sdp");
    EXPECT_NE(ack.find("m=audio "), std::string::npos) << ack;
    EXPECT_NE(ack.find("a=rtpmap:0 PCMU/8000"), std::string::npos) << ack;
}

}  // namespace
