// The REST client: one "verify" round trip through ServerQuery (worker
// thread, completion posted to the main loop, envelope judged) to the
// provider stub, beside a bare libcurl GET of the same URL with the same
// CA and credentials on the calling thread.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

#include "app/ServerQuery.h"
#include "app/platform/HTTPClient.h"
#include "app/tests/support/ProviderStub.h"
#include "ios/platform/MainLoop.h"

namespace {

ProviderStub& stub() {
    static ProviderStub* s = [] {
        auto* p = new ProviderStub();
        if (!p->start()) std::abort();
        return p;
    }();
    return *s;
}

void BM_ServerQueryRoundTrip(benchmark::State& state) {
    MainLoop loop(MainLoop::Clock::REAL);
    MainLoop::setMain(&loop);
    ServerQuery::setServerURLString(stub().baseURL());
    HTTPClient::setCAFile(stub().caFile());
    for (auto _ : state) {
        bool done = false;
        auto q = ServerQuery::serverQueryWithCommand("verify");
        q->username = "demo";
        q->password = "demo-password";
        q->successBlock = [&](ServerQuery*) { done = true; };
        q->errorBlock = q->failureBlock = [&](ServerQuery*) { std::abort(); };
        q->sendQuery();
        while (!done) loop.runFor(1);
    }
    MainLoop::setMain(nullptr);
}
BENCHMARK(BM_ServerQueryRoundTrip)->Unit(benchmark::kMicrosecond);

size_t sink(char*, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(size * n, 'x');
    return size * n;
}

void BM_BareCurlGet(benchmark::State& state) {
    const std::string url = stub().baseURL() + "verify";
    const std::string ca = stub().caFile();
    CURL* e = curl_easy_init();
    std::string body;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(e, CURLOPT_USERNAME, "demo");
    curl_easy_setopt(e, CURLOPT_PASSWORD, "demo-password");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        body.clear();
        if (curl_easy_perform(e) != CURLE_OK) std::abort();
        benchmark::DoNotOptimize(body);
    }
    curl_easy_cleanup(e);
}
BENCHMARK(BM_BareCurlGet)->Unit(benchmark::kMicrosecond);

}  // namespace
