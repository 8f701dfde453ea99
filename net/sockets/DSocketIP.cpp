/*
 * Implements the IPv4 layer shared by UDP and TCP sockets: opening a descriptor with fixed
 * time-outs and options, binding to one port or across a port range, and reporting local and
 * remote addresses. Local and remote addresses live in atomics in host byte order, while m_addr
 * holds the last address passed to bind (and, in the client, to connect). getLocalIP and
 * getLocalPort prefer stored or subclass-supplied values and fall back to getsockname. getRemoteIP
 * resolves the host name once and keeps the result.
 */
#include "net/sockets/DSocketIP.h"

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "net/sockets/NetUtils.h"
#include "net/platform/NetPlatform.h"

DSocketIP::DSocketIP(int32_t typeCode, int socketType, int protocol, int descriptor)
    : DSocket(typeCode, descriptor), m_socketType(socketType), m_protocol(protocol), m_openType(socketType) {
    // Only a fresh socket is opened here; a given descriptor, such as one from accept, is wrapped
    // as it is.
    if (descriptor == -1) open();
}

DSocketIP::~DSocketIP() = default;

bool DSocketIP::open() {
    int type = m_socketType;
    int protocol = m_protocol;
    // A UDP socket in stream mode gets a TCP descriptor, and m_openType records which kind was
    // actually opened.
    if (isStreamMode() && m_typeCode == DSOCKET_TYPE_UDP) {
        type = SOCK_STREAM;
        protocol = IPPROTO_TCP;
    }
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        m_lastError = ERR_SOCKET;
        m_log->debug("socket(%d, %d) failed: errno %d", type, protocol, errno);
        return false;
    }
    m_openType = type;
    // The descriptor must be stored before setLinger below, which works on getDescriptor() rather
    // than on fd.
    m_fd = fd;

    // Sends and receives on a blocking descriptor give up after 10 seconds.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    setLinger(false, 0);
    if (protocol == IPPROTO_ICMP) {
        // Record-route option: type 7, length 39, pointer 4.
        unsigned char opts[40] = {7, 39, 4};
        setsockopt(fd, IPPROTO_IP, IP_OPTIONS, opts, sizeof(opts));
    }
    if (type == SOCK_RAW) {
        int on = 1;
        setsockopt(fd, IPPROTO_IP, IP_HDRINCL, &on, sizeof(on));
    }
    // Linux has no SO_NOSIGPIPE: every send carries MSG_NOSIGNAL and the
    // process ignores SIGPIPE (NetUtils::initialize).
    return true;
}

bool DSocketIP::bind(uint32_t ip, int port) {
    std::memset(&m_addr, 0, sizeof(m_addr));
    m_addr.sin_family = AF_INET;
    m_addr.sin_port = htons(static_cast<uint16_t>(port));
    m_addr.sin_addr.s_addr = htonl(ip);
    bool ok = ::bind(getDescriptor(), reinterpret_cast<sockaddr*>(&m_addr), sizeof(m_addr)) == 0;
    if (ok)
        m_bound = true;
    else
        m_lastError = ERR_BIND;
    // Stored even after a failed bind, so ensureBound and toString see the requested address.
    m_localIP = ip;
    m_localPort = port;
    return ok;
}

bool DSocketIP::bindInRange(uint32_t ip, int low, int high, int step, int start) {
    // & ~1 clears the low bit. Example: low 5000, high 5009, step 2, start 13 gives width 10 and
    // base 3, so the ports tried are 5003, 5005, 5007, 5009, 5001.
    int width = (high - low + 1) & ~1;
    if (width < 1) return false;
    if (step < 1) step = 1;
    int base = start % width;
    // C++ % keeps the sign of start: start -3 with width 10 gives -3, which is moved to 7 here.
    if (base < 0) base += width;
    for (int offset = 0; offset < width; offset += step) {
        if (bind(ip, low + (base + offset) % width)) return true;
    }
    return false;
}

UniStr DSocketIP::getHostName() const { return m_hostName; }

bool DSocketIP::getRawLocalIP(uint32_t*) { return false; }

bool DSocketIP::getLocalIP(uint32_t* out) {
    if (!out) return false;
    // DSocketUDP in raw mode answers from its reader; otherwise the kernel is asked for the bound
    // address, which is converted to host order.
    if (getRawLocalIP(out)) return true;
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (getsockname(getDescriptor(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
    *out = ntohl(a.sin_addr.s_addr);
    return true;
}

int DSocketIP::getRemotePort() const { return m_remotePort.load(std::memory_order_relaxed); }

int DSocketIP::getLocalPort() {
    int port = m_localPort.load(std::memory_order_relaxed);
    // A port stored by bind or markAccepted wins. 0 means asking the kernel, which reports the
    // port it picked at an implicit bind; 0 is returned if that fails.
    if (port != 0) return port;
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (getsockname(getDescriptor(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

bool DSocketIP::isBound() const { return m_bound.load(std::memory_order_acquire); }

bool DSocketIP::setTTL(int ttl) {
    return setsockopt(getDescriptor(), IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl)) == 0;
}

bool DSocketIP::setLinger(bool on, int seconds) {
    linger l{on ? 1 : 0, seconds};
    return setsockopt(getDescriptor(), SOL_SOCKET, SO_LINGER, &l, sizeof(l)) == 0;
}

UniStr DSocketIP::toString() {
    char buf[96];
    UniStr local = NetUtils::formatIPv4Address(m_localIP.load());
    UniStr remote = NetUtils::formatIPv4Address(m_remoteIP.load());
    std::snprintf(buf, sizeof(buf), "local[%s:%d], remote[%s:%d]", local.c_str(), m_localPort.load(),
                  remote.c_str(), m_remotePort.load());
    return UniStr(buf);
}

int DSocketIP::getProtocol() const { return m_protocol; }

bool DSocketIP::reopen() { return open(); }

bool DSocketIP::ensureBound() {
    if (isBound()) return true;
    // Uses what the last bind stored, or 0 and 0 (any address, kernel-chosen port) when bind was
    // never called.
    if (bind(m_localIP.load(), m_localPort.load())) return true;
    m_lastError = ERR_NOT_BOUND;
    return false;
}

uint32_t DSocketIP::getRemoteIP() {
    uint32_t ip = m_remoteIP.load(std::memory_order_relaxed);
    if (ip != 0) return ip;
    if (m_hostName.isEmpty()) return 0;
    // A successful lookup is stored and not repeated; a failed one is tried again on the next
    // call.
    if (!netplatform::lookupFirstIPv4(m_hostName.c_str(), &ip)) return 0;
    m_remoteIP = ip;
    return ip;
}
