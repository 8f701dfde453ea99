// A SIP request over a new TLS connection: connect, handshake with the
// chain and host-name checks, the certificate's SIP domains checked against
// the target domain, the request written, the connection closed. Beside it,
// `openssl s_time -new` against the same `openssl s_server` in the same run
// (connect and handshake only), so the cost of our checks and writes shows
// as a ratio.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/tests/support/Shell.h"
#include "bench/support/Loopback.h"
#include "net/tls/OpenSSLHelper.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/tests/support/SipStack.h"

using namespace sip_test;

namespace {

// A test CA and a server certificate for example.test, made by the openssl
// command in a private folder; s_server runs with it for the whole program.
struct Peer {
    std::string dir;
    int port = 0;
    pid_t pid = -1;
    bool ok = false;

    Peer() {
        char pattern[] = "/tmp/vorlix-siptls-bench-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir = pattern;
        const std::string d = dir + "/";
        int rc = -1;
        runShell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d +
                     "ca.key -out " + d + "ca.pem -days 2 -subj /CN=bench-ca -addext basicConstraints=critical,CA:TRUE "
                     "2>/dev/null",
                 &rc);
        if (rc != 0) return;
        runShell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d +
                     "server.key -out " + d + "server.pem -days 2 -subj /CN=example.test -CA " + d + "ca.pem -CAkey " +
                     d + "ca.key -addext basicConstraints=CA:FALSE "
                     "-addext subjectAltName=URI:sip:example.test,DNS:example.test 2>/dev/null",
                 &rc);
        if (rc != 0) return;
        int probe = listenLoopback(port);
        close(probe);
        const std::string addr = "127.0.0.1:" + std::to_string(port);
        pid = fork();
        if (pid < 0) return;
        if (pid == 0) {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("openssl", "openssl", "s_server", "-accept", addr.c_str(), "-cert", (d + "server.pem").c_str(),
                   "-key", (d + "server.key").c_str(), "-quiet", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && !ok; ++i) {
            int fd = connectLoopback(port);
            if (fd >= 0) {
                close(fd);
                ok = true;
            } else {
                usleep(20000);
            }
        }
    }
    ~Peer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) runShell("rm -rf '" + dir + "'");
    }
};

Peer& peer() {
    static Peer p;
    return p;
}

void BM_SipTlsConnectAndSend(benchmark::State& state) {
    if (!peer().ok) {
        state.SkipWithError("cannot start openssl s_server");
        return;
    }
    OpenSSLHelper::setCAFile((peer().dir + "/ca.pem").c_str());
    TlcEpConfig config = loopbackConfig(5070);
    TestSIPManager manager(nullptr, config);
    UniRef<SIPRequest> request = manager.newRequest(SIPMethodMask::OPTIONS, peer().port, "TLS");
    request->retransmitted = 1;
    for (auto _ : state) {
        const int sent = manager.connectAndSend(request.get(), "127.0.0.1", peer().port, true, "example.test");
        if (sent <= 0) {
            state.SkipWithError("connectAndSend failed");
            break;
        }
        // The next round opens its own connection.
        UniRef<SIPRFC2616Connection> c = manager.findConnectionById(request->connectionId);
        if (c) c->close();
    }
    state.counters["connections/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    manager.stopSignaling();
    OpenSSLHelper::setCAFile(nullptr);
}
BENCHMARK(BM_SipTlsConnectAndSend)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpenSSLSTimeNew(benchmark::State& state) {
    if (!peer().ok) {
        state.SkipWithError("cannot start openssl s_server");
        return;
    }
    const std::string addr = "127.0.0.1:" + std::to_string(peer().port);
    for (auto _ : state) {
        // s_time counts client CPU seconds; the wall clock is what compares.
        const auto started = std::chrono::steady_clock::now();
        const std::string out = runShell("openssl s_time -connect " + addr + " -new -time 2 2>/dev/null");
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const auto pos = out.find("connections in");
        if (pos == std::string::npos) {
            state.SkipWithError("openssl s_time gave no figures");
            break;
        }
        auto start = out.rfind('\n', pos);
        start = start == std::string::npos ? 0 : start + 1;
        double connections = 0, seconds = 0;
        if (sscanf(out.c_str() + start, "%lf connections in %lfs", &connections, &seconds) == 2 && wall > 0)
            state.counters["s_time_conn/wall_s"] = connections / wall;
    }
}
BENCHMARK(BM_OpenSSLSTimeNew)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
