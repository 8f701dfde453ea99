/*
 * Forward error correction for one RTP session: it agrees on a mode with the peer through KX RTCP
 * APP requests, XORs groups of outgoing media into one parity packet, and rebuilds lost incoming
 * media from parity packets. KX requests are scheduled in fields under the session mutex and sent
 * or resent by onTick; listener notices from reset are parked in m_notifyMode and delivered
 * unlocked at the next onTick or handleKxPacket. Sending runs feedOutgoing per media packet, then
 * takeReadyFec when a group is full, then fecSent after the parity packet went out. Receiving runs
 * acceptFec on parity packets, storeReceived on media into a ring of slots, and recover over a
 * range of missing sequence numbers.
 */
#include "rtp/FECHandler.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"
#include "base/time/UniTime.h"
#include "rtp/PacketRtcpAPP.h"
#include "rtp/PacketRtcpFB.h"
#include "rtp/PacketRtp.h"
#include "rtp/PacketRtp_FEC.h"
#include "rtp/PacketsQ.h"
#include "rtp/RtpBytes.h"
#include "rtp/RtpSession.h"

using namespace rtpbytes;

namespace {
// True for the first count and then once per every counts, e.g. every 100 gives 1, 101, 201.
bool firstOrEvery(int count, int every) { return count == 1 || (count - 1) % every == 0; }
// The listener's numbering of the modes.
int telephonyMode(int mode) { return mode == FECHandler::MODE_KXV1 ? 1 : mode == FECHandler::MODE_RFC2733 ? 2 : 0; }
}  // namespace

FECHandler::FECHandler(RtpSession* session)
    : m_session(session),
      m_log(UniLogger::getLogger("davizavadadiz.FECHandler")),
      m_fecSeq(static_cast<uint16_t>(UniRand::getInstance()->nextInt(0, 65535))) {
    // addMedia XORs into this buffer, so it must start all zero; clearParity later zeroes only the
    // part used.
    std::memset(m_parity, 0, sizeof m_parity);
}

FECHandler::~FECHandler() {
    // Totals are logged only when at least one counter is nonzero.
    if (m_recoveryFailures == 0 && m_oversizedReceived == 0 && m_badRecoveredLength == 0) return;
    const std::string name = getLogName();
    if (m_recoveryFailures) m_log->error("%s: Total numer of recovery failures = %d.", name.c_str(), m_recoveryFailures);
    if (m_oversizedReceived)
        m_log->error("%s: Total number of received packets bigger than %lu = %d.", name.c_str(),
                     static_cast<unsigned long>(SLOT_BYTES), m_oversizedReceived);
    if (m_badRecoveredLength)
        m_log->error("%s: Total number of recovered packets bigger than %lu = %d.", name.c_str(),
                     static_cast<unsigned long>(MAX_RECOVERED), m_badRecoveredLength);
}

const char* FECHandler::getModeName(int mode, char* scratch, int size) {
    switch (mode) {
    case MODE_UNKN: return "UNKN";
    case MODE_RFC2733: return "RFC2733";
    case MODE_KXV1: return "KXv1";
    // An unknown mode is formatted into the caller's scratch buffer, and that buffer is what is
    // returned.
    default: std::snprintf(scratch, static_cast<size_t>(size), "unknown %d", mode); return scratch;
    }
}

std::string FECHandler::getLogName() {
    char scratch[24], tail[64];
    std::snprintf(tail, sizeof tail, " %p FEC[%s]", static_cast<void*>(this),
                  getModeName(m_mode.load(), scratch, sizeof scratch));
    return std::string(m_session->toString().c_str()) + tail;
}

void FECHandler::setModes(int mode) {
    // The general, receive and transmit modes always move together here.
    m_mode.store(mode);
    m_rxMode.store(mode);
    m_txMode.store(mode);
}

void FECHandler::notifyModeLater(int mode) { m_notifyMode.store(mode); }

void FECHandler::flushNotifications() {
    // exchange takes a parked notice exactly once; -1 means nothing is parked. Both callers run it
    // before taking the session mutex.
    const int mode = m_notifyMode.exchange(-1);
    if (mode >= 0) m_session->onRemoteFecModeChanged(mode);
}

// ---------------------------------------------------------------- KX exchange

void FECHandler::reset(int countdown) {
    {
        std::lock_guard<std::recursive_mutex> g(m_session->m_sessionMutex);
        // After this onTick counts the countdown down and schedules a hello when it runs out,
        // since the mode is unknown and nothing is negotiated.
        setModes(MODE_UNKN);
        m_sendEnabled.store(false);
        m_negotiated.store(false);
        m_countdown = countdown;
    }
    // Callers hold the session mutex: the listener hears it unlocked, later.
    notifyModeLater(0);
}

