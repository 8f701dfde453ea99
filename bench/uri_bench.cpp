/*
 * Times the URI class on a few SIP addresses: parsing with default scheme sip, parsing then
 * printing, printing alone, port and secure queries, and copy plus equality. The parse benchmarks
 * rotate through all four strings, one per iteration, so their figure averages a bare address, a
 * bracketed one with port and parameters, one with password and headers, and a scheme-less one.
 * The others build one URI outside the loop, so only the queried operation is timed.
 */
#include <benchmark/benchmark.h>

#include "base/strings/UniStr.h"
#include "net/uri/URI.h"

namespace {

// Typical Request-URI, Contact and From values of a SIP dialog.
const char* const kUris[] = {
    "sip:alice@example.com",
    "<sip:bob@192.0.2.10:5061;transport=tls;ob>",
    "sips:carol:secret@pbx.example.org;lr?Subject=call&Priority=urgent",
    "1234@10.0.0.1",
};
// Derived from the array size, so adding a string extends the rotation.
constexpr int kCount = sizeof(kUris) / sizeof(kUris[0]);

void URI_Parse(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        URI uri(kUris[i], "sip");
        benchmark::DoNotOptimize(uri.host().data());
        // Wraps 0, 1, 2, 3, 0, ...
        i = (i + 1) % kCount;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(URI_Parse);

void URI_ParseAndPrint(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        URI uri(kUris[i], "sip");
        UniStr text = uri.toString(false);
        benchmark::DoNotOptimize(text.c_str());
        i = (i + 1) % kCount;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(URI_ParseAndPrint);

void URI_Print(benchmark::State& state) {
    // The sips entry with password, parameter and headers, the most parts to print.
    const URI uri(kUris[2], "sip");
    for (auto _ : state) {
        UniStr text = uri.toString(false);
        benchmark::DoNotOptimize(text.c_str());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(URI_Print);

void URI_GetPortAndParameter(benchmark::State& state) {
    // The entry with an explicit port 5061 and transport=tls.
    const URI uri(kUris[1], "sip");
    for (auto _ : state) {
        benchmark::DoNotOptimize(uri.getPort());
        benchmark::DoNotOptimize(uri.isSecure());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(URI_GetPortAndParameter);

void URI_CopyAndEquals(benchmark::State& state) {
    const URI a(kUris[1], "sip");
    for (auto _ : state) {
        URI b = a;
        benchmark::DoNotOptimize(b.equals(a));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(URI_CopyAndEquals);

}  // namespace
