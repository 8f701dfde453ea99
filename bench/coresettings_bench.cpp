// What the JSON front end adds to two frequent commands. "getCoreSettings"
// (166 keys from the engine's records, with the name tables, colours and
// masked secrets) beside writing the same 166 values from a plain struct
// with the same JSON model; "makeCall" through the front end up to its
// "callStarted" response beside the bare VorlixCore::makeCall it wraps,
// both calling sipp's built-in server on 127.0.0.1.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/json/JSON.h"
#include "bench/support/SippTrace.h"
#include "base/core/UniRef.h"
#include "base/platform/OsInfo.h"
#include "base/tests/support/Wait.h"
#include "engine/calls/CallHandler.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/calls/LineController.h"
#include "engine/calls/LinesManager.h"
#include "engine/core/VorlixCore.h"
#include "jsonapi/CoreSettingsCommandsJSON.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "jsonapi/VorlixCoreJSONListener.h"
#include "sip/tests/support/SipStack.h"
#include "telephony/call/TlcEndpoint.h"

namespace {

using sip_test::freeSipPort;

// A source with every optional key present: banners that parse and devices
// that differ from the configured ones.
CoreSettingsCommandsJSON::Source fullSource() {
    // Rx and Tx are given identical class masks and preferences, and all four "in use" devices
    // differ from the configured ones.
    CoreSettingsCommandsJSON::Source s;
    s.params.sip_alias = "alice@example.test";
    s.params.sip_authPassword = "secret";
    s.params.micDevice = "Configured Microphone";
    s.params.ringNotifications = R"([{"device":"Ringer","deviceClass":"DEVICE_RINGER","resource":"ring.wav"}])";
    s.params.capClassesRxEnabled = s.params.capClassesTxEnabled = 0x7fbf;
    s.params.capClassesRxPreference = s.params.capClassesTxPreference = 0x4f3f;
    s.params.videoComposerBackgroundTopLeftColor.setRGBA(24, 84, 120, 255);
    s.server.bannerConfig = R"({"height":40,"align":"top"})";
    s.server.mobileBannerConfig = R"({"height":20})";
    s.server.serverVersion = "3.1";
    s.numLines = 2;
    s.micInUse = "Sine Microphone";
    s.speakerInUse = "WAV Speaker";
    s.cameraInUse = "Camera";
    s.ringNotificationsInUse = "[]";
    return s;
}

// A fresh object is written and serialised each iteration. "bytes" records the length of the last
// text, while "keys" is a fixed 166, not counted.
void BM_GetCoreSettings(benchmark::State& state) {
    const CoreSettingsCommandsJSON::Source source = fullSource();
    size_t bytes = 0;
    for (auto _ : state) {
        JSON_object settings;
        CoreSettingsCommandsJSON::writeCoreSettings(source, settings);
        const UniStr text = settings.toString();
        bytes = text.view().size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["keys"] = 166;
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetCoreSettings);

// The yardstick: the same keys and values, already converted, in a plain
// struct, written with the same JSON model.
struct PlainSettings {
    using Value = std::variant<bool, int, std::string, JSON_array, JSON_object>;
    // An ordered list of pairs, so the copy keeps the key order of the JSON object it came from.
    std::vector<std::pair<std::string, Value>> members;
};

// Runs writeCoreSettings once and converts each value by type. Arrays and objects are copied
// whole. Primitives are tried as bool, then string, then int; if none matches, the variant keeps
// its default, bool false.
PlainSettings plainCopy() {
    JSON_object settings;
    CoreSettingsCommandsJSON::writeCoreSettings(fullSource(), settings);
    PlainSettings plain;
    const UniStrArray keys = settings.keys();
    for (int i = 0; i < keys.size(); ++i) {
        const JSON_abstract* v = settings.getValuePtrForKey(keys.get(i));
        PlainSettings::Value value;
        if (v->getType() == JSON_abstract::JSONTYPE_ARRAY) {
            value = *static_cast<const JSON_array*>(v);
        } else if (v->getType() == JSON_abstract::JSONTYPE_OBJECT) {
            value = *static_cast<const JSON_object*>(v);
        } else {
            const auto* p = static_cast<const JSON_primitive*>(v);
            bool b;
            int n;
            std::string s;
            if (p->getBool(b))
                value = b;
            else if (p->getString(s))
                value = s;
            else if (p->getInt(n))
                value = n;
        }
        // The keys come from keys(), so the member order follows that call's order.
        plain.members.emplace_back(keys.get(i).c_str(), std::move(value));
    }
    return plain;
}

// Only set() calls and toString() are timed, with no lookups into engine records and no
// conversions.
void BM_PlainStructToJSON(benchmark::State& state) {
    const PlainSettings plain = plainCopy();
    size_t bytes = 0;
    for (auto _ : state) {
        JSON_object settings;
        for (const auto& [key, value] : plain.members)
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    // Strings are passed as string_view; bool, int, array and object go to set()
                    // directly.
                    if constexpr (std::is_same_v<T, std::string>)
                        settings.set(key, std::string_view(v));
                    else
                        settings.set(key, v);
                },
                value);
        const UniStr text = settings.toString();
        bytes = text.view().size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["keys"] = static_cast<double>(plain.members.size());
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PlainStructToJSON);

// ---- makeCall against sipp

// Counts what the benchmarks wait for.
class CallListener : public VorlixCoreJSONListener {
public:
    // Accepts only its own app ID.
    bool isAppID(int appID) override { return appID == getAppID(); }
    // Matches quoted tokens anywhere in the envelope. One envelope can bump several counters.
    void onEvent(const UniStr&, const UniStr& envelope) override {
        const std::string_view e = envelope.view();
        if (e.find("\"STATE_CONNECTED\"") != std::string_view::npos) bump(connected);
        if (e.find("\"STATE_TERMINATED\"") != std::string_view::npos) bump(terminated);
        if (e.find("\"initCompleted\"") != std::string_view::npos) bump(initialized);
    }
    // "callStarted" is checked first, and "callNotStarted" only when that fails.
    void onResponse(const UniStr&, const UniStr& envelope) override {
        const std::string_view e = envelope.view();
        if (e.find("\"callStarted\"") != std::string_view::npos)
            bump(started);
        else if (e.find("\"callNotStarted\"") != std::string_view::npos)
            bump(notStarted);
    }
    std::atomic<int> connected{0}, terminated{0}, initialized{0}, started{0}, notStarted{0};

private:
    // Wakes every waiter, since several threads may watch the same counter.
    static void bump(std::atomic<int>& n) {
        n.fetch_add(1);
        n.notify_all();
    }
};

// Waits until n moves past old; false after about five seconds.
bool waitPast(const std::atomic<int>& n, int old) {
    // Polls the condition rather than blocking on the atomic, with a 5000 limit.
    return waitFor([&] { return n.load() != old; }, 5000);
}

// A front end on a fresh root with a SIP account and two lines, started
// once for the run.
struct CallingEngine {
    // The order matters. The root is set before the front end is built, the product and config
    // files are written before start(), and the listener is registered before initialize() so
    // "initCompleted" is counted. Any early return leaves ok false.
    CallingEngine() {
        char dir[] = "/tmp/coresettings_benchXXXXXX";
        if (!mkdtemp(dir)) return;
        root = dir;
        OsInfo::setRootFolder(root);
        fe = std::make_unique<VorlixCoreJSON>(1, "Vorlix", nullptr);
        std::ofstream(root + "/product.ini") << "localAddresses = loopback\n";
        const std::string cfg(fe->getCore()->getFile(VorlixCore::FILE_MAIN_CFG).getFullPath().c_str());
        // Creates the configuration file's folder, since the file is written here before the
        // engine starts.
        std::filesystem::create_directories(std::filesystem::path(cfg).parent_path());
        // Uses a single UDP transport on a free port, with H.323, TCP, TLS and registration off,
        // so calls go straight to sipp.
        std::ofstream(cfg) << "[VORLIX]\ncurSIP_alias = alice\ncurSIP_localport = " << freeSipPort(true)
                           << "\ncurSIP_useUDP = 1\ncurSIP_useTCP = 0\ncurSIP_useTLS = 0\ncurUseH323 = 0\n"
                           << "curSIP_useRegistrar = 0\n";
        fe->registerListener(listener.get());
        if (!fe->start(0, nullptr)) return;
        fe->getCore()->setUserSettings(UserSettingsParams());
        fe->initialize();
        ok = waitFor([&] { return listener->initialized.load() > 0; }, 20000);
    }
    // Stops listening before the front end is destroyed, and destroys it before the root is
    // cleared and removed.
    ~CallingEngine() {
        if (fe) fe->unregisterListener(listener.get());
        fe.reset();
        OsInfo::setRootFolder("");
        if (!root.empty()) std::filesystem::remove_all(root);
    }

