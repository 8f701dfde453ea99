// What 1,000 idle stream connections cost: each RFC2616Connection runs its
// reader-writer thread over an accepted loopback connection on which nothing
// is sent; the process's CPU time over five seconds, as a share of one core.
// An idle connection should cost nothing.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bench/support/Loopback.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/http/RFC2616Connection.h"

namespace {

constexpr int kConnections = 1000;
constexpr int kIdleSeconds = 5;

class Discard : public RFC2616Listener {
public:
    void onMessage(RFC2616Connection*, const char*, int, uint32_t, int, uint32_t, int) override {}
};

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}


void BM_IdleStreamConnectionsCpu(benchmark::State& state) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    int port = 0;
    const int listenFd = listenLoopback(port);
    Discard listener;
    std::vector<int> peers;
    std::vector<RFC2616Connection*> connections;
    for (int i = 0; i < kConnections; ++i) {
        const int peer = connectLoopback(port);
        const int accepted = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0 || accepted < 0) {
            state.SkipWithError("cannot open enough loopback connections");
            break;
        }
        peers.push_back(peer);
        auto* socket = new DSocketTCPClient(accepted);
        socket->markAccepted(0x7F000001, port, 0x7F000001, 1);
        auto* connection = new RFC2616Connection(&listener, socket, 0x7F000001, 1);
        socket->release();
        connection->start();
        connections.push_back(connection);
    }
    // Let every thread reach its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto _ : state) {
        const double before = cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        const double used = cpuSeconds() - before;
        state.counters["cpu_pct_of_one_core"] = 100.0 * used / kIdleSeconds;
    }
    for (RFC2616Connection* c : connections) {
        c->close();
        c->release();
    }
    for (int fd : peers) close(fd);
    close(listenFd);
}
BENCHMARK(BM_IdleStreamConnectionsCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
