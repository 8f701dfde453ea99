/*
 * Runs a session's video format requests through a transmit state machine and filters the peer's
 * probes, requests and responses. Discovery (startDiscovery, setPtSupported, achieve) either
 * settles support from per-payload-type flags or sends a probe. request then sends one outstanding
 * REQUEST or PROBE held in m_out, which the timer resends until an answer moves the state to
 * SUPPORTED; the answer is matched on sequence number, payload type and the SSRCs snapshotted when
 * it was sent. Incoming requests pass SSRC checks, a cached last response and a repeat window
 * before onPacket reports them for passing on. All state is read and written under the recursive
 * mutex, and every message goes out as the session's feedback prefix followed by the message.
 */
#include "rtp/VAVAHandler.h"

#include <cstdio>
#include <cstring>

#include "base/events/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "base/threads/UniTimer.h"
#include "rtp/PacketRtcpFB_VAVA.h"

namespace {
// Frame rate for logs; a denominator below 1 gives 0.0 instead of dividing, and 30000/1001 gives
// about 29.97.
double rate(int num, int den) { return den < 1 ? 0.0 : static_cast<double>(num) / den; }
}  // namespace

VAVAHandler::VAVAHandler(RtpSession* session)
    : m_session(session), m_log(UniLogger::getLogger("davizavadadiz.VAVAHandler")) {
    // -1 marks every payload type as unknown, which request() lets through; only 0 refuses.
    for (int& s : m_ptSupport) s = -1;
    m_timer = std::make_unique<UniTimer>(UniStr((std::string("VAVA_") + session->getName()).c_str()), RESEND_MS, 0);
    m_timer->addListener(this);
}

VAVAHandler::~VAVAHandler() {
    // Detaches before stopping, so the stopping timer holds no listener pointing at the handler
    // being destroyed.
    m_timer->removeListener(this);
    m_timer->stopAndWait();
}

const char* VAVAHandler::getStateName(int s) {
    static const char* const names[] = {"DISABLED", "UNSUPPORTED", "DISCOVERING", "PROBING", "SUPPORTED", "REQUESTING"};
    // The table follows TxState's values 0 to 5; anything else shows as "?".
    return (s >= 0 && s <= 5) ? names[s] : "?";
}

std::string VAVAHandler::logName() {
    char head[160];
    // The tag is judged from the current state, so during a transition it reflects the state being
    // left; snprintf truncates past 159 characters.
    std::snprintf(head, sizeof head, "%s session=%p%s", m_session->getName(), static_cast<void*>(m_session),
                  (m_state == TX_DISCOVERING || m_state == TX_PROBING) ? ": [DISCOVERING TX]" : "");
    return head;
}

void VAVAHandler::setState(int to) {
    const int from = m_state;
    // Logs only real changes; the tag is added by hand when entering DISCOVERING from a state
    // other than PROBING, because logName still sees the old state and tags only DISCOVERING and
    // PROBING.
    if (from != to && m_log->isInfoEnabled()) {
        std::string prefix = logName();
        if (to == TX_DISCOVERING && from != TX_PROBING) prefix += ": [DISCOVERING TX]";
        m_log->info("%s: TX state transition %s(%d) -> %s(%d).", prefix.c_str(), getStateName(from), from,
                    getStateName(to), to);
    }
    m_state = to;
    // A dead transmit path drops the resend budget and any postponed request, so a later probe
    // answer sends nothing stale.
    if (to == TX_DISABLED || to == TX_UNSUPPORTED) {
        if (m_log->isDebugEnabled()) m_log->debug("%s: Clearing TMP state.", logName().c_str());
        m_ttl = 0;
        m_postponed = Postponed();
    }
    if (from == TX_PROBING && to == TX_SUPPORTED) m_ttl = 0;
    // By enum order this covers DISABLED, UNSUPPORTED, DISCOVERING and PROBING; entering any of
    // them forgets the cached response, so a repeated incoming request is then filtered only by
    // the repeat window.
    if (to <= TX_PROBING) m_lastResponseSeq = -1;
}

