#include "net/sockets/WriterDSocket.h"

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
#include "net/platform/NetPlatform.h"

WriterDSocket::WriterDSocket(DSocket* socket) : Writer(KIND_SOCKET), m_socket(socket) {}

WriterDSocket::~WriterDSocket() = default;

int WriterDSocket::getTimeout() const { return m_timeoutMs.load(std::memory_order_relaxed); }

bool WriterDSocket::setTimeout(int ms) {
    if (ms < 0) ms = 0;
    m_timeoutMs = ms;
    DSocket* s = m_socket.load(std::memory_order_acquire);
    if (!s) return false;
    // Only the send side: the reader owns the receive time-out.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return setsockopt(s->getDescriptor(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0;
}

int WriterDSocket::write(const void* data, int length) { return writeTo(data, length, 0, 0, 0); }

static sockaddr_in makeAddress(uint32_t ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(ip);
    return a;
}

int WriterDSocket::writeTo(const void* data, int length, uint32_t ip, int port, uint32_t sourceIp) {
    (void)sourceIp;
    DSocket* s = m_socket.load(std::memory_order_acquire);
    if (!s || !s->canWrite()) {
        m_lastError = INVALID_PARAMS;
        return INVALID_PARAMS;
    }
    if (s->getTypeCode() == DSOCKET_TYPE_TCP_CLIENT) {
        if (auto* client = dynamic_cast<DSocketTCPClient*>(s)) {
            if (AuthSSPI* auth = client->getAuth()) {
                int r = auth->write(s, data, length);
                auth->release();
                if (r < 0) m_lastError = r;
                return r;
            }
        }
    }
    if (ip == 0) return sendAll(data, length, nullptr);
    sockaddr_in to = makeAddress(ip, port);
    return sendAll(data, length, &to);
}

int WriterDSocket::sendAll(const void* data, int length, const sockaddr_in* to) {
    DSocket* s = m_socket.load(std::memory_order_acquire);
    if (!s || length < 0 || (!data && length > 0)) return -1;
    int fd = s->getDescriptor();
    int type;
    if (auto* ip = dynamic_cast<DSocketIP*>(s)) {
        type = ip->getOpenSocketType();
    } else {
        socklen_t typeLen = sizeof(type);
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLen) != 0) return -1;
    }
    const bool stream = type == SOCK_STREAM;

    using Clock = std::chrono::steady_clock;
    // The time-out bounds a stall, not the whole transfer: it restarts
    // whenever bytes go out, as the socket's own send time-out does.
    const int timeout = getTimeout();
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    const char* p = static_cast<const char*>(data);
    int sent = 0;
    do {
        ssize_t n = to ? sendto(fd, p + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(to), sizeof(*to))
                       : send(fd, p + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n >= 0) {
            // A datagram goes whole or not at all.
            if (!stream) return static_cast<int>(n);
            sent += static_cast<int>(n);
            if (n > 0) deadline = Clock::now() + std::chrono::milliseconds(timeout);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) return -1;
        // No room: wait for some within the time-out, never past it. A
        // writer without a time-out keeps the socket's own behaviour.
        if (timeout <= 0) return -1;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return -1;
            pollfd pf{fd, POLLOUT, 0};
            int r = poll(&pf, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return -1;
            break;
        }
    } while (sent < length);
    return length;
}

int WriterDSocketUDP::writeTo(const void* data, int length, uint32_t ip, int port, uint32_t sourceIp) {
    (void)sourceIp;
    DSocket* s = m_socket.load(std::memory_order_acquire);
    if (!s || !s->canWrite()) {
        m_lastError = INVALID_PARAMS;
        return INVALID_PARAMS;
    }
    sockaddr_in to = makeAddress(ip, port);
    return sendAll(data, length, &to);
}

int WriterDSocketUDP::sendTo(const void* data, int length, const char* hostName, int port) {
    uint32_t ip = 0;
    if (!netplatform::lookupFirstIPv4(hostName, &ip)) return SOCKET_CANT_READ;
    return writeTo(data, length, ip, port, 0);
}

WriterDSocketRaw::WriterDSocketRaw(DSocket* socket)
    : WriterDSocket(socket), m_packet(new uint8_t[MAX_PAYLOAD + HEADER_SIZE + 5]()) {}

WriterDSocketRaw::~WriterDSocketRaw() { delete[] m_packet; }

int WriterDSocketRaw::write(const void* data, int length) {
    DSocket* s = m_socket.load(std::memory_order_acquire);
    if (!s || !s->canWrite()) {
        m_lastError = INVALID_PARAMS;
        return INVALID_PARAMS;
    }
    return sendAll(data, length, nullptr);
}

static void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

static void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}

int WriterDSocketRaw::buildPacket(const void* data, int length, uint32_t ip, int port, uint32_t sourceIp) {
    if (length < 0 || length > MAX_PAYLOAD || (!data && length > 0)) return INVALID_PARAMS;
    int localPort = 0;
    if (auto* sip = dynamic_cast<DSocketIP*>(m_socket.load(std::memory_order_acquire)))
        localPort = sip->getLocalPort();
    uint8_t* h = m_packet;
    h[0] = 0x45;
    h[1] = 0;
    put16(h + 2, static_cast<uint16_t>(length + HEADER_SIZE));
    put16(h + 4, 0x694A);
    put16(h + 6, 0);
    h[8] = 128;
    h[9] = IPPROTO_UDP;
    put16(h + 10, 0);
    put32(h + 12, sourceIp);
    put32(h + 16, ip);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(h[i] << 8 | h[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    put16(h + 10, static_cast<uint16_t>(~sum));
    put16(h + 20, static_cast<uint16_t>(localPort));
    put16(h + 22, static_cast<uint16_t>(port));
    put16(h + 24, static_cast<uint16_t>(length + 8));
    put16(h + 26, 0);
    if (length > 0) std::memcpy(h + HEADER_SIZE, data, static_cast<size_t>(length));
    return length + HEADER_SIZE;
}

int WriterDSocketRaw::writeTo(const void* data, int length, uint32_t ip, int port, uint32_t sourceIp) {
    DSocket* s = m_socket.load(std::memory_order_acquire);
    if (!s || !s->canWrite()) {
        m_lastError = INVALID_PARAMS;
        return INVALID_PARAMS;
    }
    int size = buildPacket(data, length, ip, port, sourceIp);
    if (size < 0) {
        m_lastError = size;
        return size;
    }
    int on = 1;
    if (setsockopt(s->getDescriptor(), IPPROTO_IP, IP_HDRINCL, &on, sizeof(on)) != 0) return -1;
    sockaddr_in to = makeAddress(ip, port);
    return sendAll(m_packet, size, &to);
}
