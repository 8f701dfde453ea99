/*
 * Runs one media stream of a call, of type audio, video, H.239 video or H224. It owns an RTP
 * session, the in and out channels, the input and output capability sets, and the bitrate limits
 * derived from the call, overhead, medium, capability and peer-request limits. Events from the RTP
 * session's workers and from two retry timers become TlcMethodContext commands posted to the call,
 * whose handle_* methods then run them. Proposals gather in a pending state, negotiateProposed
 * merges them into an active state, and checkNegotiationComplete closes them element by element,
 * reporting to the listener and the call once nothing is open. Fields are guarded by m_lock, the
 * listener and event call by m_listenerMutex, and listeners are notified outside m_lock.
 * setState(IDLE) detaches the call and shuts the session down, after which most handlers return
 * early.
 */
#include "telephony/call/TlcMedium.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "base/streams/Packet.h"
#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "base/time/UniTime.h"
#include "rtp/PacketRtp.h"
#include "rtp/PacketWrapper.h"
#include "rtp/RtpEndpoint.h"
#include "rtp/RtpSession.h"
#include "rtp/PacketRtcp.h"
#include "telephony/zones/AIBC.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcListeners.h"
#include "telephony/call/TlcMediumUdp.h"
#include "telephony/call/TlcMethodContext.h"

namespace {

// Indexed by the medium type value, so the order must match AUDIO, VIDEO, VIDEO_H239, H224 (0 to
// 3).
const char* const kTypeNames[] = {"AUDIO", "VIDEO", "VIDEO_H239", "H224"};

// Formats a host-order IPv4 address for logs. htonl puts it in the network order inet_ntop
// expects, and "?" is returned if formatting fails.
std::string dotted(uint32_t ip) {
    char buf[INET_ADDRSTRLEN];
    const uint32_t n = htonl(ip);
    return inet_ntop(AF_INET, &n, buf, sizeof buf) ? buf : "?";
}

// A capability's maximum bitrate (100 bit/s units) in bit/s, or -1.
int capabilityBps(const Capability* c) {
    // A missing capability or a negative maximum both mean "no limit" (-1), so computeMaxInput and
    // computeMaxOutput skip this bound. For example, 640 becomes 64000 bit/s.
    if (!c) return -1;
    const int m = c->getMaxBitrate();
    return m < 0 ? -1 : m * 100;
}


}  // namespace

// Any value outside 0..3 yields "?" rather than reading past kTypeNames.
const char* TlcMedium::getTypeName(int type) { return type >= 0 && type <= 3 ? kTypeNames[type] : "?"; }

const char* TlcMedium::getStateName(int state) {
    switch (state) {
    case VALID: return "VALID";
    case IDLE: return "IDLE";
    default: return "?";
    }
}

const char* TlcMedium::getDirectionName(uint32_t direction) {
    switch (direction) {
    case TLC_MEDIUM_DIR_DISABLED: return "DISABLED";
    case TLC_MEDIUM_DIR_RX: return "RX";
    case TLC_MEDIUM_DIR_TX: return "TX";
    case TLC_MEDIUM_DIR_RXTX: return "RX&TX";
    case TLC_MEDIUM_DIR_INACTIVE: return "INACTIVE";
    case TLC_MEDIUM_DIR_UNKNOWN: return "UNKNOWN";
    default: return "?";
    }
}

const char* TlcMedium::getFecModeName(int mode) {
    switch (mode) {
    case FEC_NONE: return "NONE";
    case FEC_KXV1: return "KXv1";
    case FEC_RFC2733: return "RFC2733";
    default: return "?";
    }
}

const char* TlcMedium::getEncryptionPolicyName(int policy) {
    switch (policy) {
    case POLICY_DISABLED: return "DISABLED";
    case POLICY_ENABLED: return "ENABLED";
    case POLICY_REQUIRED: return "REQUIRED";
    default: return "?";
    }
}

// The limits are computed before the timers are named, because getName prints m_maxInput and
// m_maxOutput. If no RTP endpoint or session is available, construction stops early with m_session
// null, and every session user below checks for that.
TlcMedium::TlcMedium(TlcCall* call, int type)
    : m_log(UniLogger::getLogger("libbranteltlc.TlcMedium")),
      m_call(UniRef<TlcCall>::retain(call)),
      m_eventCall(call),
      m_type(type),
      m_pendingProposal(),
      m_activeProposal() {
    // With no call, the policy keeps its default and no endpoint config is read, so NACK stays at
    // its default too.
    if (call) m_encryptionPolicy.store(call->getMediaEncryptionPolicy());
    TlcEndpoint* endpoint = call ? call->getEndpoint() : nullptr;
    const TlcEpConfig* config = endpoint ? endpoint->getConfig() : nullptr;
    if (config) m_nackEnabled = config->nackEnabled;
    m_maxInput.store(computeMaxInput());
    m_maxOutput.store(computeMaxOutput());
    const std::string timerBase = getName();
    // Both timers are built stopped with kTimerMs. requestFastUpdate and
    // handle_requestChangeBitrate set their real periods before starting them, and onEvent tells
    // them apart by producer.
    m_fastUpdateTimer = std::make_unique<UniTimer>((timerBase + " (FUP Out)").c_str(), kTimerMs, 0);
    m_bitrateTimer = std::make_unique<UniTimer>((timerBase + " (RBR Out)").c_str(), kTimerMs, 0);
    m_fastUpdateTimer->addListener(this);
    m_bitrateTimer->addListener(this);

    UniRef<RtpEndpoint> rtp = endpoint ? endpoint->getRtpEndpoint() : UniRef<RtpEndpoint>();
    if (rtp) m_session = UniRef<RtpSession>(rtp->openSession(getTypeName(type)));
    if (!m_session) {
        m_log->warn("%s, RTP Session could not be created", getTypeName(type));
        return;
    }
    m_session->setListener(this);
    // Keep-alive and jitter settings apply only to UDP sessions with a config. The interval is
    // multiplied by 1000 before it is passed on. The NACK reorder wait depends on the medium type,
    // while the plain reorder wait always uses the audio value.
    if (TlcMediumUdp::isUdp(m_session.get()) && config) {
        TlcMediumUdp::setKeepAliveInterval(m_session.get(), config->mediaKeepAliveInterval * 1000);
        m_session->setReorderWaitNack(type == AUDIO ? config->rtpWaitAudio : config->rtpWaitVideo);
        m_session->setReorderWait(config->rtpWaitAudio);
        m_session->setTxHistory(config->rtpQueueTime);
    }
}

// The timers are stopped and waited for before the listener is removed, so no onEvent call can be
// running once teardown continues.
TlcMedium::~TlcMedium() {
    m_fastUpdateTimer->stopAndWait();
    m_bitrateTimer->stopAndWait();
    m_fastUpdateTimer->removeListener(this);
    m_bitrateTimer->removeListener(this);
    m_inChannel.reset();
    m_outChannel.reset();
    // Clearing the cap sets goes through the setters, so listeners get one last
    // onInputCapSetChanged / onOutputCapSetChanged with a null set.
    setInputCapSet(nullptr);
    setOutputCapSet(nullptr);
    if (m_session) {
        // The listener is detached before shutdown so the session's workers can no longer call
        // back into this object while it is being destroyed.
        m_session->setListener(nullptr);
        m_session->shutdown();
        m_session.reset();
    }
}

// m_lock is held only while the call name is read; the rest comes from atomics. Output longer than
// 160 characters is truncated by snprintf. Rates are shown in kbps, so -1 bps prints as 0.
std::string TlcMedium::getName() const {
    std::string callName = "[NULL_CALL]";
    {
        UniLockGuard<UniMutex> lock(m_lock);
        // After setState(IDLE) m_call is empty and the name begins with "[NULL_CALL]".
        if (m_call) callName = m_call->getName();
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "-Med_%s_%s_%s_%dkbps_%dkbps_%p", getTypeName(m_type),
                  m_state.load() == IDLE ? "IDLE" : "VALID", getDirectionName(m_direction.load()),
                  m_maxInput.load() / 1000, m_maxOutput.load() / 1000, static_cast<const void*>(this));
    return callName + buf;
}

