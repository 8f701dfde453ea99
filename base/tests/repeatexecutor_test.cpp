#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/threads/UniRepeatExecutor.h"
#include "support/Threads.h"
#include "support/Wait.h"

namespace {

using namespace std::chrono_literals;

class Counting : public Callable {
public:
    explicit Counting(int workMs = 0) : workMs(workMs) {}
    void call() override
    {
        const int now = inFlight.fetch_add(1) + 1;
        int seen = maxInFlight.load();
        while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
        }
        {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard<std::mutex> lk(m);
            thread = name;
        }
        if (workMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(workMs));
        inFlight.fetch_sub(1);
        calls.fetch_add(1);
    }
    int workMs;
    std::atomic<int> calls{0};
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    std::mutex m;
    std::string thread;
};

}  // namespace

TEST(UniRepeatExecutor, CallsAboutOncePerCycleUntilCancelled)
{
    UniRepeatExecutor exec(1, 50, "T");
    EXPECT_FALSE(exec.isHousekeeperRunning());
    Counting c;
    const auto t0 = std::chrono::steady_clock::now();
    CallToken* token = exec.execute(&c);
    ASSERT_NE(token, nullptr);
    EXPECT_TRUE(waitFor([&] { return exec.isHousekeeperRunning(); }));
    EXPECT_EQ(exec.getRegisteredCount(), 1);

    // About 10 calls in half a second; a loaded machine may take longer,
    // but never calls more often than once per cycle.
    EXPECT_TRUE(waitFor([&] { return c.calls.load() >= 10; }));
    const int n = c.calls.load();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LE(n, ms / 50 + 2);
    {
        std::lock_guard<std::mutex> lk(c.m);
        EXPECT_EQ(c.thread, "ExecWorker-T-0");
    }
    const UniRepeatExecutorCounter counter = exec.getCounter();
    EXPECT_EQ(counter.workerCount, 1);
    EXPECT_EQ(counter.registered, 1);

    // A second registration shares the running housekeeper.
    Counting d;
    CallToken* second = exec.execute(&d);
    EXPECT_TRUE(waitFor([&] { return d.calls.load() >= 2; }));

    exec.cancel(token);
    const int afterCancel = c.calls.load();
    const int dAtCancel = d.calls.load();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(c.calls.load(), afterCancel);
    EXPECT_TRUE(waitFor([&] { return d.calls.load() > dAtCancel; }));  // the other one goes on
    EXPECT_EQ(exec.getRegisteredCount(), 1);
    exec.cancel(second);
    EXPECT_EQ(exec.getRegisteredCount(), 0);
}

TEST(UniRepeatExecutor, SlowCallableIsSkippedNeverRunTwiceAtOnce)
{
    UniRepeatExecutor exec(3, 20, "Slow");
    Counting slow(120);
    const auto t0 = std::chrono::steady_clock::now();
    CallToken* token = exec.execute(&slow);
    // Cycles of 20 ms on three workers find it running most of the time.
    EXPECT_TRUE(waitFor([&] { return slow.calls.load() >= 4; }));
    exec.cancel(token);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(slow.maxInFlight.load(), 1);
    EXPECT_LE(slow.calls.load(), ms / 120 + 1);  // 120 ms each, back to back at most
}

