/*
 * Tests H239Message text formatting and parameter storage, then H239Handler token logic on calls
 * made by the TestMedia fixture. request builds a presentation token request carrying a label, a
 * channel and a symmetry-breaking value. TokenCalls marks each call as having an H.239 path before
 * it starts. The handler tests act on the call thread through onCallThread and read sent messages
 * back as text from h239Out.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/tests/support/LogCapture.h"
#include "telephony/h239/H239Handler.h"
#include "telephony/tests/support/TestMedia.h"

using namespace tlctest;

namespace {

// Label 7 and channel 239 unless given.
H239Message request(int symmetryBreaking, int label = 7, int channel = 239) {
    H239Message m(H239Message::PRESENTATION_TOKEN_REQUEST);
    m.setParam(H239Message::PARAM_TERMINAL_LABEL, label);
    m.setParam(H239Message::PARAM_CHANNEL_ID, channel);
    m.setParam(H239Message::PARAM_SYMMETRY_BREAKING, symmetryBreaking);
    return m;
}

struct TokenCalls : MediaCalls {
    TokenCalls() {
        // Calls runHooks before setting h239 on the call.
        beforeStart = [](TestCall* c) {
            runHooks(c);
            c->h239 = true;
        };
    }
};

}  // namespace

TEST(H239Message, TextParametersAndKinds) {
    H239Message m;
    // A message without a type prints [INVALID]. An unknown type 7 prints as ?(7) with empty
    // braces.
    EXPECT_EQ(m.toString(), "[INVALID]");
    EXPECT_FALSE(m.isValid());
    m.setType(7);
    EXPECT_EQ(m.toString(), "?(7) { }");
    H239Message r = request(57, 0);
    EXPECT_EQ(r.toString(),
              "presentationTokenRequest(3) { terminalLabel(44)=0 channelId(42)=239 symmetryBreaking(43)=57 }");
    // A set identifier moves to the end with its new value.
    r.setParam(H239Message::PARAM_TERMINAL_LABEL, 3);
    EXPECT_EQ(r.toString(),
              "presentationTokenRequest(3) { channelId(42)=239 symmetryBreaking(43)=57 terminalLabel(44)=3 }");
    const H239Message copy = r;
    EXPECT_EQ(copy.getParamCount(), 3);
    EXPECT_EQ(copy.toString(), r.toString());
    // removeParam succeeds once, then fails for the missing identifier, and getParam of a missing
    // identifier gives -1.
    EXPECT_TRUE(r.removeParam(42));
    EXPECT_FALSE(r.removeParam(42));
    EXPECT_EQ(r.getParam(42), -1);
    H239Message full(1);
    // All kMaxParams identifiers from 0 are accepted and a further one is refused; the count of 32
    // shows kMaxParams is 32.
    for (int i = 0; i < H239Message::kMaxParams; ++i) ASSERT_TRUE(full.setParam(i, i));
    EXPECT_FALSE(full.setParam(99, 1));
    EXPECT_EQ(full.getParamCount(), 32);
    // Types 1, 2, 5 and 6 map to REQ, RES, CMD and IND; other types give ?.
    const std::pair<int, const char*> kinds[] = {{1, "REQ"}, {2, "RES"}, {5, "CMD"}, {6, "IND"}, {7, "?"}};
    for (auto [type, name] : kinds) EXPECT_STREQ(H239Message::getKindName(H239Message::getKindOfType(type)), name);
    EXPECT_STREQ(H239Message::getParamName(99), "?");
}

TEST(H239Handler, CrossingRequests) {
    TokenCalls f;
    TestCall* call = f.make();
    UniRef<H239Handler> h = call->getH239Handler();
    struct Row {
        int remote;
        const char* answer;  // null: a new request instead
    };
    // The local request uses symmetry value 40 while a remote request crosses it. Remote 90 is
    // acknowledged, remote 20 is rejected, and an equal 40 gets a fresh request with nothing
    // stored. The first message out is always the local request with label 0, and the token is
    // never owned.
    const Row rows[] = {
        {90, "presentationTokenResponse(4) { acknowledge(126)=1 terminalLabel(44)=7 channelId(42)=239 }"},
        {20, "presentationTokenResponse(4) { reject(127)=1 terminalLabel(44)=7 channelId(42)=239 }"},
        {40, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.remote);
        const size_t before = call->h239Out.all().size();
        ASSERT_TRUE(onCallThread(call, [&] {
            h->requestToken(40);
            call->deliverH239Message(request(r.remote));
        }));
        const auto out = call->h239Out.all();
        ASSERT_EQ(out.size(), before + 2);
        EXPECT_EQ(out[before], request(40, 0).toString());
        if (r.answer) {
            EXPECT_EQ(out[before + 1], r.answer);
        } else {
            EXPECT_EQ(out[before + 1].rfind("presentationTokenRequest(3)", 0), 0u) << out[before + 1];
            EXPECT_FALSE(h->hasStoredRequest());
        }
        EXPECT_FALSE(h->isTokenOwned());
    }
}

TEST(H239Handler, StoredRequestAnsweredOnce) {
    TokenCalls f;
    TestCall* call = f.make();
    UniRef<H239Handler> h = call->getH239Handler();
    // With no local request pending, the remote one is stored and nothing is sent until it is
    // accepted. The acknowledgement echoes label 5 and channel 12.
    ASSERT_TRUE(onCallThread(call, [&] { call->deliverH239Message(request(33, 5, 12)); }));
    EXPECT_TRUE(h->hasStoredRequest());
    EXPECT_TRUE(call->h239Out.all().empty());
    call->acceptRemotePresentationTokenRequest();
    ASSERT_TRUE(call->h239Out.waitFor(1));
    EXPECT_EQ(call->h239Out.all()[0],
              "presentationTokenResponse(4) { acknowledge(126)=1 terminalLabel(44)=5 channelId(42)=12 }");
    bool again = true;
    ASSERT_TRUE(onCallThread(call, [&] {
        // The stored request is already answered, so both further responses fail and nothing more
        // is sent.
        again = h->sendPresentationTokenResponse(126);
        EXPECT_FALSE(h->sendPresentationTokenResponse(125));
    }));
    EXPECT_FALSE(again);
    EXPECT_EQ(call->h239Out.all().size(), 1u);
}

TEST(H239Handler, OwnedTokenIsIndicatedUntilReleased) {
    TokenCalls f;
    TestCall* call = f.make();
    f.listener(call).recordSessionChanges = false;
    UniRef<H239Handler> h = call->getH239Handler();
    const std::string owner = "presentationTokenIndicateOwner(6) { terminalLabel(44)=0 channelId(42)=239 }";
    // A token acquire in a negotiation cycle, granted by the remote.
    call->proposeNegotiableState(TlcNegotiableCallState(-1, -1, 1));
    call->negotiateProposed();
    ASSERT_TRUE(call->h239Out.waitFor(1));
    ASSERT_TRUE(onCallThread(call, [&] {
        H239Message ack(H239Message::PRESENTATION_TOKEN_RESPONSE);
        ack.setParam(H239Message::PARAM_ACKNOWLEDGE, 1);
        call->deliverH239Message(ack);
    }));
    EXPECT_TRUE(h->isTokenOwned());
    EXPECT_TRUE(h->getOwnerTimer()->isRunning());
    EXPECT_EQ(call->h239Out.all().back(), owner);
    EXPECT_TRUE(hasEvent(f.listener(call).events, "proposalRejected:0:0"));
    // A timer tick sends the indication again while owned.
    call->postH239OwnerTick();
    ASSERT_TRUE(call->h239Out.waitFor(3));
    EXPECT_EQ(call->h239Out.all()[2], owner);
    // Releasing stops it.
    call->proposeNegotiableState(TlcNegotiableCallState(-1, -1, 0));
    call->negotiateProposed();
    ASSERT_TRUE(call->h239Out.waitFor(4));
    EXPECT_TRUE(waitFor([&] { return !h->getOwnerTimer()->isRunning(); }));
    EXPECT_FALSE(h->isTokenOwned());
    EXPECT_TRUE(waitFor([&] { return countOf(f.listener(call).events, "proposalRejected:0:0") == 2; }));
}

TEST(H239Handler, RefusedWithoutAnH239Path) {
    TokenCalls f;
    LoggersCapture log({"libbranteltlc.TlcCall"}, UniLogger::INFO);
    TestCall* call = f.make();
    // Without an H.239 path, requestToken fails and leaves the pending value at -1. With the path
    // restored, an invalid message is still refused, and each refusal is logged once.
    call->h239 = false;
    bool sent = true;
    ASSERT_TRUE(onCallThread(call, [&] { sent = call->getH239Handler()->requestToken(5); }));
    EXPECT_FALSE(sent);
    EXPECT_EQ(call->getH239Handler()->getPendingSymmetryBreaking(), -1);
    EXPECT_EQ(log.count("Cannot send H.239 message (not supported by remote)."), 1);
    call->h239 = true;
    ASSERT_TRUE(onCallThread(call, [&] { sent = call->sendH239Message(H239Message()); }));
    EXPECT_FALSE(sent);
    EXPECT_EQ(log.count("Cannot send invalid H.239 message."), 1);
}
