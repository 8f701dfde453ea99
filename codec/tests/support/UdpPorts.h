#pragma once

#include "base/tests/support/TestPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

// Loopback UDP helpers of the tests that feed RTP to ffmpeg.
namespace udp_test {

// A socket bound to 127.0.0.1:port (0: any free port), or -1.
inline int bindUdp(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// An even port whose successor is free too (RTP and RTCP for ffmpeg).
inline int freePortPair() { return vorlix_test::reservePorts(2); }

// Whether something (ffmpeg) holds the port.
inline bool portTaken(int port) {
    const int fd = bindUdp(port);
    if (fd >= 0) close(fd);
    return fd < 0;
}

// Whether ffmpeg's RTP input holds its pair (port and port + 1): both
// taken, three times over 60 ms. A program that is not one of ours may
// bind one of them for a moment, and what is sent then reaches nobody.
inline bool rtpPairHeld(int port) {
    for (int check = 0; check < 3; ++check) {
        if (!portTaken(port) || !portTaken(port + 1)) return false;
        if (check < 2) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return true;
}

inline void sendTo(int fd, int port, const std::vector<uint8_t>& packet) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(port));
    sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

}  // namespace udp_test