TEST(UniRepeatExecutor, CancelDuringACallWaitsForIt)
{
    struct Blocking : Callable {
        std::mutex m;
        std::condition_variable cv;
        bool go = false;
        std::atomic<int> entered{0};
        std::atomic<int> left{0};
        void call() override
        {
            entered.fetch_add(1);
            std::unique_lock<std::mutex> lk(m);
            cv.wait(lk, [&] { return go; });
            left.fetch_add(1);
        }
        void open()
        {
            std::lock_guard<std::mutex> lk(m);
            go = true;
            cv.notify_all();
        }
    } blocking;

    UniRepeatExecutor exec(1, 10, "Cancel");
    // A failed assertion must not leave the worker blocked in the call.
    struct OpenOnExit {
        Blocking& b;
        ~OpenOnExit() { b.open(); }
    } openOnExit{blocking};
    CallToken* token = exec.execute(&blocking);
    ASSERT_TRUE(waitFor([&] { return blocking.entered.load() == 1; }));

    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        exec.cancel(token);
        cancelled.store(true);
    });
    // Cancel has begun once it has taken the callable away; it then waits
    // for the call in progress, and no call queued meanwhile may start.
    EXPECT_TRUE(waitFor([&] { return token->getCallable() == nullptr; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(cancelled.load());  // still inside the call
    blocking.open();
    canceller.join();
    EXPECT_EQ(blocking.left.load(), 1);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(blocking.entered.load(), 1);  // never called again
}

// A callable with nothing to do is not queued, and while nothing is to be
// done (every callable idle, or none registered) the housekeeper and the
// workers sleep without a period until a wake or a registration.
TEST(UniRepeatExecutor, IdleCallablesLetTheExecutorSleepUntilWoken)
{
    struct Idler : Counting {
        std::atomic<bool> idle{false};
        bool isIdle() override { return idle.load(); }
    } c;
    UniRepeatExecutor exec(1, 10, "Idle");
    CallToken* token = exec.execute(&c);
    EXPECT_TRUE(waitFor([&] { return c.calls.load() >= 2; }));
    c.idle = true;
    std::this_thread::sleep_for(50ms);  // a call queued before may still run
    const int calls = c.calls.load();
    long housekeeper = threadWakeups("UniRepeatExecut");
    const long worker = threadWakeups("ExecWorker-Idle");
    // Thirty cycles of 10 ms.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(c.calls.load(), calls);
    EXPECT_LE(threadWakeups("UniRepeatExecut") - housekeeper, 2);
    EXPECT_LE(threadWakeups("ExecWorker-Idle") - worker, 2);

    // Work again: the callable clears its answer, then wakes the executor.
    c.idle = false;
    exec.wake();
    EXPECT_TRUE(waitFor([&] { return c.calls.load() >= calls + 3; }));

    // Nothing registered: asleep as well, until the next registration.
    exec.cancel(token);
    std::this_thread::sleep_for(30ms);
    housekeeper = threadWakeups("UniRepeatExecut");
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(threadWakeups("UniRepeatExecut") - housekeeper, 2);
    Counting d;
    CallToken* second = exec.execute(&d);
    EXPECT_TRUE(waitFor([&] { return d.calls.load() >= 2; }));
    exec.cancel(second);
}

TEST(UniRepeatExecutor, WorkerChoice)
{
    struct Row {
        int lengths[4];
        int count;
        int expected;
    } rows[] = {
        {{2, 0, 1}, 3, 1},
        {{2, 1, 1}, 3, 1},
        {{0, 0, 0}, 3, 0},
        {{3, 2, 2, 1}, 4, 3},
        {{5}, 1, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(UniRepeatExecutor::chooseWorker(r.lengths, r.count), r.expected);
}

TEST(UniRepeatExecutor, ManyWorkersAndDestructionWithRegistrations)
{
    Counting a, b, c;
    {
        UniRepeatExecutor exec(6, 10, "Wide");  // more than 4: random pick
        EXPECT_EQ(exec.getWorkerCount(), 6);
        exec.execute(&a);
        exec.execute(&b);
        exec.execute(&c);
        EXPECT_TRUE(waitFor([&] { return a.calls >= 3 && b.calls >= 3 && c.calls >= 3; }));
    }  // registrations still in place: the executor frees them
    const int n = a.calls.load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(a.calls.load(), n);
}

TEST(UniRepeatExecutor, ProcessWideExecutors)
{
    UniRepeatExecutor* dtls = UniRepeatExecutor::getDTLSRetransmitExecutor();
    UniRepeatExecutor* sip = UniRepeatExecutor::getSIPManagerHelperExecutor();
    ASSERT_NE(dtls, nullptr);
    EXPECT_EQ(dtls, UniRepeatExecutor::getDTLSRetransmitExecutor());
    EXPECT_EQ(std::string(dtls->getName().c_str()), "DTLS connection retransmit");
    EXPECT_EQ(std::string(sip->getName().c_str()), "SIPManagerHelperThread executor");
    EXPECT_EQ(dtls->getWorkerCount(), 1);
    EXPECT_EQ(sip->getCycleMs(), 50);

    Counting c;
    CallToken* token = dtls->execute(&c);
    EXPECT_TRUE(waitFor([&] { return c.calls.load() >= 1; }));
    dtls->cancel(token);
    std::lock_guard<std::mutex> lk(c.m);
    EXPECT_EQ(c.thread, "ExecWorker-DTLS");
}