void FECHandler::selectMode(int mode) {
    std::lock_guard<std::recursive_mutex> g(m_session->m_sessionMutex);
    setModes(mode);
}

// Callers hold the session mutex; a fresh transaction id and a zero send count let onTick send the
// request up to MAX_SENDS times.
void FECHandler::schedule(int request) {
    m_pending.store(request);
    m_pendingId = nextTransactionId();
    m_sendCount = 0;
}

void FECHandler::startStopTx(bool on) {
    std::lock_guard<std::recursive_mutex> g(m_session->m_sessionMutex);
    m_sendWanted.store(on);
    const char* what = on ? "FEC_START" : "FEC_STOP";
    // A request goes out only to a KX peer after negotiation and with nothing pending; otherwise
    // only m_sendWanted is kept, and handleKxPacket calls this again with true once a response or
    // first hello arrives.
    if (m_peerKx.load() && m_negotiated.load() && m_pending.load() == PENDING_NONE) {
        schedule(on ? PENDING_START : PENDING_STOP);
        m_log->info("%s: Sending %s, tranId=%d.", getLogName().c_str(), what, m_pendingId);
    } else {
        m_log->warn("%s: Mode is not KX, postponing %s.", getLogName().c_str(), what);
    }
}

void FECHandler::configureFecTx(bool enabled, int window, int value) {
    std::lock_guard<std::recursive_mutex> g(m_session->m_sessionMutex);
    if (m_log->isDebugEnabled())
        m_log->debug("%s: configureFecTx: %s, %d, %d.", getLogName().c_str(), enabled ? "enabled" : "disabled", window,
                     value);
    switch (m_txMode.load()) {
    case MODE_RFC2733:
        m_sendEnabled.store(enabled);
        // The group size is forced into 1..MAX_GROUP, so 0 becomes 1 and anything larger than
        // MAX_GROUP becomes MAX_GROUP.
        if (enabled) m_rfcWindow.store(std::clamp(window, 1, PacketRtp_FEC::MAX_GROUP));
        break;
    case MODE_KXV1:
        m_sendEnabled.store(enabled);
        // In KX mode the window argument is ignored; groups follow the peer's window from its
        // hello.
        if (enabled) m_log->info("%s: Enabling TX, window = %d.", getLogName().c_str(), m_peerWindow.load());
        break;
    // With no known mode sending stays off whatever was asked.
    default: m_sendEnabled.store(false); break;
    }
}

void FECHandler::sendKx(int command, int transactionId, bool resend) {
    uint8_t buf[RtpSession::kRtcpBuffer];
    // The compound prefix comes first and the APP packet is written right after it, so the sent
    // length counts both.
    const int pos = m_session->buildFeedbackPrefix(buf, sizeof buf);
    PacketRtcpAPP_KX_FEC kx(buf + pos, static_cast<int>(sizeof buf) - pos);
    kx.response = false;
    kx.ackRequested = true;
    kx.ssrc = m_session->getLocalSsrc();
    kx.transactionId = transactionId;
    kx.setCommand(command);
    kx.fecVersion = KX_VERSION;
    kx.payloadType = LOCAL_FEC_PT;
    kx.window = HELLO_WINDOW;
    const int n = kx.writeHeader();
    // A header that does not fit after the prefix means nothing is sent.
    if (n < 0) return;
    int len = pos + kx.getDeclaredSize();
    bool prot = false;
    m_session->sendRtcpCompound(Packet::TYPE_RTCP_APP_KX_FEC, buf, len, sizeof buf, RtpSession::DIR_ANY,
                                UniTime::currentTimeMillis(), prot);
    // Retransmissions log at debug, first sends at info.
    const int level = resend ? UniLogger::DEBUG : UniLogger::INFO;
    if (m_log->isEnabled(level))
        m_log->logf(level, "%s: KX %s sent, tranId=%d%s.", getLogName().c_str(),
                    PacketRtcpAPP_KX_FEC::getCommandName(command), transactionId, resend ? " [retransmission]" : "");
}

void FECHandler::sendResponse(int requestType, int transactionId) {
    uint8_t buf[RtpSession::kRtcpBuffer];
    const int pos = m_session->buildFeedbackPrefix(buf, sizeof buf);
    PacketRtcpAPP_KX kx(buf + pos, static_cast<int>(sizeof buf) - pos);
    kx.version = KX_VERSION;
    kx.response = true;
    kx.ackRequested = false;
    kx.ssrc = m_session->getLocalSsrc();
    kx.requestType = requestType;
    kx.transactionId = transactionId;
    if (kx.writeHeader() < 0) return;
    int len = pos + kx.getDeclaredSize();
    bool prot = false;
    m_session->sendRtcpCompound(Packet::TYPE_RTCP_APP_KX, buf, len, sizeof buf, RtpSession::DIR_ANY,
                                UniTime::currentTimeMillis(), prot);
}

