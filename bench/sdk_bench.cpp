// The SDK object's share of a command: one command through the SDK's
// processCommand to the application listener (front end, worker, pump, the
// engine-side listener and the bridge), beside the same command sent
// straight to the front end to a front-end listener, on the same engine.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/json/JSON.h"
#include "base/core/UniRef.h"
#include "base/platform/OsInfo.h"
#include "engine/core/VorlixCore.h"
#include "ios/sdk/VorlixCoreSDK.h"
#include "ios/sdk/VorlixSDK.h"
#include "ios/sdk/iosCoreJSONWrapper.h"
#include "ios/sdk/iosVorlixCoreSDK.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "jsonapi/VorlixCoreJSONListener.h"

namespace {

// Addressed to one listener: each run registers a new one, with a new id.
std::string command(int appID) {
    return R"({"appID":)" + std::to_string(appID) + R"(,"seqN":1,"broadcast":false,"command":"getNumLines","params":{}})";
}

// The shared SDK object on a temporary root, its front end answering the
// command from the core.
iosVorlixCoreSDK* sdk() {
    static iosVorlixCoreSDK* s = [] {
        char dir[] = "/tmp/sdk_benchXXXXXX";
        if (mkdtemp(dir)) OsInfo::setRootFolder(dir);
        VorlixSDK::initSDK();
        iosVorlixCoreSDK* o = VorlixSDK::getVorlixCoreSDK();
        o->getWrapper()->getCoreJSON()->setCommandDispatcher(
            [](VorlixCoreJSON& f, int, int, bool, const UniStr&, const JSON_object&, JSON_object& result,
               const UniStr&) {
                result.set("numLines", f.getCore()->getNumLines());
                return true;
            });
        return o;
    }();
    return s;
}

// Counts deliveries; the benchmark thread waits for the next one.
struct Deliveries {
    std::atomic<int> count{0};
    void tick() {
        count.fetch_add(1);
        count.notify_one();
    }
    void waitPast(int old) {
        for (int v = count.load(); v == old; v = count.load()) count.wait(v);
    }
};

class AppListener : public VorlixCoreSDKListener, public Deliveries {
public:
    void onEvent(const std::string&, const std::string&) override { tick(); }
    void onResponse(const std::string&, const std::string&) override { tick(); }
};

class FrontEndListener : public VorlixCoreJSONListener, public Deliveries {
public:
    bool isAppID(int appID) override { return appID == getAppID(); }
    void onEvent(const UniStr&, const UniStr&) override { tick(); }
    void onResponse(const UniStr&, const UniStr&) override { tick(); }
};

void BM_SdkProcessCommand(benchmark::State& state) {
    iosVorlixCoreSDK* s = sdk();
    auto l = std::make_shared<AppListener>();
    const std::string cmd = command(s->registerListener(l));
    for (auto _ : state) {
        const int old = l->count.load();
        s->processCommand(cmd);
        l->waitPast(old);
    }
    s->unregisterListener(l);
}
BENCHMARK(BM_SdkProcessCommand)->UseRealTime();

void BM_FrontEndRoundTrip(benchmark::State& state) {
    VorlixCoreJSON* fe = sdk()->getWrapper()->getCoreJSON();
    UniRef<FrontEndListener> l(new FrontEndListener);
    const UniStr cmd(command(fe->registerListener(l.get())));
    for (auto _ : state) {
        const int old = l->count.load();
        fe->processCommand(cmd);
        l->waitPast(old);
    }
    fe->unregisterListener(l.get());
}
BENCHMARK(BM_FrontEndRoundTrip)->UseRealTime();

}  // namespace
