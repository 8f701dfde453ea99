/*
 * Exercises TlcSubscription through the TestSubscription double, whose counters (subscribes,
 * notifies, unsubscribeReason, lastDuration) record the protocol traffic that each state change
 * would send. The free-standing tests drive one subscription directly through subscribe,
 * onSubStateActive, terminate, markTerminated and setPresence. They also shift the process
 * millisecond clock to test expiry across its 32-bit wrap. The SubscriptionsTest fixture adds
 * subscriptions to a real TestEndpoint and runs its periodic subscription check as a posted
 * command. It waits for a marker command posted behind each check, so results are read only after
 * the check has run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/time/UniTime.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "telephony/tests/support/TestProtocol.h"

using namespace tlctest;

namespace {

// Builds a TestSubscription between fixed local and remote addresses. Tests pass an endpoint only
// when the endpoint's listener must hear from the subscription.
UniRef<TestSubscription> make(int role, const std::string& event = "presence", TlcEndpoint* ep = nullptr) {
    return UniRef<TestSubscription>(new TestSubscription(ep, role, "sip:me@127.0.0.1", "sip:you@127.0.0.1", event));
}

// The process clock moved for a test, put back at its end.
struct ClockShift {
    // Runs even when an ASSERT returns early, so a failed clock test cannot leave later tests on a
    // shifted clock.
    ~ClockShift() { UniTime::setMillisOffset(0); }
};

}  // namespace

// Ids come from a shared counter, so two subscriptions made back to back get consecutive ids.
// describe() prints fixed-width columns and cuts the event name to ten characters ("a-very-lon").
TEST(TlcSubscription, IdsNamesAndDescribe) {
    LoggersCapture logs({"libbranteltlc.TlcSubscription"});
    auto a = make(TlcSubscription::ROLE_NOTIFIER);
    auto b = make(TlcSubscription::ROLE_SUBSCRIBER, "a-very-long-event-name");
    EXPECT_GE(a->getId(), 1);
    EXPECT_EQ(b->getId(), a->getId() + 1);
    EXPECT_EQ(a->describe(), "TlcSubscription id=" + std::to_string(a->getId()) +
                                 " event=presence   type=Notifier   state=?          reason=?               "
                                 "remoteAddress=\"sip:you@127.0.0.1\"");
    EXPECT_NE(b->describe().find(" event=a-very-lon type=Subscriber state=?"), std::string::npos) << b->describe();
    // The creation log line carries the full describe() text in brackets, written exactly once.
    EXPECT_EQ(logs.count("[" + a->describe() + "] Created"), 1);
    EXPECT_STREQ(TlcSubscription::getStateName(4), "terminated");
    // Name lookups return "?" outside their tables: state 0, reason 10 and presence 5 are all
    // unknown.
    EXPECT_STREQ(TlcSubscription::getStateName(0), "?");
    EXPECT_STREQ(TlcSubscription::getReasonName(9), "noresource");
    EXPECT_STREQ(TlcSubscription::getReasonName(10), "?");
    EXPECT_STREQ(TlcSubscription::getPresenceStatusName(3), "inuse");
    EXPECT_STREQ(TlcSubscription::getPresenceStatusName(5), "?");
}

TEST(TlcSubscription, StateChanges) {
    LoggersCapture logs({"libbranteltlc.TlcSubscription"});
    auto s = make(TlcSubscription::ROLE_SUBSCRIBER);
    // The first subscribe sends one protocol SUBSCRIBE (return 1) and moves the subscription to
    // PENDING.
    EXPECT_EQ(s->subscribe(60), 1);
    EXPECT_EQ(s->getState(), TlcSubscription::STATE_PENDING);
    // Pending: nothing is sent, but the new duration is kept.
    EXPECT_EQ(s->subscribe(90), 0);
    EXPECT_EQ(s->subscribes.load(), 1);
    EXPECT_EQ(s->getRequestedDuration(), 90);

    // The first grant activates with reason SUBSCRIBED. A later grant on an already active
    // subscription gives REFRESHED instead.
    s->onSubStateActive(3600);
    EXPECT_EQ(s->getState(), TlcSubscription::STATE_ACTIVE);
    EXPECT_EQ(s->getReason(), TlcSubscription::REASON_SUBSCRIBED);
    s->onSubStateActive(3600);
    EXPECT_EQ(s->getReason(), TlcSubscription::REASON_REFRESHED);
    EXPECT_EQ(logs.count("onSubStateACTIVE: grantedDuration=3600"), 2);
    // 3600 s were just granted, so at least 3599 remain, allowing for a second boundary passing
    // during the test.
    EXPECT_GE(s->getRemainingSeconds(), 3599u);
    // 0 after a grant changes nothing but the time left.
    s->onSubStateActive(0);
    EXPECT_EQ(s->getState(), TlcSubscription::STATE_ACTIVE);
    EXPECT_EQ(s->getRemainingSeconds(), 0u);

    // 0 on a never granted subscription terminates it, reason none.
    auto never = make(TlcSubscription::ROLE_SUBSCRIBER);
    never->onSubStateActive(0);
    EXPECT_EQ(never->getState(), TlcSubscription::STATE_TERMINATED);
    EXPECT_EQ(never->getReason(), TlcSubscription::REASON_NONE);

    // With reason 0, terminate picks a default by role: a notifier ends with NORESOURCE and a
    // subscriber with UNSUBSCRIBED. A non-zero reason passes through unchanged.
    struct Row {
        int role;
        int reason;
        int expected;
    } rows[] = {
        {TlcSubscription::ROLE_NOTIFIER, 0, TlcSubscription::REASON_NORESOURCE},
        {TlcSubscription::ROLE_SUBSCRIBER, 0, TlcSubscription::REASON_UNSUBSCRIBED},
        {TlcSubscription::ROLE_SUBSCRIBER, TlcSubscription::REASON_REJECTED, TlcSubscription::REASON_REJECTED},
    };
    for (const Row& r : rows) {
        auto t = make(r.role);
        // Auto refresh is turned on first so the test can see terminate switch it off.
        t->setAutoRefresh(true);
        t->onSubStateActive(60);
        EXPECT_EQ(t->terminate(r.reason), 1);
        EXPECT_EQ(t->unsubscribeReason.load(), r.expected);
        EXPECT_EQ(t->getReason(), r.expected);
        EXPECT_EQ(t->getState(), TlcSubscription::STATE_TERMINATED);
        EXPECT_FALSE(t->isAutoRefresh());
        EXPECT_EQ(t->getRemainingSeconds(), 0u);
    }
    auto m = make(TlcSubscription::ROLE_NOTIFIER);
    const int notifiesBefore = m->notifies;
    // markTerminated only records the end: no unsubscribe is sent (-1 stays), but the state change
    // is still notified once.
    m->markTerminated(TlcSubscription::REASON_TIMEOUT);
    EXPECT_EQ(m->getReason(), TlcSubscription::REASON_TIMEOUT);
    EXPECT_EQ(m->unsubscribeReason.load(), -1);  // no traffic but the notify of the change
    EXPECT_EQ(m->notifies.load(), notifiesBefore + 1);
    EXPECT_GE(logs.count("] State changed"), 5);
}

TEST(TlcSubscription, RemainingSecondsAcrossTheClockWrap) {
    ClockShift restore;
    // Put the millisecond clock 2 s before its 32-bit wrap.
    UniTime::setMillisOffset(0);
    const uint32_t real = UniTime::currentTimeMillis();
    // With the offset added to the real reading, the clock reads 0xFFFFFFFF - 2000. A 10 s grant
    // then expires at 2^32 + 7999, which wraps to 7999 ms.
    UniTime::setMillisOffset(0xFFFFFFFFu - 2000u - real);
    auto s = make(TlcSubscription::ROLE_SUBSCRIBER);
    s->onSubStateActive(10);
    EXPECT_GE(s->getRemainingSeconds(), 9u);
    // 5 s later the clock has wrapped: 5 seconds are left, not 0 or billions.
    UniTime::setMillisOffset(0xFFFFFFFFu - 2000u - real + 5000u);
    const unsigned left = s->getRemainingSeconds();
    EXPECT_GE(left, 4u);
    EXPECT_LE(left, 5u);
    // 60 s on is well past the 7999 ms expiry, so the result must be 0 and not a wrapped, huge
    // difference.
    UniTime::setMillisOffset(0xFFFFFFFFu - 2000u - real + 60000u);
    EXPECT_EQ(s->getRemainingSeconds(), 0u);
}

TEST(TlcSubscription, PresenceReports) {
    TestEndpoint ep;
    RecordingEndpointListener el;
    ep.setListener(&el);
    auto subscriber = make(TlcSubscription::ROLE_SUBSCRIBER, "presence", &ep);
    subscriber->setPresence(TlcSubscription::PRESENCE_INUSE, "on the phone");
    // A subscriber's presence change is reported to the endpoint listener and may arrive after
    // setPresence returns, so the test waits for it.
    ASSERT_TRUE(el.events.waitFor(1));
    EXPECT_EQ(el.events.all()[0], "subscription:0:0");
    EXPECT_EQ(subscriber->getPresenceStatus(), TlcSubscription::PRESENCE_INUSE);
    EXPECT_EQ(subscriber->getPresenceNote(), "on the phone");
    EXPECT_EQ(subscriber->notifies.load(), 0);
    auto notifier = make(TlcSubscription::ROLE_NOTIFIER, "presence", &ep);
    notifier->setPresence(TlcSubscription::PRESENCE_CLOSED, "");
    // A notifier instead sends one NOTIFY and adds no listener event; the event count stays at 1.
    EXPECT_EQ(notifier->notifies.load(), 1);
    EXPECT_EQ(el.events.count(), 1u);
}

namespace {

class SubscriptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ep = std::make_unique<TestEndpoint>();
        el = std::make_unique<RecordingEndpointListener>();
        ep->setListener(el.get());
        // One endpoint per test, initialised with testConfig(1); TearDown uninitialises it before
        // freeing it.
        ASSERT_EQ(ep->initialize(0, testConfig(1)), 0);
    }
    void TearDown() override {
        ep->uninitialize();
        ep.reset();
    }
    UniRef<TestSubscription> add(int role) {
        // ++n gives each subscription its own remote address (sip:you1@..., sip:you2@...), so
        // added subscriptions never match one another.
        auto s = ep->addSubscription(role, "sip:me@127.0.0.1", "sip:you" + std::to_string(++n) + "@127.0.0.1",
                                     "presence");
        // Takes the test's own reference to the endpoint-created subscription, so it outlives its
        // removal from the endpoint's list.
        return UniRef<TestSubscription>::retain(static_cast<TestSubscription*>(s.get()));
    }
    bool listed(TlcSubscription* s) {
        for (const auto& l : ep->getSubscriptions())
            if (l.get() == s) return true;
        return false;
    }
    // Posts the subscription check and then a marker command, and waits until the endpoint records
    // a further action. Running it twice shows that a second check changes nothing more.
    void check() {
        // Twice in a row: the result must not depend on how often it runs.
        for (int i = 0; i < 2; ++i) {
            const size_t before = ep->actions.count();
            auto c = std::make_unique<TlcMethodContext>(TlcEndpoint_checkSubscriptions);
            ep->postCommand(std::move(c));
            ep->postCommand(std::make_unique<TlcMethodContext>(TlcEndpointSIP_onNewSIPMessage));  // a marker
            ASSERT_TRUE(waitFor([&] { return ep->actions.count() > before; }));
        }
    }
    std::unique_ptr<TestEndpoint> ep;
    std::unique_ptr<RecordingEndpointListener> el;
    int n = 0;
};

}  // namespace

TEST_F(SubscriptionsTest, PeriodicCheckTable) {
    using S = TlcSubscription;
    // Expected outcome per setup. Auto-refreshing subscribers with 3 s left or already expired get
    // a second SUBSCRIBE for the requested 120 s, while 10 s left is not refreshed yet. Expired
    // subscriptions without refresh leave the list with TIMEOUT. Pending and never-subscribed
    // entries are kept untouched.
    struct Row {
        const char* name;
        int role;
        int granted;  // -1: never activated; -2: granted then 0
        bool autoRefresh;
        bool pendingFirst;
        bool kept;
        int subscribes;  // protocol subscribes in the end
        int reason;      // -1: unchanged
    } rows[] = {
        {"subscriber 3 s left, refresh", S::ROLE_SUBSCRIBER, 3, true, true, true, 2, -1},
        {"subscriber 3 s left", S::ROLE_SUBSCRIBER, 3, false, true, true, 1, -1},
        {"subscriber 10 s left", S::ROLE_SUBSCRIBER, 10, true, true, true, 1, -1},
        {"subscriber expired, refresh", S::ROLE_SUBSCRIBER, -2, true, true, true, 2, -1},
        {"subscriber expired", S::ROLE_SUBSCRIBER, -2, false, true, false, 1, S::REASON_TIMEOUT},
        {"notifier expired", S::ROLE_NOTIFIER, -2, false, false, false, 0, S::REASON_TIMEOUT},
        {"notifier 10 s left", S::ROLE_NOTIFIER, 10, false, false, true, 0, -1},
        {"pending", S::ROLE_SUBSCRIBER, -1, true, true, true, 1, -1},
        {"new", S::ROLE_SUBSCRIBER, -1, true, false, true, 0, -1},
    };
    std::vector<UniRef<TestSubscription>> subs;
    for (const Row& r : rows) {
        auto s = add(r.role);
        ASSERT_TRUE(s) << r.name;
        s->setAutoRefresh(r.autoRefresh);
        // subscribe(120) sends the first SUBSCRIBE and stores 120 as the requested duration that a
        // refresh reuses.
        if (r.pendingFirst) s->subscribe(120);
        if (r.granted >= 0) s->onSubStateActive(r.granted);
        // Granted and then 0 leaves the subscription active with no time left, which counts as
        // expired on the next check.
        if (r.granted == -2) {
            s->onSubStateActive(30);
            s->onSubStateActive(0);
        }
        // Set again after the grants, so the row's value holds whatever those grants did to the
        // flag.
        s->setAutoRefresh(r.autoRefresh);
        subs.push_back(s);
    }
    // An already terminated subscription must be removed by the check.
    auto gone = add(S::ROLE_SUBSCRIBER);
    gone->markTerminated(S::REASON_REJECTED);

    check();
    for (size_t i = 0; i < subs.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(listed(subs[i].get()), r.kept);
        EXPECT_EQ(subs[i]->subscribes.load(), r.subscribes);
        if (r.subscribes == 2) {
            EXPECT_EQ(subs[i]->lastDuration.load(), 120);  // the requested duration
        }
        if (r.reason >= 0) {
            EXPECT_EQ(subs[i]->getReason(), r.reason);
        }
    }
    EXPECT_FALSE(listed(gone.get()));
}

TEST_F(SubscriptionsTest, SubscribeUnsubscribeAndRefusal) {
    // A zero duration creates no subscription; only the 60 s request below adds one.
    ep->subscribe("sip:bob@127.0.0.1", "presence", 0, true);  // no duration: nothing
    ep->subscribe("sip:bob@127.0.0.1", "presence", 60, true);
    ASSERT_TRUE(waitFor([&] { return ep->getSubscriptions().size() == 1; }));
    auto s = ep->getSubscriptions()[0];
    auto* t = static_cast<TestSubscription*>(s.get());
    EXPECT_TRUE(waitFor([&] { return t->subscribes.load() == 1; }));
    EXPECT_EQ(t->lastDuration.load(), 60);
    EXPECT_TRUE(t->isAutoRefresh());
    // The local party is reported without the "sip:" prefix of the configured address.
    EXPECT_EQ(t->getLocalParty(), "me@127.0.0.1");
    // Lookup needs the exact event name; a prefix of it finds nothing.
    EXPECT_EQ(ep->findSubscription(TlcSubscription::ROLE_SUBSCRIBER, "sip:bob@127.0.0.1", "presenc").get(), nullptr);

    ep->unsubscribe("sip:bob@127.0.0.1", "presence", TlcSubscription::ROLE_SUBSCRIBER);
    EXPECT_TRUE(waitFor([&] { return t->getState() == TlcSubscription::STATE_TERMINATED; }));
    EXPECT_EQ(t->getReason(), TlcSubscription::REASON_UNSUBSCRIBED);

    // When the listener refuses new subscriptions, addSubscription returns null.
    el->acceptSubscriptions = false;
    EXPECT_FALSE(ep->addSubscription(TlcSubscription::ROLE_NOTIFIER, "a", "b", "presence"));
}

// A listener that reads the subscription list from inside its callback
// while other threads change subscriptions and the check runs: the
// subscription's mutex and the endpoint mutex are never taken in opposite
// orders.
TEST_F(SubscriptionsTest, ListenerReadsListDuringChecks) {
    std::atomic<int> reads{0};
    el->onChanged = [&](TlcSubscription*) {
        if (!ep->getSubscriptions().empty()) ++reads;
    };
    std::vector<UniRef<TestSubscription>> subs;
    for (int i = 0; i < 4; ++i) {
        subs.push_back(add(TlcSubscription::ROLE_SUBSCRIBER));
        subs.back()->setAutoRefresh(true);
    }
    std::atomic<bool> done{false};
    std::thread protocol([&] {
        for (int i = 0; i < 300; ++i)
            for (auto& s : subs) s->onSubStateActive(i % 2 ? 2 : 30);
        done = true;
    });
    while (!done) {
        ep->postCommand(std::make_unique<TlcMethodContext>(TlcEndpoint_checkSubscriptions));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    protocol.join();
    // A final check can complete only if no thread was left deadlocked by the concurrent grants
    // and checks.
    check();
    // 4 subscriptions × 300 grants = 1200 changes. Each must have reached the listener with a
    // non-empty list.
    EXPECT_GE(reads.load(), 1200);
}