int VAVAHandler::build(uint8_t* buffer, PacketRtcpFB_VAVA& message) {
    // The message is written right after the session's prefix in the same kBuffer-sized buffer, so
    // it gets only the room the prefix leaves.
    const int pos = m_session->buildFeedbackPrefix(buffer, kBuffer);
    uint8_t* at = buffer + pos;
    PacketRtcpFB_VAVA out(at, kBuffer - pos);
    out.senderSsrc = message.senderSsrc;
    out.mediaSsrc = message.mediaSsrc;
    out.setKind(message.kind);
    out.payloadType = message.payloadType;
    out.sequenceNumber = message.sequenceNumber;
    out.tFlag = message.tFlag;
    out.match = message.match;
    out.width = message.width;
    out.height = message.height;
    out.frameRateNum = message.frameRateNum;
    out.frameRateDen = message.frameRateDen;
    if (out.writeHeader() < 0) return -1;
    // The compound's length: prefix plus the message's declared size.
    return pos + out.getDeclaredSize();
}

void VAVAHandler::sendBytes(const uint8_t* data, int length) {
    // Through the transmit path, as the session's other feedback from the
    // medium: the prefix ahead of the message makes it a compound.
    uint8_t copy[kBuffer];
    // length must not exceed kBuffer; every caller passes a length from build over a kBuffer
    // buffer. The view is over this copy, so m_out and m_lastResponse are not handed to the send
    // path and stay ready for resending.
    std::memcpy(copy, data, static_cast<size_t>(length));
    PacketRtcpFB_VAVA view(copy, length);
    m_session->sendFeedback(view, RtpSession::DIR_ANY);
}

bool VAVAHandler::prepare(int kind, int payloadType, int tFlag) {
    // Each new message gets TIME_TO_LIVE (25) resends; with 200 ms firings, onEvent times out on
    // the 26th firing, about 5.2 s after sending.
    m_ttl = TIME_TO_LIVE;
    // onPacket matches a response against these snapshots, not against the session's current
    // SSRCs.
    m_outLocal = m_session->getLocalSsrc();
    m_outRemote = m_session->getRemoteSsrc();
    m_outKind = kind;
    m_outPt = payloadType;
    m_tFlag = tFlag;
    // Sequence numbers are 16-bit: the first is 1, and a counter of 65536 gives 0.
    m_outSeq = ++m_seqCounter & 0xFFFF;
    uint8_t scratch[PacketRtcpFB_VAVA::REQUEST_SIZE] = {};
    PacketRtcpFB_VAVA p(scratch, sizeof scratch);
    p.senderSsrc = m_outLocal;
    p.mediaSsrc = m_outRemote;
    p.kind = kind;
    p.payloadType = payloadType;
    p.sequenceNumber = m_outSeq;
    p.tFlag = tFlag;
    // The format is whatever request() last stored; a probe carries it too.
    p.width = static_cast<uint32_t>(m_width);
    p.height = static_cast<uint32_t>(m_height);
    p.frameRateNum = static_cast<uint32_t>(m_num);
    p.frameRateDen = static_cast<uint32_t>(m_den);
    m_outLength = build(m_out, p);
    return m_outLength > 0;
}

void VAVAHandler::setTxEnabled(bool on) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    m_log->info("%s: %s TX.", logName().c_str(), on ? "Enabling" : "Disabling");
    if (!on) {
        // Resends stop before DISABLED clears the budget and any postponed request.
        m_timer->stop();
        setState(TX_DISABLED);
    } else if (m_state == TX_DISABLED) {
        setState(TX_UNSUPPORTED);
    }
}

void VAVAHandler::setRxEnabled(bool on) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    m_rxEnabled = on;
    // Forgetting the last passed number lets any request number through the repeat window once RX
    // is on again.
    if (!on) m_lastPassed = -1;
}

