// A call runs every command on its own thread. Post-to-execute latency of
// one command at a time on a call thread is put beside a plain
// std::thread + std::condition_variable queue of the same shape; the
// counters p50_us and p99_us are the medians and 99th percentiles of the
// round trips. The second benchmark makes calls on one endpoint with the
// test protocol and counts how many go from makeCall through IDLE to
// disposal per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "telephony/tests/support/TestProtocol.h"

namespace {

using Clock = std::chrono::steady_clock;

void reportPercentiles(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// A call whose protocol command only marks that it ran.
class PingCall : public tlctest::TestCall {
public:
    PingCall() : TestCall(nullptr) { setIncoming(true); }
    std::atomic<bool> done{false};
    void handleProtocolCommand(TlcMethodContext&) override { done.store(true, std::memory_order_release); }
};

void BM_CallThreadPostToExecute(benchmark::State& state) {
    UniRef<PingCall> call(new PingCall);
    call->start("", "", "", "");
    std::vector<double> us;
    for (auto _ : state) {
        call->done.store(false);
        const auto t0 = Clock::now();
        call->postCommand(SIP_onNewSIPMessage);
        while (!call->done.load(std::memory_order_acquire)) {
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    call->postStateChanged(TlcCall::CALLSTATE_IDLE, 0, "");
    reportPercentiles(state, us);
}
BENCHMARK(BM_CallThreadPostToExecute)->UseRealTime();

// The yardstick: one worker thread draining a mutex-guarded deque of
// std::function, woken by a condition variable.
class PlainQueue {
public:
    PlainQueue() : m_thread([this] { run(); }) {}
    ~PlainQueue() {
        {
            std::lock_guard<std::mutex> g(m_m);
            m_stop = true;
        }
        m_cv.notify_one();
        m_thread.join();
    }
    void post(std::function<void()> f) {
        {
            std::lock_guard<std::mutex> g(m_m);
            m_q.push_back(std::move(f));
        }
        m_cv.notify_one();
    }

private:
    void run() {
        std::unique_lock<std::mutex> g(m_m);
        for (;;) {
            m_cv.wait(g, [&] { return m_stop || !m_q.empty(); });
            if (m_q.empty()) return;
            auto f = std::move(m_q.front());
            m_q.pop_front();
            g.unlock();
            f();
            g.lock();
        }
    }
    std::mutex m_m;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_q;
    bool m_stop = false;
    std::thread m_thread;
};

void BM_PlainThreadPostToExecute(benchmark::State& state) {
    PlainQueue queue;
    std::atomic<bool> done{false};
    std::vector<double> us;
    for (auto _ : state) {
        done.store(false);
        const auto t0 = Clock::now();
        queue.post([&] { done.store(true, std::memory_order_release); });
        while (!done.load(std::memory_order_acquire)) {
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    reportPercentiles(state, us);
}
BENCHMARK(BM_PlainThreadPostToExecute)->UseRealTime();

void BM_MakeCallToDisposal(benchmark::State& state) {
    tlctest::TestEndpoint ep;
    ep.initialize(0, tlctest::testConfig(1));
    for (auto _ : state) {
        const int before = tlctest::TestCall::destroyed();
        // An unroutable destination ends right after its dial tone.
        if (!ep.makeCall("unreachable")) {
            state.SkipWithError("makeCall refused");
            break;
        }
        while (tlctest::TestCall::destroyed() == before) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations());
    ep.uninitialize();
}
BENCHMARK(BM_MakeCallToDisposal)->UseRealTime();

}  // namespace