void FECHandler::sendLpRtx(int first, int count) {
    // Only a peer known to speak KX gets these; each request carries a new transaction id.
    if (!m_peerKx.load()) return;
    uint8_t buf[RtpSession::kRtcpBuffer];
    const int pos = m_session->buildFeedbackPrefix(buf, sizeof buf);
    PacketRtcpAPP_KX_LPRTX kx(buf + pos, static_cast<int>(sizeof buf) - pos);
    kx.ssrc = m_session->getLocalSsrc();
    kx.transactionId = nextTransactionId();
    kx.firstSequenceNumber = first;
    kx.count = count;
    if (kx.writeHeader() < 0) return;
    int len = pos + kx.getDeclaredSize();
    bool prot = false;
    m_session->sendRtcpCompound(Packet::TYPE_RTCP_APP_KX_LPRTX, buf, len, sizeof buf, RtpSession::DIR_ANY,
                                UniTime::currentTimeMillis(), prot);
}

// Notices are flushed before the lock is taken. With nothing pending and the mode unknown, a
// countdown of 3 becomes 2, 1, 0 over three ticks and the hello is scheduled on the third.
void FECHandler::onTick() {
    flushNotifications();
    std::lock_guard<std::recursive_mutex> g(m_session->m_sessionMutex);
    const int pending = m_pending.load();
    if (pending == PENDING_NONE) {
        if (m_mode.load() != MODE_UNKN || m_countdown < 1) return;
        const int was = m_countdown--;
        if (was == 1 && !m_negotiated.load()) {
            schedule(PENDING_HELLO);
            m_log->info("%s: Sending KX FEC_HELLO request tranId=%d.", getLogName().c_str(), m_pendingId);
        }
        return;
    }
    // The count is raised after the check, so exactly MAX_SENDS sends happen and the next tick
    // drops the request.
    if (m_sendCount++ >= MAX_SENDS) {
        m_log->warn("%s: Request timeout for tranId=%d.", getLogName().c_str(), m_pendingId);
        m_pending.store(PENDING_NONE);
        return;
    }
    // The pending code is sent as the KX command; every send after the first is marked as a
    // resend.
    sendKx(pending, m_pendingId, m_sendCount > 1);
}

