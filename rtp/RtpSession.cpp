/*
 * Runs one RTP/RTCP session between transport threads, pooled worker passes and a listener.
 * Incoming datagrams are checked and queued on m_rxInput; the receive pass moves them into
 * m_rxProcessing in sequence order, tracks loss and jitter, asks for lost packets, waits a bounded
 * time for gaps FEC may rebuild, decrypts SRTP and readies packets on m_rxReady, which the
 * delivery pass hands to the listener with feedback first. Outgoing packets are queued on
 * m_txInput with a pacing due time; the transmit pass moves them to m_txOutgoing, sends RTCP
 * first, protects and feeds FEC, and keeps sent RTP there for NACK retransmission. Passes are
 * scheduled through the per-type m_pending, m_due and m_busy values and the endpoint's work
 * signal, and a one-second timer writes reports. shutdown holds every busy counter before emptying
 * the queues.
 */
#include "rtp/RtpSession.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/events/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"
#include "base/time/UniTime.h"
#include "base/threads/UniTimer.h"
#include "net/sockets/NetUtils.h"
#include "rtp/FECHandler.h"
#include "rtp/PacketAppRTPs.h"
#include "rtp/PacketRtcp.h"
#include "rtp/PacketRtcpAPP.h"
#include "rtp/PacketRtcpFB.h"
#include "rtp/PacketRtcpFB_VAVA.h"
#include "rtp/PacketRtcpRR.h"
#include "rtp/PacketRtp.h"
#include "rtp/PacketRtp_FEC.h"
#include "rtp/RtcpCompound.h"
#include "rtp/RtpBytes.h"
#include "rtp/RtpEndpoint.h"
#include "rtp/VAVAHandler.h"

namespace {
// Due times are kept as int64 so that -1 can mean none while any 32-bit millisecond time stays
// non-negative.
int64_t dueOf(uint32_t t) { return static_cast<int64_t>(t); }
// Raw datagrams whose first byte is in 20..63 go to the listener as DTLS records; other raw bytes
// are dropped.
bool isDtlsByte(uint8_t b) { return b >= 20 && b <= 63; }
bool isRtcpType(uint32_t type) { return (type & Packet::TYPE_RTCP) != 0; }
// Unprotect results the SRTP stage has already counted; for the others
// (no keys, no room) the session counts the dropped packet itself.
bool stageCounted(int rc) {
    return rc != SrtpProcessor::CRYPTO_RES_ERR_MISSING_KEYS && rc != SrtpProcessor::CRYPTO_RES_ERR_BUF_OVERRUN;
}
// Parity packets held for recovery: two full groups.
constexpr int kMaxFecHeld = 48;
// Frees a wrapper taken out of the queue it came from.
void dropTaken(PacketsQ& q, PacketWrapper* w) {
    // remove() takes a wrapper and its index, so the taken wrapper is put back at index 0 and
    // removed there, which releases it through the queue.
    q.insertAt(0, w);
    q.remove(w, 0);
}
}  // namespace

// ---------------------------------------------------------------- names

UniStr RtpSession::getFeedbackNames(uint32_t mask) {
    // Names set bits in ascending bit order, comma separated; unknown bits show as RTCP_FLAG_? and
    // a zero mask gives an empty string.
    std::string out;
    for (int bit = 0; bit < 32; ++bit) {
        uint32_t flag = 1u << bit;
        if (!(mask & flag)) continue;
        const char* name = "RTCP_FLAG_?";
        switch (flag) {
        case FB_NACK: name = "FB_NACK"; break;
        case FB_PLI: name = "FB_PLI"; break;
        case FB_FIR: name = "FB_FIR"; break;
        case FB_TMMBR: name = "FB_TMMBR"; break;
        case RSIZE: name = "RSIZE"; break;
        case FB_VAVA: name = "FB_VAVA"; break;
        case FB_XMSG: name = "FB_XMSG"; break;
        default: break;
        }
        if (!out.empty()) out += ',';
        out += name;
    }
    return UniStr(out);
}

const char* RtpSession::getContextName(int c) {
    static const char* const names[] = {"CTX_SIGNALING", "CTX_REFLECTIVE", "CTX_CURRENT"};
    // Context values 0..2 index the table; anything else is CTX_?.
    return (c >= 0 && c <= 2) ? names[c] : "CTX_?";
}
const char* RtpSession::getProtoName(int p) {
    return p == PROTO_RTP ? "PROTO_RTP" : p == PROTO_RTCP ? "PROTO_RTCP" : "PROTO_?";
}
const char* RtpSession::getSiteName(int s) {
    return s == SITE_LOCAL ? "SITE_LOCAL" : s == SITE_REMOTE ? "SITE_REMOTE" : "SITE_?";
}
const char* RtpSession::getDirectionName(int d) {
    static const char* const names[] = {"DIR_SRC", "DIR_DST", "DIR_ALL", "DIR_ANY", "DIR_ANY_SRC", "DIR_ANY_DST"};
    // Directions start at 1, so d-1 indexes the table: 3 gives DIR_ALL.
    return (d >= 1 && d <= 6) ? names[d - 1] : "DIR_?";
}
const char* RtpSession::getResultName(int r) {
    static const char* const names[] = {"ERROR_NO_ERROR",      "ERROR_UNKNOWN_ERROR", "ERROR_OUT_OF_MEMORY",
                                        "ERROR_PACKET_TOO_BIG", "ERROR_CANNOT_QUEUE",  "ERROR_SECURITY_FAILURE"};
    // Results are 0 or negative and the table is indexed by -r: -3 gives ERROR_PACKET_TOO_BIG, -6
    // gives RES_?.
    return (r <= 0 && r >= -5) ? names[-r] : "RES_?";
}

// ---------------------------------------------------------------- life

RtpSession::RtpSession(RtpEndpoint* endpoint, const char* name, int transportKind)
    : m_log(UniLogger::getLogger("davizavadadiz.RtpSession")),
      m_name(name ? name : ""),
      m_transportKind(transportKind),
      m_endpoint(uniRetain(endpoint)),
      m_localSsrc(UniRand::secure32()) {
    // The work signal is what setPending notifies to wake pool workers; with no endpoint it stays
    // unset and nobody is woken.
    if (endpoint) m_signal = endpoint->getWorkSignal();
    // Payload types below 96 take the static clock rate; 96..127 start at 0, which the jitter and
    // report code treat as unknown until setInputClockRate or setOutputClockRate sets them.
    for (int pt = 0; pt < 128; ++pt) {
        const int rate = pt < 96 ? PacketRtp::getClockRate(pt) : -1;
        m_inputClock[pt].store(rate > 0 ? rate : 0);
        m_outputClock[pt].store(rate > 0 ? rate : 0);
    }
    const uint32_t now = UniTime::currentTimeMillis();
    m_streamStart = now;
    m_lastTick = now;
    // Fires once a second into onEvent, which writes RTCP reports and ticks FEC; the session
    // registers as its listener only at the end, once every member that onEvent uses exists.
    m_timer = std::make_unique<UniTimer>("RTP timer 1 second", 1000, 1);
    // The RX and TX wrapper arrays and one chunk pool back all five RX queues and both TX queues,
    // so a wrapper can move from queue to queue on its side without copying through new storage.
    m_rxWrappers = std::make_unique<PacketWrapperRX[]>(PacketsQ::WRAPPER_COUNT);
    m_txWrappers = std::make_unique<PacketWrapperTX[]>(PacketsQ::WRAPPER_COUNT);
    m_chunkCount = PacketsQ::chunkCountFor(m_name.c_str());
    m_pool = PacketsQ::makeChunkPool(m_name.c_str(), m_log);
    for (auto* q : {&m_rxInput, &m_rxProcessing, &m_rxReady, &m_rxDelivery, &m_rxFecHold})
        *q = std::make_unique<PacketsQRX>(m_log, m_pool.get(), m_rxWrappers.get());
    m_txInput = std::make_unique<PacketsQTX>(m_log, m_pool.get(), m_txWrappers.get());
    m_txOutgoing = std::make_unique<PacketsQTX>(m_log, m_pool.get(), m_txWrappers.get());

    // The host name names the endpoint; without one, the first hardware
    // address does.
    UniStr host = NetUtils::getHostName();
    if (host.length() > 0) {
        m_cname = host.c_str();
    } else {
        UniStrArray macs = NetUtils::getMACAddresses();
        if (macs.size() > 0) m_cname = macs.get(0).c_str();
    }
    // The CNAME is capped at kMaxCname bytes, as setCname does.
    if (m_cname.size() > kMaxCname) m_cname.resize(kMaxCname);
    // Every worker type starts with now as its last run time.
    for (auto& t : m_runTime) t.store(now);
    // The SRTP stage writes into m_stats under m_statsMutex, which is why the destructor releases
    // it before anything else.
    m_srtp = std::make_unique<SrtpProcessor>(this, &m_stats, &m_statsMutex);
    m_fec = std::make_unique<FECHandler>(this);
    if (m_log->isDebugEnabled()) m_log->debug("%s: Created RTP session 0x%p.", toString().c_str(), (void*)this);
    m_timer->addListener(this);
}

RtpSession::~RtpSession() {
    // First, while the statistics it reads are still there.
    m_srtp.reset();
    // Removing the listener and waiting for the timer thread keeps onEvent from running against
    // members being freed.
    if (m_timer) {
        m_timer->removeListener(this);
        m_timer->stopAndWait();
    }
    m_fec.reset();
    // exchange hands the handler out once, so it is deleted at most once.
    delete m_vava.exchange(nullptr);
    // The queues are freed here, in the destructor body, while the chunk pool and wrapper arrays
    // they point into still exist.
    m_rxInput.reset();
    m_rxProcessing.reset();
    m_rxReady.reset();
    m_rxDelivery.reset();
    m_rxFecHold.reset();
    m_txInput.reset();
    m_txOutgoing.reset();
    m_log->info("Deleted RtpSession %p.", (void*)this);
}

// ---------------------------------------------------------------- settings

void RtpSession::setListener(RtpSessionListener* listener) {
    {
        std::lock_guard<std::recursive_mutex> g(m_listenerMutex);
        m_listener = listener;
    }
    // The prefix takes the session mutex: never while holding the listener's.
    if (m_log->isDebugEnabled())
        m_log->debug("%s: Registered RtpSessionListener 0x%p.", toString().c_str(), (void*)listener);
}

bool RtpSession::setCname(const char* text) {
    std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
    std::string t = text ? text : "";
    // A longer name is warned about and cut to kMaxCname; the call still succeeds.
    if (t.size() > kMaxCname) {
        m_log->warn("%s: Truncating invalid CNAME \"%s\", length (%d) must be < 255.", toString().c_str(), t.c_str(),
                    static_cast<int>(t.size()));
        t.resize(kMaxCname);
    }
    m_cname = t;
    m_log->info("%s: Set CNAME=\"%s\"", toString().c_str(), m_cname.c_str());
    return true;
}

std::string RtpSession::getCname() {
    std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
    return m_cname;
}

void RtpSession::setInputClockRate(int pt, int hz) {
    // Only RTP payload types 0..127 have an entry; the stored rate is read without a lock by the
    // receive and send paths, and 0 or less means unknown.
    if (pt < 0 || pt >= 128) {
        m_log->error("%s: Cannot set input clock-rate for invalid PT=%u", toString().c_str(), static_cast<unsigned>(pt));
        return;
    }
    m_inputClock[pt].store(hz);
}

void RtpSession::setOutputClockRate(int pt, int hz) {
    if (pt < 0 || pt >= 128) {
        m_log->error("%s: Cannot set output clock-rate for invalid PT=%u", toString().c_str(), static_cast<unsigned>(pt));
        return;
    }
    m_outputClock[pt].store(hz);
}

UniStr RtpSession::toString() {
    char head[160];
    // Log prefix with name, address and both SSRCs; describe then appends any extra text, and here
    // it adds nothing.
    snprintf(head, sizeof head, "%s session=%p localSSRC=%08x remoteSSRC=%08x", m_name.c_str(), (void*)this,
             m_localSsrc, m_remoteSsrc.load(std::memory_order_relaxed));
    std::string s(head);
    describe(s);
    return UniStr(s);
}

void RtpSession::describe(std::string&) {}

bool RtpSession::switchContext(int context) {
    std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
    // CTX_CURRENT and the context already in use succeed without change; only CTX_SIGNALING and
    // CTX_REFLECTIVE can be switched to.
    if (context == CTX_CURRENT || context == m_context) return true;
    if (context == CTX_SIGNALING || context == CTX_REFLECTIVE) {
        if (m_log->isDebugEnabled())
            m_log->debug("%s Switching context from %s to %s.", toString().c_str(), getContextName(m_context),
                         getContextName(context));
        m_context = context;
        return true;
    }
    if (m_log->isDebugEnabled())
        m_log->debug("%s Ignoring switching context request from %s to %s, because is not applicable.",
                     toString().c_str(), getContextName(m_context), getContextName(context));
    return false;
}

int RtpSession::getContext() {
    std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
    return m_context;
}

