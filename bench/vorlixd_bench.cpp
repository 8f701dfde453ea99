// Call set-up through the whole engine on loopback UDP: makeCall to
// CONNECTED of an engine in this process, towards sipp's built-in server
// and towards a second engine (vorlixd answering automatically), beside
// sipp's own client against sipp's server in the same run (INVITE sent to
// 200 received, from sipp's microsecond message trace). Counters: p50_us,
// p99_us; the engine benchmarks also give the ratios to sipp's figures.
//
// Then the CPU time of a calling engine over a G.711 call of
// CALLCPU_SECONDS (30) beside a bare loop that encodes, sends, receives and
// decodes the same packets (50 a second each way, 160 bytes of PCMU in
// RTP) for as long: the engine's figure is that of a whole vorlixd process
// less the same process with a call of 0 seconds (start-up and shutdown).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "base/platform/OsInfo.h"
#include "base/tests/support/TempDir.h"
#include "bench/support/ProcessCpu.h"
#include "codec/audio/CodecG711.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/core/EngineEvents.h"
#include "engine/core/JsonLineApplication.h"
#include "engine/core/VorlixCore.h"
#include "engine/core/VorlixCoreEv.h"
#include "engine/tests/support/ChildProcess.h"
#include "engine/vorlixd/VorlixDaemon.h"
#include "net/tests/support/tls_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCalls = 30;

struct Percentiles {
    double p50 = 0, p99 = 0;
};
Percentiles percentiles(std::vector<double> us) {
    Percentiles p;
    if (us.empty()) return p;
    std::sort(us.begin(), us.end());
    p.p50 = us[us.size() / 2];
    p.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    return p;
}
// sipp's own figures, measured first, for the ratios.
Percentiles g_sipp;

// An engine in this process that tells when line 0 connects and ends.
class BenchApp : public JsonLineApplication {
public:
    BenchApp() : JsonLineApplication("Vorlix", [](const std::string&) {}) {}
    ~BenchApp() override { stop(); }
    void onCallEvent(int line, int event, int detail) override {
        JsonLineApplication::onCallEvent(line, event, detail);
        std::lock_guard<std::mutex> g(m_lock);
        if (event == CALL_EVENT_STATE_CONNECTED) m_connected = Clock::now(), m_state = 1;
        if (event == CALL_EVENT_STATE_TERMINATED) m_state = 2;
        m_changed.notify_all();
    }
    void arm() {
        std::lock_guard<std::mutex> g(m_lock);
        m_state = 0;
    }
    bool wait(int state, Clock::time_point* at = nullptr) {
        std::unique_lock<std::mutex> g(m_lock);
        const bool ok = m_changed.wait_for(g, std::chrono::seconds(10), [&] { return m_state >= state; });
        if (at) *at = m_connected;
        return ok;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_state = 0;
    Clock::time_point m_connected;
};

class Caller {
public:
    Caller() {
        OsInfo::setRootFolder(m_root.str());
        std::ofstream(m_root / "product.ini") << "localAddresses = loopback\ncodecClasses = 0x6\n";
        m_app = std::make_unique<BenchApp>();
        VorlixCore& core = *m_app->getCore();
        const std::string cfg(core.getFile(VorlixCore::FILE_MAIN_CFG).getFullPath().c_str());
        DaemonOptions o;
        o.sipPort = tls_test::freePort();
        VorlixDaemon::writeUserConfig(cfg, o);
        core.init();
        core.setUserSettings(UserSettingsParams());
        ok = core.init() == 0;
        core.postEvent(CORE_EV_INIT_ENDPOINT_SIP, "");
    }
    ~Caller() {
        m_app.reset();
        OsInfo::setRootFolder("");
    }
    // Microseconds from makeCall to CONNECTED, or -1; the call is dropped.
    double call(const std::string& uri) {
        m_app->arm();
        // The endpoint comes up on the core's reporter thread after start,
        // and lets the last call go a little after TERMINATED: the time
        // runs from the attempt that was taken.
        Clock::time_point start = Clock::now();
        int r = VorlixCore::MAKECALL_NO_ENDPOINT;
        for (int i = 0; i < 200; ++i) {
            start = Clock::now();
            r = m_app->makeCall(0, UniStr(uri), false, UniStr(), UniStr(), UniStr(), nullptr);
            if (r != VorlixCore::MAKECALL_NO_ENDPOINT && r != EndpointHandler::MAKECALL_NO_CALL) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (r != 0) return -1;
        Clock::time_point connected;
        const bool up = m_app->wait(1, &connected);
        m_app->dropCall(0, 0);
        m_app->wait(2);
        return up ? std::chrono::duration<double, std::micro>(connected - start).count() : -1;
    }
    bool ok = false;

private:
    TempDir m_root;
    std::unique_ptr<BenchApp> m_app;
};

void report(benchmark::State& state, const std::vector<double>& us, bool ratios) {
    if (us.empty()) {
        state.SkipWithError("no call was set up");
        return;
    }
    const Percentiles p = percentiles(us);
    state.counters["p50_us"] = p.p50;
    state.counters["p99_us"] = p.p99;
    state.counters["calls"] = static_cast<double>(us.size());
    if (ratios && g_sipp.p50 > 0) {
        state.counters["p50_ratio_to_sipp"] = p.p50 / g_sipp.p50;
        state.counters["p99_ratio_to_sipp"] = p.p99 / g_sipp.p99;
    }
}

// kCalls calls, one after the other, from an engine in this process.
void callsFromOneEngine(benchmark::State& state, const std::string& uri) {
    Caller caller;
    std::vector<double> us;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            const double t = caller.call(uri);
            if (t >= 0) us.push_back(t);
        }
    }
    report(state, us, true);
}