// Returns KX_UNSUPPORTED for undecodable or unknown requests, KX_CONVERTED when a loss request
// became a NACK, otherwise KX_HANDLED.
int FECHandler::handleKxPacket(const uint8_t* data, int length, uint32_t, int datagramSize) {
    flushNotifications();
    PacketRtcpAPP_KX kx(const_cast<uint8_t*>(data), length);
    if (kx.parseHeader() < 0) return KX_UNSUPPORTED;
    if (kx.response) {
        bool start = false;
        {
            std::lock_guard<std::recursive_mutex> g(m_session->m_sessionMutex);
            // Only a FEC response carrying the pending transaction id ends the request; stale or
            // unrelated responses are dropped yet reported handled.
            if (m_pending.load() == PENDING_NONE || kx.requestType != PacketRtcpAPP_KX::REQ_FEC ||
                kx.transactionId != m_pendingId)
                return KX_HANDLED;
            const bool wasNegotiated = m_negotiated.load();
            m_log->info("%s: Received KX FEC response, tranID=%d%s.", getLogName().c_str(), kx.transactionId,
                        m_mode.load() != MODE_KXV1 ? ". Changing mode to KX" : "");
            m_negotiated.store(true);
            setModes(MODE_KXV1);
            m_pending.store(PENDING_NONE);
            // Sending starts only on the first negotiation and only if it was asked for; the call
            // runs after the block so the request is built with nothing else held.
            start = m_sendWanted.load() && !wasNegotiated;
        }
        if (start) startStopTx(true);
        return KX_HANDLED;
    }

    int result = KX_HANDLED;
    int notifyMode = -1;
    bool start = false, remoteStart = false, remoteStop = false;
    int startMode = 0, startWindow = 0;
    // Requests only record what to do while locked; the response and the session callbacks follow
    // after the switch, with the lock released.
    switch (kx.requestType) {
    case PacketRtcpAPP_KX::REQ_FEC: {
        PacketRtcpAPP_KX_FEC fec(const_cast<uint8_t*>(data), length);
        if (fec.parseHeader() < 0) {
            result = KX_UNSUPPORTED;
            break;
        }
        std::lock_guard<std::recursive_mutex> g(m_session->m_sessionMutex);
        if (fec.command == PacketRtcpAPP_KX_FEC::FEC_HELLO) {
            const bool wasKx = m_peerKx.load();
            // A hello repeating the known version, payload type and window is logged only at
            // debug.
            const bool same = wasKx && fec.fecVersion == m_peerVersion && fec.payloadType == m_peerPt.load() &&
                              fec.window == m_peerWindow.load();
            if (m_log->isInfoEnabled()) {
                if (same) {
                    if (m_log->isDebugEnabled())
                        m_log->debug("%s: Received KX FEC_HELLO request.", getLogName().c_str());
                } else {
                    m_log->info("%s: Received KX FEC_HELLO request, setting KX mode: v=%d, pt=%d, win=%d.",
                                getLogName().c_str(), fec.fecVersion, fec.payloadType, fec.window);
                }
            }
            m_peerVersion = fec.fecVersion;
            m_peerPt.store(fec.payloadType);
            m_peerWindow.store(fec.window);
            setModes(MODE_KXV1);
            m_peerKx.store(true);
            notifyMode = 1;
            // Before negotiation a supported hello is answered with our own hello; a newer version
            // is answered with our version; a first hello from a KX peer after negotiation starts
            // sending if that was wanted.
            if (!m_negotiated.load() && fec.fecVersion <= KX_VERSION) {
                if (m_log->isDebugEnabled()) m_log->debug("%s: Retrying KX FEC_HELLO request.", getLogName().c_str());
                schedule(PENDING_HELLO);
            } else if (fec.fecVersion > KX_VERSION) {
                m_log->info("%s: Received KX FEC_HELLO request having version=%d greater than %d. Sending back "
                            "FEC_HELLO v=%d.",
                            getLogName().c_str(), fec.fecVersion, KX_VERSION, KX_VERSION);
                schedule(PENDING_HELLO);
            } else if (m_sendWanted.load() && !wasKx) {
                start = true;
            }
        } else if (fec.command == PacketRtcpAPP_KX_FEC::FEC_START) {
            const int mode = m_mode.load();
            if (mode == MODE_RFC2733 || mode == MODE_KXV1) {
                m_log->info("%s: Received KX FEC_START request.", getLogName().c_str());
                remoteStart = true;
                // The mode goes to the session in the listener's numbering, and the peer's window
                // serves as both window values.
                startMode = telephonyMode(mode);
                startWindow = m_peerWindow.load();
            } else {
                m_faultLog.warn(m_log, "%s: Received KX FEC_START request when mode is unknown.", getLogName().c_str());
            }
        } else if (fec.command == PacketRtcpAPP_KX_FEC::FEC_STOP) {
            m_log->info("%s: Received KX FEC_STOP request.", getLogName().c_str());
            remoteStop = true;
        } else {
            result = KX_UNSUPPORTED;
        }
        break;
    }
    case PacketRtcpAPP_KX::REQ_LPRTX: {
        PacketRtcpAPP_KX_LPRTX lp(const_cast<uint8_t*>(data), length);
        if (lp.parseHeader() < 0 || !lp.isValid()) {
            if (m_log->isDebugEnabled())
                m_log->debug("%s: Received undecipherable KX LPReTx request.", getLogName().c_str());
            result = KX_UNSUPPORTED;
            break;
        }
        // A loss request counts as a received NACK, with the whole datagram's size.
        m_session->updateStats([&](RtpStats& s) {
            ++s.nacksReceived;
            s.nackBytesReceived += datagramSize;
        });
        if (m_log->isDebugEnabled())
            m_log->debug("%s: Received KX LPReTx request sn=%d count=%d.", getLogName().c_str(),
                         lp.firstSequenceNumber, lp.count);
        // A generic NACK as if the peer had sent one; its entry cap bounds
        // what a single request can make us resend.
        uint8_t buf[RtpSession::kRtcpBuffer];
        PacketRtcpFB_NACK nack(buf, sizeof buf);
        nack.senderSsrc = m_session->getRemoteSsrc();
        nack.mediaSsrc = m_session->getLocalSsrc();
        const auto first = static_cast<uint16_t>(lp.firstSequenceNumber);
        // The range wraps in 16 bits: first 65535 with count 3 asks for 65535, 0 and 1.
        nack.addRange(first, static_cast<uint16_t>(first + static_cast<uint32_t>(lp.count) - 1));
        if (nack.writeHeader() >= 0)
            m_session->injectReceived(buf, nack.getDeclaredSize(), nack.getDeclaredSize(), Packet::TYPE_RTCP_FB_NACK,
                                      UniTime::currentTimeMillis(), false);
        result = KX_CONVERTED;
        break;
    }
    case PacketRtcpAPP_KX::REQ_PING:
        if (m_log->isDebugEnabled()) m_log->debug("%s: Received KX PING request.", getLogName().c_str());
        break;
    default:
        if (m_log->isDebugEnabled())
            m_log->debug("%s: Received unsupported KX RTCP APP request %d.", getLogName().c_str(), kx.requestType);
        result = KX_UNSUPPORTED;
        break;
    }
    // Any request that asks for an ack gets one, even an unsupported command or type, as long as
    // the common KX header parsed.
    if (kx.ackRequested) sendResponse(kx.requestType, kx.transactionId);
    if (notifyMode >= 0) m_session->onRemoteFecModeChanged(notifyMode);
    if (remoteStart) m_session->onRequestFecStart(startMode, startWindow, startWindow, 1);
    if (remoteStop) m_session->onRequestFecStop();
    if (start) startStopTx(true);
    return result;
}

