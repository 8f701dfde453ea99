// The credentials cache of the endpoint handlers: configured account,
// cached verdicts, the hand-over to the application and its end by uninit.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "engine/tests/support/HandlerRig.h"

namespace {

// A handler whose configured account the test sets and whose PENDING wait
// runs on a clock the test owns: each wait step advances it.
class CredentialsHandler : public RecordingHandler {
public:
    CredentialsHandler(VorlixCore* core, const char* user, const char* password)
        : RecordingHandler(core, KIND_SIP, false), m_user(user), m_password(password) {}

    std::atomic<int64_t> fakeNow{0};
    std::atomic<int> steps{0};

protected:
    void configureProtocol() override {
        RecordingHandler::configureProtocol();
        epConfig().authUserName = m_user;
        epConfig().authPassword = m_password;
    }
    int64_t credentialsNowMs() override { return fakeNow; }
    void credentialsPendingWait(std::unique_lock<std::mutex>&, int ms) override {
        ++steps;
        fakeNow += ms;
    }

private:
    const char* m_user;
    const char* m_password;
};

struct Answer {
    bool given = false;
    std::string user, password, domain;
};

// One request on its own thread (it may block).
std::future<Answer> request(EndpointHandler* h, const char* realm, bool retry = false) {
    return std::async(std::launch::async, [h, realm, retry] {
        Answer a;
        a.given = h->onCredentialsRequest(realm, a.user, a.password, a.domain, retry);
        return a;
    });
}

Answer requestNow(EndpointHandler* h, const char* realm, bool retry = false) { return request(h, realm, retry).get(); }

}  // namespace

TEST(Credentials, ConfiguredAccountAnswersAtOnceAndIsReusedOnceAccepted) {
    HandlerRig rig;
    UniRef<CredentialsHandler> h(new CredentialsHandler(&rig.core(), "alice", "secret"));
    h->init();
    Answer a = requestNow(h.get(), "example.test");
    EXPECT_TRUE(a.given);
    EXPECT_EQ(a.user, "alice");
    EXPECT_EQ(a.password, "secret");
    EXPECT_EQ(a.domain, "");
    h->onCredentialsResult("example.test", true);
    a = requestNow(h.get(), "example.test");
    EXPECT_TRUE(a.given);
    EXPECT_EQ(a.user, "alice");
    EXPECT_TRUE(rig.app().of("onCredentialsRequest").empty());
}

TEST(Credentials, RejectedAccountAsksTheApplicationProposingTheConfiguredUser) {
    HandlerRig rig;
    UniRef<CredentialsHandler> h(new CredentialsHandler(&rig.core(), "alice", "wrong"));
    h->init();
    ASSERT_TRUE(requestNow(h.get(), "example.test").given);
    h->onCredentialsResult("example.test", false);
    auto pending = request(h.get(), "example.test");
    ASSERT_TRUE(rig.app().waitFor("onCredentialsRequest"));
    EXPECT_NE(rig.app().of("onCredentialsRequest")[0].find("\"realm\":\"example.test\""), std::string::npos);
    EXPECT_EQ(h->getRequestedCredentialsUser(), UniStr("alice"));
    h->setUSernameAndPassword(UniStr("CORP\\bob"), UniStr("right"), true);
    const Answer a = pending.get();
    EXPECT_TRUE(a.given);
    EXPECT_EQ(a.user, "bob");
    EXPECT_EQ(a.domain, "CORP");
    EXPECT_EQ(a.password, "right");
    // The answer is now the entry's; accepted, it is reused silently.
    h->onCredentialsResult("example.test", true);
    const Answer again = requestNow(h.get(), "example.test");
    EXPECT_EQ(again.user, "bob");
    EXPECT_EQ(again.domain, "CORP");
    EXPECT_EQ(rig.app().of("onCredentialsRequest").size(), 1u);
}

TEST(Credentials, RetryFlagMeansTheLastAnswerWasRefused) {
    HandlerRig rig;
    UniRef<CredentialsHandler> h(new CredentialsHandler(&rig.core(), "alice", "wrong"));
    h->init();
    ASSERT_TRUE(requestNow(h.get(), "r").given);
    // The stack's verdict has not arrived yet, but it says it retries.
    auto pending = request(h.get(), "r", true);
    ASSERT_TRUE(rig.app().waitFor("onCredentialsRequest"));
    h->setUSernameAndPassword(UniStr(), UniStr(), false);
    EXPECT_FALSE(pending.get().given);
    EXPECT_EQ(h->steps.load(), 0);
}

