// Call set-up over loopback UDP with sipp's built-in server as the peer.
// Our engine's makeCall to CONNECTED (p50_us, p99_us; calls_per_s when
// calls are offered at a fixed rate) is put beside sipp's own built-in
// client against the same sipp server in the same run, whose INVITE-to-200
// times (from its message trace, in microseconds) are the floor a user's
// tool gives. Apart: the key generation of a call certificate (paid by a
// call whose media policy wants keys while the endpoint has no
// certificate), and the time from makeCall to the INVITE on the wire.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/auth/AuthCertificate.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/SipEngine.h"
#include "sip/tests/support/SipText.h"
#include "bench/support/SippTrace.h"

using namespace sip_test;
using namespace sip_bench;

namespace {

using Clock = std::chrono::steady_clock;

SippServer& sippServer() {
    static SippServer server;
    return server;
}

// The engine, shared by the benchmarks (real SIP timing); its calls are
// dropped once connected, and the moment they connected is kept.
class Engine : public SipEngine {
public:
    Engine() : SipEngine(benchConfig(), SIPTiming()) { started = start() == 0; }
    bool onNewCall(TlcCall* call, CallApplicationParameters* params) override {
        const bool accepted = SipEngine::onNewCall(call, params);
        static_cast<tlctest::RecordingCallListener*>(call->getListener())->setHook([this, call](const std::string& e) {
            if (e.compare(0, 10, "connected:") != 0) return;
            {
                std::lock_guard<std::mutex> g(m_timesLock);
                m_connectedAt[call] = Clock::now();
            }
            call->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
        });
        return accepted;
    }
    bool connected(TlcCall* call, Clock::time_point& at) {
        std::lock_guard<std::mutex> g(m_timesLock);
        auto it = m_connectedAt.find(call);
        if (it == m_connectedAt.end()) return false;
        at = it->second;
        return true;
    }
    TlcCall* call(const std::string& target) { return endpoint.makeCall(target); }
    bool started = false;

private:
    static TlcEpConfig benchConfig() {
        TlcEpConfig c = config();
        c.maxCalls = 64;
        c.rtpPortMax = c.rtpPortMin + 38;
        return c;
    }
    std::mutex m_timesLock;
    std::map<TlcCall*, Clock::time_point> m_connectedAt;
};

Engine& engine() {
    static Engine e;
    return e;
}

bool idle(TlcCall* call) { return call->getState() == TlcCall::CALLSTATE_IDLE; }

// One call at a time: makeCall to CONNECTED, then the call is dropped and
// its end awaited outside the timing.
void BM_EngineCallSetup(benchmark::State& state) {
    SippServer& sipp = sippServer();
    Engine& e = engine();
    if (!sipp.ok || !e.started) {
        state.SkipWithError("sipp or the engine did not start");
        return;
    }
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        TlcCall* call = e.call(sipp.target());
        Clock::time_point at;
        if (!call || !waitFor([&] { return e.connected(call, at) || idle(call); }, 10000) || !e.connected(call, at)) {
            state.SkipWithError("a call did not connect");
            break;
        }
        const double elapsed = std::chrono::duration<double>(at - t0).count();
        state.SetIterationTime(elapsed);
        us.push_back(elapsed * 1e6);
        waitFor([&] { return idle(call); }, 10000);
    }
    reportPercentiles(state, us);
}
BENCHMARK(BM_EngineCallSetup)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);

