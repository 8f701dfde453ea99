#include "ios/platform/MainLoop.h"

#include "ios/platform/Application.h"
#include "ios/platform/BackgroundExecution.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Log = std::vector<std::pair<std::string, int64_t>>;

// The platform's own waits, scheduled out of order: they run at once, in
// due order, each at its own virtual time.
TEST(MainLoopVirtual, TimersRunInDueOrderAtTheirTime) {
    MainLoop loop(MainLoop::Clock::VIRTUAL);
    Log log;
    const std::pair<const char*, int64_t> waits[] = {
        {"5s", 5000}, {"0.25s", 250}, {"601s", 601000}, {"2s", 2000}, {"0.5s", 500}, {"3s", 3000},
    };
    for (auto [name, ms] : waits) {
        std::string n = name;
        loop.after(ms, [&, n] { log.emplace_back(n, loop.nowMs()); });
    }
    loop.runFor(600999);
    EXPECT_EQ(log.size(), 5u) << "the 601 s wait is not due yet";
    loop.runFor(1);
    EXPECT_EQ(log, (Log{{"0.25s", 250}, {"0.5s", 500}, {"2s", 2000}, {"3s", 3000}, {"5s", 5000}, {"601s", 601000}}));
    EXPECT_EQ(loop.nowMs(), 601000);
}

TEST(MainLoopVirtual, EqualDueTimesRunInSchedulingOrder) {
    MainLoop loop(MainLoop::Clock::VIRTUAL);
    std::vector<std::string> order;
    loop.after(100, [&] {
        order.push_back("a");
        // Due now, scheduled after b and c: runs after them.
        loop.after(0, [&] { order.push_back("a0"); });
        loop.async([&] { order.push_back("async"); });
    });
    loop.after(100, [&] { order.push_back("b"); });
    MainLoop::Id dropped = loop.after(100, [&] { order.push_back("dropped"); });
    loop.after(100, [&] { order.push_back("c"); });
    EXPECT_TRUE(loop.cancel(dropped));
    EXPECT_FALSE(loop.cancel(dropped));
    loop.runFor(100);
    // A task posted by a timer runs before the next timer: the timer's
    // thread of work finishes first, as on the phone's run loop.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "async", "b", "c", "a0"}));
}

TEST(MainLoopVirtual, RepeatingTimerKeepsItsPeriodAndStopsWhenCancelled) {
    MainLoop loop(MainLoop::Clock::VIRTUAL);
    std::vector<int64_t> at;
    MainLoop::Id id = 0;
    id = loop.every(1000, [&] {
        at.push_back(loop.nowMs());
        if (at.size() == 4) loop.cancel(id);
    });
    loop.runFor(3500);
    EXPECT_EQ(at, (std::vector<int64_t>{1000, 2000, 3000}));
    loop.runFor(10000);
    EXPECT_EQ(at, (std::vector<int64_t>{1000, 2000, 3000, 4000}));
    EXPECT_EQ(loop.every(0, [] {}), 0u);
}

TEST(MainLoopVirtual, DisplayLinksFireEveryIntervalOfRefreshes) {
    MainLoop loop(MainLoop::Clock::VIRTUAL);
    int counts[3] = {};
    int64_t lastTime = -1;
    bool increasing = true;
    loop.addDisplayLink(1, [&](int64_t t) {
        ++counts[0];
        if (t < lastTime) increasing = false;
        lastTime = t;
    });
    loop.addDisplayLink(2, [&](int64_t) { ++counts[1]; });
    MainLoop::Id four = loop.addDisplayLink(4, [&](int64_t) { ++counts[2]; });
    loop.runFor(1000);
    EXPECT_EQ(counts[0], 60);
    EXPECT_EQ(counts[1], 30);
    EXPECT_EQ(counts[2], 15);
    EXPECT_TRUE(increasing);

    // From its next frame on, the link of 4 fires every refresh.
    EXPECT_TRUE(loop.setFrameInterval(four, 1));
    EXPECT_FALSE(loop.setFrameInterval(four, 0));
    loop.runFor(1000);
    EXPECT_GE(counts[2], 15 + 55);
    EXPECT_LE(counts[2], 15 + 60);
    EXPECT_EQ(loop.addDisplayLink(0, [](int64_t) {}), 0u);
    EXPECT_FALSE(loop.setFrameInterval(12345, 2));
}

