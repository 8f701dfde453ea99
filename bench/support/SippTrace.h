/*
 * Runs sipp as a UAS peer for a whole benchmark run and turns its message trace into call set-up
 * times. SippServer spawns sipp through timeout and sh on a free port and counts as ready once
 * that port is held; its destructor signals the spawned process and reaps it. readTrace walks the
 * trace block by block, pairing each Call-ID's INVITE with its 200, and reportPercentiles turns
 * those times into p50 and p99 counters.
 */
#pragma once

// sipp as a benchmark peer: its built-in server for a whole run, and the
// INVITE-to-200 times read from its message trace.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/tests/support/Wait.h"
#include "sip/tests/support/SipStack.h"

namespace sip_bench {

// Sorts the caller's vector in place; p99 takes index size*99/100, capped at the last element,
// which gives index 9 for 10 samples and index 198 for 200.
inline void reportPercentiles(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) {
        state.SkipWithError("no call was set up");
        return;
    }
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// One sipp -sn uas for the whole run, answering every call.
struct SippServer {
    SippServer() {
        port = sip_test::freeSipPort();
        const std::string command = "exec sipp -sn uas -i 127.0.0.1 -p " + std::to_string(port) + " -mp " +
                                    std::to_string(sip_test::freeSipPort()) + " -t u1 -nostdin >/dev/null 2>&1";
        // timeout 900 ends sipp by itself if this object is never destroyed, and exec has the
        // shell replace itself with sipp.
        const char* argv[] = {"timeout", "900", "sh", "-c", command.c_str(), nullptr};
        // ok needs both a successful spawn and the signalling port being held within waitFor's
        // limit.
        ok = posix_spawnp(&pid, "timeout", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0 &&
             waitFor([&] { return sip_test::isPortHeld(port); });
    }
    ~SippServer() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    SippServer(const SippServer&) = delete;
    SippServer& operator=(const SippServer&) = delete;
    std::string target(const char* host = "127.0.0.1") const {
        return "sip:service@" + std::string(host) + ":" + std::to_string(port) + ";transport=udp";
    }
    pid_t pid = -1;
    int port = 0;
    bool ok = false;
};

// sipp's message trace: INVITE sent to 200 received per Call-ID, in
// microseconds, and the span from the first INVITE to the last 200.
struct Trace {
    std::vector<double> us;
    double spanSeconds = 0;
};

// Returns seconds since midnight from the text after the last space, or -1 if there is no space or
// the text does not parse; "01:02:03.5" gives 3723.5.
inline double traceStamp(const std::string& line) {
    // "----------------------------------------------- 2026-12-13 22:51:19.774165"
    const size_t at = line.rfind(' ');
    if (at == std::string::npos) return -1;
    int h = 0, m = 0;
    double s = 0;
    if (std::sscanf(line.c_str() + at + 1, "%d:%d:%lf", &h, &m, &s) != 3) return -1;
    return h * 3600.0 + m * 60.0 + s;
}

inline Trace readTrace(const std::string& path) {
    std::ifstream in(path);
    std::map<std::string, double> invited;
    Trace t;
    double first = -1, last = -1, when = -1;
    std::string line, firstLine;
    bool headerNext = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A dashed line opens a message block: its stamp becomes that message's time, and the next
        // request or status line is taken as the block's first line.
        if (line.compare(0, 10, "----------") == 0) {
            when = traceStamp(line);
            firstLine.clear();
            headerNext = true;
            continue;
        }
        if (headerNext && firstLine.empty() && (line.compare(0, 7, "INVITE ") == 0 || line.compare(0, 8, "SIP/2.0 ") == 0))
            firstLine = line;
        if (line.compare(0, 9, "Call-ID: ") != 0 || firstLine.empty()) continue;
        const std::string id = line.substr(9);
        if (firstLine.compare(0, 7, "INVITE ") == 0) {
            // emplace keeps the first INVITE's time for a Call-ID, so a retransmitted INVITE does
            // not move the start.
            invited.emplace(id, when);
            if (first < 0) first = when;
        } else if (firstLine.compare(0, 11, "SIP/2.0 200") == 0 && invited.count(id)) {
            t.us.push_back((when - invited[id]) * 1e6);
            // Erasing the Call-ID means a repeated 200 for the same call is not counted again.
            invited.erase(id);
            last = std::max(last, when);
        }
        headerNext = false;
    }
    // The span stays zero unless at least one 200 came after the first INVITE.
    if (first >= 0 && last > first) t.spanSeconds = last - first;
    return t;
}

}  // namespace sip_bench