ChildProcess* startSippServer(int port) {
    auto* p = new ChildProcess();
    p->start({"timeout", "300", "sipp", "-sn", "uas", "-i", "127.0.0.1", "-p", std::to_string(port), "-mp",
              std::to_string(tls_test::freePort()), "-nostdin"});
    return p;
}

// INVITE sent to 200 received per Call-ID in sipp's message trace.
std::vector<double> traceSetupTimes(const std::string& path) {
    std::ifstream in(path);
    std::map<std::string, double> invite;
    std::vector<double> out;
    std::string line, stamp, direction;
    bool isInvite = false, isOk = false;
    auto flushMessage = [&](const std::string& callId) {
        if (callId.empty()) return;
        const double t = std::atof(stamp.c_str());
        if (isInvite && direction == "sent" && !invite.count(callId)) invite[callId] = t;
        if (isOk && direction == "received" && invite.count(callId)) {
            out.push_back((t - invite[callId]) * 1e6);
            invite.erase(callId);
        }
    };
    std::string callId;
    while (std::getline(in, line)) {
        if (line.rfind("----------------------------------------------- ", 0) == 0) {
            flushMessage(callId);
            callId.clear();
            isInvite = isOk = false;
            // "----- 2026-12-13 23:17:44.118216": seconds of the day.
            const std::string t = line.substr(line.rfind(' ') + 1);
            stamp = std::to_string(std::atoi(t.c_str()) * 3600 + std::atoi(t.c_str() + 3) * 60 + std::atof(t.c_str() + 6));
            continue;
        }
        if (line.find("message sent") != std::string::npos) direction = "sent";
        if (line.find("message received") != std::string::npos) direction = "received";
        if (line.rfind("INVITE ", 0) == 0) isInvite = true;
        if (line.rfind("SIP/2.0 200", 0) == 0) isOk = true;
        if (line.rfind("Call-ID:", 0) == 0) callId = line.substr(8);
        if (line.rfind("CSeq:", 0) == 0 && line.find("INVITE") == std::string::npos) isOk = isInvite = false;
    }
    flushMessage(callId);
    return out;
}

