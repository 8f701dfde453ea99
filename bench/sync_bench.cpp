// Signal-to-wake round trips of UniEvent beside an equivalent auto-reset
// event built on std::condition_variable, plus the cost of an uncontended
// recursive lock and of reference counting beside their std:: equivalents.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/core/ReferencedObject.h"
#include "base/events/UniEvent.h"
#include "base/threads/UniMutex.h"

namespace {

// NotifyUnderLock mirrors UniEvent, which signals while holding its mutex so
// that a waiter may destroy the event as soon as it wakes.
template <bool NotifyUnderLock>
class CvEvent {
public:
    void signal()
    {
        std::unique_lock<std::mutex> g(m_mutex);
        m_signalled = true;
        if (!NotifyUnderLock)
            g.unlock();
        m_cond.notify_one();
    }
    void wait()
    {
        std::unique_lock<std::mutex> g(m_mutex);
        m_cond.wait(g, [this] { return m_signalled; });
        m_signalled = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_signalled = false;
};

// One iteration = ping signalled here, woken on the peer, pong back.
template <class Event, class Wait>
void pingPong(benchmark::State& state, Wait waitOn)
{
    Event ping, pong;
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        for (;;) {
            waitOn(ping);
            if (stop.load(std::memory_order_relaxed))
                break;
            pong.signal();
        }
    });
    for (auto _ : state) {
        ping.signal();
        waitOn(pong);
    }
    stop = true;
    ping.signal();
    peer.join();
}

void BM_UniEventPingPong(benchmark::State& state)
{
    pingPong<UniEvent>(state, [](UniEvent& e) { e.wait(-1, 50); });
}
BENCHMARK(BM_UniEventPingPong)->UseRealTime();

void BM_UniEventTimedPingPong(benchmark::State& state)
{
    pingPong<UniEvent>(state, [](UniEvent& e) {
        while (!e.wait(1000, 50)) {
        }
    });
}
BENCHMARK(BM_UniEventTimedPingPong)->UseRealTime();

void BM_StdCondVarPingPong(benchmark::State& state)
{
    pingPong<CvEvent<false>>(state, [](CvEvent<false>& e) { e.wait(); });
}
BENCHMARK(BM_StdCondVarPingPong)->UseRealTime();

void BM_StdCondVarNotifyUnderLockPingPong(benchmark::State& state)
{
    pingPong<CvEvent<true>>(state, [](CvEvent<true>& e) { e.wait(); });
}
BENCHMARK(BM_StdCondVarNotifyUnderLockPingPong)->UseRealTime();

void BM_UniMutexLockUnlock(benchmark::State& state)
{
    UniMutex m;
    for (auto _ : state) {
        UniMutexLock g(m);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UniMutexLockUnlock);

void BM_StdRecursiveMutexLockUnlock(benchmark::State& state)
{
    std::recursive_mutex m;
    for (auto _ : state) {
        std::lock_guard<std::recursive_mutex> g(m);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StdRecursiveMutexLockUnlock);

struct Counted : ReferencedObject {};

void BM_ReferencedObjectAddRefRelease(benchmark::State& state)
{
    auto* o = new Counted;
    for (auto _ : state) {
        o->addRef();
        benchmark::DoNotOptimize(o->release());
    }
    o->release();
}
BENCHMARK(BM_ReferencedObjectAddRefRelease);

void BM_SharedPtrCopy(benchmark::State& state)
{
    auto p = std::make_shared<int>(1);
    for (auto _ : state) {
        std::shared_ptr<int> copy = p;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_SharedPtrCopy);

}  // namespace
