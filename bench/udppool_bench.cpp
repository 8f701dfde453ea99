// The UDP reader pool under media-like load: 200 sockets, each receiving 50
// packets per second (one RTP stream's worth of 20 ms packets), paced by
// one sender. Reports the delivery latency from send to onDatagram (p50,
// p99, max) and the process CPU used per second of traffic (sender
// included).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/sockets/DSocketUDP.h"
#include "net/sockets/ReaderHandlerUDP.h"

namespace {

using Clock = std::chrono::steady_clock;

// Single log shared by every sink. The mutex serialises appends from concurrent onDatagram calls
// with the benchmark's own clear and copy.
struct LatencyLog {
    std::mutex m;
    std::vector<int64_t> latenciesNs;
};

// One receiver per socket, as each media session is its own receiver.
class LatencySink : public ReaderHandlerUDPListener {
public:
    explicit LatencySink(LatencyLog* log) : log(log) {}
    void onDatagram(DSocketUDP*, const uint8_t* data, int length, uint32_t, int) override {
        // The first 8 bytes carry the sender's timestamp. A shorter datagram cannot hold one, so
        // it is dropped and not counted as delivered.
        if (length < 8) return;
        int64_t sent;
        std::memcpy(&sent, data, 8);
        // Both stamps are raw steady_clock counts taken in this one process, so their difference
        // is the send-to-delivery time with no clock offset.
        int64_t now = Clock::now().time_since_epoch().count();
        std::lock_guard<std::mutex> g(log->m);
        log->latenciesNs.push_back(now - sent);
    }
    LatencyLog* log;
};

// Counts CPU of every thread in the process, so the sender's pacing loop and the pool's workers
// are both included.
double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_PoolDeliveryLatency(benchmark::State& state) {
    const int kSockets = 200;
    const int kPacketsPerSecond = 50;
    const int kSeconds = 2;
    // Number of pool worker threads, 1 or 4 from the registration below.
    const int workers = static_cast<int>(state.range(0));

    auto* pool = new ReaderHandlerUDP(workers);
    LatencyLog sink;
    std::vector<std::unique_ptr<LatencySink>> receivers;
    std::vector<DSocketUDP*> sockets;
    std::vector<sockaddr_in> targets;
    for (int i = 0; i < kSockets; ++i) {
        auto* s = new DSocketUDP();
        // Port 0 lets the OS pick a free loopback port; getLocalPort reads it back to build the
        // send target.
        s->bind(0x7F000001, 0);
        receivers.push_back(std::make_unique<LatencySink>(&sink));
        pool->addSocket(s, receivers.back().get());
        sockets.push_back(s);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000001);
        a.sin_port = htons(static_cast<uint16_t>(s->getLocalPort()));
        targets.push_back(a);
    }
    // One unbound socket sends to all 200 targets.
    int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Zeroed once; each send overwrites only the first 8 bytes with the timestamp.
    uint8_t packet[172] = {};  // an RTP packet of 20 ms of G.711

    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> g(sink.m);
            sink.latenciesNs.clear();
            // Reserves 200 * 50 * 2 = 20000 entries so appends under the lock never reallocate
            // during the run.
            sink.latenciesNs.reserve(kSockets * kPacketsPerSecond * kSeconds);
        }
        double cpu0 = processCpuSeconds();
        auto start = Clock::now();
        // 1000000 / 50 = 20000 us, a 20 ms packet interval.
        const auto period = std::chrono::microseconds(1000000 / kPacketsPerSecond);
        for (int tick = 0; tick < kPacketsPerSecond * kSeconds; ++tick) {
            // Spread the streams over the period as independent calls would be.
            for (int i = 0; i < kSockets; ++i) {
                // Stream i always sends at offset i * 100 us inside each period. For example, tick
                // 3 and i 100 give start + 60 ms + 20000 * 100 / 200 us = start + 70 ms.
                auto due = start + period * tick + period * i / kSockets;
                // If the sender is late, this returns at once and the loop catches up, not
                // drifting.
                std::this_thread::sleep_until(due);
                // Stamped after the sleep, just before sendto, so sleep overshoot does not count
                // as latency.
                int64_t now = Clock::now().time_since_epoch().count();
                std::memcpy(packet, &now, 8);
                sendto(tx, packet, sizeof(packet), 0, reinterpret_cast<sockaddr*>(&targets[static_cast<size_t>(i)]),
                       sizeof(sockaddr_in));
            }
        }
        // Grace time so packets still in flight are logged before the copy.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        double cpu = processCpuSeconds() - cpu0;

        std::vector<int64_t> lat;
        {
            std::lock_guard<std::mutex> g(sink.m);
            // Copies under the lock, then sorts outside it.
            lat = sink.latenciesNs;
        }
        std::sort(lat.begin(), lat.end());
        auto pct = [&](double p) {
            if (lat.empty()) return 0.0;
            // Index is floor(p * n), clamped to n - 1. With n = 20000 and p = 0.99 it is 19800.
            // Dividing by 1000 turns ns into us.
            size_t i = std::min(lat.size() - 1, static_cast<size_t>(p * static_cast<double>(lat.size())));
            return static_cast<double>(lat[i]) / 1000.0;
        };
        state.counters["p50_us"] = pct(0.50);
        state.counters["p99_us"] = pct(0.99);
        state.counters["max_us"] = lat.empty() ? 0.0 : static_cast<double>(lat.back()) / 1000.0;
        // Compared with 20000 sent, this shows lost or short datagrams.
        state.counters["delivered"] = static_cast<double>(lat.size());
        // Can exceed 100 when several threads are busy at once.
        state.counters["cpu_pct"] = 100.0 * cpu / wall;
        state.SetIterationTime(wall);
    }
    ::close(tx);
    // Listeners are detached before the pool is released, and sockets are released last.
    for (auto& r : receivers) pool->removeListener(r.get());
    pool->release();
    for (auto* s : sockets) s->release();
}

BENCHMARK(BM_PoolDeliveryLatency)->Arg(1)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
