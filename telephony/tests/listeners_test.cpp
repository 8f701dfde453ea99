/*
 * Checks what the endpoint and medium listener base classes do by default. CountingSubscription
 * stubs out the protocol hooks of TlcSubscription and counts notify calls, so the effect of the
 * default onIncomingSubscription can be seen; MinimalListener overrides only onNewCall and
 * inherits everything else.
 */
#include <gtest/gtest.h>

#include "base/core/UniRef.h"
#include "telephony/call/TlcListeners.h"
#include "telephony/call/TlcSubscription.h"

namespace {

class CountingSubscription : public TlcSubscription {
public:
    CountingSubscription(int role, const char* event) : TlcSubscription(nullptr, role, "", "", event) {}
    bool protocolSubscribe(int) override { return true; }
    int protocolUnsubscribe(int) override { return 0; }
    void onStateChanged(int, int) override {}
    bool notify() override {
        ++notified;
        return true;
    }
    int notified = 0;
};

class MinimalListener : public TlcEndpointListener {
public:
    bool onNewCall(TlcCall*, CallApplicationParameters*) override { return true; }
};

}  // namespace

TEST(TlcEndpointListener, PresenceNotifierGoesOnline) {
    MinimalListener l;
    // Only a notifier for the event spelled exactly presence is set online, gets the note online
    // and is notified once; the subscriber role, another event or different case leave status 0
    // and no note.
    struct Row {
        int role;
        const char* event;
        int status;
        int notified;
    } rows[] = {
        {TlcSubscription::ROLE_NOTIFIER, "presence", 1, 1},
        {TlcSubscription::ROLE_SUBSCRIBER, "presence", 0, 0},
        {TlcSubscription::ROLE_NOTIFIER, "refer", 0, 0},
        {TlcSubscription::ROLE_NOTIFIER, "Presence", 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.event);
        UniRef<CountingSubscription> s(new CountingSubscription(r.role, r.event));
        EXPECT_TRUE(l.onIncomingSubscription(s.get()));
        EXPECT_EQ(s->getPresenceStatus(), r.status);
        EXPECT_EQ(s->notified, r.notified);
        EXPECT_EQ(s->getPresenceNote(), r.status ? "online" : "");
    }
    // A null subscription is still accepted.
    EXPECT_TRUE(l.onIncomingSubscription(nullptr));
}

TEST(TlcEndpointListener, Defaults) {
    MinimalListener l;
    std::string user = "u", password = "p", domain;
    // The default credentials handler declines and leaves user and password as they were.
    EXPECT_FALSE(l.onCredentialsRequest("realm", user, password, domain, false));
    EXPECT_EQ(user, "u");
    EXPECT_EQ(password, "p");
    EXPECT_EQ(l.onCredentialsResult("realm", true), 0);
    EXPECT_EQ(l.onChangeRegStatus(nullptr, 2, nullptr, ""), 0);
    EXPECT_TRUE(l.onInstantMessage("sip:a@b", "x-event", "text/plain", "body", nullptr));
    l.onRegistrationRedirect("h", 5060);
    l.onSubscriptionChanged(nullptr);
}

TEST(TlcMediumListener, DefaultsDoNothingAndOverridesDispatch) {
    struct DirListener : TlcMediumListener {
        uint32_t dir = 99;
        void onDirectionChanged(uint32_t d) override { dir = d; }
    } l;
    // Calls go through a base reference: the override receives 3, while the other defaults do
    // nothing visible.
    TlcMediumListener& base = l;
    base.onDirectionChanged(3);
    base.onStateChanged(1);
    base.onRemoteBehindNat(-1);
    EXPECT_EQ(l.dir, 3u);
}
