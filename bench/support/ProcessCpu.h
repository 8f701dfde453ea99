#pragma once

// CPU figures of whole processes for the call benchmarks.

#include <sys/resource.h>

#include <cstdlib>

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

}  // namespace bench_cpu