// --- accessors ---

UniRef<TlcCall> TlcMedium::getCall() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_call;
}
UniRef<TlcInChannel> TlcMedium::getInChannel() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_inChannel;
}
UniRef<TlcOutChannel> TlcMedium::getOutChannel() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_outChannel;
}
UniRef<RtpSession> TlcMedium::getSession() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_session;
}
UniRef<CapSet> TlcMedium::getInputCapSet() const {
    UniLockGuard<UniMutex> lock(m_lock);
    // A proposed input cap set that has not yet closed hides the current one;
    // getCurrentInputCapSet returns the current set alone.
    if (UniRef<CapSet> proposed = m_activeProposal.getCapSetIn()) return proposed;
    return m_inputCapSet;
}
// Returns an independent copy under the lock, so callers may change it without touching the stored
// set.
UniRef<CapSet> TlcMedium::cloneInputCapSet() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_inputCapSet ? m_inputCapSet->clone() : UniRef<CapSet>();
}
UniRef<CapSet> TlcMedium::getOutputCapSet() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_outputCapSet;
}
UniRef<CapSet> TlcMedium::cloneOutputCapSet() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_outputCapSet ? m_outputCapSet->clone() : UniRef<CapSet>();
}
TlcNegotiableMediumState TlcMedium::getActiveProposal() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_activeProposal;
}

void TlcMedium::setProposedDirection(uint32_t direction) {
    UniLockGuard<UniMutex> lock(m_lock);
    m_activeProposal.setMediumDir(direction);
}

// A missing set counts as empty, and a pending proposal is checked in preference to the current
// set.
bool TlcMedium::isInputCapSetEmpty() const {
    UniRef<CapSet> set = getInputCapSet();
    return !set || set->getCount() == 0;
}
UniRef<CapSet> TlcMedium::getCurrentInputCapSet() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_inputCapSet;
}
UniRef<CapSet> TlcMedium::getProposedInputCapSet() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_activeProposal.getCapSetIn();
}
UniRef<Capability> TlcMedium::getProposedOutputCapability() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_activeProposal.getCapabilityOut();
}
int TlcMedium::getKeyExchangeKind() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_keyExchangeKind;
}
uint32_t TlcMedium::getProposedDirection() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_activeProposal.getMediumDir();
}
bool TlcMedium::isProposedDirectionSending() const {
    const uint32_t d = getProposedDirection();
    // UNKNOWN is excluded before the TX bit is tested, so that value never counts as sending.
    return d != TLC_MEDIUM_DIR_UNKNOWN && (d & TLC_MEDIUM_DIR_TX) != 0;
}
UniRef<Capability> TlcMedium::findCapabilityByPayloadType(int pt) const {
    // RTP payload types are 7-bit, so 128 and above cannot match. The proposed input set is
    // searched first, and the current one only if the proposal has no match.
    if (pt >= 128) return nullptr;
    UniLockGuard<UniMutex> lock(m_lock);
    if (UniRef<CapSet> proposed = m_activeProposal.getCapSetIn())
        if (UniRef<Capability> c = proposed->findByPayloadType(pt)) return c;
    return m_inputCapSet ? m_inputCapSet->findByPayloadType(pt) : UniRef<Capability>();
}
// Bit 0 of the supported mask is removed when encryption is REQUIRED and kept alone when it is
// DISABLED; ENABLED and any other policy pass the mask unchanged.
int TlcMedium::getAllowedSecurityModes() {
    const int modes = getSupportedSecurityModes();
    switch (m_encryptionPolicy.load()) {
    case POLICY_REQUIRED: return modes & ~1;
    case POLICY_DISABLED: return modes & 1;
    default: return modes;
    }
}
double TlcMedium::getOutputScalePercent() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_outputScalePercent;
}
int TlcMedium::getLastRxRequest() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_lastRxRequest;
}
int TlcMedium::getLastRxSignalledRequest() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_lastRxSignalledRequest;
}
int TlcMedium::getLastRequestedBitrate() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_lastRequestedBitrate;
}
int TlcMedium::getLastTxSignalledRequest() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_lastTxSignalledRequest;
}
int TlcMedium::getRejectedMask() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_rejectedMask;
}
int TlcMedium::getRetriableMask() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_retriableMask;
}
TlcMediumStats TlcMedium::getStats() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_stats;
}
bool TlcMedium::hasActiveProposal() const {
    UniLockGuard<UniMutex> lock(m_lock);
    // True while any of the three elements (direction, input cap set, output capability) remains
    // open. checkNegotiationComplete clears each one as it closes.
    return m_activeProposal.isMediumDirSet() || m_activeProposal.getCapSetIn() || m_activeProposal.getCapabilityOut();
}

std::string TlcMedium::getActiveProposalText() const {
    UniLockGuard<UniMutex> lock(m_lock);
    return m_activeProposal.toString(false);
}

// --- limits ---

int TlcMedium::computeMaxInput() {
    // The name is built only when debug logging is on, since getName locks and formats. Each later
    // bound replaces v only when it is set (>= 0) and tighter, or when v is still unlimited (-1).
    const std::string name = m_log->isDebugEnabled() ? getName() : std::string();
    int v = -1;
    {
        // Copies the call reference, so the call stays alive across getMaxInputBitrate.
        UniRef<TlcCall> call = m_call;
        if (call) v = call->getMaxInputBitrate();
    }
    m_log->debug("%s: Setting max input to max call input (%d bps).", name.c_str(), v);
    if (m_maxInputWithOverhead >= 0) {
        m_log->debug("%s: Max input ovh (%d bps).", name.c_str(), m_maxInputWithOverhead);
        // The overhead share depends on the medium type: a quarter for audio, three quarters for
        // H224, one twentieth otherwise, plus 100 bit/s. For 64000 bit/s that leaves 47900 for
        // audio, 15900 for H224 and 60700 for video.
        int ovh = m_type == AUDIO ? m_maxInputWithOverhead / 4
                  : m_type == H224 ? m_maxInputWithOverhead * 3 / 4
                                   : m_maxInputWithOverhead / 20;
        ovh += 100;
        const int net = m_maxInputWithOverhead - ovh;
        if (v < 0 || v > net) {
            v = net;
            m_log->debug("%s: Setting max input to max input (%d bps) without ovh (%d bps).", name.c_str(),
                         m_maxInputWithOverhead, ovh);
        }
    }
    if (m_maxInputMedium >= 0 && (v < 0 || m_maxInputMedium < v)) {
        v = m_maxInputMedium;
        m_log->debug("%s: Setting max input to max medium input (%d bps).", name.c_str(), v);
    }
    if (m_maxInputCapability >= 0 && (v < 0 || m_maxInputCapability < v)) {
        v = m_maxInputCapability;
        m_log->debug("%s: Setting max input to max capability input (%d bps).", name.c_str(), v);
    }
    return v;
}