void VAVAHandler::startDiscovery() {
    // The timer stops before the lock is taken, and also when the handler turns out to be
    // DISABLED.
    m_timer->stop();
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    m_log->info("%s: [DISCOVERING TX]: Starting ...", logName().c_str());
    if (m_state == TX_DISABLED) {
        m_log->info("%s: [DISCOVERING TX] VAVA is disabled.", logName().c_str());
        return;
    }
    setState(TX_DISCOVERING);
    // An outstanding probe or request is abandoned, but a postponed request is kept for the
    // probe's answer.
    for (int& s : m_ptSupport) s = -1;
}

void VAVAHandler::setPtSupported(int payloadType, bool supported) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (m_state != TX_DISCOVERING) {
        m_log->error("%s: Cannot set payload type %3d to '%ssupported': TX state is not DISCOVERING.",
                     logName().c_str(), payloadType, supported ? "" : "not ");
        return;
    }
    m_log->info("%s: Payload type %3d is %ssupported.", logName().c_str(), payloadType, supported ? "" : "not ");
    // Masking to 7 bits keeps any value inside the table: 200 lands on 72.
    m_ptSupport[payloadType & 0x7F] = supported ? 1 : 0;
}

void VAVAHandler::achieve() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (m_state == TX_DISABLED) return;
    if (m_log->isDebugEnabled()) m_log->debug("%s: Achieving...", logName().c_str());
    // One payload type marked supported is enough to skip the probe.
    for (int s : m_ptSupport)
        if (s == 1) {
            m_log->info("%s: VAVA is supported for at least one payload type.", logName().c_str());
            setState(TX_SUPPORTED);
            return;
        }
    // SDP's negative answers go back to unknown, so after a successful probe request() refuses no
    // payload type.
    for (int& s : m_ptSupport) s = -1;
    m_log->info("%s: Probing...", logName().c_str());
    // A probe carries payload type 0 and T flag 0, and its answer must echo payload type 0.
    if (!prepare(PacketRtcpFB_VAVA::KIND_PROBE, 0, 0)) {
        m_log->info("%s: Cannot probe.", logName().c_str());
        setState(TX_UNSUPPORTED);
        return;
    }
    setState(TX_PROBING);
    sendBytes(m_out, m_outLength);
    m_timer->restart();
}

void VAVAHandler::invalidate() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (m_log->isDebugEnabled()) m_log->debug("%s: Invalidating...", logName().c_str());
    // Marking every type unsupported makes request() refuse payload types 0 to 127; the timer
    // keeps running, but onEvent ignores firings outside PROBING and REQUESTING.
    for (int& s : m_ptSupport) s = 0;
    if (m_state != TX_DISABLED) setState(TX_UNSUPPORTED);
}

int VAVAHandler::request(int pt, int width, int height, int tFlag, int num, int den) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (m_state == TX_DISABLED || m_state == TX_UNSUPPORTED) {
        if (m_log->isDebugEnabled()) m_log->debug("%s: TX is DISABLED, cannot send requests.", logName().c_str());
        return -1;
    }
    if (m_state == TX_DISCOVERING || m_state == TX_PROBING) {
        if (m_log->isDebugEnabled())
            m_log->debug("%s: Postponing request pt=%d, %dx%d, %d, %d/%d (%.2f) fps.", logName().c_str(), pt, width,
                         height, tFlag, num, den, rate(num, den));
        // Only the latest postponed request is kept; a successful probe answer in onPacket sends
        // it.
        m_postponed = {pt, width, height, tFlag, num, den};
        return 0;
    }
    // Unknown support (-1) passes; payload types outside 0 to 127 skip this check.
    if (pt >= 0 && pt < 128 && m_ptSupport[pt] == 0) {
        if (m_log->isDebugEnabled())
            m_log->debug("%s: Remote doesn't support VAVA on pt=%d, cannot send request.", logName().c_str(), pt);
        return -1;
    }
    if (m_log->isDebugEnabled())
        m_log->debug("%s: Requesting pt=%d, %dx%d, %d, %d/%d (%.2f) fps.", logName().c_str(), pt, width, height, tFlag,
                     num, den, rate(num, den));
    // A new request replaces any outstanding one: the old sequence number no longer matches, so a
    // late answer to it is ignored.
    m_timer->stop();
    m_width = width;
    m_height = height;
    m_num = num;
    m_den = den;
    // If the message cannot be built, the state falls back to SUPPORTED, abandoning whatever was
    // outstanding.
    if (!prepare(PacketRtcpFB_VAVA::KIND_REQUEST, pt, tFlag)) {
        setState(TX_SUPPORTED);
        return -1;
    }
    setState(TX_REQUESTING);
    sendBytes(m_out, m_outLength);
    m_timer->restart();
    return m_outSeq;
}

