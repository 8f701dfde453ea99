/*
 * Binds an RTP session to one UDP socket for RTP and one for RTCP, sending to remote addresses
 * picked by context (signalling or reflective) and receiving every datagram through onDatagram.
 * The reflective address is learned from where packets arrive (admit); once media flow from it,
 * packets from other sources are counted and dropped unless they come from a signalled address.
 * When SRTP or SRTCP is active, a source is only checked with isForeign on arrival and is learned
 * later through onAuthenticatedSource. Address entries are guarded by m_sessionMutex, which is
 * released before socket writes and closes, while timestamps and flags are atomics. onSecondTick
 * sends zero-byte keep-alives on idle paths and injects an in-band app packet once when no
 * datagram arrives within the UDP timeout.
 */
#include "rtp/RtpSessionDSocket.h"

#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/time/UniTime.h"
#include "net/sockets/DSocketUDP.h"
#include "net/sockets/NetUtils.h"
#include "net/sockets/WriterDSocket.h"
#include "rtp/PacketAppRTPs.h"
#include "rtp/RtpEndpoint.h"

namespace {
// Returns an owned std::string, so callers can concatenate it or take c_str() of a value that
// outlives the call.
std::string ipText(uint32_t ip) { return NetUtils::formatIPv4Address(ip).c_str(); }
// Exactly four zero bytes; a five-byte datagram with four leading zeros is not a keep-alive here,
// whereas the RTP path below accepts length >= 4.
bool isKeepAlive(const uint8_t* d, int n) { return n == 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 0; }
}  // namespace

RtpSessionDSocket::RtpSessionDSocket(RtpEndpoint* endpoint, DSocketUDP* rtpSocket, DSocketUDP* rtcpSocket,
                                     const char* name)
    : RtpSession(endpoint, name, TRANSPORT_UDP),
      m_rtpSocket(uniRetain(rtpSocket)),
      m_rtcpSocket(uniRetain(rtcpSocket)) {
    // All three timers start now, so keep-alive and UDP-timeout intervals count from construction
    // rather than from zero.
    const uint32_t now = UniTime::currentTimeMillis();
    m_lastDatagram.store(now);
    m_lastRtpKeepAlive = now;
    m_lastRtcpKeepAlive = now;
    // Either socket may be null; that side then gets no writer and no local address.
    if (rtpSocket) {
        // The writer is held apart from the socket so senders can copy it under the mutex and
        // write without holding it.
        m_rtpWriter.reset(rtpSocket->getWriter());  // getWriter gives a reference
        uint32_t ip = 0;
        // On failure neither the local IP nor the port is recorded for RTP.
        if (rtpSocket->getLocalIP(&ip)) {
            m_localRtp.ip = ip;
            m_localRtp.port = rtpSocket->getLocalPort();
        } else {
            m_log->error("%s Failed retrieve local IP for RTP.", toString().c_str());
        }
    }
    if (rtcpSocket) {
        m_rtcpWriter.reset(rtcpSocket->getWriter());
        uint32_t ip = 0;
        if (rtcpSocket->getLocalIP(&ip)) {
            m_localRtcp.ip = ip;
            m_localRtcp.port = rtcpSocket->getLocalPort();
        } else {
            m_log->error("%s Failed retrieve local IP for RTCP.", toString().c_str());
        }
    }
}

RtpSessionDSocket::~RtpSessionDSocket() {
    std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
    // Writers are dropped before the sockets they were taken from.
    m_rtpWriter.reset();
    m_rtcpWriter.reset();
    m_rtpSocket.reset();
    m_rtcpSocket.reset();
}

void RtpSessionDSocket::closeSockets() {
    // The sockets are copied under the mutex and closed outside it, so close() never runs with the
    // session mutex held, and the copies keep both sockets alive until it returns.
    UniRef<DSocketUDP> a, b;
    {
        std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
        a = m_rtpSocket;
        b = m_rtcpSocket;
    }
    if (a) a->close();
    if (b) b->close();
}