// Follows the same chain as computeMaxInput, with one more bound from the peer's last bitrate
// request. The result is then scaled by m_outputScalePercent, which setFec lowers to make room for
// FEC parity.
int TlcMedium::computeMaxOutput() {
    const std::string name = m_log->isDebugEnabled() ? getName() : std::string();
    int v = -1;
    {
        UniRef<TlcCall> call = m_call;
        if (call) v = call->getMaxOutputBitrate();
    }
    m_log->debug("%s: Setting max output to max call output (%d bps).", name.c_str(), v);
    if (m_maxOutputWithOverhead >= 0) {
        m_log->debug("%s: Max output ovh (%d bps).", name.c_str(), m_maxOutputWithOverhead);
        int ovh = m_type == AUDIO ? m_maxOutputWithOverhead / 4
                  : m_type == H224 ? m_maxOutputWithOverhead * 3 / 4
                                   : m_maxOutputWithOverhead / 20;
        ovh += 100;
        const int net = m_maxOutputWithOverhead - ovh;
        if (v < 0 || v > net) {
            v = net;
            m_log->debug("%s: Setting max output to max output (%d bps) without ovh (%d bps).", name.c_str(),
                         m_maxOutputWithOverhead, ovh);
        }
    }
    if (m_maxOutputMedium >= 0 && (v < 0 || m_maxOutputMedium < v)) {
        v = m_maxOutputMedium;
        m_log->debug("%s: Setting max output to max medium output (%d bps).", name.c_str(), v);
    }
    if (m_maxOutputCapability >= 0 && (v < 0 || m_maxOutputCapability < v)) {
        v = m_maxOutputCapability;
        m_log->debug("%s: Setting max output to max capability output (%d bps).", name.c_str(), v);
    }
    if (m_lastRequestedBitrate >= 0 && (v < 0 || m_lastRequestedBitrate < v)) {
        v = m_lastRequestedBitrate;
        m_log->debug("%s: Setting max output to last requested bitrate (%d bps).", name.c_str(), v);
    }
    // The product is computed in 64 bits before the percentage is applied. For example, 1000000 at
    // 83.33% gives 833333. An unlimited -1 scaled this way becomes 0 when the scale is below 100,
    // and stays -1 at 100.
    return static_cast<int>(static_cast<int64_t>(v) * m_outputScalePercent / 100.0);
}

// Callers pass the values they saw before changing an input, so a listener hears only about limits
// that really moved. Both are recomputed and stored under m_lock, and notifications go out after
// the lock is released.
void TlcMedium::recomputeAndNotify(int prevIn, int prevOut) {
    int in, out;
    {
        UniLockGuard<UniMutex> lock(m_lock);
        in = computeMaxInput();
        out = computeMaxOutput();
        m_maxInput.store(in);
        m_maxOutput.store(out);
    }
    if (in != prevIn) notify([&](TlcMediumListener* l) { l->onMaxBitrateInChanged(in); });
    if (out != prevOut) notify([&](TlcMediumListener* l) { l->onMaxBitrateOutChanged(out); });
}

// Only one side's previous value comes from the caller; the other is the current value, so that
// side is reported only if recomputation changes it.
void TlcMedium::updateMaxInput(int previous) { recomputeAndNotify(previous, m_maxOutput.load()); }
void TlcMedium::updateMaxOutput(int previous) { recomputeAndNotify(m_maxInput.load(), previous); }

// The previous limits are read before the bound changes, so recomputeAndNotify can compare against
// them.
void TlcMedium::setMaxInputMedium(int bps) {
    const int in = m_maxInput.load(), out = m_maxOutput.load();
    { UniLockGuard<UniMutex> lock(m_lock); m_maxInputMedium = bps; }
    recomputeAndNotify(in, out);
}
void TlcMedium::setMaxOutputMedium(int bps) {
    const int in = m_maxInput.load(), out = m_maxOutput.load();
    { UniLockGuard<UniMutex> lock(m_lock); m_maxOutputMedium = bps; }
    recomputeAndNotify(in, out);
}
void TlcMedium::setMaxInputWithOverhead(int bps) {
    const int in = m_maxInput.load(), out = m_maxOutput.load();
    { UniLockGuard<UniMutex> lock(m_lock); m_maxInputWithOverhead = bps; }
    recomputeAndNotify(in, out);
}
void TlcMedium::setMaxOutputWithOverhead(int bps) {
    const int in = m_maxInput.load(), out = m_maxOutput.load();
    { UniLockGuard<UniMutex> lock(m_lock); m_maxOutputWithOverhead = bps; }
    recomputeAndNotify(in, out);
}
// Records a peer bitrate request that was signalled, not received over RTCP. This is why it sets
// m_lastTxSignalledRequest as well, unlike handle_onRequestChangeBitrateRTCP. The request then
// caps the output through computeMaxOutput.
void TlcMedium::setLastRequestedBitrate(int bps) {
    const int in = m_maxInput.load(), out = m_maxOutput.load();
    ++m_peerBitrateRequests;
    {
        UniLockGuard<UniMutex> lock(m_lock);
        m_lastTxSignalledRequest = bps;
        m_lastRequestedBitrate = bps;
    }
    recomputeAndNotify(in, out);
}

// --- setters ---

void TlcMedium::setListener(TlcMediumListener* listener) {
    UniLockGuard<UniMutex> lock(m_listenerMutex);
    m_listener = listener;
}

void TlcMedium::registerPayloadTypes() {
    UniLockGuard<UniMutex> lock(m_lock);
    if (!m_session) return;
    auto add = [&](const CapSet* set) {
        if (!set) return;
        for (int i = 0; i < set->getCount(); ++i) {
            const Capability* c = set->getAt(i);
            const int pt = c ? c->getPayloadType() : -1;
            if (pt >= 0 && pt < 128) m_session->setInputClockRate(pt, c->getClockRate());
        }
    };
    add(m_inputCapSet.get());
    UniRef<CapSet> proposed = m_activeProposal.getCapSetIn();
    add(proposed.get());
}

// The set is cloned in, and a second clone goes to the listener, so nobody outside holds the
// stored instance. registerPayloadTypes takes m_lock again while this method already holds it.
void TlcMedium::setInputCapSet(const CapSet* set) {
    UniRef<CapSet> copy;
    {
        UniLockGuard<UniMutex> lock(m_lock);
        m_inputCapSet = set ? set->clone() : UniRef<CapSet>();
        registerPayloadTypes();
        if (m_inputCapSet) copy = m_inputCapSet->clone();
    }
    notify([&](TlcMediumListener* l) { l->onInputCapSetChanged(copy.get()); });
}

void TlcMedium::setOutputCapSet(const CapSet* set) {
    UniRef<CapSet> copy;
    {
        UniLockGuard<UniMutex> lock(m_lock);
        m_outputCapSet = set ? set->clone() : UniRef<CapSet>();
        uint32_t fb = 0;
        // The RTCP feedback flags of every output capability are ORed together. applyRtcpFeedback
        // and the fast-update and bitrate handlers read this mask later; it does not reach the
        // session here.
        if (m_outputCapSet)
            for (int i = 0; i < m_outputCapSet->getCount(); ++i)
                if (const Capability* c = m_outputCapSet->getAt(i)) fb |= c->getRtcpFlags();
        m_rtcpFeedback.store(fb);
        if (m_outputCapSet) copy = m_outputCapSet->clone();
    }
    notify([&](TlcMediumListener* l) { l->onOutputCapSetChanged(copy.get()); });
}

// Dropping RX discards the record of bitrate requests this side sent, and dropping TX discards the
// peer's requested bitrate, which also lifts that bound from computeMaxOutput. The direction is
// notified first, then any change in the limits.
void TlcMedium::setDirection(uint32_t direction) {
    const int in = m_maxInput.load(), out = m_maxOutput.load();
    {
        UniLockGuard<UniMutex> lock(m_lock);
        const uint32_t old = m_direction.load();
        if ((old & TLC_MEDIUM_DIR_RX) && !(direction & TLC_MEDIUM_DIR_RX)) {
            m_lastRxRequest = -1;
            m_lastRxSignalledRequest = -1;
        }
        if ((old & TLC_MEDIUM_DIR_TX) && !(direction & TLC_MEDIUM_DIR_TX)) {
            m_lastRequestedBitrate = -1;
            m_lastTxSignalledRequest = -1;
        }
        m_direction.store(direction);
    }
    notify([&](TlcMediumListener* l) { l->onDirectionChanged(direction); });
    recomputeAndNotify(in, out);
}

// A new input capability replaces its bitrate bound (-1 when it is null or has no maximum) and
// resets m_spareIn.
void TlcMedium::applyInputCapability(Capability* capability) {
    const int in = m_maxInput.load(), out = m_maxOutput.load();
    {
        UniLockGuard<UniMutex> lock(m_lock);
        m_maxInputCapability = capabilityBps(capability);
        m_spareIn = -1;
    }
    recomputeAndNotify(in, out);
}

