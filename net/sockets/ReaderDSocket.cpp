/*
 * Reads a DSocket with recvfrom after an optional poll-based wait, storing each outcome in
 * m_lastError. readFrom on a TCP client that carries a TLS session hands the whole read to that
 * session. Otherwise prepareRead checks the socket and waits, recvfrom fills the buffer, and the
 * local address is written to "to" on request. The raw subclass shares prepareRead but parses the
 * IPv4 and UDP headers itself to fill both addresses and m_lastDestination. m_socket is atomic, so
 * a detachSocket call and a read on another thread see one pointer value.
 */
#include "net/sockets/ReaderDSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "net/auth/AuthSSPI.h"
#include "net/sockets/DSocketIP.h"
#include "net/sockets/DSocketTCPClient.h"

// Applies a zero receive time-out to the socket at once, so the socket starts with no receive
// limit whatever was set before.
ReaderDSocket::ReaderDSocket(DSocket* socket) : m_socket(socket) { ReaderDSocket::setTimeout(0); }

ReaderDSocket::~ReaderDSocket() = default;

int ReaderDSocket::getTimeout() const { return m_timeoutMs.load(std::memory_order_relaxed); }

bool ReaderDSocket::setTimeout(int ms) {
    if (ms < 0) ms = 0;
    m_timeoutMs = ms;
    DSocket* s = m_socket.load(std::memory_order_acquire);
    if (!s) return true;
    // Only the receive side: the writer owns the send time-out.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(s->getDescriptor(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return true;
}

int ReaderDSocket::waitReadable(DSocket* socket, int ms) {
    return waitReadable(socket ? socket->getDescriptor() : -1, ms);
}

int ReaderDSocket::waitReadable(int descriptor, int ms) {
    if (descriptor < 0) return SOCKET_READ;
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so a wait resumed after EINTR gets only the time left, not ms
    // again. A negative ms keeps left at -1, which poll treats as no limit.
    auto deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        int left = -1;
        if (ms >= 0) {
            auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = d < 0 ? 0 : static_cast<int>(d);
        }
        pollfd p{descriptor, POLLIN, 0};
        int r = poll(&p, 1, left);
        // POLLERR or POLLHUP without POLLNVAL still counts as readable, so the read that follows
        // reports the condition; only an invalid descriptor fails here.
        if (r > 0) return (p.revents & POLLNVAL) ? SOCKET_READ : 0;
        if (r == 0) return SOCKET_TIMEOUT;
        if (errno != EINTR) return SOCKET_READ;
    }
}

int ReaderDSocket::read(void* buffer, int length) {
    return readFrom(buffer, length, nullptr, nullptr, nullptr, nullptr);
}

int ReaderDSocket::prepareRead(DSocket* s) {
    if (!s || !s->canRead()) {
        m_lastError = SOCKET_CANT_READ;
        return SOCKET_CANT_READ;
    }
    int timeout = getTimeout();
    // With no time-out the wait is skipped, and recvfrom blocks or not as the socket's own mode
    // decides.
    if (timeout > 0) {
        int w = waitReadable(s, timeout);
        if (w < 0) {
            m_lastError = w;
            return w;
        }
    }
    return 0;
}

// Fills the first eight bytes of an IPv4 socket address (family, port,
// address), given in network order.
static void putAddress(sockaddr* to, socklen_t* toLength, uint16_t portNet, uint32_t ipNet) {
    // Nothing is written when the caller's space is under 8 bytes, and *toLength is left unchanged
    // either way.
    if (!to || !toLength || *toLength < 8) return;
    sockaddr_in* sin = reinterpret_cast<sockaddr_in*>(to);
    sin->sin_family = AF_INET;
    std::memcpy(&sin->sin_port, &portNet, 2);
    std::memcpy(&sin->sin_addr, &ipNet, 4);
}