void BM_SippClientToSippServer(benchmark::State& state) {
    const int port = tls_test::freePort();
    std::unique_ptr<ChildProcess> server(startSippServer(port));
    TempDir dir;
    std::vector<double> us;
    for (auto _ : state) {
        const std::string trace = dir / "messages.log";
        int rc = -1;
        tls_test::runCommand({"timeout", "60", "sipp", "-sn", "uac", "-i", "127.0.0.1", "-p",
                              std::to_string(tls_test::freePort()), "-m", std::to_string(kCalls), "-r", "10", "-nostdin",
                              "-trace_msg", "-message_file", trace, "127.0.0.1:" + std::to_string(port)},
                             &rc);
        us = traceSetupTimes(trace);
    }
    g_sipp = percentiles(us);
    report(state, us, false);
}
BENCHMARK(BM_SippClientToSippServer)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EngineToSippServer(benchmark::State& state) {
    const int port = tls_test::freePort();
    std::unique_ptr<ChildProcess> server(startSippServer(port));
    callsFromOneEngine(state, "sip:svc@127.0.0.1:" + std::to_string(port));
}
BENCHMARK(BM_EngineToSippServer)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EngineToEngine(benchmark::State& state) {
    TempDir dir;
    const int port = tls_test::freePort();
    ChildProcess callee;
    callee.start({"timeout", "300", VORLIXD_PATH, "--root", dir / "b", "--sip-port", std::to_string(port),
                  "--autoanswer", "--quiet"});
    if (!callee.waitOutput("endpointNotification", 30000)) {
        state.SkipWithError("vorlixd did not start");
        return;
    }
    callsFromOneEngine(state, "sip:b@127.0.0.1:" + std::to_string(port));
    callee.signal(SIGTERM);
    callee.wait(20000);
}
BENCHMARK(BM_EngineToEngine)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// sipp's client places calls one after the other (one at a time, up to 50
// a second, BYE right after the ACK) into vorlixd answering on its one
// line, and in the same run into sipp's own server: failed calls and
// INVITE-to-200 times of both over 500 calls, and vorlixd's resident
// memory after 100, 1,000 and 2,000 calls. A BYE's transaction is kept
// 64*T1 = 32 s after the call (RFC 3261 Timer J), and so is the answered
// INVITE's (RFC 6026 Timer L, which absorbs late copies of the INVITE), so
// at this rate the calls of the last 32 s are still in memory when the
// figure is read.
long residentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

struct InARow {
    std::vector<double> us;
    int failed = 0;
};

// calls calls from sipp's client to port; a call without its 200 failed.
InARow sippCallsInARow(int port, int calls, const std::string& trace) {
    std::remove(trace.c_str());
    int rc = -1;
    tls_test::runCommand({"timeout", "300", "sipp", "-sn", "uac", "-i", "127.0.0.1", "-p",
                          std::to_string(tls_test::freePort()), "-mp", std::to_string(tls_test::freePort()), "-m",
                          std::to_string(calls), "-l", "1", "-r", "50", "-d", "0", "-nostdin", "-trace_msg",
                          "-message_file", trace, "127.0.0.1:" + std::to_string(port)},
                         &rc);
    InARow r;
    r.us = traceSetupTimes(trace);
    r.failed = calls - static_cast<int>(r.us.size());
    return r;
}

void BM_CallsInARow_VorlixdBesideSipp(benchmark::State& state) {
    TempDir dir;
    const int enginePort = tls_test::freePort(), sippPort = tls_test::freePort();
    ChildProcess engine;
    engine.start({VORLIXD_PATH, "--root", dir / "root", "--sip-port", std::to_string(enginePort), "--autoanswer",
                  "--quiet"});
    std::unique_ptr<ChildProcess> server(startSippServer(sippPort));
    if (!engine.waitOutput("endpointNotification", 30000)) {
        state.SkipWithError("vorlixd did not start");
        return;
    }
    InARow ours, theirs;
    long rss100 = 0, rss1000 = 0, rss2000 = 0;
    for (auto _ : state) {
        // 100 and 400 calls to each side at the same time; then 500 and
        // 1,000 more to vorlixd for its memory.
        for (int calls : {100, 400}) {
            auto other = std::async(std::launch::async, [&] {
                return sippCallsInARow(sippPort, calls, dir / "sipp.log");
            });
            const InARow a = sippCallsInARow(enginePort, calls, dir / "engine.log");
            const InARow b = other.get();
            ours.us.insert(ours.us.end(), a.us.begin(), a.us.end());
            ours.failed += a.failed;
            theirs.us.insert(theirs.us.end(), b.us.begin(), b.us.end());
            theirs.failed += b.failed;
            if (calls == 100) rss100 = residentKb(engine.pid());
        }
        ours.failed += sippCallsInARow(enginePort, 500, dir / "engine.log").failed;
        rss1000 = residentKb(engine.pid());
        ours.failed += sippCallsInARow(enginePort, 1000, dir / "engine.log").failed;
        rss2000 = residentKb(engine.pid());
    }
    engine.signal(SIGTERM);
    engine.wait(20000);
    const Percentiles p = percentiles(ours.us), q = percentiles(theirs.us);
    state.counters["vorlixd_failed"] = ours.failed;
    state.counters["sipp_failed"] = theirs.failed;
    state.counters["vorlixd_p50_us"] = p.p50;
    state.counters["vorlixd_p99_us"] = p.p99;
    state.counters["sipp_p50_us"] = q.p50;
    state.counters["sipp_p99_us"] = q.p99;
    state.counters["p99_ratio_to_sipp"] = q.p99 > 0 ? p.p99 / q.p99 : 0;
    state.counters["rss_100_kB"] = static_cast<double>(rss100);
    state.counters["rss_1000_kB"] = static_cast<double>(rss1000);
    state.counters["rss_2000_kB"] = static_cast<double>(rss2000);
}
BENCHMARK(BM_CallsInARow_VorlixdBesideSipp)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int callSeconds() { return bench_cpu::envSeconds("CALLCPU_SECONDS", 30); }