int RtpSessionDSocket::getLocalRtpPort() {
    std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
    return m_localRtp.port;
}

// Remote RTP ignores direction; remote RTCP has one reflective entry for both directions but
// separate signalling source and destination entries; local entries ignore context and direction.
// Any other combination (e.g. remote RTCP, signalling, DIR_ALL) reads a default RtpHostPort. The
// outputs are always written, and true needs a nonzero IP and positive port.
bool RtpSessionDSocket::getIPAndPort(int site, int direction, int proto, int context, uint32_t& ip, int& port) {
    std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
    if (context == CTX_CURRENT) context = m_context;
    const RtpHostPort* e = nullptr;
    if (site == SITE_REMOTE && proto == PROTO_RTP) {
        e = context == CTX_REFLECTIVE ? &m_remoteRtpRefl : context == CTX_SIGNALING ? &m_remoteRtpSig : nullptr;
    } else if (site == SITE_REMOTE && proto == PROTO_RTCP) {
        if (context == CTX_REFLECTIVE)
            e = &m_remoteRtcpRefl;
        else if (context == CTX_SIGNALING)
            e = direction == DIR_DST ? &m_remoteRtcpDst : direction == DIR_SRC ? &m_remoteRtcpSrc : nullptr;
    } else if (site == SITE_LOCAL) {
        e = proto == PROTO_RTP ? &m_localRtp : proto == PROTO_RTCP ? &m_localRtcp : nullptr;
    }
    RtpHostPort v = e ? *e : RtpHostPort();
    ip = v.ip;
    port = v.port;
    return v.ip != 0 && v.port > 0;
}

// Only signalling and local entries can be set; reflective entries change only through admit.
// DIR_ALL recurses under the same recursive mutex; for remote RTP the direction is ignored, so
// DIR_ALL writes m_remoteRtpSig twice.
bool RtpSessionDSocket::setIPAndPort(int site, int direction, int proto, int context, uint32_t ip, int port) {
    std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
    if (direction == DIR_ALL) {
        // Both directions are set even when the first fails.
        const bool src = setIPAndPort(site, DIR_SRC, proto, context, ip, port);
        const bool dst = setIPAndPort(site, DIR_DST, proto, context, ip, port);
        return src && dst;
    }
    RtpHostPort* e = nullptr;
    if (site == SITE_REMOTE && proto == PROTO_RTP && context == CTX_SIGNALING)
        e = &m_remoteRtpSig;
    else if (site == SITE_REMOTE && proto == PROTO_RTCP && context == CTX_SIGNALING)
        e = direction == DIR_SRC ? &m_remoteRtcpSrc : direction == DIR_DST ? &m_remoteRtcpDst : nullptr;
    else if (site == SITE_LOCAL)
        e = proto == PROTO_RTP ? &m_localRtp : proto == PROTO_RTCP ? &m_localRtcp : nullptr;
    if (!e) {
        if (m_log->isDebugEnabled())
            m_log->debug("%s Unsatisfied IP and port set request, request Site=%s,Direction=%s,Proto=%s,Context=%s.",
                         toString().c_str(), getSiteName(site), getDirectionName(direction), getProtoName(proto),
                         getContextName(context));
        return false;
    }
    // A new RTCP peer (address and port both new) negotiates FEC afresh.
    if (proto == PROTO_RTCP && ip != 0 && port != 0 && ip != e->ip && port != e->port) resetFec(3);
    e->ip = ip;
    e->port = port;
    return true;
}

// Returns -1 when either port is not yet positive, 0 when signalled and reflective entries are
// equal, 1 when they differ.
int RtpSessionDSocket::compareReflectiveRtp() {
    std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
    if (m_remoteRtpSig.port <= 0 || m_remoteRtpRefl.port <= 0) return -1;
    return m_remoteRtpSig == m_remoteRtpRefl ? 0 : 1;
}

