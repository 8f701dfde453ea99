// Incoming call set-up over loopback UDP: sipp's built-in client offers
// calls at a fixed rate to our engine (its listener rings and answers at
// once) and, in the same run, to sipp's built-in server. Each reports
// sipp's INVITE-to-200 times (p50_us, p99_us), the calls that completed
// and whether any failed; the sweep's highest rate without a failed call
// is its max_clean_rate. Apart: INFO round trips per second inside a
// dialog between two engines.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/SippTrace.h"
#include "net/tests/support/tls_support.h"
#include "sip/TlcMediumSIP.h"
#include "sip/tests/support/SipEngine.h"

using namespace sip_test;
using namespace sip_bench;

namespace {

// The engine answering sipp's calls; calls released as they end.
SipEngine& answeringEngine() {
    static SipEngine* engine = [] {
        TlcEpConfig c = SipEngine::config();
        c.maxCalls = 64;
        c.rtpPortMax = c.rtpPortMin + 38;
        auto* e = new SipEngine(c, SIPTiming());
        e->start();
        return e;
    }();
    return *engine;
}

struct RateRun {
    Trace trace;
    int exitCode = -1;
};

// sipp -sn uac: calls at rate per second (0: one at a time) to port.
RateRun offerCalls(int port, int rate, int calls) {
    tls_test::TempDir dir;
    const std::string trace = dir.file("messages.log");
    std::vector<std::string> args{"timeout", "120", "sipp", "-sn", "uac", "127.0.0.1:" + std::to_string(port),
                                  "-i", "127.0.0.1", "-p", std::to_string(freeSipPort()), "-mp",
                                  std::to_string(freeSipPort()), "-t", "u1", "-m", std::to_string(calls),
                                  "-nostdin", "-trace_msg", "-message_file", trace, "-timeout", "60s"};
    if (rate > 0) {
        args.insert(args.end(), {"-r", std::to_string(rate)});
    } else {
        args.insert(args.end(), {"-l", "1", "-r", "1000"});
    }
    RateRun run;
    tls_test::runCommand(args, &run.exitCode);
    run.trace = readTrace(trace);
    return run;
}

void report(benchmark::State& state, RateRun& run) {
    state.counters["connected"] = static_cast<double>(run.trace.us.size());
    state.counters["failed"] = run.exitCode == 0 ? 0 : 1;
    if (run.trace.spanSeconds > 0) state.counters["calls_per_s"] = run.trace.us.size() / run.trace.spanSeconds;
    reportPercentiles(state, run.trace.us);
}

const std::vector<int64_t> kRates{0, 20, 100, 200, 400};
constexpr int kCalls = 200;

void BM_IncomingToEngine(benchmark::State& state) {
    SipEngine& engine = answeringEngine();
    if (!engine.endpoint.getConfig()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    RateRun run;
    for (auto _ : state) {
        run = offerCalls(engine.port(), static_cast<int>(state.range(0)), kCalls);
        engine.releaseCalls();
    }
    report(state, run);
}

void BM_IncomingToSippServer(benchmark::State& state) {
    static SippServer server;
    if (!server.ok) {
        state.SkipWithError("sipp did not start");
        return;
    }
    RateRun run;
    for (auto _ : state) run = offerCalls(server.port, static_cast<int>(state.range(0)), kCalls);
    report(state, run);
}

// The highest rate of the sweep whose calls all completed, for each peer.
void BM_MaxCleanRate(benchmark::State& state) {
    static SippServer server;
    SipEngine& engine = answeringEngine();
    const bool toEngine = state.range(0) == 1;
    if (!(toEngine ? engine.endpoint.getConfig() != nullptr : server.ok)) {
        state.SkipWithError("the peer did not start");
        return;
    }
    int best = 0;
    for (auto _ : state) {
        for (int rate : {200, 400, 800, 1600}) {
            RateRun run = offerCalls(toEngine ? engine.port() : server.port, rate, kCalls);
            engine.releaseCalls();
            if (run.exitCode != 0 || run.trace.us.size() < static_cast<size_t>(kCalls)) break;
            best = rate;
        }
    }
    state.SetLabel(toEngine ? "engine" : "sipp -sn uas");
    state.counters["max_clean_rate"] = best;
}

// Polls finer than the tests' millisecond wait, which would round every
// round trip up to it.
template <class Pred>
bool spinFor(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return true;
}

// INFO round trips: engine A requests a bit rate on the call's audio
// medium (an INFO with a change_bitrate body), engine B answers 200; the
// next goes out once the transaction completed.
void BM_InfoRoundTrip(benchmark::State& state) {
    SipEngine a(SipEngine::config(), SIPTiming());
    SipEngine b(SipEngine::config(), SIPTiming());
    if (a.start() != 0 || b.start() != 0) {
        state.SkipWithError("the engines did not start");
        return;
    }
    TlcCall* call = a.endpoint.makeCall("sip:bob@127.0.0.1:" + std::to_string(b.port()) + ";transport=udp");
    if (!call || !a.waitEvent(0, "connected:")) {
        state.SkipWithError("the call did not connect");
        return;
    }
    UniRef<TlcMedium> medium = call->getMedium(TlcMedium::AUDIO);
    auto* sip = dynamic_cast<TlcMediumSIP*>(medium.get());
    if (!sip) {
        state.SkipWithError("no SIP audio medium");
        return;
    }
    auto completed = [sip] {
        UniRef<SIPTransaction> t = sip->getBitrateTransaction();
        return t && t->getState() >= SIPTRANSACTION_COMPLETED;
    };
    int bps = 32000;
    for (auto _ : state) {
        bps = bps == 32000 ? 48000 : 32000;
        if (sip->sendBitrateRequest(bps) != bps || !spinFor(completed)) {
            state.SkipWithError("an INFO was not answered");
            break;
        }
    }
    state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                            benchmark::Counter::kIsRate);
    call->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
    a.waitEvent(0, "idle:", 5000);
}

}  // namespace

BENCHMARK(BM_IncomingToEngine)->ArgsProduct({kRates})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncomingToSippServer)->ArgsProduct({kRates})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxCleanRate)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InfoRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
