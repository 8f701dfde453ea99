// Timer scheduling cost with many live timers, firing jitter, and the
// round trip of a pooled thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/events/EvEventListener.h"
#include "base/threads/UniThreadPool.h"
#include "base/time/UniTime.h"
#include "base/threads/UniTimer.h"
#include "base/threads/UniTimerManager.h"

namespace {

std::vector<std::unique_ptr<UniTimer>> makeLiveTimers(int n)
{
    std::vector<std::unique_ptr<UniTimer>> timers;
    timers.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Spread over an hour so that the new timer lands in the middle.
        timers.push_back(std::make_unique<UniTimer>("live", 1800000 + (i * 7919) % 3600000, 0));
        timers.back()->start();
    }
    return timers;
}

}  // namespace

// start + stop of one timer while n others are due.
static void BM_TimerStartStop(benchmark::State& state)
{
    auto live = makeLiveTimers(static_cast<int>(state.range(0)));
    UniTimer t("probe", 3600000, 0);
    for (auto _ : state) {
        t.start();
        t.stop();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimerStartStop)->Arg(1000)->Arg(8000);

// The same work done the way of a sorted singly linked list walked from its
// head (equal due times go in front), for comparison with the queue above.
static void BM_LinearListInsertRemove(benchmark::State& state)
{
    struct Node {
        const void* timer;
        uint32_t due;
        Node* next;
    };
    const int n = static_cast<int>(state.range(0));
    std::vector<Node> nodes(static_cast<size_t>(n) + 1);
    Node* head = nullptr;
    const uint32_t now = UniTime::currentTimeMillis();
    for (int i = 0; i < n; ++i) {
        Node* node = &nodes[static_cast<size_t>(i)];
        node->timer = node;
        node->due = now + 1800000 + static_cast<uint32_t>((i * 7919) % 3600000);
        Node** at = &head;
        while (*at && UniTime::diffMillis((*at)->due, node->due) < 0)
            at = &(*at)->next;
        node->next = *at;
        *at = node;
    }
    Node* extra = &nodes.back();
    extra->timer = extra;
    for (auto _ : state) {
        extra->due = UniTime::currentTimeMillis() + 3600000;
        Node** at = &head;
        while (*at && UniTime::diffMillis((*at)->due, extra->due) < 0)
            at = &(*at)->next;
        extra->next = *at;
        *at = extra;
        // unschedule: find the timer's node from the head
        Node** f = &head;
        while (*f && (*f)->timer != extra)
            f = &(*f)->next;
        *f = extra->next;
        benchmark::DoNotOptimize(head);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinearListInsertRemove)->Arg(1000)->Arg(8000);

namespace {

// Keeps the gaps between successive firings of one timer.
class GapRecorder : public EvEventListener {
public:
    void onEvent(EvEvent* e) override
    {
        const uint32_t ts = e->getTimestamp();
        std::lock_guard<std::mutex> lk(m);
        if (havePrev)
            gaps.push_back(UniTime::diffMillis(ts, prev));
        prev = ts;
        havePrev = true;
    }
    std::mutex m;
    std::vector<int> gaps;
    uint32_t prev = 0;
    bool havePrev = false;
};

}  // namespace

// 200 periodic timers of 20 ms for one second: how far the gaps between
// firings stray from 20 ms.
static void BM_FiringJitter200x20ms(benchmark::State& state)
{
    constexpr int kTimers = 200;
    constexpr int kPeriod = 20;
    double meanAbs = 0;
    double worst = 0;
    double p99 = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<GapRecorder>> recs;
        std::vector<std::unique_ptr<UniTimer>> timers;
        for (int i = 0; i < kTimers; ++i) {
            recs.push_back(std::make_unique<GapRecorder>());
            timers.push_back(std::make_unique<UniTimer>("jitter", kPeriod, 1));
            timers.back()->addListener(recs.back().get());
        }
        for (auto& t : timers)
            t->start();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (auto& t : timers)
            t->stopAndWait();

        std::vector<double> dev;
        for (auto& r : recs)
            for (int g : r->gaps)
                dev.push_back(std::fabs(static_cast<double>(g - kPeriod)));
        if (dev.empty())
            continue;
        std::sort(dev.begin(), dev.end());
        double sum = 0;
        for (double d : dev)
            sum += d;
        meanAbs = sum / static_cast<double>(dev.size());
        worst = dev.back();
        p99 = dev[dev.size() * 99 / 100];
    }
    state.counters["mean_abs_dev_ms"] = meanAbs;
    state.counters["p99_dev_ms"] = p99;
    state.counters["max_dev_ms"] = worst;
}
BENCHMARK(BM_FiringJitter200x20ms)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

class Noop : public Runnable {
public:
    void run() override { done.store(true, std::memory_order_release); }
    std::atomic<bool> done{false};
};

}  // namespace

// acquire with the caller's reference (mode 0), start, run a trivial task
// and hand the thread back.
static void BM_PoolAcquireReturn(benchmark::State& state)
{
    UniThreadPool pool(4, "bench");
    Noop task;
    for (auto _ : state) {
        task.done.store(false);
        UniThreadPooled* t = pool.acquire(&task, 0);
        if (!t) {
            state.SkipWithError("no thread");
            break;
        }
        t->start();
        while (!task.done.load(std::memory_order_acquire))
            std::this_thread::yield();
        while (t->isRunning())
            std::this_thread::yield();
        t->release();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolAcquireReturn)->UseRealTime();

// acquire in mode 1 (the task starts at once and the thread returns by
// itself), until the thread is idle again.
static void BM_PoolAcquireAutoReturn(benchmark::State& state)
{
    UniThreadPool pool(1, "bench");
    Noop task;
    int idle = 0;
    int busy = 0;
    for (auto _ : state) {
        if (!pool.acquire(&task, 1)) {
            state.SkipWithError("no thread");
            break;
        }
        do {
            std::this_thread::yield();
            pool.getStatistics(idle, busy);
        } while (idle != 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolAcquireAutoReturn)->UseRealTime();
