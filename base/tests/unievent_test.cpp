#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/UniEvent.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

long msSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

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

TEST(UniEventTest, ConditionIsTheLiveOne)
{
    UniEvent ev;
    EXPECT_EQ(ev.getCondition(), ev.getCondition());
    EXPECT_NE(ev.getCondition(), nullptr);
}

}  // namespace