// Nothing is applied once the medium is idle.
void TlcMedium::applyOutputCapability(Capability* capability) {
    if (isIdle()) return;
    const int in = m_maxInput.load(), out = m_maxOutput.load();
    {
        UniLockGuard<UniMutex> lock(m_lock);
        m_maxOutputCapability = capabilityBps(capability);
        m_spareOut = -1;
        if (capability && m_session) {
            int pt = capability->getPayloadType();
            // A capability without an explicit payload type uses its default one. The session
            // learns the output clock rate before setOutputCapability and the listener see the
            // change.
            if (pt < 0) pt = Capability::getDefaultPayloadType(capability);
            if (pt >= 0 && pt < 128) m_session->setOutputClockRate(pt, capability->getClockRate());
        }
    }
    setOutputCapability(capability);
    notify([&](TlcMediumListener* l) { l->onOutputCapabilityChanged(capability); });
    recomputeAndNotify(in, out);
}

// Reduced-size RTCP follows the capability flag alone. NACK needs both the endpoint config and the
// FB_NACK capability flag.
void TlcMedium::applyRtcpFeedback() {
    UniLockGuard<UniMutex> lock(m_lock);
    if (!m_session) return;
    const uint32_t fb = m_rtcpFeedback.load();
    m_session->setReducedSizeRtcp((fb & FB_RSIZE) != 0);
    m_session->setNackEnabled(m_nackEnabled && (fb & FB_NACK) != 0);
}

// Returns kNotSending when the medium is idle, not sending, or without a session; otherwise it
// returns what queueForSend returns. The payload type is recorded even if queueing then fails.
int TlcMedium::sendRtpPacket(const uint8_t* data, int length, int payloadType) {
    UniRef<RtpSession> session = getSession();
    if (isIdle() || !(m_direction.load() & TLC_MEDIUM_DIR_TX) || !session) return kNotSending;
    m_lastTxPayloadType.store(payloadType);
    return session->queueForSend(data, length, length, Packet::TYPE_RTP, PacketWrapper::PROTO_RTP, RtpSession::DIR_DST,
                                 false);
}

// The state is stored and announced before any teardown, so listeners see IDLE while the call and
// session still exist.
void TlcMedium::setState(int state) {
    m_log->debug("%s: Medium state change to %s.", getName().c_str(), getStateName(state));
    m_state.store(state);
    notify([&](TlcMediumListener* l) { l->onStateChanged(state); });
    if (state != IDLE) return;
    {
        // RTP events stop looking at the call before its reference goes.
        UniLockGuard<UniMutex> lock(m_listenerMutex);
        m_eventCall = nullptr;
    }
    UniRef<RtpSession> session;
    UniRef<TlcCall> call;
    {
        UniLockGuard<UniMutex> lock(m_lock);
        session = m_session;
        // Moving m_call out empties it, so getCall and postToCall see no call from now on. The
        // local reference keeps the call alive until this method returns.
        call = std::move(m_call);
    }
    // stop is used rather than stopAndWait because this may run inside a timer's own onEvent.
    m_fastUpdateTimer->stop();
    m_bitrateTimer->stop();
    // The session's workers call the listener: never close it under our locks.
    if (session) session->shutdown();
}

// --- requests ---

void TlcMedium::postToCall(std::unique_ptr<TlcMethodContext> context) {
    UniRef<TlcCall> call = getCall();
    if (!call) return;
    // The context retains this medium, so it stays alive until the call has run or dropped the
    // command. Without a call the context is simply destroyed.
    context->object = uniRetain<ReferencedObject>(this);
    call->postCommand(std::move(context));
}

void TlcMedium::proposeNegotiableState(const TlcNegotiableMediumState& proposal) {
    auto c = std::make_unique<TlcMethodContext>(TlcMedium_proposeNegotiableState);
    c->args.emplace_back(proposal);
    postToCall(std::move(c));
}

// Rate-limits outgoing fast updates to one per kFastUpdateGapMs. If the last one is older than the
// gap, or the clock moved back and the unsigned difference reads negative, a command is posted at
// once. Otherwise the timer fires after the rest of the gap; with a 300 ms old stamp it waits
// kFastUpdateGapMs − 300. Requests made while the timer runs are only counted in
// m_pendingFastUpdates.
void TlcMedium::requestFastUpdate() {
    UniLockGuard<UniMutex> lock(m_lock);
    ++m_pendingFastUpdates;
    const uint32_t now = UniTime::currentTimeMillis();
    const uint32_t since = now - m_lastFastUpdateTime;
    if (!m_fastUpdateStamped || since > kFastUpdateGapMs - 1 || static_cast<int32_t>(since) < 0) {
        m_lastFastUpdateTime = now;
        m_fastUpdateStamped = true;
        postToCall(std::make_unique<TlcMethodContext>(TlcMedium_requestFastUpdate));
    } else if (!m_fastUpdateTimer->isRunning()) {
        m_fastUpdateTimer->setPeriod(static_cast<int>(kFastUpdateGapMs - since));
        m_fastUpdateTimer->start();
    }
}

// Negative rates are ignored. A valid request stops any retry timer and clears m_pendingBitrate,
// so the newest request replaces a pending retry.
void TlcMedium::requestChangeBitrate(int bps) {
    if (bps < 0) return;
    m_bitrateTimer->stop();
    {
        UniLockGuard<UniMutex> lock(m_lock);
        m_pendingBitrate = -1;
    }
    auto c = std::make_unique<TlcMethodContext>(TlcMedium_requestChangeBitrate);
    c->ints[0] = bps;
    postToCall(std::move(c));
}

int TlcMedium::requestVideoFormat(int pt, int width, int height, bool flag, int num, int den) {
    UniRef<RtpSession> s = getSession();
    return s ? s->requestVideoFormat(pt, width, height, flag, num, den) : -1;
}

void TlcMedium::vavaUpdate(int seq, int pt, int match) {
    if (UniRef<RtpSession> s = getSession()) s->vavaUpdate(seq, pt, match);
}

// With FEC off the output uses 100% of the limit. An explicit share (>= 0) wins; otherwise the
// media share is 1 minus the parity fraction, so 10 data and 2 parity packets give 83.33%.
void TlcMedium::setFec(bool enabled, int dataPackets, int parityPackets, double share) {
    UniRef<RtpSession> s = getSession();
    if (s) s->configureFecTx(enabled, dataPackets, parityPackets);
    int last;
    {
        UniLockGuard<UniMutex> lock(m_lock);
        if (!enabled)
            m_outputScalePercent = 100.0;
        else if (share >= 0)
            m_outputScalePercent = share;
        else if (dataPackets + parityPackets > 0)
            m_outputScalePercent = (1.0 - static_cast<double>(parityPackets) / (dataPackets + parityPackets)) * 100.0;
        last = m_lastRequestedBitrate;
    }
    // The last request again, so the new scale applies at once.
    onRequestChangeBitrateRTCP(s.get(), last, 0);
}

// Returns 1 only when a UDP session accepts the switch, and 0 in all other cases.
int TlcMedium::switchAddressContext(int context) {
    UniRef<RtpSession> s = getSession();
    if (!s || !TlcMediumUdp::isUdp(s.get())) return 0;
    return s->switchContext(context) ? 1 : 0;
}

// Listeners are told the comparison result each time, whether or not it changed.
int TlcMedium::checkRemoteBehindNat() {
    UniRef<RtpSession> s = getSession();
    const int behind = TlcMediumUdp::compareReflectiveRtp(s.get());
    notify([&](TlcMediumListener* l) { l->onRemoteBehindNat(behind); });
    return behind;
}