int RtpSessionDSocket::getRemoteRtcpPort(int direction) {
    uint32_t ip = 0;
    int port = -1;
    getIPAndPort(SITE_REMOTE, direction, PROTO_RTCP, CTX_CURRENT, ip, port);
    return port > 0 ? port : -1;
}

// A missing writer or null data gives -1 before the destination is checked, an unknown destination
// gives ERR_NO_DESTINATION; only a write returning >= 0 stamps m_lastRtpSend, which lets
// onSecondTick skip RTP keep-alives.
int RtpSessionDSocket::sendRtp(const uint8_t* data, int length) {
    uint32_t ip = 0;
    int port = -1;
    const bool known = getIPAndPort(SITE_REMOTE, DIR_DST, PROTO_RTP, CTX_CURRENT, ip, port);
    UniRef<WriterDSocket> w;
    {
        std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
        w = m_rtpWriter;
    }
    if (!w || !data) return -1;
    if (!known) return ERR_NO_DESTINATION;
    const int rc = w->writeTo(data, length, ip, port, 0);
    if (rc >= 0) m_lastRtpSend.store(UniTime::currentTimeMillis());
    return rc;
}

int RtpSessionDSocket::sendRtcp(const uint8_t* data, int length, int flags) {
    // Low two bits equal to 1 select the source direction and any other value the destination; bit
    // value 4 allows falling back to the other direction, e.g. flags 5 tries source, then
    // destination.
    int dir = (flags & 3) == 1 ? DIR_SRC : DIR_DST;
    uint32_t ip = 0;
    int port = -1;
    bool known = getIPAndPort(SITE_REMOTE, dir, PROTO_RTCP, CTX_CURRENT, ip, port);
    if (!known && (flags & 4)) {
        dir = dir == DIR_SRC ? DIR_DST : DIR_SRC;
        known = getIPAndPort(SITE_REMOTE, dir, PROTO_RTCP, CTX_CURRENT, ip, port);
    }
    if (!known) return ERR_NO_DESTINATION;
    UniRef<WriterDSocket> w;
    {
        std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
        w = m_rtcpWriter;
    }
    if (!w) return -1;
    return w->writeTo(data, length, ip, port, 0);
}

void RtpSessionDSocket::sendKeepAlive(int count, bool rtp, bool rtcp) {
    static const uint8_t zero[4] = {0, 0, 0, 0};
    uint32_t ip = 0, sip = 0, dip = 0;
    int port = -1, sport = -1, dport = -1;
    const bool rtpKnown = getIPAndPort(SITE_REMOTE, DIR_DST, PROTO_RTP, CTX_CURRENT, ip, port);
    const bool srcKnown = getIPAndPort(SITE_REMOTE, DIR_SRC, PROTO_RTCP, CTX_CURRENT, sip, sport);
    const bool dstKnown = getIPAndPort(SITE_REMOTE, DIR_DST, PROTO_RTCP, CTX_CURRENT, dip, dport);
    for (int i = 0; i < count; ++i) {
        if (rtp && rtpKnown)
            queueForSend(zero, 4, 4, Packet::TYPE_RAWBYTES, PacketWrapper::PROTO_RTP, DIR_DST, false);
        if (rtcp && srcKnown)
            queueForSend(zero, 4, 4, Packet::TYPE_RAWBYTES, PacketWrapper::PROTO_RTCP, DIR_SRC, false);
        if (rtcp && dstKnown && (!srcKnown || dip != sip || dport != sport))
            queueForSend(zero, 4, 4, Packet::TYPE_RAWBYTES, PacketWrapper::PROTO_RTCP, DIR_DST, false);
    }
}

void RtpSessionDSocket::describe(std::string& text) {
    uint32_t ip = 0;
    int port = -1;
    getIPAndPort(SITE_REMOTE, DIR_DST, PROTO_RTP, CTX_CURRENT, ip, port);
    text += " CTX=";
    text += getContextName(getContext());
    // The port printed is whatever getIPAndPort wrote, known or not.
    text += " remote=" + ipText(ip) + ":" + std::to_string(port);
}

