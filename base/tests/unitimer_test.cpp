/*
 * Tests drive UniTimer through the shared UniTimerManager and its reporter threads, using
 * listeners that record when, on which thread and how often each firing ran. Probe stores
 * per-firing data in parallel vectors under its mutex, and atomic counters track firings and how
 * many run at once. Tests wait on those counters with waitFor, then read the vectors under the
 * same mutex. Several tests change process-wide state (the clock offset, the reporter idle time,
 * the timer queue, a logger's appenders) and restore it only at their end, so a failed ASSERT
 * midway leaves that state changed for later tests.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/events/EvEventListener.h"
#include "base/logging/UniAppender.h"
#include "base/logging/UniLogLimiter.h"
#include "base/logging/UniLogger.h"
#include "base/core/UniRef.h"
#include "base/time/UniTime.h"
#include "base/threads/UniTimer.h"
#include "base/threads/UniTimerManager.h"
#include "support/Wait.h"
#include "support/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records every firing; optionally works for a while inside the listener.
class Probe : public EvEventListener {
public:
    explicit Probe(int workMs = 0) : workMs(workMs) {}

    // inFlight is raised before any work so maxInFlight holds the highest number of calls seen
    // running at once; the tests expect 1, meaning firings of one timer never overlap.
    void onEvent(EvEvent* e) override
    {
        const int now = inFlight.fetch_add(1) + 1;
        int seen = maxInFlight.load();
        // compare_exchange_weak reloads seen on failure, so the loop ends once this call stores
        // its value or another call has stored one at least as high; e.g. now=2, seen=1 stores 2.
        while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
        }
        // Taken before the simulated work so starts[i] and ends[i] bracket the listener's whole
        // run.
        Clock::time_point start = Clock::now();
        if (workMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(workMs));
        {
            // Every vector is appended under m, so index i in each vector describes the same
            // firing; readers must hold m as well.
            std::lock_guard<std::mutex> lk(m);
            auto* ev = static_cast<UniTimerEv*>(e);
            starts.push_back(start);
            ends.push_back(Clock::now());
            threads.push_back(pthread_self());
            stamps.push_back(ev->getTimestamp());
            // The scalar fields keep only the most recent firing's values.
            timerName = ev->getTimerName().c_str();
            timer = ev->getTimer();
            descName = ev->getDescriptor()->getName();
            char name[32] = {};
            // Linux thread names hold at most 15 characters plus the terminator, so 32 zeroed
            // bytes always end in a null.
            pthread_getname_np(pthread_self(), name, sizeof name);
            threadName = name;
        }
        // inFlight drops before count rises, so a waiter that sees count go up never still sees
        // that call as in flight.
        inFlight.fetch_sub(1);
        count.fetch_add(1);
    }

    // Milliseconds each call sleeps; 0 skips the sleep.
    int workMs;
    std::atomic<int> count{0};
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    std::mutex m;
    std::vector<Clock::time_point> starts, ends;
    std::vector<pthread_t> threads;
    std::vector<uint32_t> stamps;
    std::string timerName, descName, threadName;
    UniTimer* timer = nullptr;
};

}  // namespace

TEST(UniTimer, OneShotFiresOnceThenStops)
{
    Probe probe;
    UniTimer t("one", 100, 0);
    t.addListener(&probe);
    // A timer offers exactly one event descriptor; index 1 is past the end and reads null.
    EXPECT_EQ(t.getEventCount(), 1);
    EXPECT_EQ(t.getEventDescriptor(0)->getId(), 1910737265);
    EXPECT_EQ(t.getEventDescriptor(1), nullptr);
    EXPECT_FALSE(t.isRunning());
    EXPECT_FALSE(t.isPeriodic());
    EXPECT_EQ(t.getElapsed(), 0u);

    const auto t0 = Clock::now();
    // Taken on UniTime's clock so the event's timestamp can be compared in the same units.
    const uint32_t started = UniTime::currentTimeMillis();
    ASSERT_TRUE(t.start());
    EXPECT_FALSE(t.start());  // already running
    EXPECT_TRUE(t.isRunning());
    ASSERT_TRUE(waitFor([&] { return probe.count.load() == 1; }));
    const long late = msSince(t0);
    // At least the 100 ms delay less 5 ms slack for clock granularity, and under 600 ms to
    // tolerate a loaded machine.
    EXPECT_GE(late, 95);
    EXPECT_LT(late, 600);

    // Waiting 150 ms past the firing shows that a period argument of 0 means one firing only.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(probe.count.load(), 1);
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(t.getElapsed(), 0u);

    std::lock_guard<std::mutex> lk(probe.m);
    EXPECT_EQ(probe.timer, &t);
    EXPECT_EQ(probe.timerName, "one");
    EXPECT_EQ(probe.descName, "TimerFired");
    EXPECT_EQ(probe.threadName, "UniTimerReporte");  // "UniTimerReporter" cut to 15
    EXPECT_GE(UniTime::diffMillis(probe.stamps[0], started), 95);
}

TEST(UniTimer, PeriodicAndSetPeriod)
{
    Probe probe;
    // A third argument of 1 makes the timer periodic.
    UniTimer t(UniStr("tick"), 50, 1);
    t.addListener(&probe);
    EXPECT_TRUE(t.isPeriodic());
    const auto t0 = Clock::now();
    ASSERT_TRUE(t.start());
    // Four firings at 50 ms take at least 200 ms, which is why 150 ms is a safe margin below the
    // elapsed gap.
    ASSERT_TRUE(waitFor([&] { return probe.count.load() >= 4; }));
    // Counted from the last firing, at least 200 ms after the start.
    EXPECT_LE(static_cast<long>(t.getElapsed()) + 150, msSince(t0));

    // The next firing moves to the last firing plus the new period.
    int before;
    Clock::time_point last;
    {
        // Holding probe.m keeps any firing from being recorded between the period change and
        // reading the last start.
        std::lock_guard<std::mutex> lk(probe.m);
        EXPECT_TRUE(t.setPeriod(300));
        before = static_cast<int>(probe.starts.size());
        last = probe.starts.back();
    }
    EXPECT_EQ(t.getPeriod(), 300);
    ASSERT_TRUE(waitFor([&] { return probe.count.load() > before; }));
    {
        std::lock_guard<std::mutex> lk(probe.m);
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(probe.starts[before] - last).count();
        // The new 300 ms period less 20 ms slack, with an upper bound for slow machines.
        EXPECT_GE(gap, 280);
        EXPECT_LT(gap, 700);
    }
    t.stopAndWait();
    EXPECT_FALSE(t.isRunning());
    // After a stop, restart is accepted; unlike start, a second restart on a running timer also
    // answers true.
    EXPECT_TRUE(t.restart());
    EXPECT_TRUE(t.isRunning());
    EXPECT_TRUE(t.restart());
    t.stopAndWait();
}

TEST(UniTimer, StopBeforeDueNeverFires)
{
    Probe probe;
    UniTimer t("quiet", 80, 0);
    t.addListener(&probe);
    ASSERT_TRUE(t.start());
    // stop without waiting, well before the 80 ms due time; the 200 ms sleep then passes that due
    // time.
    t.stop();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(probe.count.load(), 0);
    // A stopped timer can be started again and fires normally.
    EXPECT_TRUE(t.start());
    EXPECT_TRUE(waitFor([&] { return probe.count.load() == 1; }));
}

TEST(UniTimer, EqualDueTimesFireLaterScheduledFirst)
{
    // Listeners of different timers run on different reporters and race, so
    // the order is read from which reporter each timer got: the manager hands
    // a due timer to the most recently idle reporter, which a probe firing
    // identifies first.
    struct ThreadOf : EvEventListener {
        std::mutex m;
        pthread_t thread{};
        std::atomic<bool> fired{false};
        int workMs = 0;
        void onEvent(EvEvent*) override
        {
            {
                std::lock_guard<std::mutex> lk(m);
                thread = pthread_self();
            }
            // Keeps the reporter busy, so the other timer needs another one.
            std::this_thread::sleep_for(std::chrono::milliseconds(workMs));
            fired.store(true);
        }
    } probe, la, lb;
    la.workMs = lb.workMs = 100;
    UniTimerManager* mgr = UniTimerManager::getInstance();
    UniTimerReporterManager* reporters = mgr->getReporterManager();

    // The 1 ms probe timer fires once; waiting until no reporter is busy makes the probe's
    // reporter the most recently idle one.
    UniTimer p("probe", 1, 0);
    p.addListener(&probe);
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(waitFor([&] { return probe.fired.load() && reporters->getBusyCount() == 0; }));

    // A 60 s delay keeps start alone from ever firing them; schedule then moves both to 30 ms
    // ahead.
    UniTimer a("a", 60000, 0), b("b", 60000, 0);
    a.addListener(&la);
    b.addListener(&lb);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    const uint32_t due = UniTime::currentTimeMillis() + 30;
    ASSERT_TRUE(mgr->schedule(&a, due));
    ASSERT_TRUE(mgr->schedule(&b, due));  // same millisecond, scheduled later
    ASSERT_TRUE(waitFor([&] { return la.fired.load() && lb.fired.load(); }));

    std::lock_guard<std::mutex> l1(probe.m), l2(la.m), l3(lb.m);
    // b, scheduled later, is handed over first and takes the probe's reporter; that reporter is
    // then busy for 100 ms, so a must run on another one.
    EXPECT_TRUE(pthread_equal(lb.thread, probe.thread)) << "b was not handed over first";
    EXPECT_FALSE(pthread_equal(la.thread, probe.thread));
}

TEST(UniTimer, StopRacingAFiring)
{
    Probe probe;
    // A 2 ms period makes a firing likely to be under way whenever stop is called.
    UniTimer t("racer", 2, 1);
    t.addListener(&probe);
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(t.start());
        // The sleep cycles from 500 to 3200 microseconds (i % 10 from 0 to 9), so stops land
        // before, during and after firings.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 300 * (i % 10)));
        t.stopAndWait();
        const int after = probe.count.load();
        // 3 ms is longer than one period, so a firing that escaped stopAndWait would raise the
        // count.
        std::this_thread::sleep_for(3ms);
        ASSERT_EQ(probe.count.load(), after) << "fired after stopAndWait, round " << i;
    }
    EXPECT_GT(probe.count.load(), 0);
    EXPECT_EQ(probe.maxInFlight.load(), 1);
}

TEST(UniTimer, StopAndWaitWaitsForTheListener)
{
    // The listener sleeps 200 ms inside a 10 ms one-shot, so stopAndWait is called while it is
    // still running.
    Probe probe(200);
    UniTimer t("slow", 10, 0);
    t.addListener(&probe);
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(waitFor([&] { return probe.inFlight.load() == 1; }));
    t.stopAndWait();
    // count rises only after the listener's sleep, so 1 shows stopAndWait blocked until the
    // listener returned.
    EXPECT_EQ(probe.count.load(), 1);  // the listener had returned
    EXPECT_EQ(probe.inFlight.load(), 0);
}

TEST(UniTimer, StopAndWaitInsideOwnListenerReturns)
{
    struct SelfStop : EvEventListener {
        std::atomic<bool> done{false};
        void onEvent(EvEvent* e) override
        {
            // Called on the reporter thread running this very listener; the test expects it to
            // return rather than wait on its own call.
            static_cast<UniTimerEv*>(e)->getTimer()->stopAndWait();
            done.store(true);
        }
    } self;
    UniTimer t("self", 10, 1);
    t.addListener(&self);
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(waitFor([&] { return self.done.load(); }));
    EXPECT_FALSE(t.isRunning());
}

TEST(UniTimer, SlowPeriodicListenerRunsBackToBackNeverInParallel)
{
    // 60 ms of work against a 20 ms period, so each firing outlasts the period.
    Probe probe(60);
    UniTimer t("busy", 20, 1);
    t.addListener(&probe);
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(waitFor([&] { return probe.count.load() >= 6; }));
    t.stopAndWait();
    const int total = probe.count.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(probe.count.load(), total);

    EXPECT_EQ(probe.maxInFlight.load(), 1);
    std::lock_guard<std::mutex> lk(probe.m);
    for (size_t i = 1; i < probe.starts.size(); ++i) {
        EXPECT_TRUE(pthread_equal(probe.threads[i], probe.threads[0]));  // the same reporter
        EXPECT_GE(probe.starts[i], probe.ends[i - 1]);                   // never overlapping
        // Under 40 ms between one end and the next start shows the overdue firing starts at once
        // rather than after another full period.
        EXPECT_LT(probe.starts[i] - probe.ends[i - 1], 40ms);            // back to back
    }
}

TEST(UniTimer, ClockWrapDoesNotDelayOrHurry)
{
    // Offset 0 first so raw is the unshifted clock reading.
    UniTime::setMillisOffset(0);
    const uint32_t raw = UniTime::currentTimeMillis();
    UniTime::setMillisOffset(0xFFFFFFFFu - 30u - raw);  // the clock wraps in about 30 ms
    Probe probe;
    // A 300 ms delay puts the due time past the wrap, so start and due lie on opposite sides of
    // it.
    UniTimer t("wrap", 300, 0);
    t.addListener(&probe);
    const auto t0 = Clock::now();
    ASSERT_TRUE(t.start());
    std::this_thread::sleep_for(50ms);
    // Computed across the wrap: at least the sleep, at most the real time.
    const uint32_t elapsed = t.getElapsed();
    // At least the 50 ms sleep less 5 ms slack, and never more than the real time that passed plus
    // 1 ms.
    EXPECT_GE(elapsed, 45u);
    EXPECT_LE(static_cast<long>(elapsed), msSince(t0) + 1);
    ASSERT_TRUE(waitFor([&] { return probe.count.load() == 1; }));
    const long late = msSince(t0);
    // Restored before the checks so a failing EXPECT does not leave the clock shifted for later
    // tests.
    UniTime::setMillisOffset(0);
    EXPECT_GE(late, 295);
    EXPECT_LT(late, 800);
}

TEST(UniTimer, FullQueueRefusesTheStartAndLogs)
{
    // Only ERROR lines reach the capture appender, so the refusal message is the only expected
    // output.
    UniLogger* logger = UniLogger::getLogger("ruroreziziveri.UniTimer");
    logger->setLevel(UniLogger::ERROR);
    UniRef<CaptureAppender> app(new CaptureAppender);
    logger->addAppender(app.get());

    UniTimerManager* mgr = UniTimerManager::getInstance();
    // Counts timers already held by the shared manager, so the loop fills it exactly to kMaxTimers
    // whatever earlier tests left behind.
    const int room = UniTimerManager::kMaxTimers - mgr->getCountedLength();
    std::vector<std::unique_ptr<UniTimer>> timers;
    for (int i = 0; i < room; ++i) {
        // A one-hour one-shot never fires during the test; it only occupies a slot.
        timers.push_back(std::make_unique<UniTimer>("filler", 3600000, 0));
        ASSERT_TRUE(timers.back()->start()) << i;
    }
    EXPECT_EQ(mgr->getCountedLength(), UniTimerManager::kMaxTimers);

    UniTimer extra("extra", 10, 0);
    EXPECT_FALSE(extra.start());  // refused, the process carries on
    EXPECT_FALSE(extra.isRunning());
    {
        const std::vector<std::string> lines = app->lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "ERROR|Too many timers (8192): timer \"extra\" not started.");
    }
    // A flood of refusals is not a flood of lines.
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(extra.start());
    // 101 refusals in all yield just kBurst lines; the limiter lets a burst through and drops the
    // rest.
    EXPECT_EQ(app->lines().size(), static_cast<size_t>(UniLogLimiter::kBurst));

    // A timer whose owner bounds their number starts past the maximum,
    // fires, and takes no room from the others.
    Probe probe;
    UniTimer exempt("exempt", 10, 0);
    exempt.setCapExempt(true);
    exempt.addListener(&probe);
    EXPECT_TRUE(exempt.start());
    // The exempt timer runs without raising the counted length.
    EXPECT_EQ(mgr->getCountedLength(), UniTimerManager::kMaxTimers);
    EXPECT_TRUE(waitFor([&] { return probe.count.load() == 1; }));
    exempt.removeListener(&probe);

    // Stopping one filler frees one slot, so extra now starts.
    timers.back()->stop();
    EXPECT_TRUE(extra.start());
    extra.stop();
    timers.clear();
    // The test expects destroying started timers to remove them from the manager, leaving both
    // lengths at zero.
    EXPECT_EQ(mgr->getQueueLength(), 0);
    EXPECT_EQ(mgr->getCountedLength(), 0);
    logger->removeAllAppenders();
}

namespace {

// Threads of this process whose name starts with prefix.
int countThreads(const std::string& prefix)
{
    // Each /proc/self/task entry is one thread whose comm file holds its name; "." and ".." are
    // skipped, and rfind(prefix, 0) == 0 is a starts-with test. If the directory cannot be opened
    // the count is 0.
    int n = 0;
    const std::string dir = "/proc/self/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream comm(dir + "/" + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name.rfind(prefix, 0) == 0)
                ++n;
        }
        closedir(d);
    }
    return n;
}

// Holds every listener until opened.
class Gate : public EvEventListener {
public:
    // Blocks each reporter inside its listener until release; the predicate wait covers spurious
    // wakeups and lets calls arriving after release pass straight through.
    void onEvent(EvEvent*) override
    {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return open; });
        ++fired;
    }
    // notify_all, because many reporters may be blocked at once.
    void release()
    {
        std::lock_guard<std::mutex> lk(m);
        open = true;
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int fired = 0;
    int count()
    {
        std::lock_guard<std::mutex> lk(m);
        return fired;
    }
};

}  // namespace

TEST(UniTimer, BurstOfTimersQueuesAtTheMaximumAndShrinksWhenIdle)
{
    UniTimerReporterManager* reporters = UniTimerManager::getInstance()->getReporterManager();
    const int max = reporters->getMaxReporters();
    const int base = UniTimerManager::kReporters;
    ASSERT_GT(max, base);
    // A 200 ms idle time lets extra reporters exit quickly; the default is restored at the end.
    reporters->setIdleTime(200);
    ASSERT_TRUE(waitFor([&] { return countThreads("UniTimerReporte") == base; }, 10000))
        << countThreads("UniTimerReporte");

    // A second round checks that the pool grows again after it has shrunk.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Gate gate;
        // Far more timers than reporters, so most must queue.
        constexpr int kTimers = 2000;
        std::vector<std::unique_ptr<UniTimer>> timers;
        for (int i = 0; i < kTimers; ++i) {
            timers.push_back(std::make_unique<UniTimer>("burst", 1, 0));
            timers.back()->addListener(&gate);
        }
        for (auto& t : timers)
            ASSERT_TRUE(t->start());
        // Every reporter holds a listener; the rest wait their turn.
        ASSERT_TRUE(waitFor([&] { return reporters->getBusyCount() == max; }));
        // Everything not held by a reporter is queued; e.g. with max 16, 2000 - 16 = 1984.
        ASSERT_TRUE(waitFor([&] { return reporters->getQueuedCount() == kTimers - max; }));
        // (a thread takes its name once it runs)
        EXPECT_TRUE(waitFor([&] { return countThreads("UniTimerReporte") == max; }, 5000))
            << countThreads("UniTimerReporte");
        // No more than that while the burst waits.
        EXPECT_EQ(countThreads("UniTimerReporte"), max);
        // Frees every blocked reporter so the queue drains.
        gate.release();
        ASSERT_TRUE(waitFor([&] { return gate.count() == kTimers; }));
        // Back to the starting threads once idle.
        EXPECT_TRUE(waitFor([&] { return countThreads("UniTimerReporte") == base; }, 10000))
            << countThreads("UniTimerReporte");
        // Once idle, only the base reporters stay awake and none is busy.
        EXPECT_EQ(reporters->getAwakeCount(), base);
        EXPECT_EQ(reporters->getBusyCount(), 0);
        EXPECT_EQ(reporters->getCreatedCount(), max);
        timers.clear();
    }
    reporters->setIdleTime(UniTimerReporterManager::kIdleMs);
}
