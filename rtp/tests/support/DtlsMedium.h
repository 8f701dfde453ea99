#pragma once

// Test stand-ins around the DTLS-SRTP classes: a medium that drives a
// negotiator from its session's DTLS datagrams and records what it is told,
// a plain UDP socket on loopback, and a session pair on one endpoint.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/tests/support/TestPorts.h"
#include "base/core/UniRef.h"
#include "net/auth/AuthCertificate.h"
#include "rtp/DtlsNegotiator.h"
#include "rtp/PacketRtp.h"
#include "rtp/RtpEndpoint.h"
#include "rtp/RtpSessionDSocket.h"
#include "rtp/tests/support/RtpSamples.h"

namespace dtls_test {

constexpr uint32_t kLoop = 0x7F000001;

// As the SDP medium does: negotiate before and after each datagram.
class Medium : public RtpSessionListener, public DtlsNegotiatorListener {
public:
    Medium(AuthCertificate* cert, RtpSession* session) : session(session) {
        negotiator = UniRef<DtlsNegotiator>(new DtlsNegotiator(cert, this));
    }
    ~Medium() override {
        if (session) session->setListener(nullptr);
    }
    void onRtpReceived(RtpSession*, PacketRtp* p, uint32_t) override {
        std::lock_guard<std::mutex> g(m);
        seqs.push_back(p->sequenceNumber);
    }
    void onDtlsReceived(RtpSession* s, const uint8_t* data, int length, uint32_t) override {
        std::lock_guard<std::mutex> g(m);
        ++datagrams;
        negotiator->negotiate(s);
        negotiator->onDtlsPacket(data, length);
        negotiator->negotiate(s);
    }
    void onDtlsStarted(int) override { ++started; }
    void onDtlsFailed(int) override { ++failed; }  // retransmit worker: no locks
    void onDtlsCompleted(int) override { ++completed; }
    // Role, the peer's fingerprint, start: as offer and answer complete.
    void start(int role, int fpType, const std::string& fp) {
        std::lock_guard<std::mutex> g(m);
        negotiator->setRole(role);
        negotiator->setRemoteFingerprint(fpType, fp.c_str());
        negotiator->negotiate(session);
        negotiator->startHandshake();
    }
    std::vector<int> received() {
        std::lock_guard<std::mutex> g(m);
        return seqs;
    }
    int state() { return negotiator->getConnectionState(); }

    RtpSession* session;
    UniRef<DtlsNegotiator> negotiator;
    std::mutex m;
    std::vector<int> seqs;
    int datagrams = 0;
    std::atomic<int> started{0}, failed{0}, completed{0};
};

inline sockaddr_in loopAddr(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(kLoop);
    return a;
}

// A UDP socket on 127.0.0.1 with a port of its own.
class Udp {
public:
    Udp() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopAddr(0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Udp() { ::close(fd); }
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;
    void sendTo(int to, const std::vector<uint8_t>& b) {
        sockaddr_in a = loopAddr(to);
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // One datagram, or empty after timeoutMs.
    std::vector<uint8_t> recv(int timeoutMs = 3000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return {};
        std::vector<uint8_t> b(65536);
        const ssize_t n = ::recv(fd, b.data(), b.size(), 0);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }
    // When the datagram recv() gave last reached the socket, in ms of the
    // wall clock: the kernel stamps it, however late the reader comes.
    double arrivedMs() const {
        timeval t{};
        if (ioctl(fd, SIOCGSTAMP, &t) != 0) return -1;
        return t.tv_sec * 1000.0 + t.tv_usec / 1000.0;
    }
    int fd;
    int port = 0;
};

inline int localRtpPort(RtpSession* s) {
    uint32_t ip;
    int port;
    static_cast<RtpSessionDSocket*>(s)->getIPAndPort(RtpSession::SITE_LOCAL, 1, RtpSession::PROTO_RTP, 0, ip, port);
    return port;
}

inline int localRtcpPort(RtpSession* s) {
    uint32_t ip;
    int port;
    static_cast<RtpSessionDSocket*>(s)->getIPAndPort(RtpSession::SITE_LOCAL, 1, RtpSession::PROTO_RTCP, 0, ip, port);
    return port;
}

// The remote RTP and both RTCP addresses of s.
inline void pointAt(RtpSession* s, int rtpPort, int rtcpPort) {
    auto* d = static_cast<RtpSessionDSocket*>(s);
    d->setIPAndPort(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP, 0, kLoop, rtpPort);
    d->setIPAndPort(RtpSession::SITE_REMOTE, RtpSession::DIR_ALL, RtpSession::PROTO_RTCP, 0, kLoop, rtcpPort);
}

inline std::vector<uint8_t> rtpPacket(uint16_t sn, int payload = 160, int pt = 96) {
    return sampleRtp(sn, 160u * sn, 0, pt, payload, 0x5A);
}

inline void sendRtp(RtpSession* s, uint16_t sn, int payload = 160, int pt = 96) {
    auto b = rtpPacket(sn, payload, pt);
    s->queueForSend(b.data(), static_cast<int>(b.size()), static_cast<int>(b.size()), Packet::TYPE_RTP,
                    PacketWrapper::PROTO_RTP, 2, false);
}

// A port range of this process's own, away from other test programs.
inline int firstPort(int slot) { return vorlix_test::slotPorts(slot); }

// The self-signed certificate a phone makes for DTLS.
inline AuthCertificate* makeCertificate(const char* name) {
    return new AuthCertificate(name, 0, 30, 2048, AuthCertificate::CERT_ENC_X509_ASN, AuthCertificate::KEY_TYPE_RSA,
                               AuthCertificate::FP_SHA256);
}

inline std::string fingerprintOf(AuthCertificate* c) {
    c->computeFingerprint(AuthCertificate::FP_SHA256);
    return c->getFingerprint().c_str();
}

}  // namespace dtls_test