// ---------------------------------------------------------------- sending

void FECHandler::clearParity() {
    // Only the bytes used so far are zeroed, never fewer than the FEC header, which keeps the
    // whole buffer zero for the next group.
    std::memset(m_parity, 0, static_cast<size_t>(std::max(m_parityLength, PacketRtp_FEC::TOTAL_HEADER_SIZE)));
    m_parityLength = 0;
    // A negative base means no group is open.
    m_snBase = -1;
    m_mask = 0;
    m_ready = false;
    m_lengthRecovery = 0;
}

// Returns 0 when added, 1 for a sequence number already in the group, 2 for one outside the
// group's reach and 3 for a packet too long. The media packet, header included, is XORed 12 bytes
// in, so its first two bytes land at parity 12 and 13 and its timestamp at 16..19.
int FECHandler::addMedia(const uint8_t* data, int length, uint16_t sn) {
    if (length + PacketRtp::HEADER_SIZE > BUFFER_SIZE) return 3;
    if (m_snBase < 0) {
        m_snBase = sn;
        m_mask = 1;
    } else {
        // The offset is taken in 16 bits: base 65534 and sn 2 give 4, while an sn before the base
        // gives a large offset and result 2.
        const int i = static_cast<uint16_t>(sn - m_snBase);
        if (i >= PacketRtp_FEC::MAX_GROUP) return 2;
        if (m_mask & (1u << i)) return 1;
        m_mask |= 1u << i;
    }
    // The parity packet is as long as the longest member plus 12 bytes.
    m_parityLength = std::max(m_parityLength, length + PacketRtp::HEADER_SIZE);
    uint8_t* out = m_parity + PacketRtp::HEADER_SIZE;
    for (int k = 0; k < length; ++k) out[k] ^= data[k];
    m_lengthRecovery ^= static_cast<uint16_t>(length - PacketRtp::HEADER_SIZE);
    return 0;
}

void FECHandler::feedOutgoing(const uint8_t* data, int length) {
    if (m_first) {
        m_first = false;
        // A first call drops anything left in the parity buffer.
        if (m_parityLength > 0) clearParity();
    }
    const int mode = m_txMode.load();
    if (!m_sendEnabled.load() || mode == MODE_UNKN || !data || length < PacketRtp::HEADER_SIZE) return;
    const uint16_t sn = get16(data + 2);
    const uint32_t ssrc = get32(data + 8);
    // True only when this packet continues the sequence of the stream already being protected.
    const bool expected = m_haveStream && ssrc == m_protectedSsrc && m_expectedSn == sn;
    if (!m_haveStream || ssrc != m_protectedSsrc) {
        m_haveStream = true;
        m_protectedSsrc = ssrc;
        m_expectedSn = sn;
        clearParity();
    }
    m_expectedSn = static_cast<uint16_t>(sn + 1);
    // While a full group waits, media is not added but the expected number still advances, so the
    // next KX group starts over.
    if (m_ready) return;  // a finished group waits to be taken
    if (mode == MODE_KXV1) {
        const int window = m_peerWindow.load();
        if (window < 1 || window > PacketRtp_FEC::MAX_GROUP) {
            // A peer window of 0 cannot be divided by, and above 24 a group
            // never completes: no parity until a usable hello arrives.
            if (m_unusableWindowLogged != window) {
                m_unusableWindowLogged = window;
                m_log->warn("%s: Peer's FEC window %d is not usable, not sending FEC.", getLogName().c_str(), window);
            }
            return;
        }
        // Any jump in sequence numbers drops the partial KX group.
        if (!expected) clearParity();
        if (m_mask == 0) {
            const int s = sn;
            // A KX group opens only where (sn - 1) is a multiple of the window, past the first
            // window and not crossing 65535: with window 4, groups open at 5, 9, 13, and packets 1
            // or 6 wait.
            if ((s - 1) % window != 0 || s < window + 1 || s + window > 65535) return;
        }
        const int r = addMedia(data, length, sn);
        // The group is full when all window bits are set, e.g. window 4 needs mask 0b1111.
        if (r == 0 && m_mask == (1u << window) - 1) {
            m_ready = true;
        } else if (r == 2 || r == 3) {
            // Too long or out of reach drops the KX group; a duplicate is just ignored.
            clearParity();
        }
        return;
    }
    // RFC 2733: groups of the configured window, cut short by packets out of
    // range or too long.
    const int r = addMedia(data, length, sn);
    // RFC 2733 parity carries the timestamp of the last member taken.
    if (r == 0 || r == 1) m_parityTs = get32(data + 4);
    // An RFC 2733 group closes early on a packet out of reach, which is left out, or on a too-long
    // packet once the group has members.
    if (r == 2 || (r == 3 && m_mask != 0)) m_ready = true;
    if (r == 0 && std::popcount(m_mask) >= m_rfcWindow.load()) m_ready = true;
}