// Only logs the closing addresses and foreign-drop totals; closing sockets is left to
// closeSockets.
void RtpSessionDSocket::close() {
    RtpHostPort local, remote;
    {
        std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
        local = m_localRtp;
        // Any context other than reflective shows the signalling RTP entry.
        remote = m_context == CTX_REFLECTIVE ? m_remoteRtpRefl : m_remoteRtpSig;
    }
    m_log->info("Closing RtpSession [%p] Local %s:%d Remote %s:%d", (void*)this, ipText(local.ip).c_str(), local.port,
                ipText(remote.ip).c_str(), remote.port);
    const RtpStats s = getStats();
    if (s.foreignRtpDropped > 0 || s.foreignRtcpDropped > 0)
        m_log->warn("%s: [CLOSING] Total packets from foreign sources dropped: RTP %d, RTCP %d.", toString().c_str(),
                    s.foreignRtpDropped, s.foreignRtcpDropped);
}

// Read errors are only logged; session state and sockets stay as they are.
void RtpSessionDSocket::onReadError(DSocketUDP*, int readerError, int systemErrno) {
    m_log->warn("%s Failed reading from UDP socket ReaderError=%d, platformErrNo=%d", toString().c_str(), readerError,
                systemErrno);
}

// The new reflective address is injected into the receive path as an app packet, so whatever
// consumes received packets is told of the change in order with media. fetch_add returns the old
// counter, so ident is the incremented value; nothing is injected unless writeHeader returns a
// positive size.
void RtpSessionDSocket::postReflective(int kind, uint32_t ip, int port) {
    uint8_t buf[PacketAppRTPs_ReflectiveChanged::SIZE] = {};
    PacketAppRTPs_ReflectiveChanged p(buf, sizeof buf);
    p.ident = m_inbandSeq.fetch_add(1) + 1;
    p.kind = kind;
    p.ip = ip;
    p.port = port;
    if (p.writeHeader() > 0)
        injectReceived(buf, PacketAppRTPs_ReflectiveChanged::SIZE, PacketAppRTPs_ReflectiveChanged::SIZE,
                       Packet::TYPE_APP, UniTime::currentTimeMillis(), false);
}

// Caller holds m_sessionMutex. Example: learned A, flowing, packet from B: FOREIGN if B is not
// signalled, else learned becomes B and the result is LEARNED. Before flowing, a keep-alive
// (isMedia false) from a new address still moves learned but does not set flowing.
RtpSessionDSocket::Source RtpSessionDSocket::admit(RtpHostPort& learned, bool& flowing, const RtpHostPort& signalled,
                                                   const RtpHostPort& signalled2, bool isMedia, uint32_t ip, int port) {
    const RtpHostPort from{ip, port};
    if (learned == from) {
        if (isMedia) flowing = true;
        return SOURCE_PEER;
    }
    // The address the signalling gave is the peer's own: a peer that moves
    // by a new offer is followed there at once.
    const bool fromSignalled = (signalled.isSet() && signalled == from) || (signalled2.isSet() && signalled2 == from);
    // Once media flow from the learned address, a foreign one never moves it.
    if (flowing && !fromSignalled) return SOURCE_FOREIGN;
    learned = from;
    if (isMedia) flowing = true;
    return SOURCE_LEARNED;
}

// Applies the same rule as admit without changing state; before media flow nothing is foreign, so
// every packet reaches authentication.
bool RtpSessionDSocket::isForeign(const RtpHostPort& learned, bool flowing, const RtpHostPort& signalled,
                                  const RtpHostPort& signalled2, uint32_t ip, int port) {
    const RtpHostPort from{ip, port};
    if (!flowing || learned == from) return false;
    return !((signalled.isSet() && signalled == from) || (signalled2.isSet() && signalled2 == from));
}

