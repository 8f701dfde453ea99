// Resolving a fresh name against dnsmasq on 127.0.0.1: our DNSClient beside
// c-ares querying the same server for the same kind of name in the same
// program. Every iteration asks for a name neither has seen, so caches play
// no part: what is measured is the query, the answer and the wake-up.
#include <benchmark/benchmark.h>

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "net/dns/DNSClient.h"
#include "net/dns/DNSResourceRecord.h"

namespace {

// Asks the kernel for a free loopback UDP port by binding to port 0 and reading back the chosen
// port with getsockname, then closes the socket. It returns 0 if bind or getsockname fails.
int freeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// dnsmasq answering every name under bench.test with 10.1.2.3.
class Dnsmasq {
public:
    // Picks the port and forks. The parent returns at once without waiting for dnsmasq to listen,
    // which is why both benchmarks run a warm-up loop before timing.
    Dnsmasq() {
        m_port = freeUdpPort();
        const std::string port = "--port=" + std::to_string(m_port);
        m_pid = fork();
        if (m_pid == 0) {
            // The child asks for SIGKILL when its parent dies, so dnsmasq does not outlive a
            // benchmark process that exits abnormally.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execlp("dnsmasq", "dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--no-poll",
                   "--listen-address=127.0.0.1", "--bind-interfaces", port.c_str(), "--pid-file=", "--user=",
                   "--group=", "--log-facility=/dev/null", "--address=/bench.test/10.1.2.3", nullptr);
            // This is reached only if execlp failed. _exit skips the parent's exit handlers and
            // static destructors in the forked copy.
            _exit(127);
        }
    }
    ~Dnsmasq() {
        // m_pid is -1 when fork failed, so there is nothing to kill or reap.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// A function-local static, so dnsmasq is started by whichever benchmark runs first and shared by
// both. It is killed when the program exits.
Dnsmasq& server() {
    static Dnsmasq d;
    return d;
}

// The pid plus a process-wide counter make each call distinct. For example, pid 4242 gives
// "n4242-0.bench.test", then "n4242-1.bench.test". Every name is under bench.test, so dnsmasq
// answers each one.
std::string freshName() {
    static std::atomic<int> counter{0};
    char name[64];
    std::snprintf(name, sizeof name, "n%d-%d.bench.test", int(getpid()), counter++);
    return name;
}

void BM_DnsClientResolveFreshName(benchmark::State& state) {
    DNSClient client(0x7F000001, server().port(), 0, 0, 100000, 100, "/dev/null");
    // dnsmasq may still be starting: wait for its first answer.
    for (int i = 0; i < 200; ++i) {
        DNSResourceRecordArray out;
        // There are up to 200 tries, and the first 0 return ends the loop. If none succeeds, the
        // timed loop still runs and reports its own error.
        if (client.resolve(freshName().c_str(), 1, 1, out, 100) == 0) break;
    }
    for (auto _ : state) {
        DNSResourceRecordArray out;
        // A non-zero return, or any record count other than exactly one, ends the run as an error.
        if (client.resolve(freshName().c_str(), 1, 1, out, 2000) != 0 || out.getCount() != 1) {
            state.SkipWithError("no answer");
            break;
        }
    }
}
// Real time is measured because the thread mostly waits for the answer, which CPU time would not
// count.
BENCHMARK(BM_DnsClientResolveFreshName)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Filled in by the c-ares callback. done ends the polling loop in resolveOne.
struct AresResult {
    bool done = false;
    int status = ARES_ENOTFOUND;
};

void BM_CAresResolveFreshName(benchmark::State& state) {
    ares_library_init(ARES_LIB_INIT_ALL);
    ares_channel channel;
    ares_options options{};
    // NOSEARCH makes c-ares query the name as given, without search domains. The 2000 ms timeout
    // and the single try mirror the DNSClient's timed call.
    options.flags = ARES_FLAG_NOSEARCH;
    options.timeout = 2000;
    options.tries = 1;
    if (ares_init_options(&channel, &options, ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) !=
        ARES_SUCCESS) {
        state.SkipWithError("c-ares init failed");
        return;
    }
    const std::string servers = "127.0.0.1:" + std::to_string(server().port());
    ares_set_servers_ports_csv(channel, servers.c_str());
    // Drives c-ares by hand: it starts the query, then polls its sockets until the callback has
    // set result.done.
    auto resolveOne = [&](const std::string& name) {
        AresResult result;
        ares_gethostbyname(
            channel, name.c_str(), AF_INET,
            [](void* arg, int status, int, hostent*) {
                auto* r = static_cast<AresResult*>(arg);
                r->done = true;
                r->status = status;
            },
            &result);
        while (!result.done) {
            ares_socket_t socks[ARES_GETSOCK_MAXNUM];
            // bits holds one readable bit and one writable bit per socket slot. The loop turns
            // each slot with a bit set into a pollfd.
            const int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
            std::vector<pollfd> fds;
            for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
                short events = 0;
                if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
                if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
                if (events) fds.push_back({socks[i], events, 0});
            }
            timeval tv{};
            timeval* tvp = ares_timeout(channel, nullptr, &tv);
            // ares_timeout gives the time until c-ares's next deadline, or null when none is
            // pending, which falls back to 100 ms. For example, 1 s and 500000 µs gives 1500 ms.
            const int ms = tvp ? int(tvp->tv_sec * 1000 + tvp->tv_usec / 1000) : 100;
            poll(fds.data(), fds.size(), ms);
            for (const pollfd& p : fds)
                ares_process_fd(channel, (p.revents & POLLIN) ? p.fd : ARES_SOCKET_BAD,
                                (p.revents & POLLOUT) ? p.fd : ARES_SOCKET_BAD);
            // With no sockets to watch, poll only slept. This call lets c-ares run its timeouts,
            // so a lost query still reaches the callback and ends the loop.
            if (fds.empty()) ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        }
        return result.status;
    };
    // Warm-up against a dnsmasq that may still be starting, the same as for DNSClient.
    for (int i = 0; i < 200; ++i)
        if (resolveOne(freshName()) == ARES_SUCCESS) break;
    for (auto _ : state) {
        if (resolveOne(freshName()) != ARES_SUCCESS) {
            state.SkipWithError("no answer");
            break;
        }
    }
    // Paired with the init at the top, but reached only when the channel was created.
    ares_destroy(channel);
    ares_library_cleanup();
}
BENCHMARK(BM_CAresResolveFreshName)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