void TlcMedium::setRtpAddresses(int context, uint32_t rtpIp, int rtpPort, uint32_t rtcpSrcIp, int rtcpPort,
                                int rtcpDstPort, bool check) {
    const std::string name = getName();
    UniRef<RtpSession> s = getSession();
    RtpSession* udp = s.get();
    // Only UDP sessions have settable IPv4 addresses; for anything else the call is logged and
    // ignored.
    if (!TlcMediumUdp::isUdp(udp)) {
        std::string d;
        if (s) s->describe(d);
        m_log->warn("%s: Ignoring RTP and RTCP IPv4 addresses (session=%s).", name.c_str(), d.c_str());
        return;
    }
    bool rtpChanged = false, rtcpChanged = false;
    // Changes are detected only when a checked, non-zero RTP address with a positive port is
    // given; otherwise no empty packets are sent.
    if (rtpIp != 0 && check && rtpPort > 0) {
        uint32_t ip = 0, srcIp = 0, dstIp = 0;
        int port = -1, srcPort = -1, dstPort = -1;
        TlcMediumUdp::getAddress(udp, RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP, context, ip, port);
        TlcMediumUdp::getAddress(udp, RtpSession::SITE_REMOTE, RtpSession::DIR_SRC, RtpSession::PROTO_RTCP, context, srcIp,
                          srcPort);
        TlcMediumUdp::getAddress(udp, RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTCP, context, dstIp,
                          dstPort);
        rtpChanged = ip != rtpIp || port != rtpPort;
        rtcpChanged = srcIp != rtcpSrcIp || srcPort != rtcpPort || dstPort != rtcpDstPort;
    }
    const bool okRtp =
        TlcMediumUdp::setAddress(udp, RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP, context, rtpIp, rtpPort);
    const bool okSrc = TlcMediumUdp::setAddress(udp, RtpSession::SITE_REMOTE, RtpSession::DIR_SRC, RtpSession::PROTO_RTCP, context,
                                         rtcpSrcIp, rtcpPort);
    // The RTCP destination uses the RTP IP with the separate RTCP destination port; rtcpSrcIp is
    // used only for the RTCP source entry.
    const bool okDst = TlcMediumUdp::setAddress(udp, RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTCP,
                                         context, rtpIp, rtcpDstPort);
    // Empty packets are sent on the changed paths only, so the new remote sees traffic on them.
    if (rtpChanged || rtcpChanged) TlcMediumUdp::sendEmptyPackets(udp, kEmptyPackets, rtpChanged, rtcpChanged);
    if (m_log->isEnabled(UniLogger::WARN)) {
        m_log->info("%s: Setting %s RTP=%s:%d  RTCP=%s:%d,%d.", name.c_str(), RtpSession::getContextName(context),
                    dotted(rtpIp).c_str(), rtpPort, dotted(rtcpSrcIp).c_str(), rtcpPort, rtcpDstPort);
        if (!okRtp) m_log->error("%s: Failed to set RTP address.", name.c_str());
        if (!okSrc) m_log->error("%s: Failed to set SRC RTCP address.", name.c_str());
        if (!okDst) m_log->error("%s: Failed to set DST RTCP address.", name.c_str());
        std::string d;
        udp->describe(d);
        m_log->info("%s: %s.", name.c_str(), d.c_str());
        if (rtpChanged || rtcpChanged)
            m_log->info("%s: Empty %s%s%s packets sent.", name.c_str(), rtpChanged ? "RTP" : "",
                        rtpChanged && rtcpChanged ? " and " : "", rtcpChanged ? "RTCP" : "");
    }
    // Changed addresses can change the NAT verdict, so it is recomputed and announced after every
    // successful call.
    checkRemoteBehindNat();
}

// --- channels ---

bool TlcMedium::checkCallThread(const char* method) {
    UniRef<TlcCall> call = getCall();
    const unsigned long self = UniThreadAbstract::currentThreadId();
    // Without a call the expected thread id is 0, which normally differs from the current one and
    // gets logged.
    const unsigned long callThread = call ? call->getThreadId() : 0;
    if (self == callThread) return true;
    m_log->error("%s: Method %s is not running in the call thread (%d) but in thread %d", getName().c_str(), method,
                 static_cast<int>(callThread), static_cast<int>(self));
    return false;
}

// Only H.239 video derives its direction from channel activity: an active channel sets its RX or
// TX bit and an inactive one clears it. Other channel states leave the direction alone.
void TlcMedium::onChannelActivity(TlcChannel* channel) {
    if (m_type != VIDEO_H239) return;
    uint32_t bit;
    {
        UniLockGuard<UniMutex> lock(m_lock);
        if (channel == m_inChannel.get())
            bit = TLC_MEDIUM_DIR_RX;
        else if (channel == m_outChannel.get())
            bit = TLC_MEDIUM_DIR_TX;
        else
            bit = 0;
    }
    // The lock is released before the check, because setDirection and getName take m_lock
    // themselves.
    if (!bit) {
        m_log->error("%s: Notified activity of unknown channel 0x%p.", getName().c_str(), static_cast<void*>(channel));
        return;
    }
    const uint32_t old = m_direction.load();
    uint32_t dir = old;
    if (channel->getStateMode() == TlcChannel::CONNECTEDACTIVE)
        dir |= bit;
    else if (channel->getStateMode() == TlcChannel::CONNECTEDINACTIVE)
        dir &= ~bit;
    else
        m_log->warn("%s: Unexpected stateMode on channel %s.", getName().c_str(), channel->getName().c_str());
    if (dir != old) setDirection(dir);
}

void TlcMedium::onChannelRemoved(TlcChannel* channel) {
    UniRef<TlcChannel> gone;  // released after the lock
    UniLockGuard<UniMutex> lock(m_lock);
    // The direction is checked as well as the pointer, so a channel is only removed from its own
    // slot.
    if (channel->isIn() && channel == m_inChannel.get())
        gone = std::move(m_inChannel);
    else if (channel->isOut() && channel == m_outChannel.get())
        gone = std::move(m_outChannel);
    // The channel reference is dropped after the unlock, so its destructor never runs under
    // m_lock.
    lock.unlock();
}

// The capability is retained into the command, so it outlives the caller until the call thread
// runs handle_createChannelIn.
void TlcMedium::postCreateChannelIn(Capability* capability) {
    auto c = std::make_unique<TlcMethodContext>(TlcMedium_CreateChannelIn);
    c->object2 = uniRetain<ReferencedObject>(capability);
    postToCall(std::move(c));
}

void TlcMedium::postCreateChannelOut(Capability* capability) {
    auto c = std::make_unique<TlcMethodContext>(TlcMedium_CreateChannelOut);
    c->object2 = uniRetain<ReferencedObject>(capability);
    postToCall(std::move(c));
}

// At most one input channel exists at a time, and none is created once idle. The listener hears of
// the new channel only after m_lock is released.
void TlcMedium::handle_createChannelIn(Capability* capability) {
    checkCallThread("handle_createChannelIn");
    UniRef<TlcInChannel> created;
    {
        UniLockGuard<UniMutex> lock(m_lock);
        if (!m_inChannel && !isIdle()) {
            created = createInChannel(capability);
            if (created) {
                m_inChannel = created;
                onChannelCreated(created.get());
            }
        }
    }
    if (created) notify([&](TlcMediumListener* l) { l->onInChannelCreated(created.get()); });
}

void TlcMedium::rejectOutElements(bool retriable) {
    checkNegotiationComplete(0, retriable ? ELEM_DIRECTION | ELEM_CAPABILITY_OUT : ELEM_DIRECTION | ELEM_CAPABILITY_OUT,
                             retriable ? ELEM_DIRECTION | ELEM_CAPABILITY_OUT : 0);
}

void TlcMedium::handle_createChannelOut(Capability* capability) {
    checkCallThread("handle_createChannelOut");
    // An output channel needs both the direction and the output capability to be negotiable.
    // Otherwise those elements close as retriable rejections.
    const int mask = getNegotiableElements();
    if ((mask & (ELEM_DIRECTION | ELEM_CAPABILITY_OUT)) != (ELEM_DIRECTION | ELEM_CAPABILITY_OUT)) {
        m_log->warn("%s: Cannot create channel out: negotiable elements mask is %08x.", getName().c_str(),
                    static_cast<unsigned>(mask));
        rejectOutElements(true);
        return;
    }
    createChannelOut(capability);
}

