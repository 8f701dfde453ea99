/*
 * Benchmarks URL encoding, decoding and parsing, and full HTTP round trips from HttpAction to a
 * loopback server that sends back a fixed response. Both round-trip benchmarks go through
 * roundTrips, which starts a LoopbackServer that runs answerRequests on each connection, points
 * one HttpAction at its port and executes one request per iteration, with or without keep-alive.
 */
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <string>

#include "base/strings/UniStr.h"
#include "bench/support/Loopback.h"
#include "net/http/HttpAction.h"
#include "net/uri/Url.h"

namespace {

const UniStr kPlain("device-0042.example");
// Holds spaces, '&', '<', ';' and bytes above 0x7F, which gives encode characters to escape.
// kPlain is only letters, digits, '-' and '.'.
const UniStr kMixed("name=J\xc3\xb6rg M\xc3\xbcller & Co. <sip:j.m@example.com>;tag=1");

void Url_Encode(benchmark::State& state) {
    for (auto _ : state) {
        UniStr out = Url::encode(kMixed);
        benchmark::DoNotOptimize(out.c_str());
    }
    state.SetBytesProcessed(state.iterations() * kMixed.length());
}
BENCHMARK(Url_Encode);

void Url_EncodePlain(benchmark::State& state) {
    for (auto _ : state) {
        UniStr out = Url::encode(kPlain);
        benchmark::DoNotOptimize(out.c_str());
    }
    state.SetBytesProcessed(state.iterations() * kPlain.length());
}
BENCHMARK(Url_EncodePlain);

void Url_Decode(benchmark::State& state) {
    // Encoded once, outside the timing, so decode gets exactly what encode produces. The byte
    // count below uses this longer encoded length.
    const UniStr encoded = Url::encode(kMixed);
    for (auto _ : state) {
        UniStr out = Url::decode(encoded);
        benchmark::DoNotOptimize(out.c_str());
    }
    state.SetBytesProcessed(state.iterations() * encoded.length());
}
BENCHMARK(Url_Decode);

void Url_ParseAndParameter(benchmark::State& state) {
    for (auto _ : state) {
        // Constructs the Url inside the loop, so each iteration times the parse plus the lookup of
        // "id", whose value holds a %20 escape.
        Url url("http://192.0.2.7:8080/VorlixCarrierServer/provisioning?api=get&id=dev%201&v=3");
        UniStr id = url.getParameter("id");
        benchmark::DoNotOptimize(id.c_str());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Url_ParseAndParameter);

// Answers every request head with a short result text, for as long as the
// client keeps the connection.
void answerRequests(int fd) {
    // Content-Length 24 matches the body "res=OK\r\nstatus=running\r\n", which is 6+2+14+2 bytes.
    // Passing sizeof - 1 leaves out the terminating NUL.
    static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 24\r\n\r\nres=OK\r\nstatus=running\r\n";
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        size_t end;
        // Sends one answer for each complete head ending in a blank line. A partial head stays in
        // pending until more bytes arrive.
        while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
            pending.erase(0, end + 4);
            // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
            // SIGPIPE.
            send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
        }
    }
}

void roundTrips(benchmark::State& state, bool keepAlive) {
    LoopbackServer server(answerRequests);
    UrlList urls;
    urls.add(("http://127.0.0.1:" + std::to_string(server.port()) + "/status").c_str());
    HttpAction action(urls);
    if (keepAlive) action.setKeepAlive();
    action.addParameter("cmd", "listCalls", false);
    for (auto _ : state) {
        HttpActionResult* result = action.execute(2000, 2000, 1, 0);
        // A null or error result marks the run as failed and stops the loop.
        if (result == nullptr || result->isError()) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void HttpAction_RoundTrip(benchmark::State& state) { roundTrips(state, false); }
BENCHMARK(HttpAction_RoundTrip)->UseRealTime();

void HttpAction_RoundTripKeepAlive(benchmark::State& state) { roundTrips(state, true); }
BENCHMARK(HttpAction_RoundTripKeepAlive)->UseRealTime();

}  // namespace
