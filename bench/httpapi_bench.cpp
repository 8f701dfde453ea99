// listCalls requests per second of the broadcast engine's local HTTP API
// under wrk, beside the same HTTP server (same workers, time-out and access
// guard) answering a fixed text, in one run: the ratio is the cost of the
// API's own work (guard aside). Skipped when wrk is not installed.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "base/platform/OsInfo.h"
#include "base/tests/support/TempDir.h"
#include "bench/support/Wrk.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/core/VorlixCore.h"
#include "engine/httpapi/VorlixHttpAPIServer.h"
#include "net/http/HttpServer.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
const char kPath[] = "/status?cmd=listCalls";

// Reports success with the single value callsCount=0, whatever the URL.
class FixedText : public HttpServerListener {
public:
    HttpActionResult handleRequest(const Url&, unsigned, int) override {
        HttpActionResult r;
        r.setResult(true);
        r.setValue("callsCount", "0");
        return r;
    }
};

void BM_ListCalls_vs_FixedText(benchmark::State& state) {
    if (!wrk::installed()) {
        state.SkipWithError("wrk is not installed");
        return;
    }
    TempDir root;
    OsInfo::setRootFolder(root.str());
    ProductInfo product;
    product.setValue("localAddresses", "loopback");
    product.setValue("broadcastMode", "1");
    product.setValue("httpApiPort", "0");
    VorlixCore core("Vorlix", product);
    core.init();
    core.setUserSettings(UserSettingsParams());
    core.init();
    // The API's real port is read back later through api->getPort().
    auto api = core.getHttpAPIServer();
    if (!api || !api->isRunning()) {
        state.SkipWithError("the API server did not start");
        return;
    }
    // Takes the first line of the token file. If the file cannot be read, the token stays empty.
    std::ifstream in(api->getTokenPath().c_str());
    std::string token;
    std::getline(in, token);
    const std::string auth = "Authorization: Bearer " + token;

    FixedText fixed;
    // Takes its worker count and socket time-out from VorlixHttpAPIServer and guards with the same
    // token, so the two servers differ only in the work behind the request.
    HttpServer plain(kLoopback, 0, VorlixHttpAPIServer::kMaxWorkers, VorlixHttpAPIServer::kSocketTimeoutMs, 1);
    plain.setListener(&fixed);
    if (!plain.enableLocalGuard(UniStr(token)) || !plain.start()) {
        state.SkipWithError("cannot start the fixed-text server");
        return;
    }

    wrk::Result a, b;
    for (auto _ : state) {
        // Runs wrk against the API, then against the plain server, one after the other, each with
        // the same bearer header. With Iterations(1) there is a single pair of runs.
        if (!wrk::run(api->getPort(), kPath, &a, {auth}) || !wrk::run(plain.getPort(), kPath, &b, {auth})) {
            state.SkipWithError("wrk failed");
            break;
        }
    }
    state.counters["api_req_per_s"] = a.rps;
    state.counters["fixed_req_per_s"] = b.rps;
    // A zero fixed rate gives 0 rather than a division by zero. For example, 5000 against 20000
    // gives 0.25.
    state.counters["ratio"] = b.rps > 0 ? a.rps / b.rps : 0;
    state.counters["api_p99_ms"] = a.p99Ms;
    state.counters["fixed_p99_ms"] = b.p99Ms;
    state.counters["errors"] = a.errors + b.errors;
    // Stops the fixed-text server first, then drops the API reference before uninit, then clears
    // the root folder set above.
    plain.stop();
    api.reset();
    core.uninit();
    OsInfo::setRootFolder("");
}
BENCHMARK(BM_ListCalls_vs_FixedText)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
