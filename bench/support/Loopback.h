/*
 * Loopback TCP helpers for the benchmarks: a listener on a port the kernel picks, a client
 * connection with Nagle's delay turned off, and a server that accepts on a background thread.
 * LoopbackServer opens its listener in the constructor; its thread then polls that listener and
 * hands each accepted socket to the callable, closing the socket when the callable returns. The
 * destructor sets the shared stop flag, joins the thread and only then closes the listener, so the
 * thread never polls a closed descriptor.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

// Loopback TCP for the benchmarks.

// A listening socket on 127.0.0.1 at a port the system picks, or -1.
inline int listenLoopback(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the bind address is zero, so the kernel chooses one; getsockname reads back the
    // number it chose, and the caller's port is written only when every step succeeded.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 128) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

inline void setNoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A TCP connection to 127.0.0.1:port without Nagle's delay, or -1.
inline int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    setNoDelay(fd);
    return fd;
}

// Accepts connections until destroyed and runs `serve` on each, one at a
// time, closing it afterwards.
class LoopbackServer {
public:
    template <class Serve>
    explicit LoopbackServer(Serve serve) {
        m_listen = listenLoopback(m_port);
        m_thread = std::thread([this, serve] {
            while (!m_stop) {
                pollfd p{m_listen, POLLIN, 0};
                // The 50 ms timeout bounds how long the destructor waits for the thread to notice
                // m_stop; connections are served one at a time, so a serve call that blocks delays
                // both accepting and shutdown.
                if (poll(&p, 1, 50) != 1) continue;
                int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                serve(fd);
                close(fd);
            }
        });
    }
    ~LoopbackServer() {
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    int port() const { return m_port; }

private:
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
