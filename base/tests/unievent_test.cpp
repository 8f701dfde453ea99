#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <chrono>
#include <future>
#include <thread>

#include "base/events/UniEvent.h"
#include "support/Wait.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Failure injection: this program's own definitions of the POSIX calls take
// precedence over the C library's. Each forwards to the next definition
// unless the calling thread armed a failure code for it.
namespace inject {
thread_local int mutexLock, mutexUnlock, condSignal, condWait, condTimedWait;
// Milliseconds the calling thread keeps a mutex before it lets go.
thread_local int holdBeforeUnlockMs;
}

namespace {
template <class Fn>
Fn next(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m)
{
    static auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    return inject::mutexLock ? inject::mutexLock : real(m);
}
int pthread_mutex_unlock(pthread_mutex_t* m)
{
    static auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_unlock");
    if (inject::holdBeforeUnlockMs) usleep(useconds_t(inject::holdBeforeUnlockMs) * 1000);
    return inject::mutexUnlock ? inject::mutexUnlock : real(m);
}
int pthread_cond_signal(pthread_cond_t* c)
{
    static auto real = next<int (*)(pthread_cond_t*)>("pthread_cond_signal");
    return inject::condSignal ? inject::condSignal : real(c);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m)
{
    static auto real = next<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
    return inject::condWait ? inject::condWait : real(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    static auto real =
        next<int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*)>("pthread_cond_timedwait");
    if (inject::condTimedWait) {
        usleep(1000);  // a failing call still takes a little time
        return inject::condTimedWait;
    }
    return real(c, m, t);
}
}