bool FECHandler::takeReadyFec(PacketWrapperTX& entry) {
    if (!m_ready || m_mask == 0) return false;
    // These bytes hold the members' XORed header fields and must be read before writeHeader
    // overwrites them.
    const uint8_t b0 = m_parity[12], b1 = m_parity[13];
    const uint32_t ts = get32(m_parity + 16);
    const int mode = m_txMode.load();
    PacketRtp_FEC fec(m_parity, BUFFER_SIZE);
    fec.length = m_parityLength;
    fec.version = 2;
    fec.padding = (b0 & 0x20) != 0;
    fec.marker = (b1 & 0x80) != 0;
    const int peerPt = m_peerPt.load();
    fec.payloadType = (mode == MODE_KXV1 && peerPt >= 0) ? peerPt : LOCAL_FEC_PT;
    fec.sequenceNumber = m_fecSeq;
    fec.timestamp = mode == MODE_RFC2733 ? m_parityTs : 0;
    fec.ssrc = m_protectedSsrc;
    fec.snBase = m_snBase;
    fec.lengthRecovery = m_lengthRecovery;
    fec.ptRecovery = b1 & 0x7F;
    fec.tsRecovery = ts;
    fec.writeHeader();
    m_parity[0] = static_cast<uint8_t>(0x80 | (b0 & 0x3F));  // X and CC recovery too
    // RFC 2733 sends the member mask here, KX mode the member count; acceptFec turns a count back
    // into a mask.
    put24(m_parity + 17, mode == MODE_KXV1 ? static_cast<uint32_t>(std::popcount(m_mask)) : m_mask);
    // The entry points into the handler's own buffer, which stays filled until fecSent clears it.
    entry.data = m_parity;
    entry.length = m_parityLength;
    entry.capacity = BUFFER_SIZE;
    entry.type = Packet::TYPE_RTP_FEC;
    return true;
}

void FECHandler::fecSent() {
    clearParity();
    ++m_fecSeq;
}

// ---------------------------------------------------------------- receiving

bool FECHandler::acceptFec(PacketWrapperRX* w, uint64_t wrapBase, uint64_t expectedExt) {
    const int mode = m_rxMode.load();
    if (mode == MODE_UNKN || w->length < PacketRtp_FEC::TOTAL_HEADER_SIZE) return false;
    // The 16-bit base from bytes 12..13 is extended with the caller's wrap base and moved by 65536
    // when it lands more than 32768 away: wrap base 65536, expected 65540 and base 65530 give
    // 131066, brought back to 65530.
    uint64_t ext = wrapBase + get16(w->data + 12);
    // The parity packet may sit on the other side of a wrap than the media.
    if (ext + 32768 < expectedExt)
        ext += 65536;
    else if (ext > expectedExt + 32768 && ext >= 65536)
        ext -= 65536;
    w->extSeq = ext;
    w->ssrc = get32(w->data + 8);
    if (mode == MODE_KXV1) {
        // A KX count becomes the mask of that many members from the base, e.g. 4 gives 0x0F; the
        // count is capped at MAX_GROUP.
        const int n = std::min<int>(w->data[19] & 0x1F, PacketRtp_FEC::MAX_GROUP);
        put24(w->data + 17, (1u << n) - 1);
    }
    return true;
}

void FECHandler::storeReceived(const PacketWrapperRX* w) {
    if (!w || !w->data || w->length <= 0) return;
    int length = w->length;
    if (length > SLOT_BYTES) {
        ++m_oversizedReceived;
        if (firstOrEvery(m_oversizedReceived, LOG_EVERY) && m_faultLog.admit())
            m_log->error("%s: Received length %d limited to %lu. Total errors = %d. Will log again after 100 errors.",
                         getLogName().c_str(), length, static_cast<unsigned long>(SLOT_BYTES), m_oversizedReceived);
        // An oversized packet is kept cut to the slot size and counted.
        length = SLOT_BYTES;
    }
    // Slots are reused by extSeq modulo SLOTS, so a slot is only trusted when its stored extSeq
    // matches, as recover checks.
    Slot& slot = m_slots[w->extSeq % SLOTS];
    slot.length = length;
    slot.ssrc = w->ssrc;
    slot.extSeq = w->extSeq;
    std::memcpy(slot.bytes, w->data, static_cast<size_t>(length));
    // Numbers skipped since the last stored packet are marked empty, at most SLOTS - 1 of them, so
    // a large jump cannot loop long.
    if (m_haveStored && w->extSeq > m_lastStored + 1) {
        int marked = 0;
        for (uint64_t s = w->extSeq - 1; s > m_lastStored && marked < SLOTS - 1; --s, ++marked)
            m_slots[s % SLOTS].length = -1;
    }
    // The high mark only moves forward; a late packet is stored without moving it.
    if (!m_haveStored || w->extSeq > m_lastStored) m_lastStored = w->extSeq;
    m_haveStored = true;
}

