// The cost of an idle engine: a vorlixd registered at a registrar (sipp,
// expiry 3600 s) with no call, over IDLE_SECONDS (30) once registered,
// without a camera and with the test-pattern camera chosen. Counters:
// wake-ups a second (voluntary context switches of all its threads), CPU
// as a share of one core, threads. The threads that woke are listed on
// stderr. Beside it the same figures of the registrar (sipp), a program
// that only waits for SIP requests.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/TempDir.h"
#include "bench/support/ProcessCpu.h"
#include "engine/vorlixd/VorlixDaemon.h"
#include "net/tests/support/tls_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// The window length comes from IDLE_SECONDS, with 30 passed as the fallback.
int idleSeconds() { return bench_cpu::envSeconds("IDLE_SECONDS", 30); }

// sipp waits at label 1 up to 3600000 ms for a REGISTER. If it times out, it jumps to label 9,
// which ends the scenario. Otherwise it answers 200 OK, echoing the request's Via, From, To,
// Call-ID, CSeq and Contact with an expiry of 3600. The nop then loops back to wait for the next
// REGISTER.
constexpr const char* kRegistrar = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="registrar">
  <label id="1"/>
  <recv request="REGISTER" timeout="3600000" ontimeout="9"/>
  <send><![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Contact:];expires=3600
      Expires: 3600
      Content-Length: 0

    ]]></send>
  <nop next="1"/>
  <label id="9"/>
</scenario>
)";

// Per thread name: CPU seconds and voluntary switches.
struct Threads {
    // Keyed by thread name. Both maps get an entry for each name threadFigures returns.
    std::map<std::string, double> cpu, wakeups;
    int count = 0;
};

Threads threadsOf(pid_t pid) {
    Threads t;
    // threadFigures writes the thread count through the pointer. The figures are cumulative
    // totals, so one snapshot alone says nothing about the window.
    for (const auto& [name, f] : bench_cpu::threadFigures(pid, &t.count)) {
        t.cpu[name] = f.cpu;
        t.wakeups[name] = f.voluntary;
    }
    return t;
}