namespace {

TEST(UniEventTest, TwoSignalsReleaseOneWait)
{
    UniEvent ev;
    ev.signal();
    ev.signal();
    auto start = Clock::now();
    EXPECT_TRUE(ev.wait(-1, 50));
    EXPECT_LT(msSince(start), 1000);

    std::atomic<bool> signalled{false};
    std::thread t([&] {
        std::this_thread::sleep_for(100ms);
        signalled = true;
        ev.signal();
    });
    EXPECT_TRUE(ev.wait(-1, 50));
    EXPECT_TRUE(signalled.load());  // the second wait needed the later signal
    t.join();
}

TEST(UniEventTest, ZeroTimeoutPollsAndConsumes)
{
    UniEvent ev;
    EXPECT_FALSE(ev.wait(0, 50));
    ev.signal();
    EXPECT_TRUE(ev.wait(0, 50));
    EXPECT_FALSE(ev.wait(0, 50));  // the poll consumed the flag
    EXPECT_FALSE(ev.wait(20, 5));
}

TEST(UniEventTest, WaitNoTimeOutConsumes)
{
    UniEvent ev;
    ev.signal();
    EXPECT_TRUE(ev.waitNoTimeOut());
    EXPECT_FALSE(ev.wait(0));
}

TEST(UniEventTest, TimedWaitTimesOutWhenNobodySignals)
{
    UniEvent ev;
    auto start = Clock::now();
    EXPECT_FALSE(ev.wait(200, 50));
    const long elapsed = msSince(start);
    EXPECT_GE(elapsed, 195);
    EXPECT_LT(elapsed, 1500);
}

TEST(UniEventTest, SignalEndsATimedWaitAtOnce)
{
    UniEvent ev;
    std::thread t([&] {
        std::this_thread::sleep_for(50ms);
        ev.signal();
    });
    auto start = Clock::now();
    EXPECT_TRUE(ev.wait(5000, 50));
    EXPECT_LT(msSince(start), 2000);
    t.join();
    EXPECT_FALSE(ev.wait(0));
}

TEST(UniEventTest, TimedWaitBlockedByTheSignallersLockEndsWhenItLetsGo)
{
    // The signaller keeps the event's mutex for 300 ms after signalling: the
    // waiter must take the signal as soon as the lock is free, not sleep a
    // whole poll period of 1000 ms first.
    UniEvent ev;
    std::atomic<bool> holding{false};
    std::thread t([&] {
        inject::holdBeforeUnlockMs = 300;
        holding = true;
        ev.signal();
        inject::holdBeforeUnlockMs = 0;
    });
    ASSERT_TRUE(waitFor([&] { return holding.load(); }));
    std::this_thread::sleep_for(20ms);  // the signaller is inside its hold now
    auto start = Clock::now();
    EXPECT_TRUE(ev.wait(3000, 1000));
    EXPECT_LT(msSince(start), 800);
    t.join();
}

TEST(UniEventTest, FlagSetAtTimeOutCountsAndIsConsumed)
{
    // A signal that lands before or as the wait expires is not lost.
    UniEvent ev;
    ev.signal();
    EXPECT_TRUE(ev.wait(1, 1));
    EXPECT_FALSE(ev.wait(0));

    // Signals racing very short waits: every signal is seen by some wait.
    for (int i = 0; i < 200; ++i) {
        std::thread t([&] { ev.signal(); });
        bool got = false;
        auto start = Clock::now();
        while (!got && msSince(start) < 5000)
            got = ev.wait(1, 1);
        t.join();
        ASSERT_TRUE(got) << "round " << i;
        ASSERT_FALSE(ev.wait(0)) << "round " << i;
    }
}

TEST(UniEventTest, PingPongLosesNoWakeUp)
{
    UniEvent ping, pong;
    constexpr int kRounds = 2000;
    std::atomic<int> missed{0};
    std::thread peer([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!ping.wait(5000, 50))
                ++missed;
            pong.signal();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ping.signal();
        if (!pong.wait(5000, 50))
            ++missed;
    }
    peer.join();
    EXPECT_EQ(missed.load(), 0);
}

// Runs f with stdout captured and returns what it printed.
template <class F>
std::string printed(F f)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::string prefix(const UniEvent& ev)
{
    char buf[64];
    snprintf(buf, sizeof buf, "UniEvent@%p, tid=%x: ", static_cast<const void*>(&ev), static_cast<unsigned>(gettid()));
    return buf;
}

TEST(UniEventFailureTest, SignalReportsEachFailedCallAndStillSignals)
{
    UniEvent ev;
    std::string out = printed([&] {
        inject::condSignal = EINVAL;
        ev.signal();
        inject::condSignal = 0;
    });
    EXPECT_EQ(out, prefix(ev) + "signal() failed with rc=22\n");
    EXPECT_TRUE(ev.wait(0));  // the flag was set all the same

#if !defined(__SANITIZE_THREAD__)  // unlocking a mutex not held, which TSan reports
    out = printed([&] {
        inject::mutexLock = EAGAIN;
        ev.signal();
        inject::mutexLock = 0;
    });
    EXPECT_EQ(out, prefix(ev) + "signal() failed to lock mutex with rc=11\n" + prefix(ev) +
                       "signal() failed to unlock mutex with rc=1\n");  // not held: EPERM
    EXPECT_TRUE(ev.wait(0));
#endif
}

TEST(UniEventFailureTest, WaitNoTimeOutReportsFailures)
{
    UniEvent ev;
    bool result = true;
    std::string out = printed([&] {
        inject::mutexLock = EAGAIN;
        result = ev.waitNoTimeOut();
        inject::mutexLock = 0;
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(out, prefix(ev) + "waitNoTimeOut() failed to lock mutex with rc=11\n");

    // A failing wait is not reported as a signal.
    out = printed([&] {
        inject::condWait = EINVAL;
        result = ev.waitNoTimeOut();
        inject::condWait = 0;
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(out, prefix(ev) + "pthread_cond_wait() failed with rc=22\n");

#if !defined(__SANITIZE_THREAD__)  // leaves the mutex locked, which TSan reports
    ev.signal();
    out = printed([&] {
        inject::mutexUnlock = EPERM;
        result = ev.waitNoTimeOut();
        inject::mutexUnlock = 0;
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(out, prefix(ev) + "waitNoTimeOut() failed to unlock mutex with rc=1\n");
#endif
}

TEST(UniEventFailureTest, FailingTimedWaitIsReportedAndBoundedByTheDeadline)
{
    UniEvent ev;
    bool result = true;
    auto start = Clock::now();
    std::string out = printed([&] {
        inject::condTimedWait = EINVAL;
        result = ev.wait(50, 10);
        inject::condTimedWait = 0;
    });
    EXPECT_FALSE(result);
    EXPECT_GE(msSince(start), 45);
    EXPECT_LT(msSince(start), 2000);
    const std::string line = prefix(ev) + "pthread_cond_timedwait() failed with rc=22\n";
    ASSERT_GE(out.size(), line.size());
    EXPECT_EQ(out.substr(0, line.size()), line);
}

TEST(UniEventTest, ConditionIsTheLiveOne)
{
    UniEvent ev;
    EXPECT_EQ(ev.getCondition(), ev.getCondition());
    EXPECT_NE(ev.getCondition(), nullptr);
}

}  // namespace