void FECHandler::recoveryFailed(uint64_t sn) {
    ++m_recoveryFailures;
    if (firstOrEvery(m_recoveryFailures, LOG_EVERY) && m_faultLog.admit())
        m_log->error("%s: Failed to recover SN=%llu. Total errors = %d. Will log again after 100 errors.",
                     getLogName().c_str(), static_cast<unsigned long long>(sn), m_recoveryFailures);
}

// Tries to rebuild missing packets first..last of one SSRC from the parity queue. For each covered
// number a parity packet needs every other member, found in the slots or in rxQueue from
// queueStart on; the rebuilt packet reuses the parity wrapper and is inserted into rxQueue in
// order. Returns how many were rebuilt.
int FECHandler::recover(PacketsQ& fecQueue, PacketsQ& rxQueue, uint64_t first, uint64_t last, uint32_t ssrc,
                        int queueStart) {
    if (last < first) return 0;
    int recovered = 0;
    struct Found {
        uint8_t* data;
        int length;
        char where;
        int index;
    };
    for (int fi = 0; fi < fecQueue.count();) {
        auto* f = static_cast<PacketWrapperRX*>(fecQueue.at(fi));
        bool consumed = false;
        const uint64_t base = f->extSeq;
        const uint32_t mask = get24(f->data + 17);
        const uint64_t from = std::max(first, base);
        const uint64_t to = std::min(last, base + PacketRtp_FEC::MAX_GROUP - 1);
        // Each parity packet rebuilds at most one packet; it is skipped whole for another SSRC.
        for (uint64_t s = from; s <= to && !consumed && f->ssrc == ssrc; ++s) {
            const int d = static_cast<int>(s - base);
            if (!(mask & (1u << d))) continue;
            const int k = std::popcount(mask);
            // A group with fewer than two members cannot rebuild anything and is skipped after
            // logging.
            if (k < 2 || k > PacketRtp_FEC::MAX_GROUP) {
                m_faultLog.error(m_log, "%s: FEC SN %d mask %08x numRtpRequired %d while recovering SN %d.",
                                 getLogName().c_str(), static_cast<int>(base & 0xFFFF), mask, k,
                                 static_cast<int>(s & 0xFFFF));
                continue;
            }
            Found found[PacketRtp_FEC::MAX_GROUP];
            int nFound = 0;
            for (int j = 0; j < PacketRtp_FEC::MAX_GROUP; ++j) {
                if (j == d || !(mask & (1u << j))) continue;
                const uint64_t m = base + static_cast<uint64_t>(j);
                Slot& slot = m_slots[m % SLOTS];
                if (slot.length >= 0 && slot.ssrc == ssrc && slot.extSeq == m) {
                    found[nFound++] = {slot.bytes, slot.length, 'L', static_cast<int>(m % SLOTS)};
                    continue;
                }
                for (int qi = std::max(0, queueStart); qi < rxQueue.count(); ++qi) {
                    auto* w = static_cast<PacketWrapperRX*>(rxQueue.at(qi));
                    if (w->type != Packet::TYPE_RTP || w->ssrc != ssrc) continue;
                    if (w->extSeq > m) break;  // the queue is in order
                    if (w->extSeq != m) continue;
                    // RFC 2733 parity covers clear packets, so a protected member is unprotected
                    // in place first; if that fails the member counts as not found. KX parity uses
                    // the bytes as received.
                    if (w->isProtected && m_rxMode.load() == MODE_RFC2733) {
                        int len = w->length;
                        if (m_session->unprotectRtp(w->data, len) != 0) break;
                        w->isProtected = false;
                        w->length = len;
                    }
                    if (!w->isProtected || m_rxMode.load() == MODE_KXV1)
                        found[nFound++] = {w->data, w->length, 'Q', qi};
                    break;
                }
            }
            // The parity packet is left for a later pass unless all k - 1 other members are
            // present.
            if (nFound != k - 1) {
                if (m_log->isDebugEnabled())
                    m_log->debug("%s: Cannot recover SN=%d, found only %d of %d packets.", getLogName().c_str(),
                                 static_cast<int>(s & 0xFFFF), nFound, k - 1);
                continue;
            }
            // From here on the parity packet is used up, rebuilt or not.
            consumed = true;
            uint8_t* b = f->data;
            // The length recovery field XORed with each member's payload length gives the missing
            // payload length, e.g. 160 ^ 160 ^ 200 with two members of 160 yields 200.
            int len = get16(b + 14);
            int maxEnd = f->length;
            bool bad = false;
            for (int i = 0; i < nFound; ++i) {
                const Found& p = found[i];
                if (p.length < 13 || p.length > MAX_RECOVERED - 1) {
                    m_faultLog.error(m_log, "%s: FEC SN %d plen[%c%d (%d)] = %d while recovering SN %d.",
                                     getLogName().c_str(), static_cast<int>(base & 0xFFFF), p.where, p.index, i,
                                     p.length, static_cast<int>(s & 0xFFFF));
                    bad = true;
                    break;
                }
                len ^= p.length - PacketRtp::HEADER_SIZE;
                // The XOR below reaches 12 bytes past the end of the longest member, so maxEnd
                // tracks that extent.
                maxEnd = std::max(maxEnd, PacketRtp::HEADER_SIZE + p.length);
            }
            if (bad) {
                recoveryFailed(s);
                fecQueue.remove(f, fi);
                break;
            }
            // The rebuilt packet sits 12 bytes into the parity packet's chunk
            // and must end inside it.
            if (len < 0 || len > MAX_RECOVERED || 2 * PacketRtp::HEADER_SIZE + len > f->capacity) {
                ++m_badRecoveredLength;
                if (firstOrEvery(m_badRecoveredLength, LOG_EVERY) && m_faultLog.admit())
                    m_log->error("%s: Recovered length %d not valid. Total errors = %d. Will log again after 100 "
                                 "errors.",
                                 getLogName().c_str(), len, m_badRecoveredLength);
                recoveryFailed(s);
                fecQueue.remove(f, fi);
                break;
            }
            maxEnd = std::min(std::max(maxEnd, 2 * PacketRtp::HEADER_SIZE + len), f->capacity);
            // Bytes past the parity packet's own end are zeroed before the XOR runs over them.
            if (maxEnd > f->length) std::memset(b + f->length, 0, static_cast<size_t>(maxEnd - f->length));
            const uint8_t ptRecovery = b[16] & 0x7F;
            const uint32_t tsRecovery = get32(b + 20);
            // Before the XOR, bytes 12..23 are made to hold the recovery values where the rebuilt
            // header will be: byte 0, PT with the marker, and the timestamp; sequence number and
            // SSRC are written afterwards.
            b[12] = b[0];
            b[13] = static_cast<uint8_t>(ptRecovery | (b[1] & 0x80));
            put32(b + 16, tsRecovery);
            for (int i = 0; i < nFound; ++i) {
                uint8_t* out = b + PacketRtp::HEADER_SIZE;
                for (int x = 0; x < found[i].length; ++x) out[x] ^= found[i].data[x];
            }
            // The version is forced to 2, keeping padding, extension and CSRC count from the XOR.
            b[12] = static_cast<uint8_t>((b[12] & 0x3F) | 0x80);
            put16(b + 14, static_cast<uint32_t>(s & 0xFFFF));
            put32(b + 20, ssrc);
            // The wrapper leaves the parity queue here, so fi already names the next parity packet
            // and is not advanced.
            fecQueue.takeAt(fi);
            f->data = b + PacketWrapperRX::RECOVERED_OFFSET;
            f->capacity -= PacketWrapperRX::RECOVERED_OFFSET;
            f->length = len + PacketRtp::HEADER_SIZE;
            f->recovered = true;
            f->type = Packet::TYPE_RTP;
            f->extSeq = s;
            f->done = false;
            // KX parity was built over protected packets, so the rebuilt one still needs
            // unprotecting when SRTP is active.
            f->isProtected = m_session->isSrtpActive() && m_rxMode.load() == MODE_KXV1;
            // Goes before the first later RTP packet of the same SSRC, which keeps the ordering
            // the member search relies on.
            int at = std::max(0, queueStart);
            while (at < rxQueue.count()) {
                auto* w = static_cast<PacketWrapperRX*>(rxQueue.at(at));
                if (w->type == Packet::TYPE_RTP && w->ssrc == ssrc && w->extSeq > s) break;
                ++at;
            }
            rxQueue.insertAt(at, f);
            if (m_log->isDebugEnabled())
                m_log->debug("%s: Recovered SN=%d len=%d.", getLogName().c_str(), static_cast<int>(s & 0xFFFF),
                             f->length);
            ++recovered;
        }
        if (!consumed) ++fi;
    }
    // Only successful rebuilds are added to the session's statistics.
    if (recovered > 0) m_session->updateStats([&](RtpStats& st) { st.packetsRecoveredByFec += recovered; });
    return recovered;
}
