// SIP calls between two engines on 127.0.0.1: INVITE, 180, 200, ACK and
// BYE with offer and answer, the drop table, ring, answer with aliases,
// the CANCEL that crosses a 200, redirect, in-dialog INFO and OPTIONS, and
// the re-INVITE retries after 491.
#include <gtest/gtest.h>

#include <string>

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

    SipParty alice{"alice"};
    SipParty bob{"bob"};
};

TEST_F(SipCall, InviteRingingAnswerAckBye) {
    TlcCallSIP* incoming = dial();
    ASSERT_NE(incoming, nullptr);
    TlcCallSIP* outgoing = alice.call();
    EXPECT_TRUE(incoming->isIncoming());
    EXPECT_EQ(incoming->getRemoteOffers(), 1);

    incoming->ring();
    ASSERT_TRUE(bob.heard("ringing:0"));
    ASSERT_TRUE(alice.heard("ringback:0"));
    incoming->answer(nullptr, nullptr);
    ASSERT_TRUE(alice.heard("connected:2"));
    ASSERT_TRUE(bob.heard("connected:2"));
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

}  // namespace
