/*
 * Implements a TCP connection: opening with no-delay and keep-alive, connecting blocking or with a
 * time-out through a non-blocking connect and poll, an optional handshake through an attached
 * AuthSSPI session, and shutdown. close only shuts the descriptor down and parks it in
 * m_retiredFd, so its number is not reused while another thread still uses it; the destructor
 * closes it. m_interrupted is set by interrupt, checked by connect before and after connecting,
 * and cleared by reopen. m_authMutex guards the session pointer; getAuth hands out a reference,
 * which connect releases after the handshake.
 */
#include "net/sockets/DSocketTCPClient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "net/auth/AuthSSPI.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"
#include "net/platform/NetPlatform.h"

DSocketTCPClient::DSocketTCPClient(int descriptor) : DSocketTCP(DSOCKET_TYPE_TCP_CLIENT, descriptor) {
    // An accepted descriptor gets these options from markAccepted instead.
    if (descriptor == -1) {
        setNoDelay(true);
        setKeepAlive(true, 1000, 30000);
    }
}

DSocketTCPClient::~DSocketTCPClient() {
    disconnect();
    close();
    setAuth(nullptr);
    // Closed only here, once no other thread can be using the socket; close merely shut it down.
    const int retired = m_retiredFd.exchange(-1);
    if (retired != -1) ::close(retired);
}

void DSocketTCPClient::close() {
    // The exchange lets exactly one of several concurrent closers shut the descriptor down; the
    // others see -1 and return.
    const int fd = m_fd.exchange(-1, std::memory_order_acq_rel);
    if (fd == -1) return;
    ::shutdown(fd, SHUT_RDWR);
    const int older = m_retiredFd.exchange(fd);
    // Only a socket opened again after a close has an older one, and its
    // users are long gone.
    if (older != -1) ::close(older);
}

bool DSocketTCPClient::canWrite() { return isConnected() && m_writeOpen && !m_disconnecting; }

bool DSocketTCPClient::canRead() { return isConnected() && m_readOpen && !m_disconnecting; }

bool DSocketTCPClient::reopen() {
    // Clears an earlier interrupt so that the new descriptor can connect again.
    m_interrupted = false;
    bool ok = open();
    if (ok) {
        setNoDelay(true);
        setKeepAlive(true, 1000, 30000);
    }
    return ok;
}

// Waits for a non-blocking connect to finish within timeoutMs.
static bool waitConnected(int fd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Remaining time is recomputed on each pass, so a poll cut short by a signal resumes with
        // what is left, not with the full time-out.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left < 0) left = 0;
        pollfd p{fd, POLLOUT, 0};
        int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        // POLLOUT is also reported for a failed connect; getpeername succeeds only when the
        // connection was made.
        return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
    }
}

bool DSocketTCPClient::connect(const char* host, int port, int timeoutMs) {
    // Stored before any check, so getHostName and getRemotePort reflect the request even when it
    // fails.
    m_hostName = host ? host : "";
    m_remotePort = port;
    if (isConnected()) {
        m_lastError = ERR_ALREADY_CONNECTED;
        return false;
    }
    if (m_interrupted.load()) {
        m_lastError = ERR_CONNECT;
        return false;
    }
    int fd = getDescriptor();
    if (fd < 0) {
        // Keeps ERR_SOCKET from a failed open, so the caller sees why there is no descriptor.
        if (m_lastError != ERR_SOCKET) m_lastError = ERR_CONNECT;
        return false;
    }
    uint32_t ip = 0;
    if (!netplatform::lookupFirstIPv4(m_hostName.c_str(), &ip)) {
        m_lastError = ERR_RESOLVE;
        return false;
    }
    m_remoteIP = ip;
    std::memset(&m_addr, 0, sizeof(m_addr));
    m_addr.sin_family = AF_INET;
    m_addr.sin_port = htons(static_cast<uint16_t>(port));
    m_addr.sin_addr.s_addr = htonl(ip);

    bool wasBlocking = isBlocking();
    bool ok;
    if (timeoutMs < 1) {
        int r = ::connect(fd, reinterpret_cast<sockaddr*>(&m_addr), sizeof(m_addr));
        // An interrupted blocking connect goes on in the background.
        if (r != 0 && errno == EINTR) r = waitConnected(fd, 24 * 3600 * 1000) ? 0 : -1;
        ok = r == 0;
    } else {
        int nonBlocking = 1;
        // FIONBIO makes connect return EINPROGRESS at once, so the wait can be bounded by
        // waitConnected.
        ioctl(fd, FIONBIO, &nonBlocking);
        int r = ::connect(fd, reinterpret_cast<sockaddr*>(&m_addr), sizeof(m_addr));
        if (r == 0)
            ok = true;
        else if (errno == EINPROGRESS || errno == EINTR || errno == EAGAIN)
            ok = waitConnected(fd, timeoutMs);
        else
            ok = false;
        // Puts a socket that was blocking back into blocking mode for later reads and writes; one
        // that was non-blocking stays so.
        if (wasBlocking) setBlocking(true);
    }
    // An interrupt that came before the connect began could not reach it.
    if (ok && m_interrupted.load()) {
        ::shutdown(fd, SHUT_RDWR);
        ok = false;
    }
    if (!ok) {
        m_lastError = ERR_CONNECT;
        m_log->debug("connect to %s:%d failed", m_hostName.c_str(), port);
        return false;
    }
    m_connected = true;
    m_writeOpen = true;
    m_readOpen = true;

    // getAuth adds a reference, which is released right after the handshake, so a concurrent
    // setAuth cannot free the session while it is in use.
    AuthSSPI* auth = getAuth();
    if (auth) {
        bool shaken = auth->handshake(this, timeoutMs);
        auth->release();
        if (!shaken) {
            // A connection whose handshake failed is of no further use.
            m_lastError = ERR_HANDSHAKE;
            disconnect();
            return false;
        }
    }
    return true;
}

