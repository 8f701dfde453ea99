/*
 * Checks the JSON event pump, which hands posted responses and events to registered listeners on
 * its own thread. RecordingListener stores each delivery as text, and each test waits on that
 * store for a count before it reads the texts. The pump numbers events itself, counting from one,
 * while a response keeps the seqN its caller gave. A response reaches the listener whose id
 * matches its appID, or every listener when it is broadcast or its appID is -1. Further tests
 * cover how listener ids are handed out, a listener that unregisters itself, the log written at
 * shutdown, and the text form of a queue item.
 */
#include "jsonapi/CoreEventPumpJSON.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json/JSON.h"
#include "base/logging/UniLogger.h"
#include "base/core/UniRef.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "jsonapi/CoreQueueJSONItem.h"
#include "jsonapi/tests/support/RecordingListener.h"

namespace {

using Listener = UniRef<RecordingListener>;

// Every pump logs under this one name, and LogCapture listens on the same name in
// QueueLogsAndDestroysUnprocessedItems.
UniLogger* logger() { return UniLogger::getLogger("VorlixCoreJSON"); }

// The result of parse is ignored, so callers pass only well-formed literals.
JSON_object obj(const char* text) {
    JSON_object o;
    o.parse(text);
    return o;
}

// The three responses with seqN 7 do not move the event counter, so the first event still gets 1
// and the second gets 2. An empty appData is left out of entry 0, while a non-empty one shows up
// in entry 4 as a JSON string.
TEST(EventPump, EventsNumberedFromOneResponsesNot) {
    CoreEventPumpJSON pump(logger(), "JSONEventPump");
    Listener l(new RecordingListener);
    pump.registerListener(l.get());
    for (int i = 0; i < 3; ++i) pump.postResponse(-1, 7, true, UniStr("c"), obj("{}"), UniStr());
    pump.postEvent("applicationNotification", obj(R"({"notification":"requestUserSettings"})"));
    pump.postResponse(-1, 8, true, UniStr("c"), obj("{}"), UniStr("not an object"));
    pump.postEvent("e", obj("{}"));
    // Six deliveries are awaited: four responses and two events. Responses are recorded with an "R
    // " prefix and events with an "E " prefix.
    ASSERT_TRUE(l->got.waitFor(6));
    const auto got = l->got.all();
    EXPECT_EQ(got[0], R"(R {"appID":-1,"seqN":7,"broadcast":true,"command":"c","result":{}})");
    EXPECT_EQ(got[3], R"(E {"seqN":1,"event":"applicationNotification","details":{"notification":"requestUserSettings"}})");
    EXPECT_EQ(got[4], R"(R {"appID":-1,"seqN":8,"broadcast":true,"command":"c","result":{},"appData":"not an object"})");
    EXPECT_EQ(got[5], R"(E {"seqN":2,"event":"e","details":{}})");
}

// Ids are handed out from 1 in the order listeners register.
TEST(EventPump, RoutingByAppIDAndBroadcast) {
    CoreEventPumpJSON pump(logger(), "JSONEventPump");
    Listener one(new RecordingListener), two(new RecordingListener), three(new RecordingListener);
    ASSERT_EQ(pump.registerListener(one.get()), 1);
    ASSERT_EQ(pump.registerListener(two.get()), 2);
    ASSERT_EQ(pump.registerListener(three.get()), 3);
    // Each case posts one response, and reached says which of listeners 1 to 3 must get it. In the
    // last case listener 3 is gone and ids are not reused, so a response aimed at 3 reaches
    // nobody.
    struct Case {
        int appID;
        bool broadcast;
        bool unregister3;
        std::vector<bool> reached;  // listeners 1, 2, 3
    } cases[] = {
        {3, false, false, {false, false, true}},
        {3, true, false, {true, true, true}},
        {-1, false, false, {true, true, true}},
        {-1, true, false, {true, true, true}},
        {3, false, true, {false, false, false}},  // nobody has id 3 any more
    };
    // Pre-incrementing gives each case's response its own seqN, so the search below matches only
    // that case's response.
    int seq = 0;
    for (const Case& c : cases) {
        if (c.unregister3) {
            ASSERT_TRUE(pump.unregisterListener(three.get()));
        }
        // The counts taken before posting limit the search to items this case added.
        const size_t before[] = {one->got.count(), two->got.count(), three->got.count()};
        pump.postResponse(c.appID, ++seq, c.broadcast, UniStr("c"), obj("{}"), UniStr());
        // A marker event reaches everyone and shows the response was handled.
        pump.postEvent("mark", obj("{}"));
        // Each listener waits for the marker plus one more item if the response should reach it.
        // For case 1, listener 3 waits for before+2.
        ASSERT_TRUE(one->got.waitFor(before[0] + 1 + (c.reached[0] ? 1 : 0)));
        ASSERT_TRUE(two->got.waitFor(before[1] + 1 + (c.reached[1] ? 1 : 0)));
        // Listener 3 was unregistered in this case, so waiting on it would only time out.
        if (!c.unregister3) {
            ASSERT_TRUE(three->got.waitFor(before[2] + 1 + (c.reached[2] ? 1 : 0)));
        }
        Listener* ls[] = {&one, &two, &three};
        for (int i = 0; i < 3; ++i) {
            const auto all = (*ls[i])->got.all();
            bool got = false;
            // The pattern "seqN":n,"broadcast" occurs only in responses, because events put
            // "event" after seqN. A marker whose number happens to equal seq therefore does not
            // count as the response.
            for (size_t k = before[i]; k < all.size(); ++k)
                got |= all[k].find("\"seqN\":" + std::to_string(seq) + ",\"broadcast\"") != std::string::npos;
            EXPECT_EQ(got, c.reached[i]) << "case " << seq << " listener " << i + 1;
        }
    }
}

// A null listener is refused with -1, and unregistering null or an already removed listener
// returns false. The id counter never goes back: a re-registered a gets 3, not 1, and learns that
// id through getAppID.
TEST(EventPump, ListenerIdsAreNeverReused) {
    CoreEventPumpJSON pump(logger(), "JSONEventPump");
    Listener a(new RecordingListener), b(new RecordingListener);
    EXPECT_EQ(pump.registerListener(nullptr), -1);
    EXPECT_FALSE(pump.unregisterListener(nullptr));
    EXPECT_EQ(pump.registerListener(a.get()), 1);
    EXPECT_TRUE(pump.unregisterListener(a.get()));
    EXPECT_FALSE(pump.unregisterListener(a.get()));
    EXPECT_EQ(pump.registerListener(b.get()), 2);
    EXPECT_EQ(pump.registerListener(a.get()), 3);
    EXPECT_EQ(a->getAppID(), 3);
}

// Eight threads post 200 events each, 1600 in all. The set of seqN values must have 1600 members
// running from 1 to 1600, which means no number was repeated or skipped.
TEST(EventPump, ConcurrentEventsGetDistinctNumbers) {
    CoreEventPumpJSON pump(logger(), "JSONEventPump");
    Listener l(new RecordingListener);
    pump.registerListener(l.get());
    constexpr int kThreads = 8, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) pump.postEvent("e", obj("{}"));
        });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(l->got.waitFor(kThreads * kEach));
    std::set<int> seen;
    for (const std::string& e : l->got.all()) {
        JSON_object env;
        // substr(2) drops the "E " prefix before parsing.
        ASSERT_TRUE(env.parse(e.substr(2)));
        seen.insert(env.getIntForKey("seqN"));
    }
    EXPECT_EQ(seen.size(), size_t{kThreads * kEach});
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), kThreads * kEach);
}