    // Waits for the call to connect, drops it and waits until the line is
    // free again.
    bool hangUp(int connectedBefore, int terminatedBefore) {
        // Waits in order: connected, then drop, then terminated, then the line and the endpoint
        // both idle. Any timeout returns false.
        if (!waitPast(listener->connected, connectedBefore)) return false;
        fe->getCore()->dropCall(0, 0);
        return waitPast(listener->terminated, terminatedBefore) && waitFor([&] { return lineFree(); }, 5000);
    }

    bool lineFree() {
        LinesManager* lines = fe->getCore()->getLinesManager();
        UniRef<LineController> l = lines ? lines->getLineController(0) : UniRef<LineController>();
        if (!l || l->getPrimaryCallHandler() || fe->getCore()->hasActiveCall()) return false;
        // The endpoint lets go of an ended call a little later, and counts
        // it against its limit until then.
        UniRef<EndpointHandler> sip(fe->getCore()->getSIPEndpointHandler());
        TlcEndpoint* endpoint = sip ? sip->getEndpoint() : nullptr;
        return endpoint && endpoint->getCallCount() == 0;
    }

    std::string root;
    UniRef<CallListener> listener{new CallListener};
    std::unique_ptr<VorlixCoreJSON> fe;
    bool ok = false;
};

struct CallRun {
    sip_bench::SippServer sipp;
    CallingEngine engine;
    std::string dial;
    int seq = 0;
    bool ready = false;

