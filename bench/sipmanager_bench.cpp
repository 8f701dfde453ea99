// The SIP manager under load. sipp is both the load and the yardstick: the
// same OPTIONS client runs against the test endpoint and against a sipp
// server that answers 200, at rising rates; reported per side are the
// highest rate with no failed transaction and the response time p50/p99
// taken from sipp's message trace. Also the transaction look-up with 10,
// 100 and 1,000 live transactions.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/tests/support/Shell.h"
#include "sip/tests/support/SipStack.h"

using namespace sip_test;

namespace {

// --- Look-up. ---

void BM_FindTransaction(benchmark::State& state) {
    TlcEpConfig config = loopbackConfig(5070);
    TestSIPManager manager(nullptr, config);
    std::vector<UniRef<SIPRequest>> requests;
    // Builds state.range(0) requests, 10, 100 or 1,000, and keeps each one referenced in requests
    // through the timed loop.
    for (int i = 0; i < state.range(0); ++i) {
        // Over TCP without a connection: nothing is sent, no timer repeats.
        UniRef<SIPRequest> r = manager.newRequest(SIPMethodMask::OPTIONS, 5999, "TCP");
        r->remoteAddress = 0;
        manager.sendRequest(r.get());
        requests.push_back(r);
    }
    // The answer to the newest request: the whole list is scanned.
    UniRef<SIPResponse> last(manager.createResponseFor(requests.back().get(), 200));
    for (auto _ : state) {
        // Each iteration looks up the client transaction that matches the response to the newest
        // request.
        UniRef<SIPTransaction> t = manager.findTransaction(last.get(), false, SIPTransaction::ROLE_CLIENT);
        benchmark::DoNotOptimize(t.get());
    }
    // Ends the transactions after the timed loop, before the manager goes out of scope.
    manager.terminateCallTransactions(nullptr);
    manager.destroyTransactions(false);
}
BENCHMARK(BM_FindTransaction)->Arg(10)->Arg(100)->Arg(1000);

// --- sipp OPTIONS load. ---

const char* kClient = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options client">
  <send><![CDATA[

      OPTIONS sip:tester@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:tester@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 OPTIONS
      Max-Forwards: 70
      Content-Length: 0

    ]]></send>
  <recv response="200" timeout="2000"/>
</scenario>
)";

// Answers each OPTIONS with 200, copying Via, From, Call-ID and CSeq from the request and adding a
// tag to its To.
const char* kServer = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options server">
  <recv request="OPTIONS"/>
  <send><![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Allow: INVITE,CANCEL,ACK,OPTIONS,INFO,BYE,MESSAGE,UPDATE,PUBLISH
      Content-Length: 0

    ]]></send>
</scenario>
)";

// ok is true only when sipp exited with 0; p50 and p99 are in microseconds and stay 0 when the
// trace yields no pair.
struct Step {
    bool ok = false;
    double p50 = 0, p99 = 0;
};

// Microseconds from each OPTIONS sent to its 200, out of sipp's message
// trace ("----- <date> <time>" before each message).
std::vector<double> latencies(const std::string& path) {
    std::ifstream in(path);
    std::string line, stamp, direction;
    std::map<std::string, double> sent;
    std::vector<double> out;
    // Reads the last space-separated field as h:m:s, so a stamp ending 10:15:30.25 gives 36930.25
    // seconds.
    auto seconds = [](const std::string& s) {
        const size_t at = s.rfind(' ');
        int h = 0, m = 0;
        double sec = 0;
        std::sscanf(s.c_str() + at + 1, "%d:%d:%lf", &h, &m, &sec);
        return h * 3600.0 + m * 60.0 + sec;
    };
    double now = 0;
    bool isRequest = false;
    while (std::getline(in, line)) {
        // A stamp line starts a new message: its time becomes now, and the direction stays empty
        // until the next sent or received line.
        if (line.rfind("-----", 0) == 0) {
            now = seconds(line);
            direction.clear();
            continue;
        }
        if (line.find("message sent") != std::string::npos) direction = "sent";
        if (line.find("message received") != std::string::npos) direction = "received";
        // The start line marks whether the message under this stamp is the OPTIONS or its 200.
        if (line.rfind("OPTIONS ", 0) == 0) isRequest = true;
        if (line.rfind("SIP/2.0 200", 0) == 0) isRequest = false;
        if (line.rfind("Call-ID:", 0) == 0 || line.rfind("Call-Id:", 0) == 0) {
            // Both spellings are 8 characters long; the key keeps what follows, leading space
            // included, the same way on both sides.
            const std::string id = line.substr(8);
            // A second send with the same Call-ID replaces the recorded time.
            if (direction == "sent" && isRequest) sent[id] = now;
            // Only a received 200 whose Call-ID was seen sent counts; sent at 36930.2500 and
            // received at 36930.2515 gives 1500 microseconds.
            if (direction == "received" && !isRequest && sent.count(id)) out.push_back((now - sent[id]) * 1e6);
        }
    }
    // Sorted so runStep can read percentiles by index.
    std::sort(out.begin(), out.end());
    return out;
}