TEST(Credentials, DeclinedAnswerRemovesTheEntry) {
    HandlerRig rig;
    UniRef<CredentialsHandler> h(new CredentialsHandler(&rig.core(), "", ""));
    h->init();
    auto pending = request(h.get(), "r");
    ASSERT_TRUE(rig.app().waitFor("onCredentialsRequest"));
    h->setUSernameAndPassword(UniStr(), UniStr(), false);
    EXPECT_FALSE(pending.get().given);
    // A new entry: the application is asked again, not a stale PENDING one.
    auto second = request(h.get(), "r");
    ASSERT_TRUE(rig.app().waitFor("onCredentialsRequest", 2));
    h->setUSernameAndPassword(UniStr("u"), UniStr("p"), true);
    EXPECT_EQ(second.get().user, "u");
    EXPECT_EQ(h->steps.load(), 0);
}

TEST(Credentials, OverlappedRequestIsRefusedAndTheWaitingOneUndisturbed) {
    HandlerRig rig;
    LogCapture log("EndpointHandlerTest");
    UniRef<CredentialsHandler> h(new CredentialsHandler(&rig.core(), "", ""));
    h->init();
    auto first = request(h.get(), "one");
    ASSERT_TRUE(rig.app().waitFor("onCredentialsRequest"));
    EXPECT_FALSE(requestNow(h.get(), "two").given);
    EXPECT_TRUE(log.appender().contains("ERROR|Ignoring overlapped credentials requests (wait count = 2)."));
    h->setUSernameAndPassword(UniStr("u"), UniStr("p"), true);
    EXPECT_TRUE(first.get().given);
    EXPECT_EQ(rig.app().of("onCredentialsRequest").size(), 1u);
}

TEST(Credentials, UninitEndsTheApplicationWait) {
    HandlerRig rig;
    LogCapture log("EndpointHandlerTest");
    UniRef<CredentialsHandler> h(new CredentialsHandler(&rig.core(), "", ""));
    h->init();
    auto pending = request(h.get(), "r");
    ASSERT_TRUE(rig.app().waitFor("onCredentialsRequest"));
    h->uninit();
    EXPECT_FALSE(pending.get().given);
    EXPECT_TRUE(log.appender().contains("INFO |Aborting credentials request because of endpoint uninitialization."));
    // A late answer finds the handler stopped.
    h->setUSernameAndPassword(UniStr("u"), UniStr("p"), true);
    EXPECT_TRUE(log.appender().contains("ERROR|Ignoring given username and password (destroying)."));
    // After a new init nothing waits.
    h->init();
    h->setUSernameAndPassword(UniStr("u"), UniStr("p"), true);
    EXPECT_TRUE(log.appender().contains("ERROR|Ignoring given username and password (not requested)."));
}

TEST(Credentials, PendingEntryAnswersWhatItHoldsAfterTheWait) {
    HandlerRig rig;
    UniRef<CredentialsHandler> h(new CredentialsHandler(&rig.core(), "alice", "secret"));
    h->init();
    ASSERT_TRUE(requestNow(h.get(), "r").given);
    // No verdict yet: the second request waits a little over 4000 ms of
    // the handler's clock in 20 ms steps, then answers with the entry.
    const Answer a = requestNow(h.get(), "r");
    EXPECT_TRUE(a.given);
    EXPECT_EQ(a.user, "alice");
    EXPECT_GT(h->fakeNow.load(), EndpointHandler::kCredentialsPendingWaitMs);
    EXPECT_EQ(h->steps.load(), EndpointHandler::kCredentialsPendingWaitMs / EndpointHandler::kCredentialsPendingStepMs + 1);
    EXPECT_TRUE(rig.app().of("onCredentialsRequest").empty());
}

TEST(Credentials, PendingWaitEndsWithTheVerdict) {
    HandlerRig rig;
    UniRef<RecordingHandler> h(new RecordingHandler(&rig.core(), EndpointHandler::KIND_SIP, false));
    h->init();
    h->epConfig().authUserName = "alice";
    h->epConfig().authPassword = "pw";
    ASSERT_TRUE(requestNow(h.get(), "r").given);
    // The real clock: a verdict during the wait ends it at once.
    auto pending = request(h.get(), "r");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    h->onCredentialsResult("r", true);
    EXPECT_EQ(pending.get().user, "alice");
    EXPECT_LT(msSince(start), 2000);
}

TEST(Credentials, UninitEmptiesTheTable) {
    HandlerRig rig;
    UniRef<CredentialsHandler> h(new CredentialsHandler(&rig.core(), "alice", "secret"));
    h->init();
    ASSERT_TRUE(requestNow(h.get(), "r").given);
    h->onCredentialsResult("r", false);
    h->init();  // uninit first: the refused entry is gone
    const Answer a = requestNow(h.get(), "r");
    EXPECT_EQ(a.user, "alice");
    EXPECT_TRUE(rig.app().of("onCredentialsRequest").empty());
}