void RtpSessionDSocket::dropForeign(bool rtp, uint32_t ip, int port) {
    int n = 0;
    // Every drop is counted in the stats, whether or not a warning is logged.
    updateStats([&](RtpStats& s) { n = rtp ? ++s.foreignRtpDropped : ++s.foreignRtcpDropped; });
    // Admitted first: a flood costs a count, not a formatted line.
    uint64_t suppressed = 0;
    int64_t spanMs = 0;
    if (!m_foreignLog.admit(&suppressed, &spanMs) || !m_log->isEnabled(UniLogger::WARN)) return;
    RtpHostPort peer;
    {
        std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
        // The warning names the reflective entry as the flowing peer.
        peer = rtp ? m_remoteRtpRefl : m_remoteRtcpRefl;
    }
    m_log->warn("%s: Dropped %s packet from foreign source %s:%d, media flow from %s:%d. Total dropped = %d.%s",
                toString().c_str(), rtp ? "RTP" : "RTCP", ipText(ip).c_str(), port, ipText(peer.ip).c_str(), peer.port,
                n, UniLogLimiter::suffix(suppressed, spanMs).c_str());
}

// The socket is matched by pointer; datagrams from any other socket are ignored.
void RtpSessionDSocket::onDatagram(DSocketUDP* socket, const uint8_t* data, int length, uint32_t ip, int port) {
    if (!data || length <= 0) return;
    const uint32_t now = UniTime::currentTimeMillis();
    if (socket == m_rtcpSocket.get()) {
        const bool keepAlive = isKeepAlive(data, length);
        if (isSrtcpActive()) {
            // Only a report that authenticates may move the address; one
            // from a foreign source once reports flow is not even tried.
            bool foreign;
            {
                std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
                foreign = isForeign(m_remoteRtcpRefl, m_rtcpFlowing, m_remoteRtcpSrc, m_remoteRtcpDst, ip, port);
            }
            if (foreign) {
                // Foreign keep-alives are dropped without being counted or logged.
                if (!keepAlive) dropForeign(false, ip, port);
                return;
            }
            m_lastDatagram.store(now);
            // The source address goes with the report so it can be admitted once it authenticates;
            // keep-alives only refresh liveness.
            if (!keepAlive) receiveRtcp(data, length, now, ip, port);
            return;
        }
        Source source;
        {
            std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
            // A keep-alive is passed as non-media, so it can be learned but cannot start the flow
            // that locks the address.
            source = admit(m_remoteRtcpRefl, m_rtcpFlowing, m_remoteRtcpSrc, m_remoteRtcpDst, !keepAlive, ip, port);
        }
        if (source == SOURCE_FOREIGN) {
            if (!keepAlive) dropForeign(false, ip, port);
            return;
        }
        m_lastDatagram.store(now);
        if (source == SOURCE_LEARNED) {
            m_log->info("%s:Configuring reflective RTCP to %s:%d", toString().c_str(), ipText(ip).c_str(), port);
            postReflective(PacketAppRTPs_ReflectiveChanged::KIND_RTCP, ip, port);
        }
        if (!keepAlive) receiveRtcp(data, length, now);
        return;
    }
    if (socket != m_rtpSocket.get()) return;
    // First byte 0x80 to 0xBF means version bits 10, with at least a 12-byte fixed header.
    const bool rtpV2 = length >= 12 && data[0] >= 0x80 && data[0] <= 0xBF;
    const bool keepAlive = length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 0;
    Source source = SOURCE_PEER;
    // With SRTP the address is learned after the packet authenticates.
    const bool srtp = isSrtpActive();
    {
        std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
        // Under SRTP, and for any datagram that is neither RTP nor a keep-alive, the address is
        // only tested, never moved.
        if ((rtpV2 || keepAlive) && !srtp)
            source = admit(m_remoteRtpRefl, m_rtpFlowing, m_remoteRtpSig, RtpHostPort(), rtpV2, ip, port);
        else if (isForeign(m_remoteRtpRefl, m_rtpFlowing, m_remoteRtpSig, RtpHostPort(), ip, port))
            source = SOURCE_FOREIGN;
    }
    if (source == SOURCE_FOREIGN) {
        // Neither played, nor a sign of life from the peer.
        if (!keepAlive) dropForeign(true, ip, port);
        return;
    }
    m_lastDatagram.store(now);
    // Only RTP datagrams re-arm the timeout report; RTCP ones refresh m_lastDatagram alone.
    m_timeoutReported.store(false);
    if (rtpV2 && srtp)
        receiveRtp(data, length, now, ip, port);
    else if (rtpV2)
        receiveRtp(data, length, now);
    else if (data[0] >= 20 && data[0] <= 63)
        receiveRaw(data, length, now);
    // The reflective notice is posted after the packet that caused it has been delivered.
    if (source == SOURCE_LEARNED) {
        m_log->info("%s:Configuring reflective RTP to %s:%d", toString().c_str(), ipText(ip).c_str(), port);
        postReflective(PacketAppRTPs_ReflectiveChanged::KIND_RTP, ip, port);
    }
}

