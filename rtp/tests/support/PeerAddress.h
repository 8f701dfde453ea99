#pragma once

// Addresses of UDP sessions talking over loopback in the peer tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "rtp/RtpSessionDSocket.h"

namespace peers {
constexpr uint32_t kLoop = 0x7F000001;

inline int localPort(RtpSession* s, int proto) {
    uint32_t ip;
    int port;
    static_cast<RtpSessionDSocket*>(s)->getIPAndPort(RtpSession::SITE_LOCAL, 1, proto, 0, ip, port);
    return port;
}

inline void setRemote(RtpSession* s, int proto, int dir, int port) {
    static_cast<RtpSessionDSocket*>(s)->setIPAndPort(RtpSession::SITE_REMOTE, dir, proto, 0, kLoop, port);
}

inline sockaddr_in addr(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(kLoop);
    return a;
}

// A UDP socket bound to a free loopback port (given back in port).
inline int bindLoopbackUdp(int& port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = addr(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return fd;
}
}  // namespace peers