// With no capability given, the first entry of the output cap set is used. If that set is empty,
// nothing is created and no rejection is sent. A failed createOutChannel closes the direction and
// output capability as rejected, not retriable.
void TlcMedium::createChannelOut(Capability* capability) {
    UniRef<TlcOutChannel> created;
    bool attempted = false;
    {
        UniLockGuard<UniMutex> lock(m_lock);
        if (m_outChannel || isIdle()) return;
        UniRef<Capability> use = UniRef<Capability>::retain(capability);
        if (!use) {
            if (m_outputCapSet && m_outputCapSet->getCount() > 0) {
                use = m_outputCapSet->get(0);
                m_log->warn("%s: No capability specified for OUT channel and no suggested capability. Using first "
                            "capability in CapSet: %s.",
                            getName().c_str(), use->toString().c_str());
            } else {
                m_log->error("%s: Failed to open output channel. No capability specified for OUT channel, no "
                             "suggested capability, and empty output CapSet.",
                             getName().c_str());
                return;
            }
        }
        attempted = true;
        created = createOutChannel(use.get());
        if (created) {
            m_outChannel = created;
            onChannelCreated(created.get());
        }
    }
    if (created) {
        bool hasListener;
        {
            UniLockGuard<UniMutex> lock(m_listenerMutex);
            hasListener = m_listener != nullptr;
        }
        // The channel is opened only when a listener is attached; otherwise it stays created but
        // unopened.
        if (hasListener) created->postOpen();
        notify([&](TlcMediumListener* l) { l->onOutChannelCreated(created.get()); });
    } else if (attempted) {
        rejectOutElements(false);
    }
}

void TlcMedium::closeChannelIn() {
    UniRef<TlcInChannel> ch = getInChannel();
    if (ch) ch->close();
}

void TlcMedium::closeChannelOut() {
    UniRef<TlcOutChannel> ch = getOutChannel();
    if (ch) ch->close();
}

// Counts received fast-update requests for updateStatistics before telling the listener.
void TlcMedium::onFastUpdateRequested() {
    ++m_fastUpdateRequestsReceived;
    notify([](TlcMediumListener* l) { l->onFastUpdateRequest(); });
}

// --- command handlers ---

void TlcMedium::handle_requestFastUpdate() {
    if (isIdle()) return;
    bool retry = false;
    {
        UniLockGuard<UniMutex> lock(m_lock);
        const std::string name = getName();
        const uint32_t fb = m_rtcpFeedback.load();
        auto sent = [&] {
            m_pendingFastUpdates = 0;
            ++m_fastUpdatesSent;
        };
        if (m_session && (fb & FB_FIR)) {
            m_log->info("%s: Requesting fast update (%d pending) using RTCP-FIR.", name.c_str(), m_pendingFastUpdates);
            if (m_session->sendFastUpdateRequest(2)) {
                sent();
                return;
            }
            m_log->error("%s: Failed to request fast update using RTCP-FIR.", name.c_str());
        }
        if (m_session && (m_type == VIDEO || m_type == VIDEO_H239) && (fb & FB_PLI)) {
            m_log->info("%s: Requesting fast update (%d pending) using RTCP-PLI.", name.c_str(), m_pendingFastUpdates);
            if (m_session->sendFastUpdateRequest(1)) {
                sent();
                return;
            }
            m_log->error("%s: Failed to request fast update using RTCP-PLI.", name.c_str());
        }
        m_log->info("%s: Requesting fast update (%d pending) using impl.", name.c_str(), m_pendingFastUpdates);
        if (sendFastUpdateRequest()) {
            sent();
            return;
        }
        m_log->error("%s: Failed to request fast update using impl.", name.c_str());
        retry = true;
    }
    if (retry && !m_fastUpdateTimer->isRunning()) {
        m_fastUpdateTimer->setPeriod(kFastUpdateRetryMs);
        m_fastUpdateTimer->start();
    }
}

// Bitrate requests go only to a receiving, non-idle medium. TMMBR is preferred when the peer
// advertises it, with the measured per-packet overhead. Only the impl path also records
// m_lastRxSignalledRequest.
void TlcMedium::handle_requestChangeBitrate(int bps) {
    if (isIdle() || !isReceiving()) return;
    const std::string name = getName();
    UniRef<RtpSession> s = getSession();
    if (s && (m_rtcpFeedback.load() & FB_TMMBR)) {
        if (s->sendTmmbr(bps, m_packetOverhead.load())) {
            m_log->info("%s: Requested change bitrate to %d bps using RTCP-TMMBR.", name.c_str(), bps);
            UniLockGuard<UniMutex> lock(m_lock);
            m_lastRxRequest = bps;
            ++m_bitrateRequestCount;
            return;
        }
        m_log->error("%s: Failed to request change bitrate to %d bps using RTCP-TMMBR.", name.c_str(), bps);
    }
    const int used = sendBitrateRequest(bps);
    // sendBitrateRequest returns the rate it actually signalled, which can differ from bps, or a
    // negative value on failure.
    if (used >= 0) {
        m_log->info("%s: Requested change bitrate to %d bps (asked for %d) using impl.", name.c_str(), used, bps);
        UniLockGuard<UniMutex> lock(m_lock);
        m_lastRxSignalledRequest = bps;
        m_lastRxRequest = bps;
        ++m_bitrateRequestCount;
        return;
    }
    m_log->error("%s: Failed to request change bitrate to %d bps using impl.", name.c_str(), bps);
    // When every path fails, the rate is kept for onEvent and retried after kBitrateRetryMs,
    // unless a retry is already scheduled.
    if (!m_bitrateTimer->isRunning()) {
        {
            UniLockGuard<UniMutex> lock(m_lock);
            m_pendingBitrate = bps;
        }
        m_bitrateTimer->setPeriod(kBitrateRetryMs);
        m_bitrateTimer->start();
    }
}

void TlcMedium::handle_onRequestFastUpdateRTCP() {
    if (isIdle()) return;
    onFastUpdateRequested();
}

// Replaces the peer's requested output bitrate. This caps computeMaxOutput until TX is dropped or
// negotiation resets it.
void TlcMedium::handle_onRequestChangeBitrateRTCP(int bps) {
    if (isIdle()) return;
    const int in = m_maxInput.load(), out = m_maxOutput.load();
    ++m_peerBitrateRequests;
    {
        UniLockGuard<UniMutex> lock(m_lock);
        m_lastRequestedBitrate = bps;
    }
    recomputeAndNotify(in, out);
}

void TlcMedium::handle_onRemoteFecModeChanged(int mode) {
    if (isIdle()) return;
    // Unknown modes count as FEC_NONE. exchange lets one atomic step both store the mode and tell
    // whether it changed, so listeners hear only real changes.
    if (mode != FEC_KXV1 && mode != FEC_RFC2733) mode = FEC_NONE;
    if (m_fecMode.exchange(mode) != mode) notify([&](TlcMediumListener* l) { l->onFecModeChanged(mode); });
}

void TlcMedium::handle_onRequestFecStart(int mode, int a, int b, int c) {
    if (isIdle()) return;
    // The mode is normalised for tracking, but onFecStart receives the peer's raw mode and
    // parameters.
    int m = (mode == FEC_KXV1 || mode == FEC_RFC2733) ? mode : FEC_NONE;
    if (m_fecMode.exchange(m) != m) notify([&](TlcMediumListener* l) { l->onFecModeChanged(m); });
    notify([&](TlcMediumListener* l) { l->onFecStart(mode, a, b, c); });
}

void TlcMedium::handle_onRequestFecStop() {
    if (isIdle()) return;
    notify([](TlcMediumListener* l) { l->onFecStop(); });
}

void TlcMedium::handle_setOutputCapability(Capability* capability) {
    if (isIdle()) return;
    applyOutputCapability(capability);
}

// Packs the suites and key-exchange kind into the command, so onCryptoSuiteChanged runs on the
// call thread.
void TlcMedium::postCryptoSuiteChanged(int rxSuite, int txSuite, int keyExchange) {
    auto c = std::make_unique<TlcMethodContext>(TlcMedium_onCryptoSuiteChanged);
    c->ints[0] = rxSuite;
    c->ints[1] = txSuite;
    c->ints[2] = keyExchange;
    postToCall(std::move(c));
}