// Called for a source that passed authentication, so it always counts as media and can start the
// flow.
void RtpSessionDSocket::onAuthenticatedSource(int proto, uint32_t ip, int port) {
    const bool rtp = proto == PROTO_RTP;
    Source source;
    {
        std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
        source = rtp ? admit(m_remoteRtpRefl, m_rtpFlowing, m_remoteRtpSig, RtpHostPort(), true, ip, port)
                     : admit(m_remoteRtcpRefl, m_rtcpFlowing, m_remoteRtcpSrc, m_remoteRtcpDst, true, ip, port);
    }
    if (source != SOURCE_LEARNED) return;
    if (rtp)
        m_log->info("%s:Configuring reflective RTP to %s:%d", toString().c_str(), ipText(ip).c_str(), port);
    else
        m_log->info("%s:Configuring reflective RTCP to %s:%d", toString().c_str(), ipText(ip).c_str(), port);
    postReflective(rtp ? PacketAppRTPs_ReflectiveChanged::KIND_RTP : PacketAppRTPs_ReflectiveChanged::KIND_RTCP, ip,
                   port);
}

void RtpSessionDSocket::onSecondTick() {
    // The base tick runs first, so stats read below include its updates.
    RtpSession::onSecondTick();
    const uint32_t now = UniTime::currentTimeMillis();
    const int k = m_keepAliveMs.load();
    if (k != 0) {
        const uint32_t lastSend = m_lastRtpSend.load();
        // Example with k 15000: last keep-alive 16 s ago and last RTP send 20 s ago sends one; a
        // send 5 s ago suppresses it.
        if (UniTime::diffMillis(now, m_lastRtpKeepAlive) > k &&
            (lastSend == 0 || UniTime::diffMillis(now, lastSend) > k)) {
            sendKeepAlive(1, true, false);
            m_lastRtpKeepAlive = now;
        }
        const RtpStats s = getStats();
        // RTCP idleness comes from the stats' send count and time, since sendRtcp stamps nothing
        // itself.
        if (UniTime::diffMillis(now, m_lastRtcpKeepAlive) > k &&
            (s.rtcpPacketsSent == 0 || UniTime::diffMillis(now, static_cast<uint32_t>(s.lastRtcpSendTime)) > k)) {
            sendKeepAlive(1, false, true);
            m_lastRtcpKeepAlive = now;
        }
    }
    const int t = m_udpTimeoutMs.load();
    // Reported once per silence; m_timeoutReported stays set until the next admitted RTP datagram
    // clears it.
    if (t != 0 && !m_timeoutReported.load() && UniTime::diffMillis(now, m_lastDatagram.load()) > t) {
        m_log->warn("%s: UDP timeout expired.", toString().c_str());
        uint8_t buf[PacketApp::HEADER_SIZE] = {};
        PacketAppRTPs p(buf, sizeof buf);
        p.ident = m_inbandSeq.fetch_add(1) + 1;
        p.flags = 1;
        if (p.writeHeader() > 0)
            injectReceived(buf, sizeof buf, sizeof buf, Packet::TYPE_APP, now, false);
        m_timeoutReported.store(true);
    }
}