void DSocketTCPClient::interrupt() {
    m_interrupted = true;
    // Wakes a poll on the descriptor in the connecting thread: a connect in
    // progress is aborted, a connected socket reads its end.
    const int fd = getDescriptor();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool DSocketTCPClient::disconnect() {
    if (!isConnected()) return true;
    bool expected = false;
    // Only one thread runs the teardown. A second concurrent caller gets false while the first is
    // under way, and canRead and canWrite report false meanwhile.
    if (!m_disconnecting.compare_exchange_strong(expected, true)) return false;
    shutdownWrite();
    close();
    m_connected = false;
    m_disconnecting = false;
    return true;
}

bool DSocketTCPClient::shutdownWrite() {
    bool ok = ::shutdown(getDescriptor(), SHUT_WR) == 0;
    // Cleared even when the system call fails, so canWrite reports false from now on.
    m_writeOpen = false;
    return ok;
}

bool DSocketTCPClient::shutdownRead() {
    bool ok = ::shutdown(getDescriptor(), SHUT_RD) == 0;
    m_readOpen = false;
    return ok;
}

bool DSocketTCPClient::isWriteOpen() const { return m_writeOpen; }

bool DSocketTCPClient::isReadOpen() const { return m_readOpen; }

void DSocketTCPClient::setAuth(AuthSSPI* session) {
    // Taking the new reference before releasing the old one keeps a session that is passed twice
    // alive: its count goes up, then back down.
    if (session) session->addRef();
    AuthSSPI* old;
    {
        UniMutexLock lock(m_authMutex);
        old = m_auth;
        m_auth = session;
    }
    // Released outside the lock, so a release that ends the session does not run under
    // m_authMutex.
    if (old) old->release();
}

AuthSSPI* DSocketTCPClient::getAuth() {
    UniMutexLock lock(m_authMutex);
    if (m_auth) m_auth->addRef();
    return m_auth;
}

bool DSocketTCPClient::hasAuth() {
    UniMutexLock lock(m_authMutex);
    return m_auth != nullptr;
}

bool DSocketTCPClient::setKeepAlive(bool on, int intervalMs, int timeMs) {
    (void)intervalMs;
    (void)timeMs;
    int value = on ? 1 : 0;
    return setsockopt(getDescriptor(), SOL_SOCKET, SO_KEEPALIVE, &value, sizeof(value)) == 0;
}

bool DSocketTCPClient::setNoDelay(bool on) {
    int value = on ? 1 : 0;
    return setsockopt(getDescriptor(), IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) == 0;
}

// An accepted descriptor never went through open or the constructor's options, so the options are
// applied here. The addresses come from the server, not from getsockname.
void DSocketTCPClient::markAccepted(uint32_t localIP, int localPort, uint32_t remoteIP, int remotePort) {
    m_localPort = localPort;
    m_localIP = localIP;
    m_remotePort = remotePort;
    m_remoteIP = remoteIP;
    m_connected = true;
    m_readOpen = true;
    m_writeOpen = true;
    setNoDelay(true);
    setKeepAlive(true, 1000, 30000);
    setLinger(false, 0);
}

ReaderDSocket* DSocketTCPClient::createReader() { return new ReaderDSocket(this); }

WriterDSocket* DSocketTCPClient::createWriter() { return new WriterDSocket(this); }