// The quitter unregisters from inside its first event callback, so it records one of the five
// events. The other listener is used as the sync point, because the quitter's count stops growing.
TEST(EventPump, ListenerUnregisteringItselfGetsNothingMore) {
    CoreEventPumpJSON pump(logger(), "JSONEventPump");
    Listener quitter(new RecordingListener), other(new RecordingListener);
    RecordingListener* q = quitter.get();
    q->onEventHook = [&pump, q] { pump.unregisterListener(q); };
    pump.registerListener(q);
    pump.registerListener(other.get());
    for (int i = 0; i < 5; ++i) pump.postEvent("e", obj("{}"));
    ASSERT_TRUE(other->got.waitFor(5));
    EXPECT_EQ(q->got.count(), 1u);
    EXPECT_EQ(pump.getListenerCount(), 1);
}

// The listener blocks inside its first event until the gate opens, so the other three events stay
// queued. The inner scope destroys the pump before the log is read, and the test expects the
// destroy message to count those three items.
TEST(EventPump, QueueLogsAndDestroysUnprocessedItems) {
    LogCapture log("VorlixCoreJSON");
    {
        CoreEventPumpJSON pump(logger(), "JSONEventPump");
        Listener slow(new RecordingListener);
        std::promise<void> gate;
        std::shared_future<void> open = gate.get_future().share();
        slow->onEventHook = [open] { open.wait(); };
        pump.registerListener(slow.get());
        for (int i = 0; i < 4; ++i) pump.postEvent("e", obj("{}"));
        // This wait ensures the first event has reached the hook, so exactly three events remain
        // queued.
        ASSERT_TRUE(slow->got.waitFor(1));
        pump.requestStop();
        gate.set_value();
    }
    const auto lines = log.appender().lines();
    const std::vector<std::string> want = {"INFO |Queue started.", "INFO |Stopping queue...", "INFO |Queue stopped.",
                                           "INFO |Destroying 3 unprocessed items."};
    for (const std::string& w : want) EXPECT_TRUE(log.appender().contains(w)) << w;
    EXPECT_TRUE(log.appender().contains("INFO |Thread started."));
    EXPECT_TRUE(log.appender().contains("INFO |Thread terminated."));
}

// An event item prints appID -1 and broadcast true, with its name and details as str1 and str2 and
// an empty str3. A command item prints its given appID, seqN, broadcast flag and three strings,
// and starts with taken false.
TEST(CoreQueueJSONItem, ConstructorsAndText) {
    CoreQueueJSONItem ev(4, "evt", UniStr("{}"));
    EXPECT_TRUE(ev.isEvent);
    EXPECT_EQ(std::string(ev.toString().view()), "appID=-1, seqN=4, broadcast=true, str1=<evt>, str2=<{}>, str3=<>");
    CoreQueueJSONItem cmd(2, 9, false, UniStr("makeCall"), UniStr("{\"a\":1}"), UniStr("{}"));
    EXPECT_FALSE(cmd.isEvent);
    EXPECT_FALSE(cmd.taken);
    EXPECT_EQ(std::string(cmd.toString().view()),
              "appID=2, seqN=9, broadcast=false, str1=<makeCall>, str2=<{\"a\":1}>, str3=<{}>");
}

}  // namespace
