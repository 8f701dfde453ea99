/*
 * Exercises the event classes. A fixed eight-field descriptor and an event type backed by plain
 * members check how the typed getters and getText convert each field type. A one-event producer
 * with recording listeners then checks synchronous and asynchronous delivery. Every AllTypesEvent
 * counts itself in a global atomic, so tests can see that delivered and queued events are
 * released. Listeners log "name:tag" under a shared mutex, which lets tests compare delivery order
 * across threads, while condition variables, /proc thread state and futures pin down when
 * destruction and removal wait for a delivery in progress.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/events/EvEvent.h"
#include "base/events/EvEventListener.h"
#include "base/events/EvEventProducer.h"
#include "support/Wait.h"

namespace {

using namespace std::chrono_literals;

// Field 0 int32, 1 uint64, 2 bool, 3 double, 4 pointer, 5 text, 6 unknown
// type; field 7 has no data.
class AllTypesDesc : public EvEventDescriptor {
public:
    int32_t getId() const override { return 42; }
    const char* getName() const override { return "AllTypes"; }
    int getFieldCount() const override { return 8; }
    const char* getFieldName(int) const override { return "f"; }
    const char* getFieldUnit(int) const override { return ""; }
    // Index 6 carries 64, a code outside the named types, and the tests expect every getter to
    // answer zero for it. Indices outside 0..7 yield 0.
    int getFieldType(int i) const override
    {
        static const int types[] = {TYPE_INT32, TYPE_UINT64, TYPE_BOOL, TYPE_DOUBLE,
                                    TYPE_POINTER, TYPE_TEXT, 64, TYPE_INT32};
        return i >= 0 && i < 8 ? types[i] : 0;
    }
};

// Shared by every AllTypesEvent and returned by TestProducer for event index 0; being at namespace
// scope it outlives every event that points at it.
AllTypesDesc g_desc;

// Raised in the constructor and lowered in the destructor. Tests snapshot it before creating
// events and wait for it to return to that snapshot, which shows the producer dropped every
// reference it took.
std::atomic<int> g_eventsAlive{0};

class AllTypesEvent : public EvEvent {
public:
    // p stays null for events that are only read, never fired; tag identifies the event in
    // Recorder's log.
    explicit AllTypesEvent(EvEventProducer* p = nullptr, int tag = 0) : EvEvent(p, &g_desc), tag(tag)
    {
        g_eventsAlive.fetch_add(1);
    }
    ~AllTypesEvent() override { g_eventsAlive.fetch_sub(1); }

    // Field 6 points at real data although its type is unknown, so a zero result there comes from
    // the type, not from missing data. Field 7 and anything beyond return null.
    const void* getFieldData(int f) override
    {
        switch (f) {
        case 0: return &i32;
        case 1: return &u64;
        case 2: return &b;
        case 3: return &d;
        case 4: return &p;
        // The pointer is valid only until text is reassigned; each test reads it right after
        // setting text.
        case 5: return text.c_str();
        case 6: return &i32;
        default: return nullptr;
        }
    }

    int tag;
    int32_t i32 = 0;
    uint64_t u64 = 0;
    bool b = false;
    double d = 0.0;
    void* p = nullptr;
    std::string text;
};

// The buffer is prefilled with 'x' so any byte getText fails to terminate shows up in the result;
// strnlen caps the length at 64 if no terminator was written.
std::string textOf(EvEvent& e, int field, int size)
{
    char buf[64];
    memset(buf, 'x', sizeof buf);
    e.getText(field, buf, size);
    return std::string(buf, strnlen(buf, sizeof buf));
}

}  // namespace

// Each row gives what the getters must return for one field. For example, field 0 holds -5, so
// getLong gives 0xFFFFFFFB (its 32-bit pattern) and getDouble -5.0. Field 1 holds 0x1'0000'0007,
// so getInt gives the low 32 bits, 7. Text "12abc" yields its leading number, 12.
TEST(EvEvent, TypedGettersConvertByFieldType)
{
    AllTypesEvent e;
    int target = 0;
    e.i32 = -5;
    e.u64 = 0x1'0000'0007ULL;
    e.b = true;
    e.d = 3.75;
    e.p = &target;
    e.text = "12abc";

    struct Row {
        int field;
        int32_t i;
        uint64_t l;
        bool b;
        double d;
    } rows[] = {
        {0, -5, 0xFFFFFFFBu, true, -5.0},
        {1, 7, 0x1'0000'0007ULL, true, 4294967303.0},
        {2, 1, 1, true, 1.0},
        {3, 3, 3, true, 3.75},
        {4, 0, 0, false, 0.0},
        {5, 12, 12, true, 12.0},
        {6, 0, 0, false, 0.0},  // unknown type
        {7, 0, 0, false, 0.0},  // no data
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.field);
        EXPECT_EQ(e.getInt(r.field), r.i);
        EXPECT_EQ(e.getLong(r.field), r.l);
        EXPECT_EQ(e.getBool(r.field), r.b);
        EXPECT_DOUBLE_EQ(e.getDouble(r.field), r.d);
        // Only the pointer field yields a pointer; every other type, text included, answers null.
        EXPECT_EQ(e.getPointer(r.field), r.field == 4 ? static_cast<void*>(&target) : nullptr);
    }

    // Text beyond 32 bits keeps its low 32 bits; out-of-range doubles stay
    // defined.
    e.text = "4294967301";
    // 4294967301 is 2^32 + 5, so keeping the low 32 bits leaves 5.
    EXPECT_EQ(e.getLong(5), 5u);
    e.d = -1.0;
    // -1.0 read as unsigned comes out as a 32-bit all-ones value, not a 64-bit one.
    EXPECT_EQ(e.getLong(3), 0xFFFFFFFFu);
    e.d = 1e300;
    // 1e300 is beyond int32 range and must clamp to the largest value.
    EXPECT_EQ(e.getInt(3), INT32_MAX);
    e.d = 0.0;
    EXPECT_FALSE(e.getBool(3));
    e.text = "0";
    EXPECT_FALSE(e.getBool(5));

    // An event without a descriptor answers zeros.
    class Bare : public EvEvent {
    public:
        // getFieldData would hand back a pointer to 9, yet getInt must give 0; with no descriptor
        // there is no type to convert by.
        Bare() : EvEvent(nullptr, nullptr) {}
        const void* getFieldData(int) override { return &v; }
        int32_t v = 9;
    } bare;
    EXPECT_EQ(bare.getInt(0), 0);
}

// size counts the terminator. "-5" needs 3, size 2 keeps only "-", and size 1 leaves an empty
// string. The double prints with six decimals, and size 4 cuts "1.500000" to "1.5".
TEST(EvEvent, GetTextCutsToTheBuffer)
{
    AllTypesEvent e;
    e.i32 = -5;
    e.u64 = 18446744073709551615ULL;
    e.b = false;
    e.d = 1.5;
    e.text = "hello";

    struct Row {
        int field;
        int size;
        const char* expected;
    } rows[] = {
        {0, 3, "-5"}, {0, 2, "-"}, {0, 1, ""},
        {1, 64, "18446744073709551615"},
        {2, 2, "0"},
        {3, 64, "1.500000"}, {3, 4, "1.5"},
        {5, 64, "hello"}, {5, 3, "he"},
        {4, 64, ""}, {7, 64, ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(textOf(e, r.field, r.size), r.expected) << r.field << "/" << r.size;

    char untouched[2] = {'x', 'y'};
    // Size 0 must leave the buffer untouched, not even writing a terminator.
    e.getText(0, untouched, 0);
    EXPECT_EQ(untouched[0], 'x');
}

// ---------------------------------------------------------------- producers

namespace {

// Offers one event kind, described by g_desc. The flag chooses between delivery on the caller's
// thread and delivery on a reporter thread, as the two delivery tests show.
class TestProducer : public EvEventProducer {
public:
    explicit TestProducer(bool async) : EvEventProducer(async) {}
    int getEventCount() override { return 1; }
    EvEventDescriptor* getEventDescriptor(int i) override { return i == 0 ? &g_desc : nullptr; }
};

// log and m are borrowed and shared among recorders, so their entries interleave in delivery
// order. thread and threadId keep the thread of the latest delivery.
class Recorder : public EvEventListener {
public:
    Recorder(std::vector<std::string>* log, std::mutex* m, std::string name) : log(log), m(m), name(std::move(name)) {}
    void onEvent(EvEvent* e) override
    {
        // Zero-filled so the name stays terminated even if the name query fails.
        char tname[32] = {};
        pthread_getname_np(pthread_self(), tname, sizeof tname);
        std::lock_guard<std::mutex> lk(*m);
        // The cast holds because every event fired in these tests is an AllTypesEvent.
        log->push_back(name + ":" + std::to_string(static_cast<AllTypesEvent*>(e)->tag));
        thread = tname;
        threadId = pthread_self();
    }
    std::vector<std::string>* log;
    std::mutex* m;
    std::string name;
    std::string thread;
    pthread_t threadId{};
};

}  // namespace

TEST(EvEventProducer, SynchronousDeliveryInListOrder)
{
    std::mutex m;
    std::vector<std::string> log;
    Recorder a(&log, &m, "A"), b(&log, &m, "B");
    TestProducer p(false);
    p.addListener(&a);
    p.addListener(&b);

    AllTypesEvent e(&p, 1);
    // reportEvent returns the number of listeners told (2 here). Both it and fireEvent deliver on
    // the calling thread, in the order the listeners were added.
    EXPECT_EQ(p.reportEvent(&e), 2);
    EXPECT_TRUE(p.fireEvent(&e));
    EXPECT_EQ(log, (std::vector<std::string>{"A:1", "B:1", "A:1", "B:1"}));
    EXPECT_TRUE(pthread_equal(a.threadId, pthread_self()));

    // Disabled: refused, nobody told.
    p.setEnabled(false);
    EXPECT_FALSE(p.fireEvent(&e));
    EXPECT_EQ(log.size(), 4u);
    p.setEnabled(true);

    // Added twice, told twice; removing takes every occurrence.
    p.addListener(&a);
    log.clear();
    p.fireEvent(&e);
    EXPECT_EQ(log, (std::vector<std::string>{"A:1", "B:1", "A:1"}));
    // One call drops both entries of a, so the count falls from 3 to 1, and a second call finds
    // nothing.
    EXPECT_TRUE(p.removeListener(&a));
    EXPECT_EQ(p.getListenerCount(), 1);
    EXPECT_FALSE(p.removeListener(&a));
    p.removeAllListeners();
    // With no listeners reportEvent reports 0.
    EXPECT_EQ(p.reportEvent(&e), 0);
}

TEST(EvEventProducer, ListenerMayRemoveItselfDuringDelivery)
{
    struct OneShot : EvEventListener {
        EvEventProducer* p = nullptr;
        EvEventListener* alsoRemove = nullptr;
        int calls = 0;
        void onEvent(EvEvent*) override
        {
            ++calls;
            p->removeListener(this);
            if (alsoRemove) {
                EXPECT_TRUE(p->removeListener(alsoRemove));
            }
        }
    } once, dropper;
    std::mutex m;
    std::vector<std::string> log;
    Recorder after(&log, &m, "after"), dropped(&log, &m, "dropped");
    TestProducer p(false);
    once.p = dropper.p = &p;
    // dropper removes itself and also dropped, which sits later in the list.
    dropper.alsoRemove = &dropped;
    // The listener after one that leaves is still told; one removed by an
    // earlier listener is not.
    p.addListener(&once);
    p.addListener(&after);
    p.addListener(&dropper);
    p.addListener(&dropped);
    AllTypesEvent e(&p);
    e.tag = 1;
    // Three of the four are told: once, after and dropper. Only after is still listening for the
    // second fire.
    EXPECT_EQ(p.reportEvent(&e), 3);
    EXPECT_EQ(p.getListenerCount(), 1);
    e.tag = 2;
    p.fireEvent(&e);
    EXPECT_EQ(once.calls, 1);
    EXPECT_EQ(dropper.calls, 1);
    // Only Recorder instances write to the log, so just after's two deliveries appear.
    EXPECT_EQ(log, (std::vector<std::string>{"after:1", "after:2"}));
    EXPECT_FALSE(p.removeListener(&once));
}

TEST(EvEventProducer, AsynchronousDeliveryKeepsOrderAndReleases)
{
    std::mutex m;
    std::vector<std::string> log;
    Recorder a(&log, &m, "A"), b(&log, &m, "B");
    const int alive = g_eventsAlive.load();
    {
        TestProducer p(true);
        p.addListener(&a);
        p.addListener(&b);
        for (int i = 0; i < 20; ++i) {
            auto* e = new AllTypesEvent(&p, i);
            EXPECT_TRUE(p.fireEvent(e));
            e->release();  // the reporter keeps its own reference
        }
        // Delivery runs on another thread, so the test polls under the log mutex until all 40
        // entries (20 events, 2 listeners each) are in.
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard<std::mutex> lk(m);
            return log.size() == 40;
        }));
        std::lock_guard<std::mutex> lk(m);
        for (int i = 0; i < 20; ++i) {
            // Event i lands at entries 2i and 2i+1: queue order is kept, and each event reaches A
            // before B.
            EXPECT_EQ(log[2 * i], "A:" + std::to_string(i));
            EXPECT_EQ(log[2 * i + 1], "B:" + std::to_string(i));
        }
        EXPECT_EQ(a.thread, "EvEventReporter");  // "EvEventReporterAsync" cut to 15
        EXPECT_FALSE(pthread_equal(a.threadId, pthread_self()));
    }
    // Leaving the block destroys the producer; the count returns to the snapshot once every queued
    // reference has been dropped.
    EXPECT_TRUE(waitFor([&] { return g_eventsAlive.load() == alive; }));
}

namespace {

// True while the thread sleeps in the kernel (state S or D).
bool threadSleeps(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The state letter follows the last ')' and a space. The command name inside the parentheses
    // may itself hold ')' or blanks, so the search runs from the right.
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() &&
           (stat[paren + 2] == 'S' || stat[paren + 2] == 'D');
}

}  // namespace

TEST(EvEventProducer, DestroyingReleasesQueuedEvents)
{
    struct Blocker : EvEventListener {
        std::mutex m;
        std::condition_variable cv;
        bool go = false;
        std::atomic<int> entered{0};
        void onEvent(EvEvent*) override
        {
            entered.fetch_add(1);
            std::unique_lock<std::mutex> lk(m);
            // Holds the reporter thread inside the first delivery until the test sets go.
            cv.wait(lk, [&] { return go; });
        }
    } blocker;
    const int alive = g_eventsAlive.load();
    auto* p = new TestProducer(true);
    p->addListener(&blocker);
    for (int i = 0; i < 5; ++i) {
        auto* e = new AllTypesEvent(p, i);
        p->fireEvent(e);  // the first is delivered and blocks, 4 stay queued
        e->release();
    }
    ASSERT_TRUE(waitFor([&] { return blocker.entered.load() == 1; }));
    // All five are alive: one held by the blocked delivery and four queued.
    EXPECT_EQ(g_eventsAlive.load(), alive + 5);

    std::atomic<pid_t> destroyerTid{0};
    std::thread destroyer([&] {
        // Published so the main thread can watch this thread's kernel state.
        destroyerTid.store(gettid());
        delete p;  // waits for the delivery in progress
    });
    // Its first step is the stop request; once the destroyer sleeps it
    // waits for the delivery, and the 4 queued events must stay undelivered.
    EXPECT_TRUE(waitFor([&] { return destroyerTid.load() != 0 && threadSleeps(destroyerTid.load()); }));
    {
        std::lock_guard<std::mutex> lk(blocker.m);
        // Set under the listener's mutex so the waiting delivery cannot miss the change between
        // testing go and sleeping.
        blocker.go = true;
        blocker.cv.notify_all();
    }
    // Returns only after delete has finished, so the counts below are final.
    destroyer.join();
    EXPECT_EQ(g_eventsAlive.load(), alive);   // all 5 released
    EXPECT_EQ(blocker.entered.load(), 1);     // the queued ones were not delivered
}

// A listener that takes a lock of its own while it is told: whoever holds
// that lock may change the listener list meanwhile (the list is not locked
// during onEvent), and removing the listener waits for that delivery.
TEST(EvEventProducer, ListChangesDoNotWaitForADeliveryButRemovalOfItsListenerDoes)
{
    struct Locking : EvEventListener {
        std::mutex own;
        std::atomic<bool> entered{false};
        std::atomic<bool> finished{false};
        void onEvent(EvEvent*) override
        {
            entered = true;
            std::lock_guard<std::mutex> lk(own);
            finished = true;
        }
    } locking;
    std::mutex m;
    std::vector<std::string> log;
    Recorder other(&log, &m, "other");
    TestProducer p(false);
    p.addListener(&locking);

    // Holding own before firing makes onEvent block right after setting entered, keeping the
    // delivery in progress.
    std::unique_lock<std::mutex> held(locking.own);
    AllTypesEvent e(&p, 1);
    // The producer is synchronous, so onEvent runs on this thread.
    std::thread firing([&] { p.fireEvent(&e); });
    ASSERT_TRUE(waitFor([&] { return locking.entered.load(); }));
    // Adding and removing another listener must complete while the delivery is still blocked.
    auto changed = std::async(std::launch::async, [&] {
        p.addListener(&other);
        return p.removeListener(&other);
    });
    EXPECT_EQ(changed.wait_for(5s), std::future_status::ready) << "the list stayed locked during onEvent";
    // Removing the listener being told must block until its delivery ends, so within 200 ms this
    // future must still be pending; by the time it returns, finished is set.
    auto removed = std::async(std::launch::async, [&] {
        p.removeListener(&locking);
        return locking.finished.load();
    });
    EXPECT_EQ(removed.wait_for(200ms), std::future_status::timeout) << "removal did not wait for the delivery";
    // Lets the delivery finish, which in turn releases the pending removal.
    held.unlock();
    firing.join();
    EXPECT_TRUE(changed.get());
    EXPECT_TRUE(removed.get());
    EXPECT_EQ(p.getListenerCount(), 0);
}
