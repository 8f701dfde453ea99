// The application's bridge: an engine event from the pump's thread to its
// receiver on the main loop, beside a bare main-loop async carrying the same
// payload; and a command envelope built and written as JSON text, beside
// the JSON model writing the same object directly.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/VorlixListener.h"
#include "app/platform/AppValue.h"
#include "base/json/JSON.h"
#include "ios/sdk/VorlixCoreSDK.h"
#include "ios/platform/MainLoop.h"

namespace {

// A callNotification event as the bridge's receiver sees it; the bare-async benchmark copies the
// same string, so both carry identical bytes.
const std::string kEvent =
    R"({"seqN":12,"event":"callNotification","details":{"type":"STATE_INCOMING","lineNum":0,)"
    R"("remotePartyInfo":{"alias":"5551234567","id":"sip:5551234567@example.test"}}})";

// An SDK object that only keeps the listener.
class SilentSDK : public VorlixCoreSDK {
public:
    bool start() override { return true; }
    void stop() override {}
    // Keeping the listener lets the benchmark thread call onEvent itself, standing in for the
    // engine's event pump.
    int registerListener(std::shared_ptr<VorlixCoreSDKListener> l) override {
        listener = std::move(l);
        return 1;
    }
    void unregisterListener(const std::shared_ptr<VorlixCoreSDKListener>&) override { listener.reset(); }
    void processCommand(const std::string&) override {}
    std::shared_ptr<VorlixCoreSDKListener> listener;
};

void waitPast(std::atomic<int>& n, int old) {
    // Returns once the counter differs from old; the value is reread after each wait, so an early
    // wake-up simply blocks again.
    for (int v = n.load(); v == old; v = n.load()) n.wait(v);
}

// The main loop on its own thread; the benchmark's thread plays the pump.
struct MainThread {
    MainLoop loop;
    std::thread runner;
    MainThread() {
        // The loop is registered as main before the runner thread starts it; the destructor undoes
        // the steps in reverse: quit, join, then clear.
        MainLoop::setMain(&loop);
        runner = std::thread([this] {
            loop.adoptCurrentThread();
            loop.run();
        });
    }
    ~MainThread() {
        loop.quit();
        runner.join();
        MainLoop::setMain(nullptr);
    }
};

void BM_BridgeEventToReceiver(benchmark::State& state) {
    MainThread main;
    SilentSDK sdk;
    std::atomic<int> ran{0};
    {
        // The inner block ends the bridge while the SDK, the counter and the main loop it posts to
        // are still alive.
        VorlixListener bridge(&sdk);
        bridge.startCore();
        int receiver = 0;
        // The receiver is used only as an address for the registration; the handler runs on the
        // main loop's thread and bumps ran for the waiting benchmark thread.
        bridge.addEventListener(&receiver, "callNotificationEvent:",
                                [&ran](const AppValue& details) {
                                    benchmark::DoNotOptimize(details["type"].asString().size());
                                    ran.fetch_add(1);
                                    ran.notify_one();
                                },
                                "callNotification");
        // Each iteration delivers one event and blocks until its handler has run, so each timing
        // covers the whole hop from this thread to the receiver.
        for (auto _ : state) {
            const int old = ran.load();
            sdk.listener->onEvent("callNotification", kEvent);
            waitPast(ran, old);
        }
    }
}
// Real time is measured because the work happens on the loop's thread, and this thread's CPU time
// would miss it.
BENCHMARK(BM_BridgeEventToReceiver)->UseRealTime();

void BM_BareAsyncSamePayload(benchmark::State& state) {
    MainThread main;
    std::atomic<int> ran{0};
    for (auto _ : state) {
        const int old = ran.load();
        // The init capture copies kEvent into each task, so the payload size matches what the
        // bridge carries.
        main.loop.async([&ran, payload = kEvent] {
            benchmark::DoNotOptimize(payload.size());
            ran.fetch_add(1);
            ran.notify_one();
        });
        waitPast(ran, old);
    }
}
BENCHMARK(BM_BareAsyncSamePayload)->UseRealTime();

void BM_EnvelopeBuiltAndWritten(benchmark::State& state) {
    int seqN = 0;
    for (auto _ : state) {
        AppValue params = AppValue::object();
        params.set("dialString", "5551234567");
        AppValue envelope = AppValue::object();
        // Each set returns an object that accepts the next set, so the whole envelope is built in
        // one chain before being written as JSON text.
        envelope.set("appID", 1).set("seqN", seqN++).set("command", "makeCall").set("params", params);
        benchmark::DoNotOptimize(JSONString(envelope));
    }
}
BENCHMARK(BM_EnvelopeBuiltAndWritten);

void BM_JsonModelWritesSameObject(benchmark::State& state) {
    int seqN = 0;
    for (auto _ : state) {
        JSON_object params;
        params.set("dialString", "5551234567");
        JSON_object envelope;
        envelope.set("appID", 1);
        envelope.set("seqN", seqN++);
        envelope.set("command", "makeCall");
        envelope.set("params", params);
        // Same fields, values and order as the AppValue envelope, written by the JSON model
        // directly.
        benchmark::DoNotOptimize(envelope.toStdString());
    }
}
BENCHMARK(BM_JsonModelWritesSameObject);

}  // namespace