void VAVAHandler::sendResponse(int seq, int pt, int match) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (!m_rxEnabled) {
        m_log->warn("%s: RX is DISABLED, cannot send responses.", logName().c_str());
        return;
    }
    if (m_log->isDebugEnabled())
        m_log->debug("%s: Sending response seqNum=%d, pt=%d match=%04x.", logName().c_str(), seq, pt, match);
    uint8_t scratch[PacketRtcpFB_VAVA::SHORT_SIZE] = {};
    PacketRtcpFB_VAVA p(scratch, sizeof scratch);
    p.senderSsrc = m_session->getLocalSsrc();
    p.mediaSsrc = m_session->getRemoteSsrc();
    p.kind = PacketRtcpFB_VAVA::KIND_RESPONSE;
    p.sequenceNumber = seq;
    p.payloadType = pt;
    p.match = match;
    const int n = build(m_lastResponse, p);
    // A failed build keeps the previous cached response.
    if (n <= 0) return;
    // Caching lets onPacket answer a repeat of this request with the same bytes instead of passing
    // it on again.
    m_lastResponseLength = n;
    m_lastResponseSeq = seq;
    sendBytes(m_lastResponse, n);
}

bool VAVAHandler::onPacket(const PacketRtcpFB_VAVA& p) {
    using V = PacketRtcpFB_VAVA;
    if (m_log->isDebugEnabled()) {
        char line[320];
        int n = std::snprintf(line, sizeof line, "%s: Received %s PacketSender=%08x MediaSource=%08x srcPT=%d",
                              logName().c_str(), V::getKindName(p.kind), p.senderSsrc, p.mediaSsrc, p.payloadType);
        // Each append runs only while the text still fits; snprintf returns the length it wanted,
        // so a truncated line stops further appends.
        if (n > 0 && n < static_cast<int>(sizeof line)) {
            if (p.kind == V::KIND_REQUEST || p.kind == V::KIND_PROBE)
                n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " T=%c",
                                   p.tFlag == 1 ? 'T' : p.tFlag == 0 ? 'S' : '?');
            else if (p.kind == V::KIND_RESPONSE)
                n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " match=%d", p.match);
        }
        if (n > 0 && n < static_cast<int>(sizeof line) && p.kind == V::KIND_REQUEST) {
            const int den = static_cast<int>(p.frameRateDen), num = static_cast<int>(p.frameRateNum);
            if (den > 0)
                n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %ux%u fps=%.2f Hz (%d/%d)",
                                   p.width, p.height, rate(num, den), num, den);
            else
                n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %ux%u fps=N/A (%d/%d)", p.width,
                                   p.height, num, den);
        }
        m_log->debug("%s.", line);
    }
    if (p.kind == V::KIND_REQUEST || p.kind == V::KIND_PROBE) {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        if (!m_rxEnabled) {
            m_ignoredLog.warn(m_log, "%s: RX is DISABLED, ignoring unexpected request.", logName().c_str());
            return false;
        }
        // Probes are answered at once with payload type 0 and match 0, echoing the sequence
        // number, before any SSRC check; the answer is not cached and the probe is never passed
        // on.
        if (p.kind == V::KIND_PROBE) {
            if (m_log->isDebugEnabled()) m_log->debug("%s: Answering to incoming probe request.", logName().c_str());
            uint8_t scratch[V::SHORT_SIZE] = {};
            V r(scratch, sizeof scratch);
            r.senderSsrc = m_session->getLocalSsrc();
            r.mediaSsrc = m_session->getRemoteSsrc();
            r.kind = V::KIND_RESPONSE;
            r.payloadType = 0;
            r.sequenceNumber = p.sequenceNumber;
            r.match = 0;
            uint8_t buf[kBuffer];
            const int n = build(buf, r);
            if (n > 0) sendBytes(buf, n);
            return false;
        }
        const uint32_t local = m_session->getLocalSsrc(), remote = m_session->getRemoteSsrc();
        // Media SSRC 0 is accepted as addressed to the local side.
        if (p.mediaSsrc == 0) {
            if (m_log->isDebugEnabled())
                m_log->debug("%s: Accepting incoming request having MediaSource SSRC=0 (expected=%08x).",
                             logName().c_str(), local);
        } else if (p.mediaSsrc != local) {
            m_ignoredLog.warn(m_log, "%s: Ignoring incoming request (MediaSource SSRC=%08x, local SSRC=%08x).", logName().c_str(),
                        p.mediaSsrc, local);
            return false;
        }
        // Until the remote SSRC is known, any sender is accepted.
        if (remote == 0) {
            if (m_log->isDebugEnabled())
                m_log->debug("%s: Accepting incoming request having PacketSender SSRC=%08x (expected=unknown).",
                             logName().c_str(), p.senderSsrc);
        } else if (p.senderSsrc != remote) {
            m_ignoredLog.warn(m_log, "%s: Ignoring incoming request (PacketSender SSRC=%08x, remote SSRC=%08x).", logName().c_str(),
                        p.senderSsrc, remote);
            return false;
        }
        // A repeat of the request last answered by sendResponse gets the cached response again.
        if (m_lastResponseSeq >= 0 && m_lastResponseSeq == p.sequenceNumber) {
            sendBytes(m_lastResponse, m_lastResponseLength);
            return false;
        }
        // Plain integer comparison over 500 numbers: with m_lastPassed 1000, 501 to 1000 are
        // dropped silently while 500 and 1001 pass.
        if (m_lastPassed >= 0 && p.sequenceNumber >= m_lastPassed - REPEAT_WINDOW && p.sequenceNumber <= m_lastPassed)
            return false;
        if (m_log->isDebugEnabled()) m_log->debug("%s: Propagating incoming request...", logName().c_str());
        m_lastPassed = p.sequenceNumber;
        return true;
    }
    if (p.kind != V::KIND_RESPONSE) {
        m_ignoredLog.warn(m_log, "%s: Unknown packet received.", logName().c_str());
        return false;
    }
    // The postponed request is copied out under the lock and sent after the lock is released.
    Postponed postponed;
    bool sendPostponed = false;
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        if (m_state != TX_PROBING && m_state != TX_REQUESTING) {
            if (m_state == TX_DISABLED)
                m_ignoredLog.warn(m_log, "%s: TX is DISABLED, ignoring incoming response.", logName().c_str());
            else if (m_log->isDebugEnabled())
                m_log->debug("%s: Ignoring incoming response.", logName().c_str());
            return false;
        }
        // The answer must carry m_out's sequence number and payload type.
        if (p.sequenceNumber != m_outSeq) {
            m_ignoredLog.warn(m_log, "%s: Ignoring incoming response (SN=%d, expected=%d).", logName().c_str(), p.sequenceNumber,
                        m_outSeq);
            return false;
        }
        if (p.payloadType != m_outPt) {
            m_ignoredLog.warn(m_log, "%s: Ignoring incoming response (srcPT=%d, expected=%d).", logName().c_str(), p.payloadType,
                        m_outPt);
            return false;
        }
        if (p.mediaSsrc == 0) {
            if (m_log->isDebugEnabled())
                m_log->debug("%s: Accepting incoming response having MediaSource SSRC=0 (expected =%08x).",
                             logName().c_str(), m_outLocal);
        } else if (p.mediaSsrc != m_outLocal) {
            m_ignoredLog.warn(m_log, "%s: Ignoring incoming response (MediaSource SSRC=%08x, expected=%08x).", logName().c_str(),
                        p.mediaSsrc, m_outLocal);
            return false;
        }
        if (m_outRemote == 0) {
            if (m_log->isDebugEnabled())
                m_log->debug("%s: Accepting incoming response having PacketSender SSRC=%08x (expected=unknown).",
                             logName().c_str(), p.senderSsrc);
        } else if (p.senderSsrc != m_outRemote) {
            m_ignoredLog.warn(m_log, "%s: Ignoring incoming response (PacketSender SSRC=%08x, expected=%08x).", logName().c_str(),
                        p.senderSsrc, m_outRemote);
            return false;
        }
        // No resend follows the accepted answer; a firing that still arrives finds SUPPORTED and
        // does nothing.
        m_timer->stop();
        const bool probe = m_state == TX_PROBING;
        setState(TX_SUPPORTED);
        // A request's answer goes on to the session's listener; a probe's answer only settles
        // support.
        if (!probe) {
            if (m_log->isDebugEnabled()) m_log->debug("%s: Propagating incoming response...", logName().c_str());
            return true;
        }
        postponed = m_postponed;
        sendPostponed = postponed.payloadType >= 0;
        // Clearing it under the lock makes it go out at most once.
        m_postponed = Postponed();
    }
    if (sendPostponed) {
        if (m_log->isDebugEnabled())
            m_log->debug("%s: Sending postponed request pt=%d, %dx%d, %d, %d/%d (%.2f) fps.", logName().c_str(),
                         postponed.payloadType, postponed.width, postponed.height, postponed.tFlag, postponed.num,
                         postponed.den, rate(postponed.num, postponed.den));
        // request() takes the recursive mutex again and, now in SUPPORTED, sends it or refuses it
        // by payload type.
        request(postponed.payloadType, postponed.width, postponed.height, postponed.tFlag, postponed.num,
                postponed.den);
    }
    return false;
}

