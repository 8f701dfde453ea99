// Latency from posting a task to the main loop to its run on the loop's
// thread, beside a bare condition-variable hand-off to one consumer thread
// of the same shape (post, the other thread runs it and signals back).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "ios/platform/MainLoop.h"

namespace {

void waitPast(std::atomic<int>& n, int old) {
    for (int v = n.load(); v == old; v = n.load()) n.wait(v);
}

void BM_MainLoopAsyncToRun(benchmark::State& state) {
    MainLoop loop;
    std::thread runner([&] {
        loop.adoptCurrentThread();
        loop.run();
    });
    std::atomic<int> ran{0};
    for (auto _ : state) {
        const int old = ran.load();
        loop.async([&ran] {
            ran.fetch_add(1);
            ran.notify_one();
        });
        waitPast(ran, old);
    }
    loop.quit();
    runner.join();
}
BENCHMARK(BM_MainLoopAsyncToRun)->UseRealTime();

void BM_ConditionVariableHandOff(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool stop = false;
    std::thread consumer([&] {
        std::unique_lock<std::mutex> g(m);
        for (;;) {
            cv.wait(g, [&] { return stop || !queue.empty(); });
            if (stop) return;
            auto task = std::move(queue.front());
            queue.pop_front();
            g.unlock();
            task();
            g.lock();
        }
    });
    std::atomic<int> ran{0};
    for (auto _ : state) {
        const int old = ran.load();
        {
            std::lock_guard<std::mutex> g(m);
            queue.emplace_back([&ran] {
                ran.fetch_add(1);
                ran.notify_one();
            });
        }
        cv.notify_one();
        waitPast(ran, old);
    }
    {
        std::lock_guard<std::mutex> g(m);
        stop = true;
    }
    cv.notify_one();
    consumer.join();
}
BENCHMARK(BM_ConditionVariableHandOff)->UseRealTime();

}  // namespace
