// Requests per second and 99th-percentile latency of the HTTP server under
// wrk on loopback, beside the same wrk run against a plain-sockets server of
// the same shape (a pool of 20 workers, one request per connection, the same
// answer bytes). Skipped when wrk is not installed; WRK_BENCH_VERBOSE=1
// prints the wrk reports.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/Wrk.h"
#include "net/http/HttpServer.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
// Sets both the HttpServer pool and PlainServer's thread count, and is the starting value of
// PlainServer's idle count.
constexpr int kWorkers = 20;
const char kPath[] = "/status?cmd=listCalls";

class OkListener : public HttpServerListener {
public:
    HttpActionResult handleRequest(const Url&, unsigned, int) override {
        HttpActionResult r;
        r.setResult(true);
        return r;
    }
};

// The trivial server: accept thread, fixed pool, read the head, answer, close.
class PlainServer {
public:
    // Binding to port 0 lets the kernel choose a port, which getsockname then reads back. The
    // workers are started before the acceptor, so every queued connection has a thread waiting for
    // it.
    PlainServer() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        listen(m_fd, 128);
        for (int i = 0; i < kWorkers; ++i) m_workers.emplace_back([this] { work(); });
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    // Joining the acceptor first means nothing new gets queued. notify_all then wakes the workers,
    // which keep taking queued connections until the queue is empty and then return.
    ~PlainServer() {
        m_stop = true;
        m_acceptor.join();
        m_ready.notify_all();
        for (auto& t : m_workers) t.join();
        ::close(m_fd);
        for (int fd : m_queue) ::close(fd);
    }
    int port() const { return m_port; }

private:
    // The 50 ms poll bounds how long a set m_stop goes unseen. m_idle counts workers not holding a
    // connection, so the queue never grows beyond the idle workers, and a connection beyond 20 in
    // flight is closed at once.
    void acceptLoop() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            int on = 1;
            // Disables Nagle's algorithm so the short answer is sent without delay.
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_idle == 0) {
                ::close(c);  // every worker busy
                continue;
            }
            --m_idle;
            m_queue.push_back(c);
            m_ready.notify_one();
        }
    }
    void work() {
        static const std::string answer =
            "HTTP/1.0 200 OK\r\nContent-Type: text/plain;charset=ISO-8859-1\r\nContent-Length: 8\r\n\r\nres=OK\r\n";
        for (;;) {
            int c;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                if (m_queue.empty()) return;
                c = m_queue.front();
                m_queue.pop_front();
            }
            std::string head;
            char buf[4096];
            // Stops reading at a blank line, at 8192 bytes, after 1 s with no data, or on close or
            // error. Only a complete head gets the answer.
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
                pollfd p{c, POLLIN, 0};
                if (poll(&p, 1, 1000) <= 0) break;
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, size_t(n));
            }
            if (head.find("\r\n\r\n") != std::string::npos) send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The worker counts as idle again before draining and closing, so the acceptor can
                // queue a new connection meanwhile.
                ++m_idle;
            }
            // As the server does: read what is left so that the close is no reset.
            while (recv(c, buf, sizeof buf, MSG_DONTWAIT) > 0) {
            }
            // Sends FIN before close, so the client sees an orderly end of stream.
            shutdown(c, SHUT_WR);
            ::close(c);
        }
    }

    int m_fd = -1;
    int m_port = 0;
    // Atomic because the acceptor reads it without the mutex.
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<int> m_queue;
    int m_idle = kWorkers;
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
};

// wrk::run fills r. The counters come from the last run, and this benchmark has one iteration.
void report(benchmark::State& state, int port) {
    wrk::Result r;
    for (auto _ : state) {
        if (!wrk::run(port, kPath, &r)) {
            state.SkipWithError("wrk failed");
            return;
        }
    }
    state.counters["req_per_s"] = r.rps;
    state.counters["p99_ms"] = r.p99Ms;
    state.counters["errors"] = r.errors;
}

void BM_HttpServer_wrk(benchmark::State& state) {
    if (!wrk::installed()) {
        state.SkipWithError("wrk is not installed");
        return;
    }
    OkListener listener;
    // Uses the same loopback address and worker count as PlainServer. Port 0 is given here and the
    // real port is read back with getPort().
    HttpServer server(kLoopback, 0, kWorkers, 1000, 1);
    server.setListener(&listener);
    if (!server.start()) {
        state.SkipWithError("cannot start the server");
        return;
    }
    report(state, server.getPort());
    server.stop();
}
BENCHMARK(BM_HttpServer_wrk)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainSockets_wrk(benchmark::State& state) {
    if (!wrk::installed()) {
        state.SkipWithError("wrk is not installed");
        return;
    }
    // The server lives until the function returns, where its destructor stops and joins every
    // thread.
    PlainServer server;
    report(state, server.port());
}
BENCHMARK(BM_PlainSockets_wrk)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