void VAVAHandler::onEvent(EvEvent* event) {
    // Only firings of this handler's own timer are handled.
    if (!event || event->getProducer() != m_timer.get()) return;
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    // A firing that raced with an answer finds nothing outstanding.
    if (m_state != TX_PROBING && m_state != TX_REQUESTING) return;
    // With the budget spent, an unanswered probe marks the peer UNSUPPORTED, while an unanswered
    // request only returns to SUPPORTED.
    if (m_ttl < 1) {
        m_log->warn("%s: Request timeout.", logName().c_str());
        setState(m_state == TX_PROBING ? TX_UNSUPPORTED : TX_SUPPORTED);
        return;
    }
    --m_ttl;
    if (m_log->isDebugEnabled())
        m_log->debug("%s: Resending last %s (TTL=%d)...", logName().c_str(),
                     m_outKind == PacketRtcpFB_VAVA::KIND_PROBE ? "probe" : "request", m_ttl);
    // The same bytes, sequence number included, go out again, so an answer to any earlier copy
    // still matches m_outSeq.
    sendBytes(m_out, m_outLength);
    m_timer->restart();
}

void VAVAHandler::stop() { m_timer->stopAndWait(); }

int VAVAHandler::getTxState() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return m_state;
}

bool VAVAHandler::isRxEnabled() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return m_rxEnabled;
}

int VAVAHandler::getPtSupport(int pt) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    // Payload types outside 0 to 127 read as unknown (-1).
    return (pt >= 0 && pt < 128) ? m_ptSupport[pt] : -1;
}
