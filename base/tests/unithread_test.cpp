#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "base/core/UniRef.h"
#include "base/threads/UniThread.h"
#include "base/threads/UniThreadPool.h"
#include "support/Wait.h"
#include "support/LogCapture.h"
#include "support/Threads.h"

namespace {

using namespace std::chrono_literals;

class Gate {
public:
    void open()
    {
        std::lock_guard<std::mutex> lk(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

std::string osThreadName()
{
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

// Loops until asked to stop; records what it saw of its thread.
class LoopBody : public Runnable {
public:
    void run() override
    {
        runs.fetch_add(1);
        {
            std::lock_guard<std::mutex> lk(m);
            osName = osThreadName();
            pthread_attr_t attr;
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &stackBytes);
            pthread_attr_destroy(&attr);
        }
        entered.store(true);
        while (!isStopRequested())
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(30ms);  // a slow exit shows whether stop waits
        finished.store(true);
    }
    std::atomic<int> runs{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    std::mutex m;
    std::string osName;
    size_t stackBytes = 0;
};

}  // namespace

TEST(UniThread, StartStopRestartAndName)
{
    LoopBody body;
    UniRef<UniThread> t(new UniThread(&body));
    EXPECT_EQ(t->getName(), "");
    EXPECT_EQ(t->getThreadId(), 0u);
    EXPECT_TRUE(t->setName("a-rather-long-thread-name"));

    ASSERT_TRUE(t->start());
    ASSERT_TRUE(waitFor([&] { return body.entered.load(); }));
    EXPECT_TRUE(t->isRunning());
    const unsigned long id = t->getThreadId();
    EXPECT_NE(id, 0u);

    // A second start on a running thread creates nothing.
    EXPECT_TRUE(t->start());
    EXPECT_EQ(t->getThreadId(), id);
    EXPECT_EQ(body.runs.load(), 1);

    // After creation the name is still kept, but setName says it was late.
    EXPECT_FALSE(t->setName("renamed"));
    EXPECT_EQ(t->getName(), "renamed");
    {
        std::lock_guard<std::mutex> lk(body.m);
        EXPECT_EQ(body.osName, "a-rather-long-t");  // cut to 15 characters
    }

    // A blocking stop returns only after run has returned.
    EXPECT_TRUE(t->stop(true));
    EXPECT_TRUE(body.finished.load());
    EXPECT_FALSE(t->isRunning());
    EXPECT_TRUE(t->stop(true));  // stopping an ended thread is harmless

    // Started again after the body returned: a new run.
    body.entered.store(false);
    body.finished.store(false);
    ASSERT_TRUE(t->start());
    ASSERT_TRUE(waitFor([&] { return body.entered.load(); }));
    EXPECT_EQ(body.runs.load(), 2);
    EXPECT_FALSE(body.isStopRequested());  // start cleared the old request
    t->stop(true);
    EXPECT_TRUE(body.finished.load());
}

// Whoever lists the process's threads once start has returned (a debugger,
// a test comparing the threads before and after) sees the thread's name,
// not the program's.
TEST(UniThread, NameIsSeenOnceStartReturns)
{
    for (int i = 0; i < 50; ++i) {
        // A name per round: an ended thread may linger a moment in the list.
        const std::string name = "named-start-" + std::to_string(i);
        LoopBody body;
        UniRef<UniThread> t(new UniThread(&body));
        t->setName(name.c_str());
        ASSERT_TRUE(t->start());
        const std::vector<std::string> names = threadNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << "round " << i;
        t->stop(true);
        if (HasFailure()) break;
    }
}

TEST(UniThread, StackSizeDefaultAndPriorities)
{
    LoopBody body;
    UniRef<UniThread> t(new UniThread(&body, UniThreadAbstract::PRIORITY_HIGHEST, 0));
    EXPECT_EQ(t->getStackSizeKB(), 256);
    // A high priority never stops the thread from being created.
    ASSERT_TRUE(t->start());
    ASSERT_TRUE(waitFor([&] { return body.entered.load(); }));
    {
        std::lock_guard<std::mutex> lk(body.m);
        EXPECT_GE(body.stackBytes, 256u * 1024);
        EXPECT_LT(body.stackBytes, 4096u * 1024);  // not the 8 MB process default
    }
    EXPECT_FALSE(t->setPriority(1, 0));  // recorded, nothing refused
    EXPECT_EQ(t->getPriority(), 1);
    EXPECT_EQ(t->setAffinity(3), 0);
    t->stop(true);

    const int table[][2] = {{0, 10}, {1, 25}, {2, 40}, {3, 50}, {4, 60}, {5, 75}, {6, 90}, {7, 50}, {-1, 50}};
    for (auto& row : table)
        EXPECT_EQ(UniThreadAbstract::getPriorityPercent(row[0]), row[1]) << row[0];
}

namespace {

// Stops its own thread with the blocking form, then lets it go.
class SelfStopper : public Runnable {
public:
    void run() override
    {
        stopReturned = thread->stop(true);
        thread->release();  // the owner lets go from inside the body
        done.store(true);
    }
    UniThread* thread = nullptr;
    bool stopReturned = false;
    std::atomic<bool> done{false};
};

}  // namespace

TEST(UniThread, SelfStopWarnsAndSelfReleaseIsSafe)
{
    SelfStopper body;
    body.thread = new UniThread(&body);
    body.thread->setName("selfish");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(body.thread->start());
    ASSERT_TRUE(waitFor([&] { return body.done.load(); }));
    std::this_thread::sleep_for(20ms);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(body.stopReturned);
    EXPECT_NE(out.find("WARNING: Thread \"selfish\" cannot stop itself with blocking feature !!!\n"),
              std::string::npos)
        << out;
}

// Whose thread is this? The system hands an ended thread's id to the next
// thread it creates, so an ended thread must claim no id: an object whose
// body has returned would otherwise take a later thread for its own (a call
// released there waited for a body that never came back).
TEST(UniThread, AnEndedThreadClaimsNoIdALaterThreadMayReuse)
{
    struct Once : Runnable {
        void run() override { id.store(UniThreadAbstract::currentThreadId()); }
        std::atomic<unsigned long> id{0};
    };
    int reused = 0;
    for (int round = 0; round < 20; ++round) {
        Once first, second;
        UniRef<UniThread> a(new UniThread(&first)), b(new UniThread(&second));
        ASSERT_TRUE(a->start());
        ASSERT_TRUE(waitFor([&] { return first.id.load() != 0 && !a->isRunning(); }));
        EXPECT_EQ(a->getThreadId(), 0u);
        std::this_thread::sleep_for(1ms);  // the system thread itself ends a moment later
        ASSERT_TRUE(b->start());
        ASSERT_TRUE(waitFor([&] { return second.id.load() != 0; }));
        reused += second.id.load() == first.id.load();
        EXPECT_NE(a->getThreadId(), second.id.load());
        b->stop(true);
    }
    std::printf("a later thread had the ended one's id in %d of 20 rounds\n", reused);
}

TEST(UniThread, RefusedStackSizeAndFailedCreation)
{
    // Too small a stack is refused by the system: reported, and the thread
    // runs anyway with the default.
    {
        LoopBody body;
        UniRef<UniThread> t(new UniThread(&body, UniThreadAbstract::PRIORITY_NORMAL, 1));
        testing::internal::CaptureStdout();
        const bool started = t->start();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(started);
        EXPECT_NE(out.find("ERROR: Unable to to set thread stack to size 1 (err code "), std::string::npos) << out;
        EXPECT_TRUE(waitFor([&] { return body.entered.load(); }));
        t->stop(true);
    }
    // A stack no machine can give: creation fails and start says so.
    {
        LoopBody body;
        UniRef<UniThread> t(new UniThread(&body, UniThreadAbstract::PRIORITY_NORMAL, 1 << 30));
        testing::internal::CaptureStdout();
        const bool started = t->start();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(started);
        EXPECT_NE(out.find("PANIC: thread creation failed"), std::string::npos) << out;
        EXPECT_FALSE(t->isRunning());
        EXPECT_TRUE(t->stop(true));
    }
}

TEST(UniThread, SleepWaitsAtLeastTheTime)
{
    LoopBody body;
    UniRef<UniThread> t(new UniThread(&body));
    const auto t0 = std::chrono::steady_clock::now();
    t->sleep(30);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
    UniThreadAbstract::sleepMillis(0);  // just yields
}

// ---------------------------------------------------------------- pool

namespace {

class GatedTask : public Runnable {
public:
    void run() override
    {
        threadName = osThreadName();
        started.fetch_add(1);
        gate.wait();
        finished.fetch_add(1);
    }
    Gate gate;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::string threadName;
};

class StoppableTask : public Runnable {
public:
    void run() override
    {
        started.store(true);
        while (!isStopRequested())
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);
        finished.store(true);
    }
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
};

struct PoolLog {
    PoolLog()
    {
        logger = UniLogger::getLogger("ruroreziziveri.UniThreadPool");
        logger->setLevel(UniLogger::INFO);
        logger->addAppender(app.get());
    }
    ~PoolLog() { logger->removeAllAppenders(); }
    UniLogger* logger;
    UniRef<CaptureAppender> app{new CaptureAppender};
};

}  // namespace

TEST(UniThreadPool, ExhaustionThenReuse)
{
    PoolLog log;
    UniThreadPool pool(2, "Workers");
    GatedTask a, b, c;
    UniThreadPooled* ta = pool.acquire(&a, 1);
    UniThreadPooled* tb = pool.acquire(&b, 1);
    ASSERT_NE(ta, nullptr);
    ASSERT_NE(tb, nullptr);
    ASSERT_TRUE(waitFor([&] { return a.started == 1 && b.started == 1; }));
    EXPECT_TRUE(ta->isRunning());
    EXPECT_EQ(pool.toString(), "ThreadPool[2/2]_\"Workers\"");
    EXPECT_EQ(a.threadName, "Workers");

    // Both busy: nothing to be had, and the pool says why.
    EXPECT_EQ(pool.acquire(&c, 1), nullptr);
    EXPECT_TRUE(log.app->contains(
        "INFO |ThreadPool[2/2]_\"Workers\": Failed to acquire thread. Maximum number of threads reached, and all "
        "threads busy."));

    // The thread whose task ended comes back and is reused, no new one.
    a.gate.open();
    int idle = 0, busy = 0;
    ASSERT_TRUE(waitFor([&] {
        pool.getStatistics(idle, busy);
        return idle == 1;
    }));
    EXPECT_EQ(busy, 1);
    EXPECT_FALSE(ta->isRunning());
    UniThreadPooled* tc = pool.acquire(&c, 1);
    EXPECT_EQ(tc, ta);
    ASSERT_TRUE(waitFor([&] { return c.started == 1; }));
    pool.getStatistics(idle, busy);
    EXPECT_EQ(idle + busy, 2);

    b.gate.open();
    c.gate.open();
    ASSERT_TRUE(waitFor([&] {
        pool.getStatistics(idle, busy);
        return idle == 2;
    }));
    EXPECT_EQ(pool.toString(), "ThreadPool[0/2]_\"Workers\"");
}

TEST(UniThreadPool, CallerHeldThreadReturnsOnRelease)
{
    UniThreadPool pool(1, "Held");
    GatedTask task;
    task.gate.open();
    UniThreadPooled* t = pool.acquire(&task, 0);  // mode 0: caller starts it and holds a reference
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getRefCount(), 2);
    EXPECT_TRUE(t->start());  // returns once the thread took the wake-up
    ASSERT_TRUE(waitFor([&] { return task.finished == 1; }));
    int idle = 0, busy = 0;
    std::this_thread::sleep_for(10ms);
    pool.getStatistics(idle, busy);
    EXPECT_EQ(busy, 1);  // still ours until released
    t->release();
    pool.getStatistics(idle, busy);
    EXPECT_EQ(idle, 1);
    EXPECT_EQ(busy, 0);
}

TEST(UniThreadPool, StopTaskAndDestroyWhileBusy)
{
    StoppableTask s1, s2;
    {
        UniThreadPool pool(3, "Busy");
        UniThreadPooled* t1 = pool.acquire(&s1, 1);
        ASSERT_NE(t1, nullptr);
        ASSERT_TRUE(waitFor([&] { return s1.started.load(); }));
        // A blocking stop returns after the task's run has ended.
        EXPECT_TRUE(t1->stop(true));
        EXPECT_TRUE(s1.finished.load());
        EXPECT_FALSE(waitFor([&] { return t1->stop(false); }, 20));  // no task running any more

        ASSERT_NE(pool.acquire(&s2, 1), nullptr);
        ASSERT_TRUE(waitFor([&] { return s2.started.load(); }));
    }  // the destructor asks the running task to stop and waits for it
    EXPECT_TRUE(s2.finished.load());
}

TEST(UniThreadPool, NamesPriorityAndNaming)
{
    PoolLog log;
    {
        UniThreadPool pool(1, nullptr, 9);
        char expected[64];
        snprintf(expected, sizeof expected, "ThreadPool 0x%p", static_cast<void*>(&pool));
        EXPECT_EQ(std::string(pool.getName().c_str()), expected);
        EXPECT_EQ(pool.getPriority(), -1);
        EXPECT_TRUE(log.app->contains("ERROR|Ignoring invalid thread priority 9."));
        GatedTask task;
        task.gate.open();
        UniThreadPooled* t = pool.acquire(&task, 1);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getPriority(), UniThreadAbstract::PRIORITY_NORMAL);
        ASSERT_TRUE(waitFor([&] { return task.finished == 1; }));
    }
    {
        UniThreadPool pool(1, "Rtp");
        pool.setThreadNaming(true);
        GatedTask task;
        task.gate.open();
        UniThreadPooled* t = pool.acquire(&task, 1, "tx");
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(waitFor([&] { return task.finished == 1; }));
        EXPECT_EQ(task.threadName, "Rtp.tx");
        int idle = 0, busy = 0;
        ASSERT_TRUE(waitFor([&] {
            pool.getStatistics(idle, busy);
            return idle == 1;
        }));
        char idleName[64];
        snprintf(idleName, sizeof idleName, "Rtp.%p", static_cast<void*>(t));
        EXPECT_EQ(t->getName(), idleName);
    }
}