    // ready is set only when sipp and the engine both started and a first call connected and
    // cleared within 20000.
    CallRun() {
        if (!sipp.ok || !engine.ok) return;
        dial = "sip:service@127.0.0.1:" + std::to_string(sipp.port);
        // The endpoint comes up after the start-up pass: place a first call
        // once it takes one.
        CallListener& l = *engine.listener;
        ready = waitFor(
            [&] {
                // Counters are read again on each retry before makeCall, and only a return of 0
                // goes on to the hang-up wait.
                const int c = l.connected.load(), t = l.terminated.load();
                const int code = engine.fe->getCore()->makeCall(0, UniStr(dial.c_str()), true, UniStr(), UniStr(),
                                                                UniStr(), nullptr);
                return code == 0 && engine.hangUp(c, t);
            },
            20000);
    }
    UniStr command() {
        return UniStr((R"({"seqN":)" + std::to_string(++seq) + R"(,"command":"makeCall","params":{"dialString":")" +
                       dial + R"("}})")
                          .c_str());
    }
};

// A function-local static, built on first use and shared by both call benchmarks, so sipp and the
// engine start only once.
CallRun& callRun() {
    static CallRun run;
    return run;
}

void BM_MakeCallJSON(benchmark::State& state) {
    CallRun& run = callRun();
    if (!run.ready) return state.SkipWithError("sipp or the engine did not start");
    CallListener& l = *run.engine.listener;
    for (auto _ : state) {
        // Counters are read before the command is sent, so responses to this call are the ones
        // detected.
        const int started = l.started.load(), c = l.connected.load(), t = l.terminated.load();
        run.engine.fe->processCommand(run.command());
        // Timing stops at the "callStarted" response. The hang-up runs with timing paused, so only
        // the command up to that response is measured.
        if (!waitPast(l.started, started)) return state.SkipWithError("no callStarted response");
        state.PauseTiming();
        const bool down = run.engine.hangUp(c, t);
        state.ResumeTiming();
        if (!down) return state.SkipWithError("the call did not end");
    }
}
// Runs a fixed 100 iterations on wall-clock time, since each one waits on other threads and sipp.
BENCHMARK(BM_MakeCallJSON)->UseRealTime()->Iterations(100);

void BM_MakeCallBare(benchmark::State& state) {
    CallRun& run = callRun();
    if (!run.ready) return state.SkipWithError("sipp or the engine did not start");
    CallListener& l = *run.engine.listener;
    VorlixCore& core = *run.engine.fe->getCore();
    const UniStr dial(run.dial.c_str());
    for (auto _ : state) {
        const int c = l.connected.load(), t = l.terminated.load();
        // Only the synchronous makeCall return is timed; connecting and dropping happen while
        // timing is paused.
        const int code = core.makeCall(0, dial, true, UniStr(), UniStr(), UniStr(), nullptr);
        state.PauseTiming();
        const bool down = code == 0 && run.engine.hangUp(c, t);
        state.ResumeTiming();
        if (!down) return state.SkipWithError("the call was not placed or did not end");
    }
}
BENCHMARK(BM_MakeCallBare)->UseRealTime()->Iterations(100);

}  // namespace
