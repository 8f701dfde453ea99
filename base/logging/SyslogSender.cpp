/*
 * Wraps one UDP/IPv4 socket that sends syslog datagrams to a destination the constructor resolves
 * once. The constructor creates the socket, binds the requested local port or falls back to an
 * ephemeral one, and then resolves the remote host. When the socket or the lookup fails, the
 * object still exists but send returns 0. send puts the priority prefix in front of the text and
 * cuts the datagram to kMaxDatagram bytes, and the destructor closes the socket.
 */
#include "base/logging/SyslogSender.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
// Process-wide, so the fallback notice is printed at most once however many senders are created.
std::atomic<bool> g_ephemeralNoticeShown{false};
}

SyslogSender::SyslogSender(const char* /*localHost*/, int localPort, const char* remoteHost,
                           int remotePort) {
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) return;

    int on = 1;
    setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int sndbuf = 1024;
    setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(localPort));
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        int err = errno;
        // The usual local port 513 is privileged; any port will do for sending.
        local.sin_port = 0;
        // The notice appears only when the fallback bind succeeds; err keeps the first failure's
        // reason because the second bind may change errno.
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
            !g_ephemeralNoticeShown.exchange(true)) {
            printf("SyslogSender: cannot bind local port %d (%s); sending from an ephemeral port\n",
                   localPort, strerror(err));
        }
    }

    // The socket is IPv4, so only an IPv4 destination is usable.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    char port[16];
    snprintf(port, sizeof port, "%d", remotePort);
    addrinfo* res = nullptr;
    // Only the first IPv4 result is used; a null host or a failed lookup leaves m_hasDestination
    // false.
    if (remoteHost && getaddrinfo(remoteHost, port, &hints, &res) == 0 && res) {
        // The length check keeps memcpy from reading past the returned address.
        if (res->ai_addrlen >= sizeof m_dest) {
            memcpy(&m_dest, res->ai_addr, sizeof m_dest);
            m_hasDestination = true;
        }
        freeaddrinfo(res);
    }
}

SyslogSender::~SyslogSender() {
    if (m_socket >= 0) {
        shutdown(m_socket, SHUT_RDWR);
        close(m_socket);
    }
}

int SyslogSender::priority(int facility, int severity) {
    // The facility times 8 is ORed with the low three bits of the severity, and a facility above
    // 23 is clamped to 23 (184): facility 1 with severity 3 gives 11, sent as <11>.
    int fac = facility > 23 ? 184 : facility * 8;
    return fac | (severity & 7);
}

int SyslogSender::send(int facility, int severity, const char* text) {
    if (m_socket < 0 || !m_hasDestination) return 0;
    // One extra byte holds snprintf's NUL; n is the untruncated length, so len is clamped and a
    // long text is cut to 1022 bytes.
    char buf[kMaxDatagram + 1];
    int n = snprintf(buf, sizeof buf, "<%d>%s", priority(facility, severity), text ? text : "");
    if (n < 0) return 0;
    size_t len = static_cast<size_t>(n) > kMaxDatagram ? kMaxDatagram : static_cast<size_t>(n);
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE, and any failure is reported as 0.
    ssize_t sent = sendto(m_socket, buf, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&m_dest),
                          sizeof m_dest);
    return sent > 0 ? static_cast<int>(sent) : 0;
}

int SyslogSender::getDestinationPort() const {
    return m_hasDestination ? ntohs(m_dest.sin_port) : 0;
}

int SyslogSender::getLocalPort() const {
    if (m_socket < 0) return 0;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}
