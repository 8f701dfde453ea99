#pragma once

// Ports for tests that run side by side. A test hands fixed ports to peers
// it starts (sipp, ffmpeg, python3) and to engines' RTP ranges; a port that
// is free when picked can still be bound by another test program before the
// peer binds it. So every program takes whole blocks of ports under a lock
// file that the others respect (released by the kernel when the program
// ends), and picks only from its own blocks. The blocks lie below the
// kernel's ephemeral range, so no socket bound to port 0 lands in them.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vorlix_test {

namespace ports_detail {

constexpr int kFirst = 10000;
constexpr int kBlock = 50;
constexpr int kBlocks = (32000 - kFirst) / kBlock;

inline bool freeOnLoopback(int port) {
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (!ok) return false;
    }
    return true;
}

// Locks block `index`; the descriptor stays open for the program's life.
inline bool lockBlock(int index, std::vector<int>& held) {
    const std::string dir = "/tmp/vorlix-test-ports-" + std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);
    const std::string path = dir + "/" + std::to_string(index);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    held.push_back(fd);
    return true;
}

inline void unlockLast(std::vector<int>& held, size_t keep) {
    while (held.size() > keep) {
        ::close(held.back());
        held.pop_back();
    }
}

struct State {
    std::mutex mutex;
    std::vector<int> held;
    int next = 0;
    int end = 0;
    unsigned probe = static_cast<unsigned>(::getpid()) * 2654435761u;
};

inline State& state() {
    static State* s = new State;  // never destroyed: static destructors may still pick ports
    return *s;
}

// Locks `count` consecutive blocks; returns the first port, or 0.
inline int lockRun(State& s, int count) {
    for (int attempt = 0; attempt < kBlocks; ++attempt) {
        const int start = static_cast<int>((s.probe >> 8) % static_cast<unsigned>(kBlocks - count + 1));
        s.probe = s.probe * 1103515245u + 12345u;
        const size_t keep = s.held.size();
        bool ok = true;
        for (int i = 0; ok && i < count; ++i) ok = lockBlock(start + i, s.held);
        if (ok) return kFirst + start * kBlock;
        unlockLast(s.held, keep);
    }
    return 0;
}

}  // namespace ports_detail

// `count` consecutive ports on 127.0.0.1, free for UDP and TCP when taken,
// that no other test program is given while this one runs. Every answer
// has three spare ports after its last one, so a peer that binds its
// companion ports (sipp's video and RTCP beside the audio port) finds
// them free too. Returns 0 when nothing is left.
inline int reservePorts(int count = 1) {
    using namespace ports_detail;
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    const int span = (count + 3 + 3) & ~3;
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (s.next + span > s.end) {
            const int blocks = (span + kBlock - 1) / kBlock;
            const int first = lockRun(s, blocks);
            if (first == 0) return 0;
            s.next = first;
            s.end = first + blocks * kBlock;
        }
        const int first = s.next;
        s.next += span;
        bool ok = true;
        for (int p = first; ok && p < first + span; ++p) ok = freeOnLoopback(p);
        if (ok) return first;
    }
    return 0;
}

// The RTP port range (first, last) for every engine this program starts,
// in process or as a program of its own: an engine left to its default
// range binds ports anywhere, also one another test reserved and has yet
// to hand to its peer. The program's engines share it: a pair one of them
// holds, the others skip.
inline std::pair<int, int> engineRtpPorts() {
    constexpr int kCount = 400;
    static const int first = reservePorts(kCount);
    return first > 0 ? std::make_pair(first, first + kCount - 1) : std::make_pair(4000, 65535);
}

// The option that gives a program (vorlixd, vorlixctl, qelphone's demo)
// the RTP ports of this program's engines.
inline std::vector<std::string> rtpPortsOption() {
    const auto [first, last] = engineRtpPorts();
    return {"--rtp-ports", std::to_string(first) + "-" + std::to_string(last)};
}

// The first of 64 reserved ports for `slot`: the same answer each time a
// program asks for the same slot, so a range can be named twice.
inline int slotPorts(int slot) {
    static std::mutex mutex;
    static std::map<int, int> slots;
    std::lock_guard<std::mutex> g(mutex);
    int& first = slots[slot];
    if (first == 0) first = reservePorts(64);
    return first;
}

}  // namespace vorlix_test