// Does nothing when neither suite changed, in which case a new kind alone is not stored either. If
// both changed to the same suite, one notification with scope 3 is sent; otherwise RX changes use
// scope 1 and TX changes scope 2.
void TlcMedium::onCryptoSuiteChanged(int rx, int tx, int kind) {
    if (isIdle()) return;
    bool rxChanged, txChanged;
    {
        UniLockGuard<UniMutex> lock(m_lock);
        rxChanged = rx != m_rxCryptoSuite;
        txChanged = tx != m_txCryptoSuite;
        if (!rxChanged && !txChanged) return;
        m_rxCryptoSuite = rx;
        m_txCryptoSuite = tx;
        m_keyExchangeKind = kind;
    }
    if (rxChanged && txChanged && rx == tx) {
        notify([&](TlcMediumListener* l) { l->onCryptoSuiteChanged(static_cast<uint32_t>(rx), kind, 3); });
        return;
    }
    if (rxChanged) notify([&](TlcMediumListener* l) { l->onCryptoSuiteChanged(static_cast<uint32_t>(rx), kind, 1); });
    if (txChanged) notify([&](TlcMediumListener* l) { l->onCryptoSuiteChanged(static_cast<uint32_t>(tx), kind, 2); });
}

// Proposals only gather in the pending state here; they take effect when negotiateProposed merges
// them.
void TlcMedium::handle_proposeNegotiableState(const TlcNegotiableMediumState& proposal) {
    if (isIdle()) return;
    UniLockGuard<UniMutex> lock(m_lock);
    m_pendingProposal.merge(proposal);
}

// --- negotiation ---

void TlcMedium::negotiateProposed() {
    {
        UniLockGuard<UniMutex> lock(m_lock);
        m_activeProposal.merge(m_pendingProposal);
        m_pendingProposal.clear();
    }
    // What needs no exchange closes at once as accepted.
    int accepted = 0;
    {
        UniLockGuard<UniMutex> lock(m_lock);
        if (m_activeProposal.isMediumDirSet() && m_activeProposal.getMediumDir() == m_direction.load())
            accepted |= ELEM_DIRECTION;
        if (UniRef<CapSet> in = m_activeProposal.getCapSetIn(); in && m_inputCapSet && in->equals(m_inputCapSet.get(), 0))
            accepted |= ELEM_CAPSET_IN;
    }
    // getOutputCapability is called after m_lock is released; a compare result of 0 means the
    // proposed capability equals the current one.
    if (UniRef<Capability> out = m_activeProposal.getCapabilityOut()) {
        UniRef<Capability> current = getOutputCapability();
        if (current && out->compare(current.get(), 0) == 0) accepted |= ELEM_CAPABILITY_OUT;
    }
    if (accepted) checkNegotiationComplete(accepted, 0, 0);
    onNegotiationStarted();
}

// Called with m_lock held. It logs only when there is something to reset, then sets both records
// to -1.
void TlcMedium::resetRxRequests(const char* why) {
    if (m_lastRxRequest != -1 || m_lastRxSignalledRequest != -1)
        m_log->debug("%s: Resetting provisional req bitrate status (%d impl=%d) because %s", getName().c_str(),
                     m_lastRxRequest, m_lastRxSignalledRequest, why);
    m_lastRxRequest = -1;
    m_lastRxSignalledRequest = -1;
}

void TlcMedium::resetTxRequests(const char* why) {
    if (m_lastRequestedBitrate != -1 || m_lastTxSignalledRequest != -1)
        m_log->debug("%s: Resetting provisional req bitrate status (%d impl=%d) because %s", getName().c_str(),
                     m_lastRequestedBitrate, m_lastTxSignalledRequest, why);
    m_lastRequestedBitrate = -1;
    m_lastTxSignalledRequest = -1;
}

// The masks name elements that just closed: accepted, rejected, or rejected but retriable. Only
// elements still open are touched. Rejection bits build up across calls until the whole proposal
// is complete, and then they are reported once and cleared. For example, if only a direction is
// open and accepted names ELEM_DIRECTION, the proposal completes with rej = ret = 0.
void TlcMedium::checkNegotiationComplete(int accepted, int rejected, int retriable) {
    const int named = accepted | rejected | retriable;
    UniRef<CapSet> toApply;
    bool complete = false;
    int rej = 0, ret = 0;
    {
        UniLockGuard<UniMutex> lock(m_lock);
        // Only a proposal that closes here reports: a medium without one
        // has nothing to tell.
        if (!m_activeProposal.isMediumDirSet() && !m_activeProposal.getCapSetIn() &&
            !m_activeProposal.getCapabilityOut())
            return;
        if ((named & ELEM_DIRECTION) && m_activeProposal.isMediumDirSet()) {
            if (rejected & ELEM_DIRECTION) m_rejectedMask |= ELEM_DIRECTION;
            if (retriable & ELEM_DIRECTION) m_retriableMask |= ELEM_DIRECTION;
            // When a direction element closes, the bitrate request records of any side that is not
            // running are dropped, whether it was accepted or rejected.
            const uint32_t dir = m_direction.load();
            if (!(dir & TLC_MEDIUM_DIR_RX)) resetRxRequests("RX negotiation failed.");
            if (!(dir & TLC_MEDIUM_DIR_TX)) resetTxRequests("TX negotiation failed.");
            m_activeProposal.setMediumDir(TLC_MEDIUM_DIR_UNKNOWN);
        }
        if ((named & ELEM_CAPSET_IN) && m_activeProposal.getCapSetIn()) {
            if (rejected & ELEM_CAPSET_IN)
                m_rejectedMask |= ELEM_CAPSET_IN;
            else if (accepted & ELEM_CAPSET_IN)
                toApply = m_activeProposal.getCapSetIn();
            m_activeProposal.setCapSetIn(nullptr);
        }
        if ((named & ELEM_CAPABILITY_OUT) && m_activeProposal.getCapabilityOut()) {
            if (rejected & ELEM_CAPABILITY_OUT) m_rejectedMask |= ELEM_CAPABILITY_OUT;
            m_activeProposal.setCapabilityOut(nullptr);
        }
        complete = !m_activeProposal.isMediumDirSet() && !m_activeProposal.getCapSetIn() &&
                   !m_activeProposal.getCapabilityOut();
        if (complete) {
            rej = std::exchange(m_rejectedMask, 0);
            ret = std::exchange(m_retriableMask, 0);
        }
    }
    // An accepted input cap set is applied after m_lock is released, since setInputCapSet notifies
    // listeners.
    if (toApply) setInputCapSet(toApply.get());
    if (!complete) return;
    // The listener is told on every completion, even when both masks are 0, and then the call
    // re-checks its own negotiation.
    notify([&](TlcMediumListener* l) { l->onProposalRejected(rej, ret); });
    if (UniRef<TlcCall> call = getCall()) call->checkNegotiationComplete(0, 0, 0);
}

void TlcMedium::notifyMediaSessionChanged() {
    const int mask = getNegotiableElements();
    notify([&](TlcMediumListener* l) { l->onMediaSessionChanged(mask); });
}