// Calls offered at a fixed rate (the argument, calls per second), 100 per
// run: set-up times and the calls per second that reached CONNECTED.
void BM_EngineCallRate(benchmark::State& state) {
    SippServer& sipp = sippServer();
    Engine& e = engine();
    if (!sipp.ok || !e.started) {
        state.SkipWithError("sipp or the engine did not start");
        return;
    }
    const int calls = 100;
    const auto gap = std::chrono::microseconds(1000000 / state.range(0));
    std::vector<double> us;
    double perSecond = 0;
    for (auto _ : state) {
        std::vector<std::pair<TlcCall*, Clock::time_point>> placed;
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            std::this_thread::sleep_until(start + gap * i);
            const auto t0 = Clock::now();
            if (TlcCall* call = e.call(sipp.target())) placed.emplace_back(call, t0);
        }
        waitFor([&] { return std::all_of(placed.begin(), placed.end(), [](auto& p) { return idle(p.first); }); },
                30000);
        Clock::time_point last = start;
        int done = 0;
        for (auto& [call, t0] : placed) {
            Clock::time_point at;
            if (!e.connected(call, at)) continue;
            ++done;
            last = std::max(last, at);
            us.push_back(std::chrono::duration<double, std::micro>(at - t0).count());
        }
        perSecond = done / std::chrono::duration<double>(last - start).count();
        state.counters["connected"] = done;
    }
    state.counters["calls_per_s"] = perSecond;
    reportPercentiles(state, us);
}
BENCHMARK(BM_EngineCallRate)->Arg(20)->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor: sipp's own client against the same server, one call at a
// time (argument 0) or at the fixed rate of the argument.
void BM_SippClientCallSetup(benchmark::State& state) {
    SippServer& sipp = sippServer();
    if (!sipp.ok) {
        state.SkipWithError("sipp did not start");
        return;
    }
    const int calls = 100;
    const int rate = static_cast<int>(state.range(0));
    std::vector<double> us;
    double perSecond = 0;
    for (auto _ : state) {
        tls_test::TempDir dir;
        const std::string trace = dir.file("messages.log");
        std::vector<std::string> args{"timeout", "120", "sipp", "-sn", "uac", "127.0.0.1:" + std::to_string(sipp.port),
                                      "-i", "127.0.0.1", "-p", std::to_string(freeSipPort()), "-mp",
                                      std::to_string(freeSipPort()), "-t", "u1", "-m", std::to_string(calls),
                                      "-nostdin", "-trace_msg", "-message_file", trace};
        if (rate > 0) {
            args.insert(args.end(), {"-r", std::to_string(rate)});
        } else {
            args.insert(args.end(), {"-l", "1", "-r", "1000"});
        }
        int code = -1;
        tls_test::runCommand(args, &code);
        Trace t = readTrace(trace);
        if (code != 0 || t.us.empty()) {
            state.SkipWithError("sipp's client failed");
            break;
        }
        us.insert(us.end(), t.us.begin(), t.us.end());
        if (t.spanSeconds > 0) perSecond = t.us.size() / t.spanSeconds;
        state.counters["connected"] = static_cast<double>(t.us.size());
    }
    state.counters["calls_per_s"] = perSecond;
    reportPercentiles(state, us);
}
BENCHMARK(BM_SippClientCallSetup)->Arg(0)->Arg(20)->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The key generation of a call certificate as a call makes it.
void BM_CallCertificateKeyGeneration(benchmark::State& state) {
    for (auto _ : state) {
        UniRef<AuthCertificate> c(new AuthCertificate("sip:bench@127.0.0.1", 0, TlcCallSDP::kCertificateDays,
                                                      TlcCallSDP::kCertificateKeyBits,
                                                      AuthCertificate::CERT_ENC_X509_ASN,
                                                      AuthCertificate::KEY_TYPE_RSA, AuthCertificate::FP_SHA256));
        benchmark::DoNotOptimize(c.get());
    }
}
BENCHMARK(BM_CallCertificateKeyGeneration)->Unit(benchmark::kMillisecond);

// makeCall to the INVITE's arrival at a plain UDP peer, which answers 486
// at once so that the call ends. The target is a name: the first call
// warms the resolver's cache (not timed).
void BM_MakeCallToInviteOnWire(benchmark::State& state) {
    Engine& e = engine();
    if (!e.started) {
        state.SkipWithError("the engine did not start");
        return;
    }
    UdpPeer peer;
    const std::string target = "sip:service@" + std::string(state.range(0) ? "localhost" : "127.0.0.1") + ":" +
                               std::to_string(peer.port) + ";transport=udp";
    auto place = [&](Clock::time_point& arrived) {
        const size_t seen = peer.starting("INVITE ").size();
        TlcCall* call = e.call(target);
        if (!call || !peer.waitStarting("INVITE ", seen + 1, 5000)) return false;
        const UdpPeer::Datagram d = peer.starting("INVITE ").back();
        arrived = d.at;
        peer.send(answerText(d.text, 486), e.port());
        waitFor([&] { return idle(call); }, 10000);
        return true;
    };
    Clock::time_point arrived;
    if (!place(arrived)) {
        state.SkipWithError("no INVITE arrived");
        return;
    }
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!place(arrived)) {
            state.SkipWithError("no INVITE arrived");
            break;
        }
        const double elapsed = std::chrono::duration<double>(arrived - t0).count();
        state.SetIterationTime(elapsed);
        us.push_back(elapsed * 1e6);
    }
    reportPercentiles(state, us);
}
BENCHMARK(BM_MakeCallToInviteOnWire)->Arg(0)->Arg(1)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

}  // namespace