using bench_cpu::cpuSeconds;

// CPU seconds of one calling vorlixd whose call lasts seconds; -1 on failure.
double engineRunCpu(int calleePort, int seconds, const std::string& root) {
    const std::string duration = std::to_string(seconds), sip = std::to_string(tls_test::freePort()),
                      uri = "sip:b@127.0.0.1:" + std::to_string(calleePort);
    const char* argv[] = {VORLIXD_PATH, "--root", root.c_str(), "--sip-port", sip.c_str(), "--call", uri.c_str(),
                          "--duration", duration.c_str(), "--quiet", nullptr};
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return cpuSeconds(usage);
}

// The bare loop: PCMU frames of a 440 Hz tone out of one UDP socket and
// into another, both ways, every 20 ms on the monotonic clock; the CPU
// seconds of the thread that did it.
double bareLoopCpu(int seconds) {
    int a = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), b = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    sockaddr_in pa = addr, pb = addr;
    bind(a, reinterpret_cast<sockaddr*>(&pa), sizeof pa);
    bind(b, reinterpret_cast<sockaddr*>(&pb), sizeof pb);
    getsockname(a, reinterpret_cast<sockaddr*>(&pa), &len);
    getsockname(b, reinterpret_cast<sockaddr*>(&pb), &len);
    int16_t pcm[160], decoded[160];
    uint8_t packet[12 + 160], in[12 + 160];
    rusage start{}, end{};
    getrusage(RUSAGE_THREAD, &start);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    uint32_t sample = 0;
    for (int frame = 0; frame < seconds * 50; ++frame) {
        for (int i = 0; i < 160; ++i, ++sample) pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * sample / 8000.0));
        std::memset(packet, 0, 12);
        packet[0] = 0x80;
        packet[2] = static_cast<uint8_t>(frame >> 8), packet[3] = static_cast<uint8_t>(frame);
        CodecG711::encodeULaw(pcm, packet + 12, 160, CodecG711::kClip, CodecG711::kULawBias);
        sendto(a, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&pb), sizeof pb);
        sendto(b, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&pa), sizeof pa);
        for (int s : {a, b})
            if (recv(s, in, sizeof in, 0) == static_cast<ssize_t>(sizeof in)) CodecG711::decodeULaw(in + 12, decoded, 160);
        next.tv_nsec += 20000000;
        if (next.tv_nsec >= 1000000000) next.tv_nsec -= 1000000000, ++next.tv_sec;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    getrusage(RUSAGE_THREAD, &end);
    ::close(a);
    ::close(b);
    return cpuSeconds(end) - cpuSeconds(start);
}

void BM_EngineCallCpu_vs_BareLoop(benchmark::State& state) {
    TempDir dir;
    const int port = tls_test::freePort();
    ChildProcess callee;
    callee.start({"timeout", "600", VORLIXD_PATH, "--root", dir / "b", "--sip-port", std::to_string(port),
                  "--autoanswer", "--quiet"});
    if (!callee.waitOutput("endpointNotification", 30000)) {
        state.SkipWithError("vorlixd did not start");
        return;
    }
    const int seconds = callSeconds();
    double engine = -1, bare = 0;
    for (auto _ : state) {
        const double base = engineRunCpu(port, 0, dir / "a0");
        const double full = engineRunCpu(port, seconds, dir / "a1");
        if (base < 0 || full < 0) {
            state.SkipWithError("the calling engine failed");
            break;
        }
        engine = full - base;
        bare = bareLoopCpu(seconds);
    }
    callee.signal(SIGTERM);
    callee.wait(20000);
    state.counters["call_seconds"] = seconds;
    state.counters["engine_cpu_s"] = engine;
    state.counters["bare_cpu_s"] = bare;
    state.counters["ratio"] = bare > 0 ? engine / bare : 0;
}
BENCHMARK(BM_EngineCallCpu_vs_BareLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