// Rates come from the difference between this sample and the previous one, over the seconds
// between them. The first sample has t = 0, so all rates are 0. For example, 125000 more bytes
// over 2.0 s gives 500000 bit/s.
void TlcMedium::updateStatistics() {
    UniRef<RtpSession> s = getSession();
    if (!s || isIdle()) return;
    const RtpStats now = s->getStats();
    const uint32_t nowMs = UniTime::currentTimeMillis();
    UniLockGuard<UniMutex> lock(m_lock);
    const RtpStats& prev = m_stats.rx;
    const double t = m_statsTaken ? (nowMs - m_statsTimeMs) / 1000.0 : 0.0;
    auto rate = [&](int64_t later, int64_t earlier) -> int32_t {
        return t > 0 ? static_cast<int32_t>((later - earlier) * 8 / t) : 0;
    };
    // FEC and repair bytes count toward the total received rate only when the session reports NACK
    // counts and either NACK or FEC is in use.
    const bool repair = now.nacksReceived >= 0 && (m_nackEnabled || s->isFecActive());
    int64_t rxTotalNow = now.bytesReceived + (repair ? now.fecBytesReceived : 0);
    int64_t rxTotalPrev = prev.bytesReceived + (repair ? prev.fecBytesReceived : 0);
    TlcMediumStats next;
    next.timeSec = nowMs / 1000;
    next.rx = now;
    // tx is a copy of the same sample; previous values are always read from m_stats.rx, which
    // holds every field of the last sample.
    next.tx = now;
    next.bitrateRxMedia = rate(now.rtpPayloadBytesReceived, prev.rtpPayloadBytesReceived);
    next.bitrateRxTotal = rate(rxTotalNow, rxTotalPrev);
    next.bitrateTxMedia = rate(now.payloadBytesSent, prev.payloadBytesSent);
    next.bitrateTxTotal = rate(now.bytesSent, prev.bytesSent);
    next.packetsTxPerSecond = t > 0 ? static_cast<int32_t>((now.rtpPacketsSent - prev.rtpPacketsSent) / t) : 0;
    // IP and UDP headers plus what the RTP layer adds to each payload.
    if (now.rtpPacketsSent > 0)
        m_packetOverhead.store(28 + static_cast<int>((now.rtpBytesSent - now.payloadBytesSent) / now.rtpPacketsSent));
    m_packetsTxPerSecond.store(next.packetsTxPerSecond);
    next.maxInput = m_maxInput.load();
    next.maxOutput = m_maxOutput.load();
    next.direction = m_direction.load();
    next.transportProfile = m_transportProfile.load();
    next.fastUpdatesSent = m_fastUpdatesSent.load();
    next.fastUpdatesReceived = m_fastUpdateRequestsReceived.load();
    next.bitrateRequestsSent = m_bitrateRequestCount.load();
    next.bitrateRequestsReceived = m_peerBitrateRequests.load();
    // The deltas are taken against the previous snapshot before m_stats is replaced.
    next.fastUpdatesSentDelta = next.fastUpdatesSent - m_stats.fastUpdatesSent;
    next.fastUpdatesReceivedDelta = next.fastUpdatesReceived - m_stats.fastUpdatesReceived;
    next.bitrateRequestsSentDelta = next.bitrateRequestsSent - m_stats.bitrateRequestsSent;
    next.bitrateRequestsReceivedDelta = next.bitrateRequestsReceived - m_stats.bitrateRequestsReceived;
    m_stats = next;
    m_statsTimeMs = nowMs;
    m_statsTaken = true;
}

// --- RTP session events ---

void TlcMedium::onRtpReceived(RtpSession* session, PacketRtp* packet, uint32_t arrivalMs) {
    // Runs on a session worker thread. Holding m_listenerMutex across both calls makes
    // setState(IDLE) wait for any callback in progress before m_eventCall is cleared.
    if (isIdle() || !isReceiving()) return;
    m_lastRxPayloadType.store(packet->payloadType);
    UniLockGuard<UniMutex> lock(m_listenerMutex);
    if (m_listener) m_listener->onRtpPacket(session, packet, arrivalMs);
    // The call's bitrate controller, if it has one, sees every received packet along with the
    // medium type.
    if (m_eventCall)
        if (UniRef<AIBC_Abstract> aibc = m_eventCall->getBitrateController())
            aibc->onRtpPacket(m_type, session, packet, arrivalMs);
}

void TlcMedium::onRtcpReceived(RtpSession* session, PacketRtcp* packet, uint32_t arrivalMs) {
    if (isIdle()) return;
    UniLockGuard<UniMutex> lock(m_listenerMutex);
    if (m_listener) m_listener->onRtcpPacket(session, packet, arrivalMs);
    if (m_eventCall)
        if (UniRef<AIBC_Abstract> aibc = m_eventCall->getBitrateController())
            aibc->onRtcpPacket(m_type, session, packet, arrivalMs);
}

// Session callbacks only post commands, so the real work runs on the call thread through the
// matching handle_* method.
void TlcMedium::onRequestFastUpdateRTCP(RtpSession*, int) {
    postToCall(std::make_unique<TlcMethodContext>(TlcMedium_onRequestFastUpdateRTCP));
}

void TlcMedium::onRequestChangeBitrateRTCP(RtpSession*, int64_t bitrate, int overhead) {
    // The peer's figure includes the packet overhead: what is left for media
    // is the rate less overhead bits times the packets we send a second.
    const int64_t net = bitrate - static_cast<int64_t>(overhead) * m_packetsTxPerSecond.load();
    auto c = std::make_unique<TlcMethodContext>(TlcMedium_onRequestChangeBitrateRTCP);
    // Clamped so that an unusual 64-bit rate still fits in the command's 32-bit slot.
    c->ints[0] = static_cast<int32_t>(std::clamp<int64_t>(net, INT32_MIN, INT32_MAX));
    postToCall(std::move(c));
}

void TlcMedium::onVideoFormatRequest(RtpSession*, int seq, int pt, int width, int height, int tFlag, int num,
                                     int den) {
    if (isIdle()) return;
    // The frame rate is reduced to whole frames by integer division, so 30000/1001 gives 29. A
    // non-positive denominator uses num as it stands.
    const int frameRate = den > 0 ? num / den : num;
    (void)tFlag;
    notify([&](TlcMediumListener* l) { l->onVideoFormatRequest(seq, pt, width, height, frameRate, tFlag); });
}

void TlcMedium::onVideoFormatResponse(RtpSession*, int seq, int pt, int match) {
    if (isIdle()) return;
    notify([&](TlcMediumListener* l) { l->onVideoFormatEvent(seq, pt, match); });
}

// A change to the reflected address can change the NAT verdict, so it is re-checked.
void TlcMedium::setReflectiveRtpDestination(RtpSession* session, uint32_t ip, int port) {
    m_log->warn("%s: Reflective RTP destination is now %s:%d (current context is %s).", getName().c_str(),
                dotted(ip).c_str(), port, RtpSession::getContextName(session ? session->getContext() : 0));
    checkRemoteBehindNat();
}

void TlcMedium::setReflectiveRtcpDestination(RtpSession* session, uint32_t ip, int port) {
    m_log->warn("%s: Reflective RTCP destination is now %s:%d (current context is %s).", getName().c_str(),
                dotted(ip).c_str(), port, RtpSession::getContextName(session ? session->getContext() : 0));
    checkRemoteBehindNat();
}

// The raw mode is forwarded; handle_onRemoteFecModeChanged normalises it.
void TlcMedium::onRemoteFecModeChanged(int mode) {
    auto c = std::make_unique<TlcMethodContext>(TlcMedium_onRemoteFecModeChanged);
    c->ints[0] = mode;
    postToCall(std::move(c));
}

void TlcMedium::onRequestFecStart(int a, int b, int c, int d) {
    auto m = std::make_unique<TlcMethodContext>(TlcMedium_onRequestFecStart);
    m->ints[0] = a;
    m->ints[1] = b;
    m->ints[2] = c;
    m->ints[3] = d;
    postToCall(std::move(m));
}

void TlcMedium::onRequestFecStop() { postToCall(std::make_unique<TlcMethodContext>(TlcMedium_onRequestFecStop)); }

// Timer events arrive here. The fast-update timer goes back through requestFastUpdate's rate
// limit. The bitrate timer retries m_pendingBitrate, and when that is -1, requestChangeBitrate
// returns without doing anything.
void TlcMedium::onEvent(EvEvent* event) {
    EvEventProducer* producer = event ? event->getProducer() : nullptr;
    if (producer == m_fastUpdateTimer.get()) {
        requestFastUpdate();
    } else if (producer == m_bitrateTimer.get()) {
        int bps;
        {
            UniLockGuard<UniMutex> lock(m_lock);
            bps = m_pendingBitrate;
        }
        requestChangeBitrate(bps);
    }
}