// Starts a program with stdin and stderr on /dev/null. When out is given, stdout goes to a pipe
// whose read end is returned through out. It returns -1 if the pipe cannot be made, and the fork
// result otherwise.
pid_t spawn(const std::vector<std::string>& args, int* out = nullptr) {
    std::vector<const char*> argv;
    // The pointers refer into args, which outlives the exec in the child.
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int p[2] = {-1, -1};
    if (out && pipe2(p, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        // dup2 clears close-on-exec on the new descriptor, so the pipe stays open as stdout across
        // exec while the original ends close.
        dup2(out ? p[1] : null, 1);
        dup2(null, 2);
        execvp(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    if (out) {
        // The parent drops its write end, so a read sees end-of-file once the child exits.
        close(p[1]);
        *out = p[0];
    }
    return pid;
}

void stop(pid_t pid) {
    // pid is -1 when the spawn failed, so there is nothing to signal.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

// Reads until text appears or ms elapse. It searches everything read so far, so a match split
// across two reads is still found.
bool awaitText(int fd, const std::string& text, int ms) {
    std::string got;
    char buffer[4096];
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Polls in 200 ms slices so the deadline is checked even when nothing arrives.
        if (poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // End-of-file, meaning the child closed stdout or exited, or a read error, ends the wait
        // with false.
        if (n <= 0) return false;
        got.append(buffer, static_cast<size_t>(n));
        if (got.find(text) != std::string::npos) return true;
    }
    return false;
}

// Rates over the window come from the difference between the two snapshots. Names present only in
// a, from threads that ended, are ignored. Names new in b count from zero. For example, 90
// switches over 30 s give 3 wake-ups a second, and 0.3 CPU seconds give 1 %.
void report(benchmark::State& state, const char* prefix, const Threads& a, const Threads& b, double seconds,
            bool list) {
    double cpu = 0, wakeups = 0;
    std::vector<std::pair<double, std::string>> woke;
    for (const auto& [name, n] : b.wakeups) {
        const double w = n - (a.wakeups.count(name) ? a.wakeups.at(name) : 0);
        const double c = b.cpu.at(name) - (a.cpu.count(name) ? a.cpu.at(name) : 0);
        wakeups += w;
        cpu += c;
        if (w > 0) woke.emplace_back(w, name);
    }
    const std::string p(prefix);
    state.counters[p + "_wakeups"] = wakeups / seconds;
    state.counters[p + "_cpu_pct"] = cpu / seconds * 100;
    state.counters[p + "_threads"] = b.count;
    if (!list) return;
    // Reverse iterators sort in descending order, so the busiest thread is printed first.
    std::sort(woke.rbegin(), woke.rend());
    std::fprintf(stderr, "%s: wake-ups a second by thread\n", prefix);
    for (const auto& [w, name] : woke) std::fprintf(stderr, "  %-16s %7.2f\n", name.c_str(), w / seconds);
}

// A registered vorlixd, with camera when given; figures over the window.
void idleEngine(benchmark::State& state, const std::string& camera) {
    // The registrar is started first, so the engine finds it listening when it registers.
    TempDir dir;
    const int registrarPort = tls_test::freePort();
    tls_test::writeFile(dir / "registrar.xml", kRegistrar);
    const pid_t registrar = spawn({"sipp", "-sf", dir / "registrar.xml", "-i", "127.0.0.1", "-p",
                                   std::to_string(registrarPort), "-m", "1000", "-deadcall_wait", "0", "-nostdin"});
    const std::string root = dir / "root";
    const std::string cfg = root + "/Library/Vorlix/cfg/Vorlix.ini";
    // prepareRoot returning an empty string, or updateKeys returning false, means the
    // configuration could not be written. The registrar is then stopped before giving up.
    if (VorlixDaemon::prepareRoot(root + "/Library/Vorlix/cfg").empty() ||
        !VorlixDaemon::updateKeys(cfg, "VORLIX",
                                  {{"curSIP_alias", "a@127.0.0.1"}, {"curUseH323", "0"}, {"curSIP_useUDP", "1"},
                                   {"curSIP_useTCP", "0"}, {"micDevice", "Sine Microphone"},
                                   {"speakerDevice", "WAV Speaker"}, {"cameraDevice", camera},
                                   {"curSIP_useRegistrar", "1"}, {"curSIP_registrar", "127.0.0.1"},
                                   {"curSIP_customportRegistrar", std::to_string(registrarPort)}})) {
        stop(registrar);
        state.SkipWithError("cannot prepare the engine's root");
        return;
    }
    int out = -1;
    // The engine's stdout is piped so its status output can be watched for the registration.
    const pid_t engine = spawn({VORLIXD_PATH, "--root", root, "--sip-port", std::to_string(tls_test::freePort()),
                                "--quiet"},
                               &out);
    // Status 3: registered.
    const bool registered = awaitText(out, "\"status\":3", 20000);
    for (auto _ : state) {
        // SkipWithError is called inside the loop, because this is where the framework expects it.
        if (!registered) {
            state.SkipWithError("the engine did not register");
            break;
        }
        // The registration's transaction ends after its 5 s linger.
        std::this_thread::sleep_for(std::chrono::seconds(6));
        // The snapshots bracket only the sleep, so start-up and registration are outside the
        // window.
        const Threads a = threadsOf(engine), ra = threadsOf(registrar);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds()));
        const Threads b = threadsOf(engine), rb = threadsOf(registrar);
        // The elapsed time is measured rather than taken from idleSeconds, because the sleep may
        // overrun.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        report(state, "engine", a, b, seconds, true);
        report(state, "registrar", ra, rb, seconds, false);
    }
    // The pipe is closed before the engine is stopped. The registrar is stopped last.
    if (out >= 0) close(out);
    stop(engine);
    stop(registrar);
}

// "-" is the camera value this benchmark uses for no camera.
void BM_IdleRegisteredEngine(benchmark::State& state) { idleEngine(state, "-"); }
BENCHMARK(BM_IdleRegisteredEngine)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IdleRegisteredEngineWithCamera(benchmark::State& state) { idleEngine(state, "Test Pattern Camera"); }
BENCHMARK(BM_IdleRegisteredEngineWithCamera)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