bool RtpSession::installKey(bool encrypt, int suite, const uint8_t* key, int keyLength) {
    // Fails with no SRTP stage; suite 0 clears that direction's context instead of building one.
    if (!m_srtp) return false;
    SrtpContext ctx = nullptr;
    SrtpSuiteDescriptor* desc = nullptr;
    if (suite == 0) {
        // No suite: the keys go, SRTP ends.
        if (encrypt)
            m_srtp->setEncryptContext(nullptr, nullptr);
        else
            m_srtp->setDecryptContext(nullptr, nullptr);
        return true;
    }
    // makePolicy turns suite and key into a context and descriptor; a bad suite or key ends here
    // with false and the setter is not called.
    if (!SrtpProcessor::makePolicy(suite, encrypt, 0, key, keyLength, &ctx, &desc)) return false;
    return encrypt ? m_srtp->setEncryptContext(ctx, desc) : m_srtp->setDecryptContext(ctx, desc);
}
int RtpSession::protectRtp(uint8_t* d, int& n, int cap) {
    // Without an SRTP stage each of these reports MISSING_KEYS, which stageCounted leaves for the
    // session to count.
    return m_srtp ? m_srtp->protectRtp(d, n, cap) : SrtpProcessor::CRYPTO_RES_ERR_MISSING_KEYS;
}
int RtpSession::protectRtcp(uint8_t* d, int& n, int cap) {
    return m_srtp ? m_srtp->protectRtcp(d, n, cap) : SrtpProcessor::CRYPTO_RES_ERR_MISSING_KEYS;
}
int RtpSession::unprotectRtp(uint8_t* d, int& n) {
    return m_srtp ? m_srtp->unprotectRtp(d, n) : SrtpProcessor::CRYPTO_RES_ERR_MISSING_KEYS;
}
int RtpSession::unprotectRtcp(uint8_t* d, int& n) {
    return m_srtp ? m_srtp->unprotectRtcp(d, n) : SrtpProcessor::CRYPTO_RES_ERR_MISSING_KEYS;
}
UniStr RtpSession::getSrtpDescription() { return m_srtp ? m_srtp->describeProfiles() : UniStr("none"); }
void RtpSession::onAuthenticatedSource(int, uint32_t, int) {}

bool RtpSession::setKeyEncrypt(SrtpContext context, SrtpSuiteDescriptor* descriptor, bool withSrtcp) {
    std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
    // m_srtpActive and m_srtcpActive follow the latest key call of either direction; a null
    // context turns both off.
    const bool ok = m_srtp && m_srtp->setEncryptContext(context, descriptor);
    m_srtpActive.store(ok && context != nullptr);
    // SRTCP runs only with a context and withSrtcp set.
    m_srtcpActive.store(ok && context != nullptr && withSrtcp);
    m_encryptSuite = ok && m_srtp ? m_srtp->getEncryptSuite() : 0;
    if (ok)
        m_log->info("%s: setKeyEncrypt OK, SRTP: %s", toString().c_str(), getSrtpDescription().c_str());
    else
        m_log->error("%s: setKeyEncrypt FAILED, SRTP: %s", toString().c_str(), getSrtpDescription().c_str());
    return ok;
}

bool RtpSession::setKeyDecrypt(SrtpContext context, SrtpSuiteDescriptor* descriptor, bool withSrtcp) {
    std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
    const bool ok = m_srtp && m_srtp->setDecryptContext(context, descriptor);
    m_srtpActive.store(ok && context != nullptr);
    m_srtcpActive.store(ok && context != nullptr && withSrtcp);
    m_decryptSuite = ok && m_srtp ? m_srtp->getDecryptSuite() : 0;
    // receiveRtp reads m_haveDecrypt to mark packets as protected, and decryption then waits for
    // the receive pass.
    m_haveDecrypt.store(m_decryptSuite != 0);
    if (ok)
        m_log->info("%s: setKeyDecrypt OK, SRTP: %s", toString().c_str(), getSrtpDescription().c_str());
    else
        m_log->error("%s: setKeyDecrypt FAILED, SRTP: %s", toString().c_str(), getSrtpDescription().c_str());
    return ok;
}

bool RtpSession::setKeyEncrypt(int suite, const uint8_t* key, int keyLength, int flags) {
    std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
    const bool ok = installKey(true, suite, key, keyLength);
    // Suite 0 succeeds but marks SRTP inactive; bit 0 of flags turns SRTCP on.
    m_srtpActive.store(ok && suite != 0);
    m_srtcpActive.store(ok && suite != 0 && (flags & 1));
    m_encryptSuite = ok ? suite : 0;
    if (ok)
        m_log->info("%s: setKeyEncrypt OK, SRTP: %s", toString().c_str(), getSrtpDescription().c_str());
    else
        m_log->error("%s: setKeyEncrypt FAILED, SRTP: %s", toString().c_str(), getSrtpDescription().c_str());
    return ok;
}

bool RtpSession::setKeyDecrypt(int suite, const uint8_t* key, int keyLength, int flags) {
    std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
    const bool ok = installKey(false, suite, key, keyLength);
    m_srtpActive.store(ok && suite != 0);
    m_srtcpActive.store(ok && suite != 0 && (flags & 1));
    m_decryptSuite = ok ? suite : 0;
    m_haveDecrypt.store(ok && suite != 0);
    if (ok)
        m_log->info("%s: setKeyDecrypt OK, SRTP: %s", toString().c_str(), getSrtpDescription().c_str());
    else
        m_log->error("%s: setKeyDecrypt FAILED, SRTP: %s", toString().c_str(), getSrtpDescription().c_str());
    return ok;
}

int RtpSession::getEncryptSuite() {
    std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
    return m_encryptSuite;
}

int RtpSession::getDecryptSuite() {
    std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
    return m_decryptSuite;
}

int RtpSession::requestVideoFormat(int a, int b, int c, bool flag, int e, int f) {
    VAVAHandler* h = getVavaHandler();
    // -1 when no VAVA handler exists; flag true is passed on as 0 and false as 1.
    return h ? h->request(a, b, c, flag ? 0 : 1, e, f) : -1;
}

void RtpSession::vavaUpdate(int a, int b, int c) {
    if (VAVAHandler* h = getVavaHandler()) h->sendResponse(a, b, c);
}

VAVAHandler* RtpSession::vavaFor(int flags) {
    VAVAHandler* h = getVavaHandler();
    // An existing handler is returned without locking; flags 0 never creates one, so disabling an
    // absent handler does nothing.
    if (h || flags == 0) return h;
    // The load is repeated under m_vavaCreate so two callers cannot both create a handler.
    std::lock_guard<std::mutex> g(m_vavaCreate);
    h = m_vava.load();
    if (!h) {
        h = new VAVAHandler(this);
        m_vava.store(h, std::memory_order_release);
    }
    return h;
}

void RtpSession::enableVava(int flags) {
    // Any non-zero flags enable sending; zero disables it on an existing handler.
    if (VAVAHandler* h = vavaFor(flags)) h->setTxEnabled(flags != 0);
}

void RtpSession::setVavaFlags(int flags) {
    // Receiving follows bit 0 only, though any non-zero flags create the handler.
    if (VAVAHandler* h = vavaFor(flags)) h->setRxEnabled((flags & 1) != 0);
}

void RtpSession::resetFec(int helloCountdown) {
    if (m_fec) m_fec->reset(helloCountdown);
}
void RtpSession::startFec() {
    if (m_fec) m_fec->startStopTx(true);
}
void RtpSession::stopFec() {
    if (m_fec) m_fec->startStopTx(false);
}
void RtpSession::configureFecTx(bool enabled, int window, int value) {
    if (m_fec) m_fec->configureFecTx(enabled, window, value);
}
bool RtpSession::isFecActive() const { return m_fec && m_fec->isActive(); }
int RtpSession::getFecMode() const { return m_fec ? m_fec->getMode() : FECHandler::MODE_UNKN; }
bool RtpSession::isFecNegotiated() const { return m_fec && m_fec->isNegotiated(); }

void RtpSession::onRemoteFecModeChanged(int mode) {
    // FEC callbacks reach the listener under m_listenerMutex, the same mutex the delivery
    // callbacks hold, so the two are serialised.
    std::lock_guard<std::recursive_mutex> g(m_listenerMutex);
    if (m_listener) m_listener->onRemoteFecModeChanged(mode);
}
void RtpSession::onRequestFecStart(int a, int b, int c, int d) {
    std::lock_guard<std::recursive_mutex> g(m_listenerMutex);
    if (m_listener) m_listener->onRequestFecStart(a, b, c, d);
}
void RtpSession::onRequestFecStop() {
    std::lock_guard<std::recursive_mutex> g(m_listenerMutex);
    if (m_listener) m_listener->onRequestFecStop();
}
// -1 means no known port; writeReport then sends nothing to that side.
int RtpSession::getRemoteRtcpPort(int) { return -1; }

RtpStats RtpSession::getStats() {
    // Returns a copy taken under m_statsMutex.
    std::lock_guard<std::mutex> g(m_statsMutex);
    return m_stats;
}

RtpDebugInfo RtpSession::getDebugInfo() {
    std::lock_guard<std::mutex> g(m_debugMutex);
    return m_debug;
}