int ReaderDSocket::readFrom(void* buffer, int size, sockaddr* from, socklen_t* fromLength, sockaddr* to,
                            socklen_t* toLength) {
    DSocket* s = m_socket.load(std::memory_order_acquire);
    if (!s || !s->canRead()) {
        m_lastError = SOCKET_CANT_READ;
        return SOCKET_CANT_READ;
    }
    // The TLS path returns before prepareRead and the size check, passing the time-out to the
    // session; its negative results are stored as they come.
    if (s->getTypeCode() == DSOCKET_TYPE_TCP_CLIENT) {
        if (auto* client = dynamic_cast<DSocketTCPClient*>(s)) {
            if (AuthSSPI* auth = client->getAuth()) {
                int r = auth->read(s, buffer, size, from, fromLength, getTimeout());
                auth->release();
                if (r < 0) m_lastError = r;
                return r;
            }
        }
    }
    int prep = prepareRead(s);
    if (prep < 0) return prep;
    // An empty buffer is not the end of the stream.
    if (size <= 0) return size == 0 ? 0 : INVALID_PARAMS;

    ssize_t n;
    do {
        // from and fromLength go straight to recvfrom, which fills in the sender and updates the
        // length. Interrupted calls are retried.
        n = recvfrom(s->getDescriptor(), buffer, static_cast<size_t>(size), 0, from, fromLength);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // errno stays as recvfrom left it: pooled readers look for EAGAIN.
        m_lastError = SOCKET_READ;
        return SOCKET_READ;
    }
    // Zero bytes on a stream means the peer closed. On a datagram socket an empty datagram also
    // gives 0 and is reported the same way.
    if (n == 0) {
        m_lastError = END_OF_FILE;
        return END_OF_FILE;
    }
    m_lastError = NO_ERROR;
    if (to && toLength && *toLength >= 8) {
        if (auto* ip = dynamic_cast<DSocketIP*>(s)) {
            // errno is saved around getLocalIP, so a caller that checks errno after the read sees
            // what the read left, not a value from the lookup.
            int saved = errno;
            uint32_t local = 0;
            ip->getLocalIP(&local);
            putAddress(to, toLength, htons(static_cast<uint16_t>(ip->getLocalPort())), htonl(local));
            errno = saved;
        }
    }
    return static_cast<int>(n);
}

int ReaderDSocketRaw::read(void* buffer, int length) {
    return readFrom(buffer, length, nullptr, nullptr, nullptr, nullptr);
}

int ReaderDSocketRaw::readFrom(void* buffer, int size, sockaddr* from, socklen_t* fromLength, sockaddr* to,
                               socklen_t* toLength) {
    DSocket* s = m_socket.load(std::memory_order_acquire);
    int prep = prepareRead(s);
    if (prep < 0) return prep;
    if (size <= 0) return size == 0 ? 0 : INVALID_PARAMS;

    ssize_t n;
    do {
        n = recvfrom(s->getDescriptor(), buffer, static_cast<size_t>(size), 0, nullptr, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        m_lastError = SOCKET_READ;
        return SOCKET_READ;
    }
    m_lastError = NO_ERROR;
    auto* ip = dynamic_cast<DSocketIP*>(s);
    // Sockets that are not DSocketIP, or raw sockets of other protocols, return the packet
    // untouched with no addresses filled.
    if (!ip || ip->getProtocol() != IPPROTO_UDP) return static_cast<int>(n);

    uint8_t* p = static_cast<uint8_t*>(buffer);
    // The low four bits of the first byte give the IPv4 header length in 32-bit words: 0x45 gives
    // 20 bytes, so at least 28 bytes are needed for that header and the UDP header.
    int headerLength = n >= 1 ? (p[0] & 0x0F) * 4 : 0;
    if (headerLength < 20 || n < headerLength + 8) {
        // Too short to hold the headers it claims.
        m_lastError = INVALID_CONTENT;
        return INVALID_CONTENT;
    }
    uint32_t srcNet, dstNet;
    uint16_t srcPortNet, dstPortNet;
    // The source and destination addresses sit at offsets 12 and 16 of the IPv4 header, and the
    // UDP ports fill the first four bytes after it. All are copied in network order, as putAddress
    // expects.
    std::memcpy(&srcNet, p + 12, 4);
    std::memcpy(&dstNet, p + 16, 4);
    std::memcpy(&srcPortNet, p + headerLength, 2);
    std::memcpy(&dstPortNet, p + headerLength + 2, 2);
    putAddress(from, fromLength, srcPortNet, srcNet);
    putAddress(to, toLength, dstPortNet, dstNet);
    m_lastDestination = ntohl(dstNet);
    // Only the headers are zeroed. n still counts them, so the payload starts at headerLength + 8
    // in the buffer (byte 28 in the example above).
    std::memset(p, 0, static_cast<size_t>(headerLength) + 8);
    return static_cast<int>(n);
}
