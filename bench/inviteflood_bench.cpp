// A running engine under an INVITE flood: vorlixd on loopback UDP takes
// FLOOD_CALLS (5,000) INVITEs at FLOOD_RATE (500) a second from sipp, three
// times over. The engine has one line, so each gets 486. The flood's client
// acknowledges each 486 on a branch of its own, as a flood tool does: the
// ACK matches no transaction, so every rejected INVITE keeps a server
// transaction and its Timers G and H until Timer H, and the flood is a
// flood of timers as well. FLOOD_ACK=same uses sipp's built-in client
// instead, whose ACK takes the INVITE's branch and ends the transaction
// within T4. Counters: the process's threads and resident memory (MB)
// before the first flood, at the highest during each flood, and
// FLOOD_SETTLE_SECONDS (45) after each, once the transactions have ended and
// idle threads have gone; the "UniTimerReporter" threads among them.
//
// FLOOD_VORLIXD names another vorlixd binary (for example one built before
// a change), so that its figures can be set beside these.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/TempDir.h"
#include "engine/tests/support/ChildProcess.h"
#include "net/tests/support/tls_support.h"

namespace {

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

struct Usage {
    int threads = 0;
    int reporters = 0;  // "UniTimerReporter" threads
    double rssMB = 0;
};

int countReporters(pid_t pid) {
    int n = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(tasks.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(tasks + "/" + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name.rfind("UniTimerReporte", 0) == 0) ++n;
        }
        closedir(d);
    }
    return n;
}

Usage usageOf(pid_t pid) {
    Usage u;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) u.threads = std::atoi(line.c_str() + 8);
        if (line.rfind("VmRSS:", 0) == 0) u.rssMB = std::atof(line.c_str() + 6) / 1024.0;
    }
    u.reporters = countReporters(pid);
    return u;
}

// INVITE, 486, and its ACK on a new branch.
constexpr const char* kFloodScenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="flood">
  <send><![CDATA[

      INVITE sip:service@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:service@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:sipp@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
      s=-
      c=IN IP[media_ip_type] [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]></send>
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="486" timeout="20000"/>
  <send><![CDATA[

      ACK sip:service@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]></send>
</scenario>
)";

// One flood; the highest thread count and resident size seen meanwhile.
// scenario: sipp's scenario file, or empty for its built-in client.
Usage flood(pid_t pid, int port, int calls, int rate, const std::string& scenario) {
    std::atomic<bool> done{false};
    Usage peak;
    std::thread sampler([&] {
        while (!done.load()) {
            const Usage u = usageOf(pid);
            peak.threads = std::max(peak.threads, u.threads);
            peak.reporters = std::max(peak.reporters, u.reporters);
            peak.rssMB = std::max(peak.rssMB, u.rssMB);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const int seconds = calls / std::max(rate, 1) + 30;
    std::vector<std::string> command{"timeout", std::to_string(seconds), "sipp"};
    if (scenario.empty()) command.insert(command.end(), {"-sn", "uac"});
    else command.insert(command.end(), {"-sf", scenario});
    command.insert(command.end(), {"-i", "127.0.0.1", "-p", std::to_string(tls_test::freePort()), "-r",
                                   std::to_string(rate), "-m", std::to_string(calls), "-nostdin", "-timeout",
                                   std::to_string(seconds) + "s", "127.0.0.1:" + std::to_string(port)});
    tls_test::runCommand(command);
    done = true;
    sampler.join();
    return peak;
}

void BM_VorlixdInviteFlood(benchmark::State& state) {
    const char* other = std::getenv("FLOOD_VORLIXD");
    const std::string binary = other && *other ? other : VORLIXD_PATH;
    const int calls = envInt("FLOOD_CALLS", 5000);
    const int rate = envInt("FLOOD_RATE", 500);
    const int settle = envInt("FLOOD_SETTLE_SECONDS", 45);
    const char* ack = std::getenv("FLOOD_ACK");
    TempDir dir;
    std::string scenario;
    if (!ack || std::string(ack) != "same") {
        scenario = dir / "flood.xml";
        std::ofstream(scenario) << kFloodScenario;
    }
    const int port = tls_test::freePort();
    ChildProcess engine;
    engine.start({"timeout", "1800", binary, "--root", dir / "root", "--sip-port", std::to_string(port), "--quiet"});
    if (!engine.waitOutput("endpointNotification", 30000)) {
        state.SkipWithError("vorlixd did not start");
        return;
    }
    // The engine itself, not the time-out wrapping it.
    pid_t pid = -1;
    std::ifstream children("/proc/" + std::to_string(engine.pid()) + "/task/" + std::to_string(engine.pid()) +
                           "/children");
    children >> pid;
    if (pid <= 0) {
        state.SkipWithError("vorlixd's process not found");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (auto _ : state) {
        const Usage start = usageOf(pid);
        state.counters["threads_0"] = start.threads;
        state.counters["reporters_0"] = start.reporters;
        state.counters["rss_MB_0"] = start.rssMB;
        for (int round = 1; round <= 3; ++round) {
            const Usage peak = flood(pid, port, calls, rate, scenario);
            std::this_thread::sleep_for(std::chrono::seconds(settle));
            const Usage after = usageOf(pid);
            const std::string n = std::to_string(round);
            state.counters["threads_peak_" + n] = peak.threads;
            state.counters["threads_" + n] = after.threads;
            state.counters["reporters_peak_" + n] = peak.reporters;
            state.counters["reporters_" + n] = after.reporters;
            state.counters["rss_MB_peak_" + n] = peak.rssMB;
            state.counters["rss_MB_" + n] = after.rssMB;
        }
    }
    engine.signal(SIGTERM);
    engine.wait(20000);
}
BENCHMARK(BM_VorlixdInviteFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
