#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/logging/UniLogLimiter.h"
#include "base/core/UniRef.h"
#include "net/sockets/ReaderHandlerUDPListener.h"
#include "rtp/RtpSession.h"

class DSocketUDP;
class WriterDSocket;

// An IPv4 address (host order) and port; unset is 0 and -1.
struct RtpHostPort {
    uint32_t ip = 0;
    int port = -1;
    bool isSet() const { return ip != 0 && port > 0; }
    bool operator==(const RtpHostPort& o) const { return ip == o.ip && port == o.port; }
};

// The session over a UDP port pair. The reader pool hands it every datagram
// of both sockets; it sorts RTP, RTCP, DTLS and keep-alives, learns where the
// peer really sends from (reflective addresses), and sends to the address of
// the current context.
//
// A reflective address is learned from the first packets and then follows
// the peer only until media flow from it: after that a datagram from any
// other address is dropped (counted, and logged at a limited rate) and never
// moves it, so a stranger who reaches the port can neither redirect the
// call's media nor be heard in it. The address the signalling gave (the
// peer's own, which a new offer may move) is always the peer's. While SRTP
// is on, only a packet that passed authentication teaches the address.
//
// Locks: the reader pool holds the listener lock of this object while it
// delivers; onDatagram takes the session mutex inside it. destroySession is
// never called with the session mutex held.
class RtpSessionDSocket : public RtpSession, public ReaderHandlerUDPListener {
public:
    RtpSessionDSocket(RtpEndpoint* endpoint, DSocketUDP* rtpSocket, DSocketUDP* rtcpSocket, const char* name);

    // ip and port of an address; false (unset) when the request fits no entry.
    bool getIPAndPort(int site, int direction, int proto, int context, uint32_t& ip, int& port);
    bool setIPAndPort(int site, int direction, int proto, int context, uint32_t ip, int port);
    // -1 either remote RTP port unset, 0 signalling and reflective equal, 1 not.
    int compareReflectiveRtp();

    int sendRtp(const uint8_t* data, int length) override;
    // flags: low bits 1 DIR_SRC else DIR_DST; bit 2 tries the other one.
    int sendRtcp(const uint8_t* data, int length, int flags) override;
    void describe(std::string& text) override;
    void close() override;
    void onSecondTick() override;
    int getRemoteRtcpPort(int direction) override;

    void onDatagram(DSocketUDP* socket, const uint8_t* data, int length, uint32_t fromIp, int fromPort) override;
    void onReadError(DSocketUDP* socket, int readerError, int systemErrno) override;

    void sendKeepAlive(int count, bool rtp, bool rtcp);
    void setKeepAliveInterval(int ms) { m_keepAliveMs.store(ms < 0 ? 0 : ms); }
    // 0 disables the time-out notice.
    void setUdpTimeout(int ms) { m_udpTimeoutMs.store(ms < 0 ? 0 : ms); }

    int getLocalRtpPort();
    // Lets the sockets go (endpoint's destroySession).
    void closeSockets();

protected:
    ~RtpSessionDSocket() override;
    void onAuthenticatedSource(int proto, uint32_t ip, int port) override;

private:
    enum Source { SOURCE_PEER, SOURCE_LEARNED, SOURCE_FOREIGN };

    void postReflective(int kind, uint32_t ip, int port);
    // Under the session mutex: what a datagram from (ip, port) is, given the
    // learned address, whether media flow from it and the signalled
    // addresses; a new source is learned while allowed.
    static Source admit(RtpHostPort& learned, bool& flowing, const RtpHostPort& signalled,
                        const RtpHostPort& signalled2, bool isMedia, uint32_t ip, int port);
    static bool isForeign(const RtpHostPort& learned, bool flowing, const RtpHostPort& signalled,
                          const RtpHostPort& signalled2, uint32_t ip, int port);
    void dropForeign(bool rtp, uint32_t ip, int port);

    UniRef<DSocketUDP> m_rtpSocket;
    UniRef<DSocketUDP> m_rtcpSocket;
    UniRef<WriterDSocket> m_rtpWriter;
    UniRef<WriterDSocket> m_rtcpWriter;
    // Under the session mutex.
    RtpHostPort m_localRtp, m_localRtcp, m_remoteRtpSig, m_remoteRtpRefl, m_remoteRtcpDst, m_remoteRtcpSrc,
        m_remoteRtcpRefl;
    bool m_rtpFlowing = false;
    bool m_rtcpFlowing = false;
    std::atomic<uint32_t> m_lastDatagram;
    uint32_t m_lastRtpKeepAlive;
    uint32_t m_lastRtcpKeepAlive;
    std::atomic<uint32_t> m_lastRtpSend{0};
    std::atomic<int> m_keepAliveMs{0};
    std::atomic<int> m_udpTimeoutMs{0};
    std::atomic<bool> m_timeoutReported{false};
    std::atomic<uint32_t> m_inbandSeq{0};
    [[maybe_unused]] int m_rtcpSentAtKeepAlive = 0;
    UniLogLimiter m_foreignLog;
};
