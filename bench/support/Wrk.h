#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// wrk as the load of an HTTP benchmark on loopback: requests per second,
// 99th-percentile latency and errors of a short run. WRK_BENCH_VERBOSE=1
// prints wrk's reports.
namespace wrk {

struct Result {
    double rps = 0, p99Ms = 0, errors = 0;
};

inline bool installed() { return std::system("command -v wrk >/dev/null 2>&1") == 0; }

inline double latencyMs(const std::string& text) {
    double v = std::atof(text.c_str());
    if (text.find("us") != std::string::npos) return v / 1000.0;
    if (text.find("ms") != std::string::npos) return v;
    if (text.find('s') != std::string::npos) return v * 1000.0;
    return v;
}

// headers: "Name: value" lines sent with every request (no quotes in them).
inline bool run(int port, const char* path, Result* r, const std::vector<std::string>& headers = {}) {
    // Bounded: a wrk that hangs is killed rather than holding up the run.
    std::string cmd = "timeout 30 wrk -t2 -c16 -d3s --latency --timeout 2s";
    for (const std::string& h : headers) cmd += " -H '" + h + "'";
    cmd += " http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    std::string out;
    char line[512];
    while (fgets(line, sizeof line, p)) out += line;
    if (pclose(p) != 0) return false;
    if (std::getenv("WRK_BENCH_VERBOSE") || std::getenv("HTTPSERVER_BENCH_VERBOSE")) std::fputs(out.c_str(), stderr);
    *r = Result();
    size_t at = out.find("Requests/sec:");
    if (at == std::string::npos) return false;
    r->rps = std::atof(out.c_str() + at + 13);
    at = out.find(" 99%");
    if (at != std::string::npos) {
        size_t b = out.find_first_not_of(' ', at + 4);
        r->p99Ms = latencyMs(out.substr(b, out.find('\n', b) - b));
    }
    at = out.find("Socket errors:");
    if (at != std::string::npos) {
        for (const char* key : {"connect ", "read ", "write ", "timeout "}) {
            size_t k = out.find(key, at);
            if (k != std::string::npos) r->errors += std::atof(out.c_str() + k + std::strlen(key));
        }
    }
    at = out.find("Non-2xx or 3xx responses:");
    if (at != std::string::npos) r->errors += std::atof(out.c_str() + at + 26);
    return true;
}

}  // namespace wrk