TEST(MainLoopVirtual, RunUntilIdleFollowsOneShotChains) {
    MainLoop loop(MainLoop::Clock::VIRTUAL);
    std::vector<int64_t> at;
    int ticks = 0;
    loop.every(1000, [&] { ++ticks; });
    loop.after(5000, [&] {
        at.push_back(loop.nowMs());
        loop.after(601000, [&] { at.push_back(loop.nowMs()); });
    });
    EXPECT_TRUE(loop.runUntilIdle());
    EXPECT_EQ(at, (std::vector<int64_t>{5000, 606000}));
    // The repeating timer ran as the clock passed it, but does not keep the
    // loop busy.
    EXPECT_EQ(ticks, 606);

    // A wait that keeps rescheduling itself never lets the loop be idle.
    std::function<void()> again = [&] { loop.after(1, again); };
    loop.after(1, again);
    EXPECT_FALSE(loop.runUntilIdle());
}

TEST(MainLoop, MainThreadIsTheConstructingOrAdoptingThread) {
    MainLoop loop;
    EXPECT_TRUE(loop.isMainThread());
    bool other = true;
    std::thread([&] { other = loop.isMainThread(); }).join();
    EXPECT_FALSE(other);
    std::thread([&] {
        loop.adoptCurrentThread();
        other = loop.isMainThread();
    }).join();
    EXPECT_TRUE(other);
    EXPECT_FALSE(loop.isMainThread());
    loop.adoptCurrentThread();
    EXPECT_TRUE(loop.isMainThread());
}

// Several threads post at once; every task runs on the main thread, each
// thread's tasks in the order it posted them.
TEST(MainLoop, AsyncFromOtherThreadsRunsOnMainInPostingOrder) {
    MainLoop loop;
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> offMain{0};
    int total = 0;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                loop.async([&, t, i] {
                    if (!loop.isMainThread()) ++offMain;
                    seen[t].push_back(i);
                    if (++total == kThreads * kEach) loop.quit();
                });
            }
        });
    }
    loop.run();
    for (auto& p : posters) p.join();
    EXPECT_EQ(offMain.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kEach));
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i);
    }
}

TEST(MainLoop, DescriptorSourceSeesDataAndEndOfInput) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    MainLoop loop;
    std::string got;
    bool eof = false;
    MainLoop::Id src = loop.addReadSource(fds[0], [&] {
        EXPECT_TRUE(loop.isMainThread());
        char buf[64];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<size_t>(n));
            return;
        }
        eof = true;
        loop.cancel(src);
        loop.quit();
    });
    std::thread writer([&] {
        for (const char* part : {"one\n", "two\n", "three\n"}) {
            ASSERT_EQ(write(fds[1], part, strlen(part)), static_cast<ssize_t>(strlen(part)));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        close(fds[1]);
    });
    loop.run();
    writer.join();
    close(fds[0]);
    EXPECT_TRUE(eof);
    EXPECT_EQ(got, "one\ntwo\nthree\n");
    EXPECT_FALSE(loop.cancel(src));
}

// On the real clock timers wait for their time, and quit from another
// thread wakes a loop that has nothing to do.
TEST(MainLoop, RealClockTimersAndQuitFromAnotherThread) {
    MainLoop loop;
    std::vector<int> order;
    const int64_t start = loop.nowMs();
    int64_t firedAt = 0;
    loop.after(30, [&] {
        order.push_back(2);
        firedAt = loop.nowMs();
    });
    loop.after(10, [&] { order.push_back(1); });
    loop.runFor(60);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_GE(firedAt - start, 30);
    EXPECT_GE(loop.nowMs() - start, 60);

    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop.quit();
    });
    loop.run();  // returns only through quit
    stopper.join();
}

