/*
 * Microbenchmarks pair UniStr and UniStrBuf operations with std::string code doing the same work:
 * construction from a short and a long C string, a header block from many small appends, repeated
 * segment appends, hashing into 1021 buckets, and printf-style formatting. Most loop bodies build
 * a fresh object each iteration, so allocation is part of the timed cost. DoNotOptimize on the
 * resulting pointer keeps the compiler from discarding the work.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <string>

#include "base/strings/UniStr.h"
#include "base/strings/UniStrBuf.h"

namespace {

const char* const kShort = "sip:alice@example.com;transport=tls";
// 300 bytes, well past the small-string capacity of common std::string implementations, so the
// std::string case must allocate.
const std::string kLong(300, 'v');

void UniStr_ConstructShort(benchmark::State& state) {
    for (auto _ : state) {
        UniStr s(kShort);
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(UniStr_ConstructShort);

void StdString_ConstructShort(benchmark::State& state) {
    for (auto _ : state) {
        std::string s(kShort);
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(StdString_ConstructShort);

void UniStr_ConstructLong(benchmark::State& state) {
    for (auto _ : state) {
        UniStr s(kLong.c_str());
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(UniStr_ConstructLong);

void StdString_ConstructLong(benchmark::State& state) {
    for (auto _ : state) {
        std::string s(kLong.c_str());
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(StdString_ConstructLong);

// A SIP-like header block of about 1 KiB from small pieces.
void appendHeaderBlock(UniStrBuf& b) {
    for (int i = 0; i < 32; ++i) {
        b.append("Header-");
        // Appends the integer itself; the std::string counterpart converts it with std::to_string
        // first.
        b.append(i);
        b.append(": value\r\n");
    }
}

void UniStrBuf_Append(benchmark::State& state) {
    for (auto _ : state) {
        UniStrBuf b;
        appendHeaderBlock(b);
        benchmark::DoNotOptimize(b.c_str());
    }
}
BENCHMARK(UniStrBuf_Append);

// Same with a granularity that holds the whole block: shows the cost of the
// 128-byte growth steps.
void UniStrBuf_AppendPresized(benchmark::State& state) {
    for (auto _ : state) {
        UniStrBuf b(2048);
        appendHeaderBlock(b);
        benchmark::DoNotOptimize(b.c_str());
    }
}
BENCHMARK(UniStrBuf_AppendPresized);

void StdString_Append(benchmark::State& state) {
    for (auto _ : state) {
        std::string b;
        for (int i = 0; i < 32; ++i) {
            b += "Header-";
            b += std::to_string(i);
            b += ": value\r\n";
        }
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(StdString_Append);

void UniStr_Append(benchmark::State& state) {
    for (auto _ : state) {
        UniStr s;
        for (int i = 0; i < 32; ++i) s.append("segment/");
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(UniStr_Append);

void StdString_AppendSegments(benchmark::State& state) {
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < 32; ++i) s += "segment/";
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(StdString_AppendSegments);

void UniStr_Hash(benchmark::State& state) {
    UniStr s(kShort);
    // The string is built once outside the loop, so only hashing is timed.
    for (auto _ : state) benchmark::DoNotOptimize(s.hashCode(1021));
}
BENCHMARK(UniStr_Hash);

void StdString_Hash(benchmark::State& state) {
    std::string s(kShort);
    std::hash<std::string> hasher;
    // Taken modulo 1021 so the result falls in the same 0..1020 bucket range as hashCode(1021).
    for (auto _ : state) benchmark::DoNotOptimize(hasher(s) % 1021);
}
BENCHMARK(StdString_Hash);

void UniStrBuf_AppendFormat(benchmark::State& state) {
    for (auto _ : state) {
        UniStrBuf b;
        // Formats "SIP/2.0 200 OK\r\nCSeq: 42 INVITE\r\n", 16 + 17 = 33 bytes, into a fresh
        // buffer.
        b.appendFormat("SIP/2.0 %d %s\r\nCSeq: %u %s\r\n", 200, "OK", 42u, "INVITE");
        benchmark::DoNotOptimize(b.c_str());
    }
}
BENCHMARK(UniStrBuf_AppendFormat);

void UniStrBuf_AppendFormatUncapped(benchmark::State& state) {
    for (auto _ : state) {
        UniStrBuf b;
        // Same format and arguments as the benchmark above, so the pair differs only in which
        // method does the formatting.
        b.appendFormatUncapped("SIP/2.0 %d %s\r\nCSeq: %u %s\r\n", 200, "OK", 42u, "INVITE");
        benchmark::DoNotOptimize(b.c_str());
    }
}
BENCHMARK(UniStrBuf_AppendFormatUncapped);

void StdString_Snprintf(benchmark::State& state) {
    for (auto _ : state) {
        std::string b;
        char text[256];
        // The 33-byte result fits the 256-byte buffer, so n is the full length and is used
        // directly as the append size.
        int n = std::snprintf(text, sizeof text, "SIP/2.0 %d %s\r\nCSeq: %u %s\r\n", 200, "OK", 42u, "INVITE");
        b.append(text, static_cast<size_t>(n));
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(StdString_Snprintf);

}  // namespace
