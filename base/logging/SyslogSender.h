#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <string>

// Sends RFC 3164 style datagrams ("<PRI>text") over UDP/IPv4.
class SyslogSender {
public:
    static constexpr size_t kMaxDatagram = 1022;

    // The local host text is accepted for symmetry but not used: the socket
    // binds on all local addresses. When the local port cannot be bound
    // (513 needs privileges) the sender uses an ephemeral port instead.
    SyslogSender(const char* localHost, int localPort, const char* remoteHost, int remotePort);
    SyslogSender(const SyslogSender&) = delete;
    SyslogSender& operator=(const SyslogSender&) = delete;
    virtual ~SyslogSender();

    // Bytes sent, 0 on failure or without a usable destination.
    int send(int facility, int severity, const char* text);

    static int priority(int facility, int severity);

    bool hasDestination() const { return m_hasDestination; }
    // Destination port (host order), 0 without a destination.
    int getDestinationPort() const;
    // The bound local port, 0 when the socket is not bound.
    int getLocalPort() const;

private:
    sockaddr_in m_dest{};
    int m_socket = -1;
    bool m_hasDestination = false;
};
