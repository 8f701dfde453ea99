// Latency from posting a core event to its handling on the core's reporter
// thread, beside a plain condition-variable queue with one consumer thread
// of the same shape (post a small record, the consumer handles it and
// signals back).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "engine/calls/EndpointHandler.h"
#include "engine/core/VorlixCore.h"
#include "engine/platform/ProductInfo.h"

namespace {

// Counts the credentials the core hands over.
class CountingHandler : public EndpointHandler {
public:
    // Shares the counter with the benchmark so each handled event can be observed from outside the
    // reporter thread.
    CountingHandler(VorlixCore* core, std::atomic<int>* handled)
        : EndpointHandler(core, KIND_SIP), m_handled(handled) {}
    bool init() override { return true; }
    bool uninit() override { return true; }
    // Each delivery of credentials increments the counter and wakes one waiter.
    void setUSernameAndPassword(const UniStr&, const UniStr&, bool) override {
        m_handled->fetch_add(1);
        m_handled->notify_one();
    }

private:
    std::atomic<int>* m_handled;
};

// The atomic wait blocks while the value still equals v. The loop re-reads after every wake-up and
// returns only once the value differs from old.
void waitPast(std::atomic<int>& n, int old) {
    for (int v = n.load(); v == old; v = n.load()) n.wait(v);
}

void BM_CoreEventPostToHandle(benchmark::State& state) {
    std::atomic<int> handled{0};
    VorlixCore core("Bench", ProductInfo());
    core.setEndpointHandlerFactory(
        [&handled](VorlixCore* c, int) -> EndpointHandler* { return new CountingHandler(c, &handled); });
    // Handler creation runs through the event queue, so the loop below yields until the SIP
    // handler exists.
    core.postEvent(CORE_EV_INIT_ENDPOINT_SIP, "");
    EndpointHandler* sip = nullptr;
    while (!(sip = core.getSIPEndpointHandler())) std::this_thread::yield();
    const UniStr user("user"), password("password");
    for (auto _ : state) {
        // The count is read before posting, so an increment made by the handler cannot be missed.
        const int old = handled.load();
        core.postCredentials(sip, true, user, password);
        waitPast(handled, old);
    }
    sip->release();
    core.uninit();
}
BENCHMARK(BM_CoreEventPostToHandle)->UseRealTime();

struct Record {
    int code;
    const void* handler;
};

void BM_ConditionVariableQueue(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Record> queue;
    bool stop = false;
    std::atomic<int> handled{0};
    // The consumer holds the lock except while waiting. It returns as soon as stop is set, even if
    // records remain queued.
    std::thread consumer([&] {
        std::unique_lock<std::mutex> g(m);
        for (;;) {
            cv.wait(g, [&] { return stop || !queue.empty(); });
            if (stop) return;
            queue.pop_front();
            handled.fetch_add(1);
            handled.notify_one();
        }
    });
    for (auto _ : state) {
        const int old = handled.load();
        {
            std::lock_guard<std::mutex> g(m);
            // The record is pushed under the lock, and the notify follows once the lock is
            // released.
            queue.push_back({CORE_EV_SET_ENDPOINT_USERNAME_AND_PASSWORD, &state});
        }
        cv.notify_one();
        waitPast(handled, old);
    }
    {
        std::lock_guard<std::mutex> g(m);
        // Setting stop under the lock keeps the consumer from missing it between its predicate
        // check and its wait.
        stop = true;
    }
    cv.notify_one();
    consumer.join();
}
BENCHMARK(BM_ConditionVariableQueue)->UseRealTime();

}  // namespace