// A frame that takes longer than its period (a slow draw) must not keep
// the loop firing it: runFor returns near its time.
TEST(MainLoop, AFrameSlowerThanItsPeriodDoesNotHoldRunFor) {
    MainLoop loop;
    int frames = 0;
    loop.addDisplayLink(1, [&](int64_t) {
        ++frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    });
    const int64_t start = loop.nowMs();
    loop.runFor(50);
    EXPECT_GE(frames, 1);
    EXPECT_LT(loop.nowMs() - start, 2000) << frames << " frames";
}

TEST(MainLoop, QuitStopsAfterTheTaskInProgressAndKeepsTheRest) {
    MainLoop loop;
    std::vector<int> order;
    loop.async([&] {
        order.push_back(1);
        loop.quit();
    });
    loop.async([&] { order.push_back(2); });
    loop.run();
    EXPECT_EQ(order, (std::vector<int>{1}));
    loop.runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MainLoop, ProcessWideLoopCanBeReplaced) {
    MainLoop& def = MainLoop::main();
    {
        MainLoop mine(MainLoop::Clock::VIRTUAL);
        MainLoop::setMain(&mine);
        EXPECT_EQ(&MainLoop::main(), &mine);
    }
    // A destroyed loop is never handed out.
    EXPECT_EQ(&MainLoop::main(), &def);
}

// A Ref cancels on a live loop and does nothing once the loop has gone.
TEST(MainLoop, RefCancelsOnlyWhileTheLoopLives) {
    MainLoop::Ref ref;
    MainLoop::Id late = 0;
    {
        MainLoop loop(MainLoop::Clock::VIRTUAL);
        ref = loop.ref();
        int ran = 0;
        const MainLoop::Id id = loop.after(10, [&] { ++ran; });
        late = loop.every(10, [] {});
        EXPECT_TRUE(ref.cancel(id));
        EXPECT_FALSE(ref.cancel(id));
        loop.runFor(50);
        EXPECT_EQ(ran, 0);
    }
    EXPECT_FALSE(ref.cancel(late));
}

// The process-wide keep-alive outlives the loop it was installed on: the
// next installation, on another loop, and clearing it leave the ended
// loop alone, and the handler runs on the new loop.
TEST(BackgroundExecution, KeepAliveMovesToTheNextLoop) {
    BackgroundExecution& bg = BackgroundExecution::shared();
    Application& app = Application::shared();
    const Application::State state = app.applicationState();
    {
        MainLoop first(MainLoop::Clock::VIRTUAL);
        MainLoop::setMain(&first);
        ASSERT_TRUE(bg.setKeepAliveTimeout(BackgroundExecution::kMinimumKeepAliveTimeout, [] {}));
        MainLoop::setMain(nullptr);
    }
    MainLoop second(MainLoop::Clock::VIRTUAL);
    MainLoop::setMain(&second);
    int fired = 0;
    ASSERT_TRUE(bg.setKeepAliveTimeout(BackgroundExecution::kMinimumKeepAliveTimeout, [&] { ++fired; }));
    app.driveState(Application::STATE_BACKGROUND);
    second.runFor(static_cast<int64_t>(BackgroundExecution::kMinimumKeepAliveTimeout * 1000) + 1);
    EXPECT_EQ(fired, 1);
    bg.clearKeepAliveTimeout();
    second.runFor(static_cast<int64_t>(BackgroundExecution::kMinimumKeepAliveTimeout * 1000) * 2);
    EXPECT_EQ(fired, 1);
    app.driveState(state);
    MainLoop::setMain(nullptr);
}

}  // namespace