int RtpSession::reorderWait() const {
    // Gaps are waited for longer, m_reorderWaitNack, while NACK or active FEC can still fill them.
    return (m_nackEnabled.load(std::memory_order_relaxed) || isFecActive())
               ? m_reorderWaitNack.load(std::memory_order_relaxed)
               : m_reorderWait.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------- workers

bool RtpSession::claim(int type, uint32_t now) {
    // Only types 0..2 exist, and only 0 and 1 have a due time.
    if (type < 0 || type > 2) return false;
    if (type < 2) {
        const int64_t due = m_due[type].load(std::memory_order_acquire);
        // A type whose due time lies ahead is not claimed yet.
        if (due >= 0 && UniTime::isBefore(now, static_cast<uint32_t>(due))) return false;
    }
    if (!m_pending[type].load(std::memory_order_acquire)) return false;
    // The busy counter acts as a try-lock: the caller that takes it from 0 to 1 runs the pass, any
    // other undoes its increment. Once shutdown holds it at 1, every claim sees 2 and fails.
    if (m_busy[type].fetch_add(1, std::memory_order_acq_rel) + 1 == 1) return true;
    m_busy[type].fetch_sub(1, std::memory_order_acq_rel);
    return false;
}

int RtpSession::workDueIn(int type, uint32_t now) const {
    // -1 when nothing is pending or a worker holds the type; otherwise the milliseconds to wait, 0
    // meaning now. Due 1005 and now 1000 give 5.
    if (type < 0 || type > 2 || !m_pending[type].load(std::memory_order_acquire)) return -1;
    // The worker holding the session claims it again after its pass.
    if (m_busy[type].load(std::memory_order_acquire) > 0) return -1;
    if (type < 2) {
        const int64_t due = m_due[type].load(std::memory_order_acquire);
        if (due >= 0 && UniTime::isBefore(now, static_cast<uint32_t>(due)))
            return static_cast<int>(static_cast<uint32_t>(due) - now);
    }
    return 0;
}

void RtpSession::setPending(int type, bool wakeEarlier) {
    // One wake per batch: while the flag stands, the worker holding the
    // session or the one woken for it takes later packets in the same pass.
    // Sequentially consistent: a pass clears the flag and then looks for
    // new work without a lock in between (the transmit serial).
    const bool was = m_pending[type].exchange(true);
    // Only the false-to-true change notifies, unless wakeEarlier says the new work is due before
    // the time a worker is already waiting for.
    if ((!was || wakeEarlier) && m_signal) m_signal->notify(type);
}

void RtpSession::process(int type, uint32_t now) {
    // Records when the type last ran, runs its pass, then releases the claim taken by claim().
    m_runTime[type].store(now, std::memory_order_relaxed);
    switch (type) {
    case QPT_RECEIVE: processReceive(now); break;
    case QPT_TRANSMIT: processTransmit(now); break;
    case QPT_DELIVERY: processDelivery(now); break;
    default: break;
    }
    m_busy[type].fetch_sub(1, std::memory_order_acq_rel);
}

void RtpSession::onEvent(EvEvent* event) {
    // Only the session's own timer ticks count, and none once shutdown has begun.
    if (event && event->getProducer() == m_timer.get() && !isClosing()) {
        onSecondTick();
        m_fec->onTick();
    }
}

// ---------------------------------------------------------------- shutdown

int RtpSession::emptyQueue(PacketsQ& q) {
    // Frees from the front under the write lock until empty and returns the count for the close
    // log.
    q.writeLock();
    int n = 0;
    while (q.count() > 0) {
        q.remove(q.at(0), 0);
        ++n;
    }
    q.writeUnlock();
    return n;
}

void RtpSession::shutdown() {
    // Only the first caller runs the shutdown; later calls return at once.
    if (m_closeCount.fetch_add(1) + 1 != 1) return;
    UniRef<RtpSession> self = uniRetain(this);
    m_timer->removeListener(this);
    // One more on each busy counter keeps every worker out; wait for those
    // inside to leave.
    for (auto& b : m_busy) b.fetch_add(1, std::memory_order_acq_rel);
    // A counter reads 1 once every worker inside has left through process(); a worker still inside
    // keeps it at 2 or more, and any new claim undoes its own increment.
    for (auto& b : m_busy)
        while (b.load(std::memory_order_acquire) != 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_timer->stopAndWait();
    if (VAVAHandler* h = getVavaHandler()) h->stop();
    // The closing report carries a BYE with this reason and goes out before close() and
    // closeSession.
    sendReport("Close RTP session");
    close();
    if (m_endpoint) m_endpoint->closeSession(this);
    // Queuing stops at the close counter; take the input lock once so that
    // a sender inside queueForSend has finished before the queues are freed.
    const int rx[5] = {emptyQueue(*m_rxInput), emptyQueue(*m_rxProcessing), emptyQueue(*m_rxReady),
                       emptyQueue(*m_rxDelivery), emptyQueue(*m_rxFecHold)};
    const int tx[2] = {emptyQueue(*m_txInput), emptyQueue(*m_txOutgoing)};
    if (m_log->isDebugEnabled())
        m_log->debug("%s: Freed RX(%d,%d,%d,%d,%d), TX(%d,%d) packets on close.", toString().c_str(), rx[0], rx[1],
                     rx[2], rx[3], rx[4], tx[0], tx[1]);
    logClosingSummary();
    // The endpoint goes now, on the closing thread, rather than with the
    // last reference, which a worker may drop.
    m_endpoint.reset();
}

void RtpSession::logClosingSummary() {
    const RtpStats s = getStats();
    const int ooRx = s.outOfOrderReceived, ooDisc = s.outOfOrderDiscarded, small = m_smallLossEvents.load(),
              unknown = m_unknownRateEvents.load(), rxRej = m_rxRejections.load(), txRej = m_txRejections.load();
    // Any count of reordering, loss, recovery, rejection or unknown rate raises the whole summary
    // to WARN.
    const bool bad = ooRx || ooDisc || small || unknown || rxRej || txRej || s.packetsLost || s.packetsRecoveredByFec ||
                     s.packetsMissingAtDelivery;
    const int level = bad ? UniLogger::WARN : UniLogger::INFO;
    const UniStr p = toString();
    if (m_log->isEnabled(level)) {
        const char* pre = p.c_str();
        m_log->logf(level, "%s: [CLOSING] Total out-of-order packets received: %d.", pre, ooRx);
        m_log->logf(level, "%s: [CLOSING] Total out-of-order packets discarded: %d.", pre, ooDisc);
        m_log->logf(level, "%s: [CLOSING] Total RX small packet loss events: %d.", pre, small);
        // With nothing received or lost the percentage is printed as 0 rather than divided by
        // zero; 5 lost against 95 received prints 5 %.
        if (s.rtpPacketsReceived + s.packetsLost == 0)
            m_log->logf(level, "%s: [CLOSING] Total RX packets not received: %d/%d  0 %%.", pre, s.packetsLost,
                        s.rtpPacketsReceived);
        else
            m_log->logf(level, "%s: [CLOSING] Total RX packets not received: %d/%d  %f %%.", pre, s.packetsLost,
                        s.rtpPacketsReceived,
                        s.packetsLost * 100.0 / static_cast<double>(s.rtpPacketsReceived + s.packetsLost));
        // Recovered is loss seen at arrival minus gaps still missing at delivery: 10 lost and 4
        // missing give 6.
        if (s.packetsRecoveredByFec || s.packetsLost != s.packetsMissingAtDelivery)
            m_log->logf(level, "%s: [CLOSING] Total RX packets recovered: %d (FEC: %d).", pre,
                        s.packetsLost - s.packetsMissingAtDelivery, s.packetsRecoveredByFec);
        m_log->logf(level, "%s: [CLOSING] Total unknown sample rate events: %d.", pre, unknown);
        m_log->logf(level, "%s: [CLOSING] Total packets rejected by RX queue: %d.", pre, rxRej);
        m_log->logf(level, "%s: [CLOSING] Total packets rejected by TX queue: %d.", pre, txRej);
    }
    const int mask = m_srtp ? m_srtp->getErrorMask() : SrtpProcessor::kMaskInitial;
    // Mask bits within 0x3333 make it ERROR, other bits outside 0xC0C0 WARN; bits only within
    // 0xC0C0 are not printed and leave the level to the discard counters.
    const int srtpLevel = (mask & 0x3333)             ? UniLogger::ERROR
                          : (mask & ~0xC0C0)          ? UniLogger::WARN
                          : (s.nonSrtpDiscarded || s.undecipherableSrtpDiscarded || s.srtcpUnauthenticatedAccepted ||
                             s.undecipherableSrtcpDiscarded)
                              ? UniLogger::WARN
                              : UniLogger::INFO;
    if (m_log->isEnabled(srtpLevel)) {
        const char* pre = p.c_str();
        if (mask & ~0xC0C0)
            m_log->logf(srtpLevel, "%s: [CLOSING] SRTP error bitmask: %08x", pre,
                        static_cast<unsigned>(mask & ~0xC0C0));
        m_log->logf(srtpLevel, "%s: [CLOSING] Total non-SRTP discarded: %d.", pre, s.nonSrtpDiscarded);
        m_log->logf(srtpLevel, "%s: [CLOSING] Total duplicate SRTP discarded: %d.", pre, s.duplicateSrtpDiscarded);
        m_log->logf(srtpLevel, "%s: [CLOSING] Total undecipherable SRTP discarded: %d.", pre,
                    s.undecipherableSrtpDiscarded);
        m_log->logf(srtpLevel, "%s: [CLOSING] Total SRTCP unauth accepted: %d.", pre, s.srtcpUnauthenticatedAccepted);
        m_log->logf(srtpLevel, "%s: [CLOSING] Total duplicate SRTCP discarded: %d.", pre, s.duplicateSrtcpDiscarded);
    }
}

// ---------------------------------------------------------------- receive entry

void RtpSession::receiveRtp(const uint8_t* data, int length, uint32_t arrivalMs, uint32_t fromIp, int fromPort) {
    // Every datagram is counted before any check, so rejected ones still show in
    // datagramsReceived.
    if (!data || length <= 0) return;
    updateStats([&](RtpStats& s) {
        ++s.datagramsReceived;
        s.bytesReceived += length;
    });
    // A parity packet's X and CC bits are recovery values, not its layout.
    const bool parity = m_fec->isFecPayloadType(PacketRtp::peekPayloadType(data, length));
    PacketRtp media(const_cast<uint8_t*>(data), length);
    PacketRtp_FEC parityView(const_cast<uint8_t*>(data), length);
    PacketRtp& rtp = parity ? parityView : media;
    // Unparsable datagrams and versions other than 2 are dropped without a counter of their own.
    if (rtp.parseHeader() < 0 || !rtp.isValid() || rtp.version != 2) return;
    if (isClosing()) return;
    const bool decrypt = m_haveDecrypt.load();
    // With SRTP active but no decrypt key the packet is dropped and counted as non-SRTP.
    if (m_srtpActive.load() && !decrypt) {
        int n = 0;
        updateStats([&](RtpStats& s) { n = ++s.nonSrtpDiscarded; });
        if (firstOrEvery(n, 100) && faultLog(FAULT_UNENCRYPTED).admit())
            m_log->error("%s: Dropping unencrypted RTP packet (SN=%hu). Total failures = %d. Will log again after 100 "
                         "failures.",
                         toString().c_str(), rtp.sequenceNumber, n);
        return;
    }
    PacketWrapperRX w;
    w.data = const_cast<uint8_t*>(data);
    w.length = length;
    w.capacity = length;
    w.type = parity ? Packet::TYPE_RTP_FEC : Packet::TYPE_RTP;
    w.time = arrivalMs;
    // Decryption is left to decideDelivery, after reordering; here the packet only records that it
    // needs it.
    w.isProtected = decrypt;
    w.fromIp = fromIp;
    w.fromPort = fromPort;
    m_rxInput->writeLock();
    const bool ok = m_rxInput->add(w);
    m_rxInput->writeUnlock();
    w.data = nullptr;
    if (!ok) {
        // A full RX queue drops the packet; the rejection count feeds this log and the close
        // summary.
        const int n = m_rxRejections.fetch_add(1) + 1;
        if (firstOrEvery(n, 100) && faultLog(FAULT_RX_QUEUE).admit())
            m_log->error("%s: Failed to add RTP packet of size %d to RX queue. Total failures = %d. Will log again "
                         "after 100 failures.",
                         toString().c_str(), length, n);
    }
    // Clearing the receive due time and passing whether one was set makes a worker sleeping on
    // that time come at once, not on its 5 ms recheck.
    setPending(QPT_RECEIVE, m_due[QPT_RECEIVE].exchange(-1, std::memory_order_acq_rel) >= 0);
}

int RtpSession::injectReceived(const uint8_t* data, int length, int capacity, uint32_t type, uint32_t time,
                               bool isProtected) {
    // ERROR_CANNOT_QUEUE for empty input or a closing session; a failed add returns it too but
    // still marks receive work.
    if (!data || length <= 0 || isClosing()) return ERROR_CANNOT_QUEUE;
    PacketWrapperRX w;
    w.data = const_cast<uint8_t*>(data);
    w.length = length;
    w.capacity = capacity;
    w.type = type;
    w.time = time;
    w.isProtected = isProtected;
    m_rxInput->writeLock();
    const bool ok = m_rxInput->add(w);
    m_rxInput->writeUnlock();
    w.data = nullptr;
    int rc = ERROR_NO_ERROR;
    if (!ok) {
        const int n = m_rxRejections.fetch_add(1) + 1;
        if (firstOrEvery(n, 100) && faultLog(FAULT_RX_QUEUE).admit())
            m_log->error("%s: Failed to add %s packet of size %d to RX queue. Total failures = %d. Will log again "
                         "after 100 failures.",
                         toString().c_str(), Packet::getTypeName(type), length, n);
        rc = ERROR_CANNOT_QUEUE;
    }
    setPending(QPT_RECEIVE, m_due[QPT_RECEIVE].exchange(-1, std::memory_order_acq_rel) >= 0);
    return rc;
}

void RtpSession::receiveRaw(const uint8_t* data, int length, uint32_t arrivalMs) {
    // Raw bytes use their length as capacity; the receive pass hands DTLS-looking ones to the
    // listener.
    injectReceived(data, length, length, Packet::TYPE_RAWBYTES, arrivalMs, false);
}

bool RtpSession::isReceiveDrained() {
    // A closing session counts as drained, and parity held in m_rxFecHold does not count as
    // pending.
    if (isClosing()) return true;
    // In the order packets move: each move holds both queues' locks, so a
    // packet on its way is seen in one of them.
    for (PacketsQRX* q : {m_rxInput.get(), m_rxProcessing.get(), m_rxReady.get(), m_rxDelivery.get()}) {
        q->readLock();
        const int n = q->count();
        q->readUnlock();
        if (n > 0) return false;
    }
    return true;
}

// ---------------------------------------------------------------- receive pass

void RtpSession::trackSequence(PacketWrapperRX* w, PacketRtp& rtp, uint32_t now) {
    const uint16_t sn = rtp.sequenceNumber;
    w->ssrc = rtp.ssrc;
    int received = 0;
    updateStats([&](RtpStats& s) { received = s.rtpPacketsReceived; });
    // The first RTP packet sets the expected SSRC, the next expected number, the delivery baseline
    // and a zero wrap base.
    if (received == 0) {
        if (m_log->isEnabled(UniLogger::WARN))
            m_log->info("%s: Start receiving stream with SSRC=%08x.", toString().c_str(), rtp.ssrc);
        m_expectedSsrc = rtp.ssrc;
        m_remoteSsrc.store(rtp.ssrc);
        m_nextExpected = sn;
        m_expectedExt = sn;
        m_haveExpected = true;
        m_lastDeliveryTime = now;
        m_wrapBase = 0;
    } else if (rtp.ssrc != m_remoteSsrc.load()) {
        if (m_log->isEnabled(UniLogger::WARN))
            faultLog(FAULT_SSRC_CHANGE)
                .warn(m_log,
                      "%s: SSRC change detected while expecting ext-SN=%llu:%hu. Old SSRC=%08x, new SSRC=%08x. "
                      "Restarting SN at %hu.",
                      toString().c_str(), static_cast<unsigned long long>(m_wrapBase / 65536), m_nextExpected,
                      m_remoteSsrc.load(), rtp.ssrc, sn);
        m_remoteSsrc.store(rtp.ssrc);
        m_wrapBase = 0;
        m_nextExpected = sn;
    }
    // Extended number before wrap handling: wrap base 65536 and SN 10 give 65546.
    w->extSeq = m_wrapBase + sn;
    bool outOfOrder = false;
    bool wrapped = false;
    if (sn != m_nextExpected) {
        // Forward distance modulo 65536: expecting 100, SN 103 gives 3 and SN 98 gives 65534.
        const int delta = static_cast<uint16_t>(sn - m_nextExpected);
        const uint16_t last = static_cast<uint16_t>(m_nextExpected - 1);
        // A distance from kJump up to 65036 is a jump, not loss; it is a roll-over when SN is
        // numerically below the expected one, and then the wrap base grows.
        if (delta >= kJump && delta < 65037) {
            wrapped = sn < m_nextExpected;
            if (wrapped) {
                m_wrapBase += 65536;
                w->extSeq += 65536;
            }
            updateStats([](RtpStats& s) { ++s.sequenceJumps; });
            faultLog(FAULT_SEQUENCE_JUMP)
                .warn(m_log, "%s: Unexpected sequence number %s, delta=%d, last SN=%hu current SN=%hu.",
                      toString().c_str(), wrapped ? "roll-over" : "change", delta, last, sn);
        } else if (delta >= 65037) {
            outOfOrder = true;
            // A late packet from before a roll-over, as SN 65534 while expecting 3, got the new
            // wrap base, so one period is taken off.
            if (sn > 65036 && m_nextExpected < 500) {
                if (m_log->isDebugEnabled())
                    m_log->debug("%s: out-of-order packet, removing wrap around, Ext SN: %llu Expected SN: %d packet "
                                 "SN: %d Base: %llu",
                                 toString().c_str(), static_cast<unsigned long long>(w->extSeq), m_nextExpected, sn,
                                 static_cast<unsigned long long>(m_wrapBase));
                w->extSeq -= 65536;
            }
            int n = 0;
            updateStats([&](RtpStats& s) {
                n = ++s.outOfOrderReceived;
                s.outOfOrderBytesReceived += w->length;
            });
            if (m_log->isEnabled(UniLogger::WARN) && firstOrEvery(n, 100) && faultLog(FAULT_OUT_OF_ORDER).admit())
                m_log->warn("%s: Received out-of-order packet, expected ext-SN=%u:%hu current ext-SN=%u:%hu. Will log "
                            "again after 100 out-of-order packets.",
                            toString().c_str(), static_cast<unsigned>(m_wrapBase / 65536), m_nextExpected,
                            static_cast<unsigned>(m_wrapBase / 65536), sn);
        } else {
            int total = 0;
            updateStats([&](RtpStats& s) { total = (s.packetsLost += delta); });
            if (m_log->isEnabled(UniLogger::WARN)) {
                // Losses under 4 packets are counted as small-loss events with a rate-limited log;
                // larger ones log through the fault log.
                if (delta < 4) {
                    const int n = m_smallLossEvents.fetch_add(1) + 1;
                    if (firstOrEvery(n, 100) && faultLog(FAULT_LOSS).admit())
                        m_log->warn("%s: Detected small packet loss of %d packets, total loss count=%d, last SN=%hu "
                                    "current SN=%hu. Will log again after 100 small losses.",
                                    toString().c_str(), delta, total, last, sn);
                } else {
                    faultLog(FAULT_LOSS).warn(m_log,
                                              "%s: Detected packet loss of %hu packets, total loss count=%d, last "
                                              "SN=%hu current SN=%hu.",
                                              toString().c_str(), static_cast<uint16_t>(delta), total, last, sn);
                }
            }
            const uint16_t expected = m_nextExpected;
            // Loss across the wrap, as expecting 65534 and getting 1, advances the wrap base.
            wrapped = sn < m_nextExpected;
            if (wrapped) {
                m_wrapBase += 65536;
                w->extSeq += 65536;
            }
            // Ask again only when an answer can still arrive within the wait.
            const int32_t left =
                UniTime::diffMillis(m_lastDeliveryTime + static_cast<uint32_t>(m_reorderWaitNack.load()), now);
            if (left >= m_rtt.load()) {
                const int limit = m_nackLimit.load();
                // Only the last m_nackLimit numbers are asked for: 10 missing with limit 4 asks
                // for expected+6 through SN-1.
                const uint16_t first = static_cast<uint16_t>(expected + std::max(0, delta - limit));
                const uint16_t lastMissing = static_cast<uint16_t>(sn - 1);
                // NACK is preferred; without it the range goes to the FEC handler's sendLpRtx when
                // FEC is active.
                if (m_nackEnabled.load())
                    sendNack(first, lastMissing, now);
                else if (m_fec->isActive())
                    m_fec->sendLpRtx(first, static_cast<uint16_t>(lastMissing - first) + 1);
            }
        }
    }
    updateStats([&](RtpStats& s) {
        ++s.rtpPacketsReceived;
        s.rtpBytesReceived += w->length;
        s.rtpPayloadBytesReceived += std::max(0, rtp.getPayloadLength());
    });
    // Late packets change neither the highest number nor the next expected one.
    if (!outOfOrder) {
        // m_extHighest feeds the extended highest sequence number of the report block.
        if (sn >= m_nextExpected)
            m_extHighest.store(static_cast<uint32_t>(sn + static_cast<uint32_t>(m_wrapBase)), std::memory_order_relaxed);
        // A packet ending the cycle, as SN 65535, makes the next expected 0; the wrap base grows
        // now so that 0 lands in the new period.
        if (!wrapped && static_cast<uint16_t>(sn + 1) < m_nextExpected) m_wrapBase += 65536;
        m_nextExpected = static_cast<uint16_t>(sn + 1);
    }
    // Jitter from the second packet on.
    updateStats([&](RtpStats& s) {
        if (s.rtpPacketsReceived > 1) {
            const int rate = (rtp.payloadType >= 0 && rtp.payloadType < 128) ? m_inputClock[rtp.payloadType].load() : 0;
            if (rate <= 0) {
                const int n = m_unknownRateEvents.fetch_add(1) + 1;
                if (firstOrEvery(n, 1000) && faultLog(FAULT_UNKNOWN_RATE).admit())
                    m_log->error("%s: Unknown codec sample rate for pt=%d (occurred %d times).", m_name.c_str(),
                                 rtp.payloadType, n);
            } else {
                // Interarrival jitter in clock units: timestamp change less arrival change
                // converted to clock units, smoothed by 1/16. At 90000 Hz, 3000 units over 40 ms
                // (3600 units) differ by 600, and jitter moves a sixteenth of the way toward 600.
                const int64_t dts = static_cast<int32_t>(rtp.timestamp - static_cast<uint32_t>(s.prevRtpTimestamp));
                const int64_t darr = UniTime::diffMillis(w->time, static_cast<uint32_t>(s.prevArrivalTime));
                const double d = static_cast<double>(dts - darr * rate / 1000);
                s.jitter += (std::abs(d) - s.jitter) / 16.0;
                // Converted back to milliseconds: jitter 900 at 90000 Hz is 10 ms.
                s.jitterMs = static_cast<int32_t>(s.jitter * 1000.0 / rate);
            }
        }
        // Timestamp and arrival are kept even when the rate is unknown, so the next packet
        // measures from this one.
        s.prevRtpTimestamp = static_cast<int32_t>(rtp.timestamp);
        s.prevArrivalTime = static_cast<int32_t>(w->time);
    });
}

void RtpSession::sendNack(uint16_t first, uint16_t last, uint32_t now) {
    uint8_t buf[kRtcpBuffer];
    // The NACK follows the compound prefix; a failed prefix gives 0 and the NACK starts the
    // buffer.
    int pos = buildFeedbackPrefix(buf, sizeof buf);
    PacketRtcpFB_NACK nack(buf + pos, static_cast<int>(sizeof buf) - pos);
    nack.senderSsrc = m_localSsrc;
    nack.mediaSsrc = m_remoteSsrc.load();
    nack.addRange(first, last);
    const int n = nack.writeHeader();
    if (n < 0) return;
    int length = pos + nack.getDeclaredSize();
    if (m_log->isDebugEnabled()) m_log->debug("%s: NACK", toString().c_str());
    bool prot = false;
    // Sent twice; prot carries over so the second send reuses the bytes the first protected, and a
    // failed send ends the repeat.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        int len = length;
        const int rc = sendRtcpCompound(Packet::TYPE_RTCP_FB_NACK, buf, len, sizeof buf, DIR_SRC, now, prot);
        length = len;
        if (rc != len) {
            m_log->error("%s: Failed RTCP NACK#%d (sn=%d,%d)", toString().c_str(), attempt, first, last);
            break;
        }
    }
}

// Keeps same-SSRC RTP in rising extended order, scanning from the tail since most packets arrive
// in order. With 5, 7, 9 queued, 8 goes after 7; a packet below all goes before the earliest of
// its SSRC; one with no same-SSRC peer is appended. Packets of other types or SSRCs keep their
// places.
bool RtpSession::insertOrdered(PacketWrapperRX* w) {
    PacketsQ& q = *m_rxProcessing;
    int firstSame = -1;
    for (int i = q.count() - 1; i >= 0; --i) {
        auto* o = static_cast<PacketWrapperRX*>(q.at(i));
        if (o->type != Packet::TYPE_RTP || o->ssrc != w->ssrc) continue;
        if (o->extSeq == w->extSeq) return false;  // a duplicate of a waiting packet
        if (o->extSeq < w->extSeq) return q.insertAt(i + 1, w);
        firstSame = i;
    }
    if (firstSame >= 0) return q.insertAt(firstSame, w);
    q.append(w);
    return true;
}

// Turns received NACKs into retransmission marks on sent RTP still held in m_txOutgoing, then
// removes each NACK from processing so none reaches the listener.
void RtpSession::handleNacks() {
    bool marked = false;
    PacketsQ& q = *m_rxProcessing;
    for (int i = 0; i < q.count();) {
        PacketWrapper* w = q.at(i);
        if (w->type != Packet::TYPE_RTCP_FB_NACK) {
            ++i;
            continue;
        }
        PacketRtcpFB_NACK nack(w->data, w->length);
        if (nack.parseHeader() >= 0) {
            m_txOutgoing->readLock();
            int pos = 0;
            const int out = m_txOutgoing->count();
            // Searches from just after the last match, wrapping around, so ascending requested
            // numbers cost about one pass over the queue.
            auto find = [&](uint16_t sn) {
                for (int k = 0; k < out; ++k) {
                    const int idx = (pos + k) % out;
                    auto* t = static_cast<PacketWrapperTX*>(m_txOutgoing->at(idx));
                    if (t->type != Packet::TYPE_RTP || t->length < PacketRtp::HEADER_SIZE) continue;
                    if (PacketRtp::peekSequenceNumber(t->data, t->length) == sn) {
                        t->retransmissionRequested = true;
                        t->retransmitted = true;
                        updateStats([](RtpStats& s) { ++s.nackedPacketsFound; });
                        marked = true;
                        pos = idx + 1;
                        return;
                    }
                }
            };
            for (int e = 0; e < nack.getEntryCount() && out > 0; ++e) {
                const uint16_t pid = static_cast<uint16_t>(nack.getPid(e));
                const int blp = nack.getBlp(e);
                find(pid);
                // Bit b of the BLP also asks for pid+b+1: pid 100 with BLP 0x0005 adds 101 and
                // 103.
                for (int b = 0; b < 16; ++b)
                    if (blp & (1 << b)) find(static_cast<uint16_t>(pid + b + 1));
            }
            m_txOutgoing->readUnlock();
        }
        // A NACK is removed whether or not it parsed.
        q.remove(w, i);
    }
    if (marked) {
        // Counted as queued work: a transmit pass ending now looks again.
        m_txQueuedSerial.fetch_add(1);
        setPending(QPT_TRANSMIT);
    }
}

// Decides, in queue order, which packets leave m_rxProcessing for m_rxReady; the clock is read
// fresh rather than taken from the argument.
bool RtpSession::decideDelivery(uint32_t) {
    PacketsQ& q = *m_rxProcessing;
    const uint32_t clock = UniTime::currentTimeMillis();
    const int wait = reorderWait();
    bool holding = false;
    bool readied = false;
    for (int i = 0; i < q.count();) {
        auto* w = static_cast<PacketWrapperRX*>(q.at(i));
        const bool rtp = w->type == Packet::TYPE_RTP;
        if (rtp) {
            // Once a gap is held, later RTP waits behind it to keep order, while RTCP and APP
            // packets further on still pass.
            if (holding) {
                ++i;
                continue;
            }
            // A packet beyond the next expected number means a gap in front of it.
            if (m_haveExpected && w->ssrc == m_expectedSsrc && w->extSeq > m_expectedExt) {
                // Rebuilt packets land before this one: look at them next.
                if (m_rxFecHold->count() > 0) {
                    m_rxFecHold->writeLock();
                    // FEC is asked to rebuild m_expectedExt through extSeq-1 from the held parity.
                    const int n = m_fec->recover(*m_rxFecHold, q, m_expectedExt, w->extSeq - 1, w->ssrc, i);
                    m_rxFecHold->writeUnlock();
                    if (n > 0) continue;
                }
                // Nothing rebuilds the gap; wait for it a bounded time.
                if (UniTime::diffMillis(clock, m_lastDeliveryTime) < wait) {
                    holding = true;
                    ++i;
                    continue;
                }
            }
            // Packets are decrypted here, after reordering and gap handling.
            if (w->isProtected) {
                // Parity over protected packets: keep the bytes as sent.
                if (m_fec->getReceiveMode() == FECHandler::MODE_KXV1) m_fec->storeReceived(w);
                int len = w->length;
                const int rc = unprotectRtp(w->data, len);
                if (rc != 0) {
                    // The stage counted it.
                    int n = 0;
                    updateStats([&](RtpStats& s) {
                        // stageCounted leaves counting to the SRTP stage except for missing keys
                        // or buffer overrun, counted here.
                        if (!stageCounted(rc)) ++s.undecipherableSrtpDiscarded;
                        n = rc == SRTP_REPLAY ? s.duplicateSrtpDiscarded : s.undecipherableSrtpDiscarded;
                    });
                    if (rc == SRTP_REPLAY && firstOrEvery(n, 100) && faultLog(FAULT_SRTP_REPLAY).admit())
                        m_log->warn("%s: Duplicate SRTP packet found (possible replay attack). Total duplicates = %d. "
                                    "Will log again after 100 duplicates.",
                                    toString().c_str(), n);
                    else if (rc != SRTP_REPLAY && firstOrEvery(n, 100) && faultLog(FAULT_SRTP_DECRYPT).admit())
                        m_log->error("%s: Failed to decrypt RTP packet (SN=%hu), err=%s (%d). Total failures = %d. "
                                     "Will log again after 100 failures.",
                                     toString().c_str(),
                                     static_cast<uint16_t>(PacketRtp::peekSequenceNumber(w->data, w->length)),
                                     SrtpProcessor::getResultName(rc), lastSrtpError(SrtpProcessor::OP_UNPROTECT_RTP),
                                     n);
                    // The expected number is not advanced, so the dropped number later shows as a
                    // gap.
                    q.remove(w, i);
                    continue;
                }
                w->isProtected = false;
                w->length = len;
                if (w->fromPort > 0) onAuthenticatedSource(PROTO_RTP, w->fromIp, w->fromPort);
            }
            // Distance from the next expected number: expecting 200, ext 203 gives 3, counted
            // missing at delivery.
            const int64_t dist = static_cast<int64_t>(w->extSeq) - static_cast<int64_t>(m_expectedExt);
            // No baseline, another SSRC or a distance over 499 either way resyncs to this packet
            // without counting anything missing.
            if (!m_haveExpected || w->ssrc != m_expectedSsrc || dist > 499 || dist < -499) {
                if (m_haveExpected)
                    faultLog(FAULT_RESYNC)
                        .warn(m_log,
                              "%s: SSRC change or extended seqNum inconsistence detected. Resynching. "
                              "appFirstExpectedExtSn_=%u:%u, pw->rtpExtSeqNum_=%u:%u",
                              toString().c_str(), static_cast<unsigned>(m_expectedExt / 65536),
                              static_cast<unsigned>(m_expectedExt & 0xFFFF), static_cast<unsigned>(w->extSeq / 65536),
                              static_cast<unsigned>(w->extSeq & 0xFFFF));
                m_haveExpected = true;
                m_expectedSsrc = w->ssrc;
                m_expectedExt = w->extSeq + 1;
                updateStats([&](RtpStats& s) {
                    ++s.packetsDelivered;
                    s.bytesDelivered += w->length;
                });
            } else if (dist < 0) {
                int n = 0;
                updateStats([&](RtpStats& s) {
                    n = ++s.outOfOrderDiscarded;
                    s.outOfOrderBytesDiscarded += w->length;
                });
                if (m_log->isDebugEnabled())
                    m_log->warn("%s: Discarding out-of-order packet, appFirstExpectedExtSn_=%u:%u, "
                                "pw->rtpExtSeqNum_=%u:%u.",
                                toString().c_str(), static_cast<unsigned>(m_expectedExt / 65536),
                                static_cast<unsigned>(m_expectedExt & 0xFFFF), static_cast<unsigned>(w->extSeq / 65536),
                                static_cast<unsigned>(w->extSeq & 0xFFFF));
                else if (m_log->isEnabled(UniLogger::WARN) && firstOrEvery(n, 100) &&
                         faultLog(FAULT_OUT_OF_ORDER).admit())
                    m_log->warn("%s: Discarding out-of-order packet, appFirstExpectedExtSn_=%u:%u, "
                                "pw->rtpExtSeqNum_=%u:%u. Will log again after 100 discards.",
                                toString().c_str(), static_cast<unsigned>(m_expectedExt / 65536),
                                static_cast<unsigned>(m_expectedExt & 0xFFFF), static_cast<unsigned>(w->extSeq / 65536),
                                static_cast<unsigned>(w->extSeq & 0xFFFF));
                q.remove(w, i);
                continue;
            } else {
                updateStats([&](RtpStats& s) {
                    ++s.packetsDelivered;
                    s.bytesDelivered += w->length;
                    s.packetsMissingAtDelivery += static_cast<int32_t>(dist);
                });
                m_expectedExt = w->extSeq + 1;
            }
            // The reorder wait for the next gap counts from this packet's arrival time.
            m_lastDeliveryTime = w->time;
            // Without SRTP or in RFC2733 mode FEC keeps the delivered clear packet; with SRTP in
            // KXV1 mode it took the protected bytes before decryption.
            if (!m_srtpActive.load() || m_fec->getReceiveMode() == FECHandler::MODE_RFC2733) m_fec->storeReceived(w);
        } else if (!isRtcpType(w->type) && w->type != Packet::TYPE_APP) {
            q.remove(w, i);
            continue;
        }
        // Taken out without freeing and appended to m_rxReady; done marks it delivered for the
        // debug view.
        q.takeAt(i);
        w->done = true;
        m_rxReady->writeLock();
        m_rxReady->append(w);
        m_rxReady->writeUnlock();
        readied = true;
    }
    return readied;
}

void RtpSession::processReceive(uint32_t now) {
    PacketsQ& q = *m_rxProcessing;
    // Processing and then input are locked, and a packet sits in one of them for the whole move.
    q.writeLock();
    m_rxInput->writeLock();
    int moved = 0;
    while (m_rxInput->count() > 0) {
        auto* w = static_cast<PacketWrapperRX*>(m_rxInput->takeAt(0));
        // Parity is counted, decrypted like media, checked by the FEC handler against the wrap
        // base and expected number, and held for recovery.
        if (w->type == Packet::TYPE_RTP_FEC) {
            updateStats([&](RtpStats& s) {
                ++s.fecPacketsReceived;
                s.fecBytesReceived += w->length;
            });
            // Parity travels protected like media; it is read in the clear.
            bool keep = true;
            if (w->isProtected) {
                int len = w->length;
                keep = unprotectRtp(w->data, len) == 0;
                if (keep) {
                    w->length = len;
                    w->isProtected = false;
                }
            }
            if (!keep || !m_fec->acceptFec(w, m_wrapBase, m_expectedExt)) {
                dropTaken(*m_rxInput, w);
                continue;
            }
            // Parity for numbers far ahead never ages out: keep the newest.
            m_rxFecHold->writeLock();
            if (m_rxFecHold->count() >= kMaxFecHeld) m_rxFecHold->remove(m_rxFecHold->at(0), 0);
            m_rxFecHold->append(w);
            m_rxFecHold->writeUnlock();
            continue;
        }
        if (w->type == Packet::TYPE_RTP) {
            PacketRtp rtp(w->data, w->length);
            if (rtp.parseHeader() < 0) {
                dropTaken(*m_rxInput, w);
                continue;
            }
            // Sequence tracking runs in arrival order, before reordering, so loss, NACK and jitter
            // see the network order.
            trackSequence(w, rtp, now);
            // A duplicate of a waiting packet is freed.
            if (insertOrdered(w))
                ++moved;
            else
                dropTaken(*m_rxInput, w);
            continue;
        }
        // Other types keep arrival order at the tail.
        q.append(w);
        ++moved;
    }
    // With nothing new, the pass clears pending when the queue is empty or asks to run again 5 ms
    // later to recheck held gaps; when packets came in, pending stays set.
    if (moved == 0) {
        // Nothing held for reordering: sleep until the next packet marks the
        // session again rather than looking every 5 ms.
        if (q.count() == 0)
            m_pending[QPT_RECEIVE].store(false, std::memory_order_release);
        else
            m_due[QPT_RECEIVE].store(dueOf(now + 5), std::memory_order_release);
    }
    m_rxInput->writeUnlock();
    if (q.count() == 0) {
        q.writeUnlock();
        return;
    }
    // NACKs are taken out before delivery decisions.
    handleNacks();
    // DTLS records go to the listener from here.
    for (int i = 0; i < q.count();) {
        PacketWrapper* w = q.at(i);
        if (w->type != Packet::TYPE_RAWBYTES) {
            ++i;
            continue;
        }
        // Only raw bytes that look like DTLS reach the listener, under its mutex; all raw bytes
        // leave the queue.
        if (w->length > 0 && isDtlsByte(w->data[0])) {
            std::lock_guard<std::recursive_mutex> g(m_listenerMutex);
            if (m_listener) m_listener->onDtlsReceived(this, w->data, w->length, w->time);
        }
        q.remove(w, i);
    }
    // SR and RR report blocks update RTT and remote loss here; the packets stay queued for
    // delivery.
    for (int i = 0; i < q.count(); ++i) {
        PacketWrapper* w = q.at(i);
        if (w->type == Packet::TYPE_RTCP_SR) {
            PacketRtcpSR sr(w->data, w->length);
            if (sr.parseHeader() >= 0 && sr.isValid()) {
                processReportBlocks(sr);
                // The SR's NTP time and arrival feed LSR and DLSR in this session's next report;
                // they are set inside updateStats as writeReport reads them under m_statsMutex.
                updateStats([&](RtpStats&) {
                    m_lastSrNtp = sr.ntpTimestamp;
                    m_lastSrArrival = w->time;
                });
            }
        } else if (w->type == Packet::TYPE_RTCP_RR) {
            PacketRtcpRR rr(w->data, w->length);
            if (rr.parseHeader() >= 0 && rr.isValid()) processReportBlocks(rr);
        }
    }
    {
        std::lock_guard<std::mutex> g(m_debugMutex);
        int n = 0;
        uint64_t prev = 0;
        bool havePrev = false;
        for (int i = 0; i < q.count() && n < RtpDebugInfo::MAX_ENTRIES; ++i) {
            auto* w = static_cast<PacketWrapperRX*>(q.at(i));
            if (w->type != Packet::TYPE_RTP) continue;
            // Debug view of waiting RTP: gaps between successive numbers become missing entries,
            // so 10 then 13 gives 10, missing, missing, 13, up to MAX_ENTRIES.
            const uint32_t e = static_cast<uint32_t>(w->extSeq & 0x7FFFFFFF);
            if (havePrev && e > prev + 1)
                for (uint64_t k = prev + 1; k < e && n < RtpDebugInfo::MAX_ENTRIES; ++k)
                    m_debug.rxStates[n++] = RtpDebugInfo::RX_MISSING;
            if (n < RtpDebugInfo::MAX_ENTRIES)
                m_debug.rxStates[n++] = w->recovered ? RtpDebugInfo::RX_RECOVERED
                                        : w->done    ? RtpDebugInfo::RX_DELIVERED
                                                     : RtpDebugInfo::RX_WAITING;
            prev = e;
            havePrev = true;
        }
        m_debug.rxCount = n;
    }
    const bool readied = decideDelivery(now);
    // Parity for packets already delivered or given up is of no more use.
    m_rxFecHold->writeLock();
    // Parity is dropped once its group, MAX_GROUP numbers from its own, can no longer reach the
    // next expected number.
    for (int i = 0; i < m_rxFecHold->count();) {
        auto* f = static_cast<PacketWrapperRX*>(m_rxFecHold->at(i));
        if (f->extSeq + (PacketRtp_FEC::MAX_GROUP - 1) < m_expectedExt)
            m_rxFecHold->remove(f, i);
        else
            ++i;
    }
    m_rxFecHold->writeUnlock();
    // The processing lock is released before any delivery run below.
    q.writeUnlock();
    if (!readied) return;
    // The receive worker delivers what it readied itself when no delivery
    // worker holds the session: one hand-off less per received packet. A
    // delivery worker inside takes the marked work on its next round.
    m_pending[QPT_DELIVERY].store(true);
    // The claim fails while a delivery worker holds the session or after shutdown; setPending then
    // leaves the work to a worker.
    if (claim(QPT_DELIVERY, now))
        process(QPT_DELIVERY, now);
    else
        setPending(QPT_DELIVERY);
}

// ---------------------------------------------------------------- delivery pass

void RtpSession::processDelivery(uint32_t) {
    // Loops until m_rxReady stays empty, so packets readied during a round are taken in the next
    // one.
    for (;;) {
        m_rxReady->readLock();
        const bool empty = m_rxReady->count() == 0;
        m_rxReady->readUnlock();
        if (empty) {
            // Clear, then look again: a packet readied meanwhile keeps it set.
            m_pending[QPT_DELIVERY].store(false, std::memory_order_release);
            m_rxReady->readLock();
            const bool still = m_rxReady->count() > 0;
            m_rxReady->readUnlock();
            if (!still) return;
            m_pending[QPT_DELIVERY].store(true, std::memory_order_release);
        }
        PacketsQ& d = *m_rxDelivery;
        d.writeLock();
        // Delivery is locked before ready, and all ready packets move over at once so the ready
        // lock is held only briefly.
        m_rxReady->writeLock();
        while (m_rxReady->count() > 0) d.append(m_rxReady->takeAt(0));
        m_rxReady->writeUnlock();
        // Feedback before the media.
        for (int i = 0; i < d.count(); ++i) {
            PacketWrapper* w = d.at(i);
            if (w->type == Packet::TYPE_RTCP_FB_VAVA) {
                PacketRtcpFB_VAVA v(w->data, w->length);
                VAVAHandler* h = getVavaHandler();
                // A VAVA message that fails to parse or that the handler does not accept is
                // skipped; accepted ones reach the listener as a request or a response.
                if (v.parseHeader() < 0 || !h || !h->onPacket(v)) continue;
                std::lock_guard<std::recursive_mutex> g(m_listenerMutex);
                if (!m_listener) continue;
                if (v.kind == PacketRtcpFB_VAVA::KIND_REQUEST)
                    m_listener->onVideoFormatRequest(this, v.sequenceNumber, v.payloadType, static_cast<int>(v.width),
                                                     static_cast<int>(v.height), v.tFlag == 1 ? 1 : 0,
                                                     static_cast<int>(v.frameRateNum),
                                                     static_cast<int>(v.frameRateDen));
                else
                    m_listener->onVideoFormatResponse(this, v.sequenceNumber, v.payloadType, v.match);
                continue;
            }
            std::lock_guard<std::recursive_mutex> g(m_listenerMutex);
            if (!m_listener) continue;
            // FIR asks for a fast update with kind 2, PLI with kind 1.
            if (w->type == Packet::TYPE_RTCP_FB_FIR) {
                m_listener->onRequestFastUpdateRTCP(this, 2);
            } else if (w->type == Packet::TYPE_RTCP_FB_PLI) {
                m_listener->onRequestFastUpdateRTCP(this, 1);
            } else if (w->type == Packet::TYPE_RTCP_FB_TMMBR) {
                PacketRtcpFB_TMMBR t(w->data, w->length);
                // TMMBR without an entry only logs; otherwise the first entry's bitrate and its
                // overhead times 8 go to the listener.
                if (t.parseHeader() < 0 || t.getEntryCount() == 0)
                    faultLog(FAULT_TMMBR).warn(m_log, "Receive TMMBR packet without any bitrate information.");
                else
                    m_listener->onRequestChangeBitrateRTCP(this, t.getBitrate(0), t.getOverhead(0) * 8);
            }
        }
        // Media and other packets then go out in queue order, each freed after its callback.
        while (d.count() > 0) {
            PacketWrapper* w = d.at(0);
            if (w->type == Packet::TYPE_RTP) {
                PacketRtp rtp(w->data, w->length);
                if (rtp.parseHeader() >= 0) {
                    std::lock_guard<std::recursive_mutex> g(m_listenerMutex);
                    if (m_listener) {
                        // A change of RTP timestamp starts a new frame for the frames-delivered
                        // count.
                        const bool newFrame = m_lastDeliveredTs != static_cast<int64_t>(rtp.timestamp);
                        if (newFrame) m_lastDeliveredTs = rtp.timestamp;
                        updateStats([&](RtpStats& s) {
                            if (rtp.marker) ++s.markersDelivered;
                            if (newFrame) ++s.framesDelivered;
                        });
                        m_listener->onRtpReceived(this, &rtp, w->time);
                    }
                }
            } else if (w->type == Packet::TYPE_APP) {
                PacketAppRTPs app(w->data, w->capacity);
                if (app.parseHeader() >= 0 && app.isValid()) {
                    std::lock_guard<std::recursive_mutex> g(m_listenerMutex);
                    // Reflective-changed messages set the RTP (kind 1) or RTCP (kind 2)
                    // destination; RTPS messages report a UDP timeout.
                    if (app.subtype == PacketAppRTPs::SUBTYPE_REFLECTIVE_CHANGED) {
                        PacketAppRTPs_ReflectiveChanged rc(w->data, w->capacity);
                        if (rc.parseHeader() >= 0 && m_listener) {
                            if (rc.kind == 1) m_listener->setReflectiveRtpDestination(this, rc.ip, rc.port);
                            if (rc.kind == 2) m_listener->setReflectiveRtcpDestination(this, rc.ip, rc.port);
                        }
                    } else if (app.subtype == PacketAppRTPs::SUBTYPE_RTPS && m_listener) {
                        m_listener->onUdpTimeout(this);
                    }
                }
            } else if (isRtcpType(w->type)) {
                PacketRtcp rtcp(w->data, w->length);
                if (rtcp.parseHeader() >= 0) {
                    std::lock_guard<std::recursive_mutex> g(m_listenerMutex);
                    if (m_listener) m_listener->onRtcpReceived(this, &rtcp, w->time);
                }
            }
            d.remove(w, 0);
        }
        d.writeUnlock();
    }
}

// ---------------------------------------------------------------- send

int RtpSession::queueForSend(const uint8_t* data, int length, int capacity, uint32_t type, uint32_t socketPath,
                             uint32_t rtcpDestination, bool isProtected) {
    if (!data || length <= 0) return ERROR_CANNOT_QUEUE;
    const uint32_t now = UniTime::currentTimeMillis();
    PacketWrapperTX w;
    w.data = const_cast<uint8_t*>(data);
    w.length = length;
    w.capacity = capacity;
    w.type = type;
    w.socketPath = socketPath;
    w.rtcpDestination = rtcpDestination;
    w.isProtected = isProtected;
    w.time = now;
    m_txInput->writeLock();
    // The closing check runs under m_txInput's lock, which shutdown also takes when emptying that
    // queue, so a packet is either refused here or freed there.
    if (isClosing()) {
        m_txInput->writeUnlock();
        w.data = nullptr;
        m_log->warn("%s: Discarded %s packet of size %d, session already closed.", toString().c_str(),
                    Packet::getTypeName(type), length);
        return ERROR_CANNOT_QUEUE;
    }
    // Only packets on the RTP socket path are paced; RTCP and raw ones are due at once.
    w.dueTime = socketPath == PacketWrapper::PROTO_RTP ? paceDueTime(now) : now;
    const bool ok = m_txInput->add(w);
    // The serial changes on every attempt, inside the lock, so a transmit pass that read the old
    // value sees that work arrived after it looked.
    m_txQueuedSerial.fetch_add(1);
    m_txInput->writeUnlock();
    w.data = nullptr;
    // A worker waiting for a paced packet need not come earlier for a
    // later one; RTCP and raw datagrams are due at once.
    const int64_t waitingFor = m_due[QPT_TRANSMIT].load(std::memory_order_acquire);
    // A paced packet can leave one millisecond after its due time, as the transmit pass sends only
    // when the due time is before the current millisecond: due 1000 is sendable at 1001.
    const uint32_t sendable = socketPath == PacketWrapper::PROTO_RTP ? w.dueTime + 1 : now;
    // Wakes early only when this packet is sendable before the time the transmit worker waits for.
    setPending(QPT_TRANSMIT, waitingFor >= 0 && UniTime::isBefore(sendable, static_cast<uint32_t>(waitingFor)));
    if (!ok) {
        const int n = m_txRejections.fetch_add(1) + 1;
        if (firstOrEvery(n, 100))
            m_log->error("%s: Failed to add %s packet of size %d to TX queue. Total failures = %d. Will log again "
                         "after 100 failures.",
                         toString().c_str(), Packet::getTypeName(type), length, n);
        return ERROR_CANNOT_QUEUE;
    }
    return ERROR_NO_ERROR;
}

// Called under m_txInput's write lock. From a fresh start, calls at 1000 give 1000, 1000, 1001,
// 1001, 1002: the toggle lets two packets share each millisecond. Once the clock passes the last
// due time, pacing restarts from now.
uint32_t RtpSession::paceDueTime(uint32_t now) {
    // Two RTP-socket packets per millisecond: t, t, t+1, t+1, t+2 ...
    if (m_paceLast >= 0 && !UniTime::isBefore(static_cast<uint32_t>(m_paceLast), now)) {
        if (m_paceToggle) m_paceLast = static_cast<uint32_t>(m_paceLast + 1);
        m_paceToggle = !m_paceToggle;
        return static_cast<uint32_t>(m_paceLast);
    }
    m_paceLast = now;
    m_paceToggle = false;
    return now;
}

int RtpSession::sendPacket(Packet& p) {
    // Media goes on the RTP socket path toward DIR_DST, so it is paced.
    return queueForSend(p.buffer, p.length, p.capacity, p.getType(), PacketWrapper::PROTO_RTP, DIR_DST, false);
}

int RtpSession::sendFeedback(Packet& p, int direction) {
    // Feedback goes on the RTCP path, due at once, toward the given direction.
    return queueForSend(p.buffer, p.length, p.capacity, p.getType(), PacketWrapper::PROTO_RTCP,
                        static_cast<uint32_t>(direction), false);
}

int RtpSession::sendRtcpCompound(uint32_t type, uint8_t* data, int& length, int capacity, int direction, uint32_t now,
                                 bool& isProtected) {
    // Protection happens once; isProtected is set afterwards so a caller repeating the send passes
    // the same bytes again.
    if (m_srtcpActive.load() && !isProtected) {
        int len = length;
        const int prc = protectRtcp(data, len, capacity);
        if (prc != 0) {
            int n = 0;
            updateStats([&](RtpStats& s) { n = ++s.srtcpProtectFailures; });
            if (firstOrEvery(n, 100))
                m_log->error("%s: Failed to encrypt RTCP packet, err=%s (%d). Total failures = %d. Will log again "
                             "after 100 failures.",
                             toString().c_str(), SrtpProcessor::getResultName(prc),
                             lastSrtpError(SrtpProcessor::OP_PROTECT_RTCP), n);
            return ERROR_SECURITY_FAILURE;
        }
        // -7 when protection leaves no bytes.
        if (len <= 0) return -7;
        length = len;
        isProtected = true;  // a repeated send goes out unchanged
    }
    const int rc = sendRtcp(data, length, direction);
    // Only RTCP types are counted, and each successful send counts both as RTCP and as feedback.
    if (isRtcpType(type)) {
        updateStats([&](RtpStats& s) {
            if (rc == length) {
                ++s.rtcpPacketsSent;
                s.rtcpBytesSent += length;
                s.lastRtcpSendTime = static_cast<int32_t>(now);
                ++s.feedbackPacketsSent;
                s.feedbackBytesSent += length;
            } else {
                ++s.rtcpSendFailures;
                ++s.feedbackSendFailures;
            }
        });
    }
    return rc;
}

void RtpSession::countSent(PacketWrapperTX* w) {
    updateStats([&](RtpStats& s) {
        ++s.packetsSent;
        s.bytesSent += w->length;
        if (w->type == Packet::TYPE_RTP_FEC) {
            ++s.fecPacketsSent;
            s.fecBytesSent += w->length;
        } else if (w->type == Packet::TYPE_RTP) {
            PacketRtp rtp(w->data, w->length);
            // An unparsable RTP packet still counts in packetsSent but in none of the RTP
            // counters.
            if (rtp.parseHeader() < 0) return;
            ++s.rtpPacketsSent;
            s.rtpBytesSent += w->length;
            if (rtp.marker) ++s.markersSent;
            // A frame is counted on the first packet and on each timestamp change.
            if (s.rtpPacketsSent == 1 || static_cast<uint32_t>(s.lastRtpTimestamp) != rtp.timestamp) ++s.framesSent;
            s.payloadBytesSent += std::max(0, rtp.getPayloadLength());
            s.lastRtpSendTime = static_cast<int32_t>(UniTime::currentTimeMillis());
            s.lastRtpTimestamp = static_cast<int32_t>(rtp.timestamp);
            // The output clock of the packet's type becomes the rate fillSender uses to
            // extrapolate the SR timestamp; -1 when unknown.
            const int rate = rtp.payloadType < 128 ? m_outputClock[rtp.payloadType].load() : 0;
            s.clockRate = rate > 0 ? rate : -1;
        }
    });
}

int RtpSession::transmit(PacketWrapperTX* w, uint32_t now) {
    int rc = 0;
    if (w->socketPath == PacketWrapper::PROTO_RTCP) {
        // Raw bytes on the RTCP path are sent as they are, never SRTCP-protected.
        bool prot = w->type == Packet::TYPE_RAWBYTES ? true : w->isProtected;
        int len = w->length;
        rc = sendRtcpCompound(w->type, w->data, len, w->capacity, static_cast<int>(w->rtcpDestination), now, prot);
        if (rc == ERROR_SECURITY_FAILURE) return rc;
        w->isProtected = prot;
        // sendRtcpCompound counted this send, so a success returns without countSent; a failure
        // falls through to the error count.
        if (rc >= 0) return 0;  // the RTCP path counts its own
    } else if (w->socketPath != PacketWrapper::PROTO_RTP) {
        // Paths other than RTP and RTCP are counted but not written here.
        countSent(w);
        return 0;
    } else {
        if (w->type == Packet::TYPE_RTP || w->type == Packet::TYPE_RTP_FEC) {
            PacketRtp rtp(w->data, w->capacity);
            rtp.length = w->length;
            if (rtp.parseHeader() >= 0) {
                // The session's SSRC replaces whatever the sender wrote.
                rtp.ssrc = m_localSsrc;
                rtp.writeHeader();
            }
            // Parity covers what the peer receives: the clear packet, or with
            // SRTP in the KX mode the protected one.
            const bool feed = w->type == Packet::TYPE_RTP && w->sendCount == 0 && !w->retransmitted;
            const bool kxOrder = m_fec->getSendMode() == FECHandler::MODE_KXV1;
            // Without SRTP, or outside KXV1, parity is built over the clear packet before
            // protection; in KXV1 it is fed after protection below.
            if (feed && (!m_srtpActive.load() || !kxOrder)) m_fec->feedOutgoing(w->data, w->length);
            // A packet already protected, as on a resend, is not protected again.
            if (m_srtpActive.load() && !w->isProtected) {
                int len = w->length;
                const int prc = protectRtp(w->data, len, w->capacity);
                if (prc != 0) {
                    int n = 0;
                    updateStats([&](RtpStats& s) { n = ++s.srtpProtectFailures; });
                    if (firstOrEvery(n, 100))
                        m_log->error("%s: Failed to encrypt RTP packet (SN=%hu), err=%s (%d). Total failures = %d. "
                                     "Will log again after 100 failures.",
                                     toString().c_str(), rtp.sequenceNumber, SrtpProcessor::getResultName(prc),
                                     lastSrtpError(SrtpProcessor::OP_PROTECT_RTP), n);
                    return ERROR_SECURITY_FAILURE;
                }
                w->isProtected = true;
                w->length = len;
                if (feed && kxOrder) m_fec->feedOutgoing(w->data, w->length);
            }
        }
        rc = sendRtp(w->data, w->length);
    }
    if (rc >= 0) {
        countSent(w);
        return 0;
    }
    int n = 0;
    updateStats([&](RtpStats& s) { n = ++s.writeFailures; });
    if (m_log->isDebugEnabled())
        m_log->debug("Failed sending a packet (ptr: %p type: %s, size: %d, error: %d). Packet was queued %d ms ago, "
                     "delta for due to send ts %d ms.",
                     (void*)w, Packet::getTypeName(w->type), w->length, rc, UniTime::diffMillis(now, w->time),
                     UniTime::diffMillis(now, w->dueTime));
    if (firstOrEvery(n, 1000) && faultLog(FAULT_WRITE).admit())
        m_log->error("%s: Failed to write %s packet. Writer error=%d. Total failures = %d. Will log again after 1000 "
                     "failures.",
                     toString().c_str(), getProtoName(static_cast<int>(w->socketPath)), rc, n);
    // No destination means the packet is given up; other failures are retried.
    return rc == ERR_NO_DESTINATION ? RESULT_GIVE_UP : ERROR_UNKNOWN_ERROR;
}

void RtpSession::processTransmit(uint32_t) {
    uint32_t now = UniTime::currentTimeMillis();
    const int64_t due0 = m_due[QPT_TRANSMIT].load(std::memory_order_acquire);
    // A pass woken before the transmit due time leaves at once.
    if (due0 >= 0 && UniTime::isBefore(now, static_cast<uint32_t>(due0))) return;
    PacketsQTX& out = *m_txOutgoing;
    out.writeLock();
    int serial = 0;
    m_txInput->writeLock();
    // The serial is read under the input lock so that anything queued later changes it.
    serial = m_txQueuedSerial.load();
    if (m_txInput->count() > 0) {
        while (m_txInput->count() > 0) out.append(m_txInput->takeAt(0));
        // RTCP first, keeping its order.
        int front = 0;
        // RTCP moves to the front in its own order: R1 C1 R2 C2 becomes C1 C2 R1 R2, with sent
        // packets held for history counted as R.
        for (int i = 0; i < out.count(); ++i) {
            PacketWrapper* w = out.at(i);
            if (isRtcpType(w->type) && i != front) {
                out.takeAt(i);
                out.insertAt(front, w);
            }
            if (isRtcpType(w->type)) ++front;
        }
    }
    m_txInput->writeUnlock();
    if (out.count() == 0) {
        m_due[QPT_TRANSMIT].store(-1, std::memory_order_release);
        m_pending[QPT_TRANSMIT].store(false);
        // A packet queued after the input unlock changed the serial; pending is set again so it is
        // not left behind.
        if (m_txQueuedSerial.load() != serial) m_pending[QPT_TRANSMIT].store(true, std::memory_order_release);
        out.writeUnlock();
        return;
    }
    {
        std::lock_guard<std::mutex> g(m_debugMutex);
        int n = 0;
        for (int i = 0; i < out.count() && n < RtpDebugInfo::MAX_ENTRIES; ++i) {
            auto* w = static_cast<PacketWrapperTX*>(out.at(i));
            if (w->type != Packet::TYPE_RTP) continue;
            m_debug.txStates[n++] = w->retransmitted             ? RtpDebugInfo::TX_RETRANSMITTED
                                    : w->retransmissionRequested ? RtpDebugInfo::TX_RTX_REQUESTED
                                    : w->sendCount == 0          ? RtpDebugInfo::TX_NOT_SENT
                                    : w->sendCount == 1          ? RtpDebugInfo::TX_SENT_ONCE
                                                                 : RtpDebugInfo::TX_SENT_MORE;
        }
        m_debug.txCount = n;
    }
    bool rtcpWaiting = false, otherWaiting = false;
    int considered = 0;
    const int retry = m_txRetry.load();
    bool reachedEnd = true;
    for (int i = 0; i < out.count();) {
        auto* w = static_cast<PacketWrapperTX*>(out.at(i));
        // Sent media stays for NACK history and is skipped unless a retransmission was asked for.
        if (w->done && !w->retransmissionRequested) {
            ++i;
            continue;
        }
        ++considered;
        const uint32_t c = UniTime::currentTimeMillis();
        // Types matching 0x08000020 count as RTCP kind for the ordering below.
        const bool rtcpKind = (w->type & 0x08000020u) != 0;
        bool sendNow = false;
        if (w->socketPath == PacketWrapper::PROTO_RTCP) {
            // An RTCP-kind packet waits only behind another waiting RTCP-kind one; any other
            // packet on the RTCP path also waits behind waiting media.
            sendNow = rtcpKind ? !rtcpWaiting : !(rtcpWaiting || otherWaiting);
            if (!rtcpKind && !sendNow) otherWaiting = true;
        } else if (w->socketPath == PacketWrapper::PROTO_RTP) {
            // Paced media goes once its due time is before the current millisecond; otherwise the
            // transmit due time becomes dueTime+1 so the worker returns then.
            if (!otherWaiting) {
                if (UniTime::isBefore(w->dueTime, c)) {
                    sendNow = true;
                    m_due[QPT_TRANSMIT].store(-1, std::memory_order_release);
                } else {
                    m_due[QPT_TRANSMIT].store(dueOf(w->dueTime + 1), std::memory_order_release);
                }
            }
        } else {
            // Other paths go only while no due time is set.
            sendNow = m_due[QPT_TRANSMIT].load() < 0;
        }
        bool notDue = !sendNow;
        if (sendNow) {
            const bool firstSend = w->type == Packet::TYPE_RTP && w->sendCount == 0;
            const int rc = transmit(w, c);
            w->lastSendTime = c;
            if (firstSend) {
                // A finished parity packet goes right behind its last media
                // packet, protected on its way out like the media.
                PacketWrapperTX fec;
                if (m_fec->takeReadyFec(fec)) {
                    fec.time = w->time;
                    fec.dueTime = w->dueTime;
                    fec.socketPath = PacketWrapper::PROTO_RTP;
                    fec.rtcpDestination = w->rtcpDestination;
                    fec.isProtected = false;
                    // The parity packet is inserted right after its media packet, at i+1, with the
                    // same due time, so this pass reaches it next.
                    out.add(fec, i + 1);
                    fec.data = nullptr;
                    m_fec->fecSent();
                }
            }
            // Success, a protection failure and a missing destination all finish the packet; other
            // failures wait m_txRetry ms.
            if (rc == 0 || rc == ERROR_SECURITY_FAILURE || rc == RESULT_GIVE_UP) {
                if (rc == 0 && w->type == Packet::TYPE_RTP) {
                    if (w->sendCount++ == 0) w->firstSendTime = c;
                    if (w->retransmitted)
                        updateStats([&](RtpStats& s) {
                            ++s.retransmissions;
                            s.retransmittedBytes += w->length;
                        });
                }
                if (rc != 0) m_due[QPT_TRANSMIT].store(-1, std::memory_order_release);
                // Media and parity stay as done for NACK history; everything else leaves the
                // queue.
                if (w->type == Packet::TYPE_RTP || w->type == Packet::TYPE_RTP_FEC) {
                    w->done = true;
                    // A NACKed packet is sent twice: after the first resend retransmitted is
                    // cleared and the due time set a retry delay later; retransmissionRequested
                    // keeps it eligible, and the second resend clears both flags.
                    if (w->retransmissionRequested && w->retransmitted) {
                        // Once more, a retry delay later.
                        w->retransmitted = false;
                        updateStats([&](RtpStats& s) {
                            ++s.retransmissions;
                            s.retransmittedBytes += w->length;
                        });
                        m_due[QPT_TRANSMIT].store(dueOf(c + static_cast<uint32_t>(retry)), std::memory_order_release);
                    } else {
                        w->retransmissionRequested = false;
                        w->retransmitted = false;
                    }
                    ++i;
                } else {
                    out.remove(w, i);
                }
                continue;
            }
            m_due[QPT_TRANSMIT].store(dueOf(c + static_cast<uint32_t>(retry)), std::memory_order_release);
            notDue = true;
        }
        // A packet not sent blocks the kinds behind it; the scan stops once a waiting RTCP-kind
        // packet and a waiting other packet have both been seen, leaving pending set.
        if (notDue) {
            if (rtcpKind) {
                if (otherWaiting) {
                    reachedEnd = false;
                    break;
                }
                rtcpWaiting = true;
            } else {
                if (rtcpWaiting) {
                    reachedEnd = false;
                    break;
                }
                rtcpWaiting = false;
                otherWaiting = true;
            }
        }
        ++i;
    }
    // Pending is cleared only after a full scan, and set again if something was queued since the
    // serial was read.
    if (reachedEnd) {
        m_pending[QPT_TRANSMIT].store(false);
        if (m_txQueuedSerial.load() != serial) m_pending[QPT_TRANSMIT].store(true, std::memory_order_release);
    }
    const int dropped = out.dropStale(m_txHistory.load());
    // Nothing waits to be sent: a due time left from a packet since dropped
    // would bring the workers back for nothing.
    if (considered == 0) m_due[QPT_TRANSMIT].store(-1, std::memory_order_release);
    out.writeUnlock();
    if (dropped > 0) {
        int total = 0;
        updateStats([&](RtpStats& s) { total = (s.unsentDropped += dropped); });
        m_log->error("%s: Dropping %d unsent packets. Total unsent dropped = %d.", toString().c_str(), dropped, total);
    }
    const bool dueSet = m_due[QPT_TRANSMIT].load() >= 0;
    // An empty scan clears pending unless new work was queued; a set due time keeps the transmit
    // worker coming back.
    if (considered == 0) {
        m_pending[QPT_TRANSMIT].store(false);
        if (m_txQueuedSerial.load() != serial) m_pending[QPT_TRANSMIT].store(true, std::memory_order_release);
    } else if (dueSet) {
        m_pending[QPT_TRANSMIT].store(true, std::memory_order_release);
    }
    (void)now;
}

// ---------------------------------------------------------------- RTCP

void RtpSession::onSecondTick() {
    const uint32_t now = UniTime::currentTimeMillis();
    {
        std::lock_guard<std::mutex> g(m_statsMutex);
        // Loss percentages use m_lastSecond, the interval that ended at the previous tick, before
        // it is recomputed below: 95 received and 5 lost give 5 %.
        const int32_t elapsed = UniTime::diffMillis(now, m_lastTick);
        m_lastTick = now;
        // Two ticks in the same millisecond leave the percentages unchanged.
        if (elapsed != 0) {
            const RtpStats& l = m_lastSecond;
            m_stats.lossPercentage = (l.rtpPacketsReceived + l.packetsLost) > 0
                                         ? l.packetsLost * 100.0 / (l.rtpPacketsReceived + l.packetsLost)
                                         : 0.0;
            m_stats.residualLossPercentage =
                (l.packetsDelivered + l.packetsMissingAtDelivery) > 0
                    ? l.packetsMissingAtDelivery * 100.0 / (l.packetsDelivered + l.packetsMissingAtDelivery)
                    : 0.0;
        }
        // m_lastSecond becomes the change since the previous tick, and the snapshot moves to now.
        m_lastSecond = m_tickSnapshot.difference(m_stats);
        m_tickSnapshot = m_stats;
    }
    // nullptr means a regular report with no BYE.
    writeReport(nullptr);
}

void RtpSession::sendReport(const char* reason) {
    std::lock_guard<std::recursive_mutex> g(m_sessionMutex);
    // Any reason, even an empty one, adds a BYE to the report.
    writeReport(reason ? reason : "");
}

void RtpSession::writeReport(const char* byeReason) {
    const uint32_t now = UniTime::currentTimeMillis();
    RtpStats copy;
    RtpStats snap;
    uint64_t srNtp = 0;
    uint32_t srArrival = 0;
    {
        std::lock_guard<std::mutex> g(m_statsMutex);
        copy = m_stats;
        snap = m_reportSnapshot;
        srNtp = m_lastSrNtp;
        srArrival = m_lastSrArrival;
    }
    // Only UDP transports report: otherwise both ports stay -1 and no branch below sends.
    int S = -1, D = -1;
    if (m_transportKind == TRANSPORT_UDP) {
        S = getRemoteRtcpPort(DIR_SRC);
        D = getRemoteRtcpPort(DIR_DST);
    }
    const std::string cname = getCname();
    const std::string bye = byeReason ? byeReason : "";
    // byePtr is null unless a reason was given, and only then does RtcpCompound add a BYE.
    const std::string* byePtr = byeReason ? &bye : nullptr;
    const bool sent = copy.rtpPacketsSent > 0;
    const bool received = copy.rtpPacketsReceived > 0;

    auto block = [&]() {
        // Counts since the last report: lost is missing at delivery plus FEC-recovered, never more
        // than expected. 90 delivered and 10 missing expect 100; with 2 recovered, 12 lost give
        // fraction 12*256/100 = 30.
        const RtpStats d = snap.difference(copy);
        const int64_t expected = static_cast<int64_t>(d.packetsDelivered) + d.packetsMissingAtDelivery;
        const int64_t lost =
            std::min<int64_t>(expected, static_cast<int64_t>(d.packetsMissingAtDelivery) + d.packetsRecoveredByFec);
        RtcpReportBlock b;
        // All lost is 255/256: the field has eight bits.
        b.fractionLost = (expected > 0 && lost > 0) ? static_cast<uint8_t>(std::min<int64_t>(255, lost * 256 / expected))
                                                    : 0;
        b.ssrc = m_remoteSsrc.load();
        // Cumulative loss is a 24-bit field.
        b.cumulativeLost = static_cast<uint32_t>(copy.packetsLost) & 0xFFFFFF;
        b.extHighestSeq = m_extHighest.load(std::memory_order_relaxed);
        b.jitter = static_cast<uint32_t>(copy.jitter);
        // LSR is the middle 32 bits of the last SR's NTP time; DLSR is the delay since that SR
        // arrived in 1/65536 s, so 500 ms gives 32768. Both are 0 before any SR.
        b.lsr = static_cast<uint32_t>(srNtp >> 16);
        b.dlsr = srNtp ? static_cast<uint32_t>(
                             (static_cast<uint64_t>(static_cast<uint32_t>(UniTime::diffMillis(now, srArrival))) * 65536) /
                             1000)
                       : 0;
        return b;
    };
    auto fillSender = [&](PacketRtcpSR& sr) {
        sr.ntpTimestamp = UniTime::currentTimeNTP();
        const int rate = copy.clockRate;
        // The RTP timestamp is extrapolated from the last one sent: at 90000 Hz, 20 ms later adds
        // 1800. An unknown rate sends 0.
        sr.rtpTimestamp =
            rate > 0 ? static_cast<uint32_t>(static_cast<uint32_t>(copy.lastRtpTimestamp) +
                                             static_cast<int64_t>(UniTime::diffMillis(
                                                 now, static_cast<uint32_t>(copy.lastRtpSendTime))) *
                                                 rate / 1000)
                     : 0;
        sr.packetCount = static_cast<uint32_t>(copy.rtpPacketsSent);
        sr.octetCount = static_cast<uint32_t>(copy.payloadBytesSent);
    };
    auto send = [&](uint8_t* buf, int len, int direction) {
        bool prot = false;
        sendRtcpCompound(Packet::TYPE_RTCP, buf, len, kRtcpBuffer, direction, now, prot);
    };
    uint8_t buf[kRtcpBuffer];
    bool wroteBlock = false;
    // Separate ports, or nothing sent: an RR to the source port, with a block once something was
    // received, and an SR to the destination port if media was sent. Same port with media sent:
    // one SR carrying the block.
    if (S != D || !sent) {
        if (S > 0) {
            PacketRtcpRR rr(buf, sizeof buf);
            rr.senderSsrc = m_localSsrc;
            if (received) {
                rr.addReportBlock(block());
                wroteBlock = true;
            }
            const int n = RtcpCompound::writeReport(rr, m_localSsrc, cname, byePtr);
            if (n > 0)
                send(buf, n, DIR_SRC);
            else if (byeReason)
                m_log->error("Failed to prepare RTCP compound packet (RR).");
        }
        if (D > 0 && sent) {
            PacketRtcpSR sr(buf, sizeof buf);
            sr.senderSsrc = m_localSsrc;
            fillSender(sr);
            const int n = RtcpCompound::writeReport(sr, m_localSsrc, cname, byePtr);
            if (n > 0)
                send(buf, n, DIR_DST);
            else if (byeReason)
                m_log->error("Failed to prepare RTCP compound packet (SR).");
        }
    } else if (D > 0) {
        PacketRtcpSR sr(buf, sizeof buf);
        sr.senderSsrc = m_localSsrc;
        fillSender(sr);
        if (received) {
            sr.addReportBlock(block());
            wroteBlock = true;
        }
        const int n = RtcpCompound::writeReport(sr, m_localSsrc, cname, byePtr);
        if (n > 0)
            send(buf, n, DIR_DST);
        else if (byeReason)
            m_log->error("Failed to prepare RTCP compound packet (SR).");
    }
    // The snapshot moves only when a block or BYE went out, so the next block covers everything
    // since; with a BYE the copy used here becomes the snapshot.
    if (wroteBlock || byeReason) {
        std::lock_guard<std::mutex> g(m_statsMutex);
        m_reportSnapshot = byeReason ? copy : m_stats;
    }
}

int RtpSession::buildFeedbackPrefix(uint8_t* buffer, int capacity) {
    const int n = RtcpCompound::writeFeedbackPrefix(buffer, capacity, m_localSsrc, getCname(), m_reducedSize.load(),
                                                    m_srtcpActive.load());
    // A failed prefix counts as 0 bytes, so the feedback message starts the buffer.
    return n < 0 ? 0 : n;
}

void RtpSession::processReportBlocks(PacketRtcpRR& report) {
    const uint32_t local = m_localSsrc, remote = m_remoteSsrc.load();
    for (int i = 0; i < report.getReportCount(); ++i) {
        const RtcpReportBlock b = report.getReportBlock(i);
        // Only blocks about this session's SSRC, the remote one or 0 are used.
        if (b.ssrc != local && b.ssrc != remote && b.ssrc != 0) continue;
        const uint32_t mid = static_cast<uint32_t>(UniTime::currentTimeNTP() >> 16);
        // RTT in 1/65536 s is now minus LSR minus DLSR; times 1000 and shifted right by 16 it is
        // milliseconds, so 6554 units give 100 ms. With no LSR, or a product from 0x7FFF0000 up,
        // as a negative difference gives, the stored RTT stays as it was.
        const uint32_t product = (mid - b.lsr - b.dlsr) * 1000u;
        const bool keep = b.lsr == 0 || product >= 0x7FFF0000u;
        const int rtt = static_cast<int>(product >> 16);
        if (!keep) m_rtt.store(rtt);
        updateStats([&](RtpStats& s) {
            s.remoteCumulativeLoss = static_cast<int32_t>(b.cumulativeLost);
            // Remote loss is the 8-bit fraction over 256 as a percentage: 64 is 25 %.
            s.remoteLossPercentage = b.fractionLost * 100.0 / 256.0;
            if (!keep) s.roundTripTime = rtt;
        });
    }
}

void RtpSession::receiveRtcp(const uint8_t* data, int length, uint32_t arrivalMs, uint32_t fromIp, int fromPort) {
    if (!data || length <= 0) return;
    // Oversized datagrams are counted and dropped before any parsing.
    if (length >= kMaxRtcpDatagram) {
        int n = 0;
        updateStats([&](RtpStats& s) { n = ++s.oversizedRtcpDropped; });
        if (firstOrEvery(n, 100) && faultLog(FAULT_RTCP_OVERSIZE).admit())
            m_log->warn("%s: Dropped RTCP packet because size (%d) is greater then 1499. Total dropped = %d. Will log "
                        "again after 100 dropped.",
                        toString().c_str(), length, n);
        return;
    }
    // An SRTCP datagram that fails authentication is dropped whole: taking
    // it as it is would let anyone inject BYE, TMMBR or FIR.
    uint8_t clear[kMaxRtcpDatagram];
    if (m_srtcpActive.load()) {
        // Decrypted in a stack copy, leaving the caller's bytes untouched; the clear length never
        // exceeds the received one.
        std::memcpy(clear, data, static_cast<size_t>(length));
        int len = length;
        const int rc = unprotectRtcp(clear, len);
        if (rc != 0) {
            int n = 0;
            updateStats([&](RtpStats& s) {
                if (!stageCounted(rc)) ++s.undecipherableSrtcpDiscarded;
                n = rc == SRTP_REPLAY ? s.duplicateSrtcpDiscarded : s.undecipherableSrtcpDiscarded;
            });
            if (rc == SRTP_REPLAY && firstOrEvery(n, 100) && faultLog(FAULT_SRTCP_REPLAY).admit())
                m_log->warn("%s: Duplicate SRTCP packet found (possible replay attack). Total duplicates = %d. Will log "
                            "again after 100 duplicates.",
                            toString().c_str(), n);
            else if (rc != SRTP_REPLAY && firstOrEvery(n, 100) && faultLog(FAULT_SRTCP_DECRYPT).admit())
                m_log->error("%s: Failed to decrypt RTCP packet, err=%s (%d). Total failures = %d. Will log again "
                             "after 100 failures.",
                             toString().c_str(), SrtpProcessor::getResultName(rc),
                             lastSrtpError(SrtpProcessor::OP_UNPROTECT_RTCP), n);
            return;
        }
        if (fromPort > 0) onAuthenticatedSource(PROTO_RTCP, fromIp, fromPort);
        data = clear;
        length = std::min(len, length);
    }
    int pos = 0;
    bool queued = false;
    // Walks the compound packet: each part declares its length in 32-bit words minus one, so 7
    // means 32 bytes. A wrong version or a part running past the end stops the walk, and the
    // leftover is logged.
    while (length - pos >= 4) {
        const uint8_t* p = data + pos;
        const int remaining = length - pos;
        const int size = (rtpbytes::get16(p + 2) + 1) * 4;
        if ((p[0] >> 6) != 2 || size > remaining) break;
        const int pt = p[1];
        const int fmt = p[0] & 0x1F;
        uint32_t type = 0;
        switch (pt) {
        case PacketRtcp::PT_SR: type = Packet::TYPE_RTCP_SR; break;
        case PacketRtcp::PT_RR: type = Packet::TYPE_RTCP_RR; break;
        case PacketRtcp::PT_SDES: type = Packet::TYPE_RTCP_SDES; break;
        case PacketRtcp::PT_BYE: type = Packet::TYPE_RTCP_BYE; break;
        case PacketRtcp::PT_APP:
            type = Packet::TYPE_RTCP_APP;
            // APP parts named KX go to the FEC handler; unless it reports them unsupported they
            // are not queued as APP, and a converted one still wakes the receive pass.
            if (size >= PacketRtcpAPP_KX::KX_HEADER_SIZE && p[8] == 'K' && p[9] == 'X' && p[10] == 0) {
                const int r = m_fec->handleKxPacket(p, size, arrivalMs, length);
                if (r != FECHandler::KX_UNSUPPORTED) type = 0;
                if (r == FECHandler::KX_CONVERTED) queued = true;
            }
            break;
        case PacketRtcp::PT_RTPFB:
            if (fmt == 1) {
                type = Packet::TYPE_RTCP_FB_NACK;
                updateStats([&](RtpStats& s) {
                    ++s.nacksReceived;
                    // nackBytesReceived adds the whole datagram length for each NACK part.
                    s.nackBytesReceived += length;
                });
            } else {
                type = fmt == 3 ? Packet::TYPE_RTCP_FB_TMMBR : Packet::TYPE_RTCP_FB;
            }
            break;
        case PacketRtcp::PT_PSFB:
            if (fmt == 1) {
                type = Packet::TYPE_RTCP_FB_PLI;
            } else if (fmt == 4) {
                PacketRtcpFB_FIR fir(const_cast<uint8_t*>(p), size);
                type = 0;
                if (fir.parseHeader() >= 0) {
                    for (int e = 0; e < fir.getEntryCount(); ++e) {
                        const int seq = fir.getSequenceNumber(e);
                        // A FIR is passed on only when its sequence number differs from the last
                        // one seen, so repeated copies of one request are reported once.
                        if (seq != m_lastFirSeq.load()) {
                            m_lastFirSeq.store(seq);
                            type = Packet::TYPE_RTCP_FB_FIR;
                        }
                    }
                }
            } else if (fmt == 15 && size >= 20 && rtpbytes::get16(p + 2) > 4 && std::memcmp(p + 16, "VAVA", 4) == 0) {
                PacketRtcpFB_VAVA vava(const_cast<uint8_t*>(p), size);
                type = (vava.parseHeader() >= 0 && vava.isValid()) ? Packet::TYPE_RTCP_FB_VAVA : 0;
            } else {
                type = Packet::TYPE_RTCP_FB;
            }
            break;
        default: type = Packet::TYPE_RTCP; break;
        }
        // Each part is queued on its own with its exact size.
        if (type != 0 && injectReceived(p, size, size, type, arrivalMs, false) == ERROR_NO_ERROR) queued = true;
        pos += size;
    }
    if (pos != length)
        faultLog(FAULT_RTCP_SIZE)
            .error(m_log,
                   "%s: RTCP packet size doesn't match declared packet size, remainingBytes: %d. Discarding "
                   "remaining bytes.",
                   toString().c_str(), length - pos);
    if (queued) {
        // One wake for the whole datagram, early if a worker is waiting on a receive due time.
        setPending(QPT_RECEIVE, m_due[QPT_RECEIVE].exchange(-1, std::memory_order_acq_rel) >= 0);
    }
}

bool RtpSession::sendRepeated(uint32_t type, uint8_t* buf, int length, int capacity, int times) {
    // Later sends reuse the bytes the first one protected.
    bool prot = false, ok = false;
    const uint32_t now = UniTime::currentTimeMillis();
    // True if any send succeeded; prot keeps the first protection so later copies are the same
    // bytes.
    for (int i = 0; i < times; ++i) {
        int l = length;
        if (sendRtcpCompound(type, buf, l, capacity, DIR_SRC, now, prot) == l) ok = true;
        length = l;
    }
    return ok;
}

bool RtpSession::sendFastUpdateRequest(int kind) {
    if (kind != 1 && kind != 2) return false;
    uint8_t buf[kRtcpBuffer];
    const int pos = buildFeedbackPrefix(buf, sizeof buf);
    int len = pos;
    // FIR goes out five times sharing one counter value, so a receiver that checks the number
    // takes it once; PLI goes once.
    if (kind == 2) {
        PacketRtcpFB_FIR fir(buf + pos, static_cast<int>(sizeof buf) - pos);
        fir.senderSsrc = m_localSsrc;
        fir.mediaSsrc = m_remoteSsrc.load();
        fir.addEntry(m_remoteSsrc.load(), static_cast<uint8_t>(m_firCounter.fetch_add(1)));
        if (fir.writeHeader() < 0) return false;
        len += fir.getDeclaredSize();
    } else {
        PacketRtcpFB_PLI pli(buf + pos, static_cast<int>(sizeof buf) - pos);
        pli.senderSsrc = m_localSsrc;
        pli.mediaSsrc = m_remoteSsrc.load();
        if (pli.writeHeader() < 0) return false;
        len += pli.getDeclaredSize();
    }
    return sendRepeated(Packet::TYPE_RTCP_FB_FIR, buf, len, sizeof buf, kind == 2 ? 5 : 1);
}

bool RtpSession::sendTmmbr(int64_t bitrate, int overhead) {
    uint8_t buf[kRtcpBuffer];
    const int pos = buildFeedbackPrefix(buf, sizeof buf);
    PacketRtcpFB_TMMBR t(buf + pos, static_cast<int>(sizeof buf) - pos);
    t.senderSsrc = m_localSsrc;
    t.mediaSsrc = m_remoteSsrc.load();
    // A negative bitrate is sent as 0; the requested value is recorded as given, and the message
    // goes out five times.
    t.addEntry(m_remoteSsrc.load(), static_cast<uint64_t>(std::max<int64_t>(0, bitrate)), overhead);
    if (t.writeHeader() < 0) return false;
    int len = pos + t.getDeclaredSize();
    updateStats([&](RtpStats& s) { s.lastRequestedMaxBitrate = static_cast<int32_t>(bitrate); });
    return sendRepeated(Packet::TYPE_RTCP_FB_TMMBR, buf, len, sizeof buf, 5);
}
