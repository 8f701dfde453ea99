#pragma once

// CPU figures of whole processes for the call benchmarks.

#include <dirent.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace bench_cpu {

// User plus system seconds of a rusage record.
inline double cpuSeconds(const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A positive whole number of seconds from the environment, else fallback.
inline int envSeconds(const char* name, int fallback) {
    const char* v = std::getenv(name);
    const int n = v ? std::atoi(v) : fallback;
    return n > 0 ? n : fallback;
}

// CPU seconds and context switches of a process's threads, summed per
// thread name, read from /proc now; threads that ended are not counted.
struct ThreadFigures {
    double cpu = 0;
    double voluntary = 0;    // the thread waited: a wake-up each
    double involuntary = 0;  // the scheduler took the core
};

inline std::map<std::string, ThreadFigures> threadFigures(pid_t pid, int* count = nullptr) {
    std::map<std::string, ThreadFigures> byName;
    if (count) *count = 0;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(base.c_str());
    if (!d) return byName;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = base + "/" + e->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        ThreadFigures& f = byName[comm];
        double ns = 0;
        std::ifstream(task + "/schedstat") >> ns;
        f.cpu += ns / 1e9;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) f.voluntary += std::atof(line.c_str() + 24);
            if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) f.involuntary += std::atof(line.c_str() + 27);
        }
        if (count) ++*count;
    }
    closedir(d);
    return byName;
}

}  // namespace bench_cpu
