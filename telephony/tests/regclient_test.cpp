/*
 * Tests the registration client's name tables, text form, timer and request holding, using a local
 * client subclass and the shared test remote client. Status and reason indices map to names, and
 * out-of-range values fall back to UNKNOWN names. toString is checked against an address prefix
 * built with the same format. The timer test drives one client through start, restart, clamping, a
 * real firing and destruction in that order, because its last steps rely on the timer already
 * being destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "base/events/EvEvent.h"
#include "base/core/UniRef.h"
#include "base/tests/support/Wait.h"
#include "telephony/call/TlcRegClient.h"
#include "telephony/tests/support/TestProtocol.h"

namespace {

// Local client whose base is built from nullptr; onEvent counts only events for which isOwnTimer
// holds, so the timer test sees just its own firing.
class TestLocal : public TlcRegClientLocal {
public:
    TestLocal() : TlcRegClientLocal(nullptr) {}
    void onEvent(EvEvent* event) override {
        if (isOwnTimer(event)) ++fired;
    }
    // Atomic because the timer test polls this count through waitFor while onEvent increments it.
    std::atomic<int> fired{0};
};

using tlctest::TestRemote;

using tlctest::TestRequest;

// Rebuilds the start of toString from the object's address with the same format, so expectations
// do not depend on where the object was allocated.
std::string prefix(const void* p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "TlcRegClient[%p]", p);
    return buf;
}

}  // namespace

TEST(TlcRegClient, Names) {
    // Indices 0 to 4 name the statuses in order; 5 and -1 lie outside that range and give UNKNOWN.
    const char* statuses[] = {"CREATED", "REGISTERING", "REGISTERED", "UNREGISTERING", "UNREGISTERED"};
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(TlcRegClient::getStatusName(i), statuses[i]);
    EXPECT_STREQ(TlcRegClient::getStatusName(5), "UNKNOWN");
    EXPECT_STREQ(TlcRegClient::getStatusName(-1), "UNKNOWN");
    // Index 7 yields the same UNKNOWN name as 0 and 9, so only indices 1 to 6 have names of their
    // own.
    const char* reasons[] = {"UNREGISTRATION_REASON_UNKNOWN",           "UNREGISTRATION_REASON_EXPIRED",
                             "UNREGISTRATION_REASON_REQUESTTIMEOUT",    "UNREGISTRATION_REASON_LOCAL",
                             "UNREGISTRATION_REASON_REMOTE",            "UNREGISTRATION_REASON_WRONGCREDENTIALS",
                             "UNREGISTRATION_REASON_CONNECTION_LOST",   "UNREGISTRATION_REASON_UNKNOWN"};
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(TlcRegClient::getUnregistrationReasonName(i), reasons[i]) << i;
    EXPECT_STREQ(TlcRegClient::getUnregistrationReasonName(9), "UNREGISTRATION_REASON_UNKNOWN");
}

TEST(TlcRegClient, Text) {
    UniRef<TestLocal> c(new TestLocal());
    const std::string p = prefix(c.get());
    EXPECT_EQ(c->toString(), p + ", status[CREATED]");
    // A reason set while the status is not UNREGISTERED is kept but not printed; it shows only
    // once the status becomes UNREGISTERED.
    c->setReason(6);
    c->setStatus(TlcRegClient::REGISTERED);
    EXPECT_EQ(c->toString(), p + ", status[REGISTERED]");
    c->setStatus(TlcRegClient::UNREGISTERED);
    EXPECT_EQ(c->toString(), p + ", status[UNREGISTERED], reason[UNREGISTRATION_REASON_CONNECTION_LOST]");
    // An out-of-range reason prints as the UNKNOWN name rather than failing.
    c->setReason(9);
    EXPECT_EQ(c->toString(), p + ", status[UNREGISTERED], reason[UNREGISTRATION_REASON_UNKNOWN]");

    UniRef<TestRemote> r(new TestRemote());
    EXPECT_EQ(r->toString(), prefix(r.get()) +
                                 ", status[CREATED], alias[bob], token[[redacted]], username[bob], productID[phone], "
                                 "connection[127.0.0.1:5070]");
}

TEST(TlcRegClient, Timer) {
    UniRef<TestLocal> c(new TestLocal());
    // A fresh client already owns a stopped timer with a 60000 ms period.
    EXPECT_TRUE(c->hasTimer());
    EXPECT_FALSE(c->isTimerRunning());
    EXPECT_EQ(c->getTimerPeriod(), 60000);

    // startTimer takes seconds and stores milliseconds, so 595 becomes 595000.
    c->startTimer(60);
    EXPECT_TRUE(c->isTimerRunning());
    c->startTimer(595);  // restarts a running timer with the new period
    EXPECT_TRUE(c->isTimerRunning());
    EXPECT_EQ(c->getTimerPeriod(), 595000);
    // 3000000 * 1000 is 3e9, past INT32_MAX (2147483647), so the stored period is clamped to
    // INT32_MAX.
    c->startTimer(3000000);  // seconds * 1000 would overflow
    EXPECT_EQ(c->getTimerPeriod(), INT32_MAX);
    c->stopTimer();
    EXPECT_FALSE(c->isTimerRunning());

    // A short period fires once into the client's own onEvent.
    c->startTimer(1);
    // A one-second timer fires once into onEvent and is no longer running afterwards.
    ASSERT_TRUE(waitFor([&] { return c->fired.load() == 1; }));
    EXPECT_FALSE(c->isTimerRunning());

    // Once the timer is destroyed, startTimer and stopTimer have nothing to act on: the client
    // stays not running and reports period 0.
    c->destroyTimer();
    EXPECT_FALSE(c->hasTimer());
    c->startTimer(1);
    c->stopTimer();
    c->destroyTimer();
    EXPECT_FALSE(c->isTimerRunning());
    EXPECT_EQ(c->getTimerPeriod(), 0);
}

// Requests built on one client take consecutive ids of 1 or more, and each starts its named 32000
// ms timer at construction.
TEST(TlcGatekeeperRegistrationRequest, IdsTimerAndHolding) {
    UniRef<TestRemote> client(new TestRemote());
    UniRef<TestRequest> a(new TestRequest(client.get()));
    UniRef<TestRequest> b(new TestRequest(client.get()));
    EXPECT_GE(a->getId(), 1);
    EXPECT_EQ(b->getId(), a->getId() + 1);
    EXPECT_TRUE(a->getTimer()->isRunning());
    EXPECT_EQ(a->getTimer()->getPeriod(), 32000);
    EXPECT_STREQ(a->getTimer()->getName().c_str(), "GK RegistrationRequest timer");
    EXPECT_EQ(a->getClient(), client.get());
    EXPECT_EQ(a->getGatekeeper(), nullptr);

    // setRequest replaces the held request rather than adding to it.
    client->setRequest(a.get());
    EXPECT_EQ(client->getRequest().get(), a.get());
    client->setRequest(b.get());
    EXPECT_EQ(client->getRequest().get(), b.get());
    // The client's request holds the client: clearing breaks the cycle.
    client->setRequest(nullptr);
    EXPECT_FALSE(client->getRequest());
}