Step runStep(int targetPort, int rate, const std::string& dir) {
    const std::string scenario = dir + "/client.xml";
    std::ofstream(scenario) << kClient;
    const std::string trace = dir + "/trace_" + std::to_string(targetPort) + "_" + std::to_string(rate) + ".log";
    // Removes an older trace for the same port and rate so its lines don't mix into this step.
    unlink(trace.c_str());
    // sipp stops after rate * 2 calls, about two seconds of load at that rate.
    const int calls = rate * 2;
    int exitCode = -1;
    // The shell's timeout bounds the whole step at 60 seconds; exitCode receives the command's
    // status.
    runShell("timeout 60 sipp -sf " + scenario + " 127.0.0.1:" + std::to_string(targetPort) +
                 " -t u1 -i 127.0.0.1 -p " + std::to_string(freeSipPort()) + " -r " + std::to_string(rate) +
                 " -m " + std::to_string(calls) + " -l " + std::to_string(rate) +
                 " -nostdin -timeout 30s -timeout_error -trace_msg -message_file " + trace + " -trace_stat -stf " +
                 dir + "/stat.csv >/dev/null 2>&1",
             &exitCode);
    Step step;
    step.ok = exitCode == 0;
    const std::vector<double> l = latencies(trace);
    if (!l.empty()) {
        // The median sits at size / 2 and p99 at size * 99 / 100, kept below size: 1,000 values
        // give indices 500 and 990, and 50 values give 25 and 49.
        step.p50 = l[l.size() / 2];
        step.p99 = l[std::min(l.size() - 1, l.size() * 99 / 100)];
    }
    return step;
}

// Tries rates from 250 to 4000 calls per second and stops at the first failing step; the counters
// get the last passing rate and its latencies, or 0 if 250 already fails.
void report(benchmark::State& state, const char* who, int port, const std::string& dir) {
    int best = 0;
    Step atBest;
    for (int rate : {250, 500, 1000, 2000, 4000}) {
        const Step s = runStep(port, rate, dir);
        if (!s.ok) break;
        best = rate;
        atBest = s;
    }
    state.counters[std::string(who) + "_max_cps"] = best;
    state.counters[std::string(who) + "_p50_us"] = atBest.p50;
    state.counters[std::string(who) + "_p99_us"] = atBest.p99;
}

void BM_SippOptionsLoad(benchmark::State& state) {
    char tmpl[] = "/tmp/sipbenchXXXXXX";
    // One directory holds the scenarios, traces and stats of both sides, and it is removed at the
    // end.
    const std::string dir = mkdtemp(tmpl);
    for (auto _ : state) {
        // Ours: the test endpoint with its SIP manager.
        TlcEpConfig config = loopbackConfig(freeSipPort());
        config.maxCalls = 2;
        SipTestEndpoint endpoint;
        // If the endpoint fails to start, the benchmark ends with an error before any sipp run.
        if (endpoint.initialize(0, config) != 0) {
            state.SkipWithError("the endpoint did not start");
            return;
        }
        report(state, "ours", config.sipPort, dir);
        endpoint.uninitialize();

        // The yardstick: sipp answering 200 itself.
        const int serverPort = freeSipPort();
        std::ofstream(dir + "/server.xml") << kServer;
        const std::string file = dir + "/server.xml", port = std::to_string(serverPort);
        // The argument list ends in nullptr, as posix_spawnp needs; timeout ends the server after
        // 120 seconds if it is never killed.
        std::vector<const char*> args{"timeout", "120", "sipp", "-sf", file.c_str(), "-t", "u1", "-i", "127.0.0.1",
                                      "-p", port.c_str(), "-nostdin", "-trace_err", "-error_file", "/dev/null", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptors 1 and 2 of the child open on /dev/null, which silences sipp's output.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawnp(&pid, "timeout", &actions, nullptr, const_cast<char**>(args.data()), environ) == 0) {
            // Waits 300,000 microseconds, 0.3 s, so the server is listening before the first
            // client step.
            usleep(300000);
            report(state, "sipp", serverPort, dir);
            // SIGTERM goes to the spawned timeout process, and waitpid reaps it.
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    runShell("rm -rf " + dir);
}
// A single iteration, since one pass already runs up to ten sipp steps.
BENCHMARK(BM_SippOptionsLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
