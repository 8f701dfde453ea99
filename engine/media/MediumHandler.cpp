/*
 * Binds one TlcMedium to its call. It turns the medium's callbacks and the received RTP packets
 * into call events, capability proposals and FEC requests. start() registers the handler as
 * listener and replays the current direction and bitrates. stop(), onFinalRelease() and the
 * destructor detach it, and only the first detach has any effect. Atomic flags for receiving,
 * sending and receive-armed are shared between the direction callbacks and the packet path.
 * m_capLock guards the held output capability and the pending output set.
 */
#include "engine/media/MediumHandler.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"
#include "base/time/UniTime.h"
#include "codec/zid/PacketZIDWriterV3.h"
#include "engine/calls/CallHandler.h"
#include "engine/core/EngineEvents.h"
#include "engine/media/MediumHandlerCallLink.h"
#include "engine/core/VorlixCore.h"
#include "rtp/FECHandler.h"
#include "rtp/PacketRtp.h"
#include "rtp/RtpSession.h"
#include "rtp/SrtpProcessor.h"
#include "telephony/capabilities/CapabilityAudioG729.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcNegotiableState.h"

namespace {

// Labels only VALID and IDLE; any other state logs as "?".
const char* stateName(int state) {
    switch (state) {
        case TlcMedium::VALID: return "VALID";
        case TlcMedium::IDLE: return "IDLE";
        default: return "?";
    }
}

// An empty prefix when the bit is set, so the message reads "retriable"; otherwise it reads "not
// retriable".
const char* retriableText(int retriable, int bit) { return (retriable & bit) ? "" : "not "; }

// An absent set is printed as "NULL" rather than dereferenced.
UniStr setText(const CapSet* set) { return set ? set->toString(false, 0) : UniStr("NULL"); }

}  // namespace

// Returns the four-character code that tags recorded packets. It is 0 for a null capability or an
// unmapped class, and callers skip recording when the code is 0. Passing bitrate -1 derives the
// rate from the capability's max bitrate times 100.
uint32_t MediumHandler::getCodecFourCC(const Capability* c, int bitrate) {
    if (!c) return 0;
    // Evaluated only by the G.722.1 cases. For example, a max bitrate of 240 with bitrate -1 gives
    // 24000.
    auto rate = [&] { return bitrate == -1 ? c->getMaxBitrate() * 100 : bitrate; };
    switch (c->getClass()) {
        case CAPCLASS_G7231: return fourCC('G', '7', '2', '3');
        case CAPCLASS_G711A: return fourCC('G', '7', '1', 'A');
        case CAPCLASS_G711U: return fourCC('G', '7', '1', 'U');
        case CAPCLASS_G728: return fourCC('G', '7', '2', '8');
        case CAPCLASS_G729: {
            const auto* g729 = dynamic_cast<const CapabilityAudioG729*>(c);
            // Annex B selects its own code; if the cast fails, the plain G.729 code is used.
            return g729 && g729->getAnnexB() ? fourCC('7', '2', '9', 'B') : fourCC('G', '7', '2', '9');
        }
        case CAPCLASS_OPUS: return fourCC('O', 'P', 'U', 'S');
        case CAPCLASS_AMR: return fourCC('A', 'M', 'R', char(0xFF));
        case CAPCLASS_G722: return fourCC('G', '7', '2', '2');
        // Only exactly 24000 picks the first code; every other rate, 32000 included, gets the
        // second.
        case CAPCLASS_G7221: return rate() == 24000 ? fourCC('S', '7', '3', '2') : fourCC('S', '7', '2', '4');
        case CAPCLASS_G7221C: {
            const int r = rate();
            // Three-way split: 24000 and 32000 have their own codes, and any other rate falls
            // through to the last one.
            if (r == 24000) return fourCC('S', '1', '4', '1');
            if (r == 32000) return fourCC('S', '1', '4', '2');
            return fourCC('S', '1', '4', '3');
        }
        case CAPCLASS_H261: return fourCC('H', '2', '6', '1');
        case CAPCLASS_H263:
            // Dynamic payload types (96 and above) get a different code from the static H.263
            // payload type.
            return c->getPayloadType() >= 96 ? fourCC('2', '4', '2', '9') : fourCC('H', '2', '6', '3');
        case CAPCLASS_H264: return fourCC('H', '2', '6', '4');
        case CAPCLASS_VP8: return fourCC('V', 'P', '8', '\0');
        case CAPCLASS_UI_RFC2833: return fourCC('2', '8', '3', '3');
        default: return 0;
    }
}

// The medium is retained for the handler's lifetime. Without a medium the type is -1 and every
// medium access later is guarded.
MediumHandler::MediumHandler(TlcMedium* medium, const char* loggerName)
    : m_log(UniLogger::getLogger(loggerName)),
      m_medium(UniRef<TlcMedium>::retain(medium)),
      m_callHandler(nullptr),
      m_core(nullptr),
      m_type(medium ? medium->getType() : -1) {
    // Line index, primary flag and core are copied only when the medium has a call with a
    // CallHandler. Otherwise m_callHandler and m_core stay null, and each later use checks them.
    if (UniRef<TlcCall> call = medium ? medium->getCall() : nullptr) {
        if (UniRef<CallHandler> ch = CallHandler::ofCall(call.get())) {
            m_callHandler = ch.get();
            m_lineIndex = ch->getLineIndex();
            m_active.store(ch->isPrimary());
            m_core = ch->getCore();
        }
    }
    // The FEC decision window starts now, so the first automatic FEC request waits a full
    // kFecDecisionMs.
    m_fecDecisionMs.store(UniTime::currentTimeMillis());
    // The initial RTP sequence number comes from nextInt(1, 32767). sendRtp then increments it and
    // lets the 16-bit value wrap.
    m_sequence.store(static_cast<uint16_t>(UniRand::getInstance()->nextInt(1, 32767)));
}

// Detaching first stops new callbacks. Reporting flags 0 then emits the RX/TX END events for
// whatever was still active.
MediumHandler::~MediumHandler() {
    detachFromMedium();
    reportDirectionEvents(0);
}

void MediumHandler::start() { applyMediumState(); }

void MediumHandler::stop() { detachFromMedium(); }

// Final release detaches the listener the same way stop() does.
void MediumHandler::onFinalRelease() { stop(); }

// Registers as listener and then calls the same handlers the medium would fire. This way the
// direction state, encoding state and logs start from the medium's current values.
void MediumHandler::applyMediumState() {
    if (!m_medium) return;
    m_medium->setListener(this);
    onDirectionChanged(getChannelFlags());
    onMaxBitrateInChanged(m_medium->getMaxInput());
    onMaxBitrateOutChanged(m_medium->getMaxOutput());
}

void MediumHandler::detachFromMedium() {
    // The exchange makes detaching happen once, even though stop, onFinalRelease and the
    // destructor all call it.
    if (m_detached.exchange(true)) return;
    UniLockGuard<UniMutex> g(m_lock);
    if (m_medium) m_medium->setListener(nullptr);
}

// Wraps the stored raw pointer in a new reference; null when no handler was found.
UniRef<CallHandler> MediumHandler::getCallHandler() const { return UniRef<CallHandler>::retain(m_callHandler); }

// Built fresh on each call, for example "Line[2] MediumHandler_AUDIO"; an unknown type gives "?".
UniStr MediumHandler::getName() {
    const char* type = "?";
    switch (m_type) {
        case TlcMedium::AUDIO: type = "AUDIO"; break;
        case TlcMedium::VIDEO: type = "VIDEO"; break;
        case TlcMedium::VIDEO_H239: type = "VIDEO_H239"; break;
        case TlcMedium::H224: type = "H224"; break;
        default: break;
    }
    return UniStr(("Line[" + std::to_string(m_lineIndex) + "] MediumHandler_" + type).c_str());
}

// The name is fixed once the handler is made (line and type), so one shared
// copy per pair serves every caller for as long as the process runs.
const char* MediumHandler::nameC() {
    // The mutex covers concurrent first inserts. Entries are never erased or rewritten, and map
    // nodes do not move, so each returned pointer stays valid.
    static std::mutex lock;
    static std::map<std::pair<int, int>, std::string> names;
    std::lock_guard<std::mutex> g(lock);
    auto [it, added] = names.try_emplace({m_lineIndex, m_type});
    if (added) it->second = getName().c_str();
    return it->second.c_str();
}

// Keeps only the RX and TX bits of the direction; 0 without a medium.
uint32_t MediumHandler::getChannelFlags() const {
    return m_medium ? (m_medium->getDirection() & (TLC_MEDIUM_DIR_RX | TLC_MEDIUM_DIR_TX)) : 0;
}

// ---------------------------------------------------------------- events

void MediumHandler::reportDirectionEvents(uint32_t flags) {
    // Events are dropped silently when there is no core.
    auto notify = [&](int event) {
        if (m_core) m_core->notifyCallEvent(m_lineIndex, event, 0);
    };
    // RX END fires only if receiving was true, and the exchange clears it so END is sent once. RX
    // start is not sent here; trackReceivedPacket sends it on the first packet.
    if (!(flags & TLC_MEDIUM_DIR_RX) && m_receiving.exchange(false)) {
        switch (m_type) {
            case TlcMedium::AUDIO: notify(CALL_EVENT_AUDIO_RX_END); break;
            case TlcMedium::VIDEO: notify(CALL_EVENT_VIDEO_RX_END); break;
            case TlcMedium::VIDEO_H239: notify(CALL_EVENT_VIDEO_H239_RX_END); break;
            case TlcMedium::H224: notify(CALL_EVENT_DATA_RX_END); break;
            default: break;
        }
    }
    // Sending needs both the TX bit and a held output capability, read under m_capLock.
    bool hasOutput;
    {
        UniLockGuard<UniMutex> g(m_capLock);
        hasOutput = bool(m_outputCapability);
    }
    const bool sending = (flags & TLC_MEDIUM_DIR_TX) && hasOutput;
    // Stores the new value and stops when it equals the old one. For example, a TX bit with no
    // capability gives sending=false, which emits TX END only if sending was previously true.
    if (sending == m_sending.exchange(sending)) return;
    switch (m_type) {
        case TlcMedium::AUDIO: notify(sending ? CALL_EVENT_AUDIO_TX : CALL_EVENT_AUDIO_TX_END); break;
        // Video and H.239 emit only the END event here; no TX start event is sent for them in this
        // method.
        case TlcMedium::VIDEO:
            if (!sending) notify(CALL_EVENT_VIDEO_TX_END);
            break;
        case TlcMedium::VIDEO_H239:
            if (!sending) notify(CALL_EVENT_VIDEO_H239_TX_END);
            break;
        case TlcMedium::H224: notify(sending ? CALL_EVENT_DATA_TX : CALL_EVENT_DATA_TX_END); break;
        default: break;
    }
}

void MediumHandler::onStateChanged(int state) {
    m_log->info("%s: Medium state changed to %s.", getName().c_str(), stateName(state));
}

void MediumHandler::onDirectionChanged(uint32_t flags) {
    const bool rx = (flags & TLC_MEDIUM_DIR_RX) != 0;
    const bool tx = (flags & TLC_MEDIUM_DIR_TX) != 0;
    // Losing RX disarms the receive-start event and, unless RX debug pins FEC, asks to stop FEC RX
    // if FEC is arriving.
    if (m_receiving.load() && !rx) {
        m_receiveArmed.store(false);
        if (!m_fecRxDebug.load() && isFecBeingReceived()) requestFecRx(false);
    }
    // Arming defers the RX start event until a packet arrives. m_receiving stays false until then.
    if (!m_receiving.load() && rx) m_receiveArmed.store(true);
    // This compares against m_sending before reportDirectionEvents updates it, so the bitrate is
    // adapted only on a real TX change.
    if (tx != m_sending.load() && m_callHandler) MediumCallLink::adaptOutputBitrate(*m_callHandler);
    // A presentation medium without TX skips reporting, so its receive and send flags keep their
    // previous values.
    if (tx || !isPresentation()) reportDirectionEvents(flags);
    // Re-evaluates encoding after the direction change, since canTransmit depends on the TX bit.
    updateEncodingState();
}

// Acts only when a set is pending and bit 2 of flags is set. The set is taken under the lock and
// applied outside it, because onOutputCapSetChanged takes m_capLock itself.
void MediumHandler::onMediaSessionChanged(int flags) {
    UniRef<CapSet> pending;
    {
        UniLockGuard<UniMutex> g(m_capLock);
        if (!m_pendingOutputSet || !(flags & 2)) return;
        pending = std::move(m_pendingOutputSet);
    }
    m_log->info("%s: Applying pending OUTPUT capability set.", getName().c_str());
    onOutputCapSetChanged(pending.get());
}

// Every element named in either mask is logged. Only INPUT CapSet (bit 1) and direction (bit 2)
// are remembered in m_rejected for retryRejectedProposal; an OUTPUT capability rejection is only
// logged.
void MediumHandler::onProposalRejected(int rejected, int retriable) {
    const UniStr name = getName();
    if ((rejected | retriable) & TlcMedium::ELEM_CAPABILITY_OUT)
        m_log->warn("%s: Proposed OUTPUT Capability was rejected (%sretriable).", name.c_str(),
                    retriableText(retriable, TlcMedium::ELEM_CAPABILITY_OUT));
    if ((rejected | retriable) & TlcMedium::ELEM_CAPSET_IN) {
        m_log->warn("%s: Proposed INPUT CapSet was rejected (%sretriable).", name.c_str(),
                    retriableText(retriable, TlcMedium::ELEM_CAPSET_IN));
        m_rejected.fetch_or(1);
    }
    if ((rejected | retriable) & TlcMedium::ELEM_DIRECTION) {
        m_log->warn("%s: Proposed medium direction was rejected (%sretriable).", name.c_str(),
                    retriableText(retriable, TlcMedium::ELEM_DIRECTION));
        m_rejected.fetch_or(2);
    }
    // Bits outside the three handled elements are reported as errors, separately for each mask.
    const int known = TlcMedium::ELEM_CAPSET_IN | TlcMedium::ELEM_DIRECTION | TlcMedium::ELEM_CAPABILITY_OUT;
    if (rejected & ~known) m_log->error("%s: Unknown negotiable element rejected %x.", name.c_str(), rejected & ~known);
    if (retriable & ~known)
        m_log->error("%s: Unknown negotiable element retriable %x.", name.c_str(), retriable & ~known);
}

// Re-proposes the remembered elements only when m_rejected shares a bit with direction & 3. For
// example, flags 1 with direction bit 1 set retries, while flags 2 with only bit 1 set returns
// false.
bool MediumHandler::retryRejectedProposal() {
    const int flags = m_rejected.load();
    const uint32_t direction = m_medium ? m_medium->getDirection() : 0;
    if (flags == 0 || !(flags & static_cast<int>(direction & 3))) return false;
    // Starts with nothing set, so only the elements added below are proposed.
    TlcNegotiableMediumState state(nullptr, TlcNegotiableMediumState::kDirUnset, nullptr);
    if (flags & 1) {
        // Falls back to an empty CapSet when there is no handler or creation fails, so the input
        // element is still re-proposed.
        UniRef<CapSet> in = m_callHandler ? MediumCallLink::createCapSetIn(*m_callHandler, m_medium.get()) : nullptr;
        if (!in) in = UniRef<CapSet>(new CapSet());
        state.setCapSetIn(in.get());
    }
    // A presentation medium never re-proposes its direction.
    if ((flags & 2) && !isPresentation()) state.setMediumDir(TLC_MEDIUM_DIR_RXTX);
    m_medium->proposeNegotiableState(state);
    // Cleared after proposing; a new rejection sets the bits again through onProposalRejected.
    m_rejected.store(0);
    return true;
}

// Bit 1 of directions updates RX and bit 2 updates TX, and both may change at once. The extra
// value is stored whichever bits are set.
void MediumHandler::onCryptoSuiteChanged(uint32_t suite, int extra, int directions) {
    const uint32_t oldRx = m_rxSuite.load(), oldTx = m_txSuite.load();
    if (directions & 1) m_rxSuite.store(suite);
    if (directions & 2) m_txSuite.store(suite);
    m_suiteExtra.store(extra);
    // The log line is built only when info logging is enabled, because building it formats up to
    // four suite names.
    if (m_log->isInfoEnabled()) {
        auto text = [](uint32_t s) { return std::string(SrtpProcessor::getCryptoSuitesText(s).c_str()); };
        std::string line = std::string(getName().c_str()) + ": Encryption suite changed from ";
        if (directions & 1) line += text(oldRx) + " to " + text(suite) + " for direction RX.";
        if (directions & 2)
            line += std::string((directions & 1) ? " " : "") + text(oldTx) + " to " + text(suite) + " for direction TX.";
        m_log->info("%s", line.c_str());
    }
    // The core receives the same directions mask that was applied here.
    if (m_core)
        m_core->notifyMediaEncryption(m_lineIndex, m_type, directions, static_cast<int>(suite), extra);
}

// Only logs; the input set is not stored.
void MediumHandler::onInputCapSetChanged(CapSet* set) {
    if (!set)
        m_log->warn("%s: INPUT capability set changed to NULL.", getName().c_str());
    else if (set->getCount() == 0)
        m_log->warn("%s: INPUT capability set changed (empty).", getName().c_str());
    else
        m_log->info("%s: INPUT capability set changed to %s.", getName().c_str(), setText(set).c_str());
}

// ------------------------------------------------------ output choice

int MediumHandler::findCapabilityIndex(const CapSet* set, bool secureOnly) {
    // The outer loop runs over preference ranks, so an earlier-ranked class wins wherever it sits
    // in the set. With ranks [H264, H263] and set [H263, H264], index 1 is returned. It returns -1
    // for no ranks, no set or no match.
    const int ranks = getPreferredClassCount();
    if (ranks <= 0 || !set) return -1;
    for (int i = 0; i < ranks; ++i) {
        const int32_t mask = getPreferredClass(i);
        for (int k = 0; k < set->getCount(); ++k) {
            const Capability* c = set->getAt(k);
            if (c && (c->getClass() & mask) && isTransmitCapabilityAllowed(c, secureOnly)) return k;
        }
    }
    return -1;
}

// Policy ENABLED tries secure candidates first and then any; REQUIRED accepts only secure ones;
// any other policy, including no medium, accepts any.
UniRef<Capability> MediumHandler::selectUsableCapability(const CapSet* set) {
    if (!set) return nullptr;
    int index = -1;
    switch (m_medium ? m_medium->getEncryptionPolicy() : TlcMedium::POLICY_DISABLED) {
        case TlcMedium::POLICY_ENABLED:
            index = findCapabilityIndex(set, true);
            if (index < 0) index = findCapabilityIndex(set, false);
            break;
        case TlcMedium::POLICY_REQUIRED: index = findCapabilityIndex(set, true); break;
        default: index = findCapabilityIndex(set, false); break;
    }
    if (index < 0) return nullptr;
    // The element is cloned so the format heuristics change a copy, not the set. A clone the
    // heuristics refuse yields null.
    UniRef<Capability> clone(set->getAt(index)->clone());
    if (!applyFormatHeuristics(clone.get())) return nullptr;
    return clone;
}

// A capability with crypto suite mask 0 passes the security check. A nonzero mask must share a bit
// with the medium's supported modes, and the class must be in the call's receive mask.
bool MediumHandler::isReceiveCapabilityAllowed(const Capability* c) {
    if (!c || !m_medium) return false;
    const uint32_t modes = c->getCryptoSuites();
    if (modes != 0 && !(modes & static_cast<uint32_t>(m_medium->getSupportedSecurityModes()))) return false;
    return m_callHandler && (c->getClass() & MediumCallLink::getReceiveClassMask(*m_callHandler, m_type)) != 0;
}

bool MediumHandler::isTransmitCapabilityAllowed(const Capability* c, bool secureOnly) {
    if (!c || !m_medium) return false;
    const uint32_t modes = c->getCryptoSuites();
    if (modes != 0 && !(modes & static_cast<uint32_t>(m_medium->getSupportedSecurityModes()))) return false;
    // In secureOnly mode a suite mask of exactly 1 is refused, while 0 or masks with other bits
    // pass this test.
    if (secureOnly && modes == 1) return false;
    return m_callHandler && (c->getClass() & MediumCallLink::getTransmitClassMask(*m_callHandler, m_type)) != 0;
}

void MediumHandler::onOutputCapSetChanged(CapSet* set) {
    bool holding;
    {
        UniLockGuard<UniMutex> g(m_capLock);
        holding = bool(m_outputCapability);
    }
    // A negotiation that already closed with sending counts as a sending proposal.
    if (!m_sending.load() && !holding && m_medium && !m_medium->isProposedDirectionSending() &&
        !(m_medium->getDirection() & TLC_MEDIUM_DIR_TX)) {
        m_log->info("%s: Cannot negotiate medium direction yet. Delaying OUTPUT capability set %s.", getName().c_str(),
                    setText(set).c_str());
        // The clone is made before locking and replaces any earlier pending set;
        // onMediaSessionChanged applies it later.
        UniRef<CapSet> copy = set ? set->clone() : nullptr;
        UniLockGuard<UniMutex> g(m_capLock);
        m_pendingOutputSet = std::move(copy);
        return;
    }
    m_log->info("%s: OUTPUT capability set changed to %s.", getName().c_str(), setText(set).c_str());
    TlcNegotiableMediumState state(nullptr, TlcNegotiableMediumState::kDirUnset, nullptr);
    // A presentation medium switches the call to presentation instead of proposing a direction;
    // other media propose RXTX along with the capability.
    if (UniRef<Capability> chosen = selectUsableCapability(set)) {
        state.setCapabilityOut(chosen.get());
        if (isPresentation()) {
            if (m_callHandler) MediumCallLink::switchToPresentation(*m_callHandler);
        } else {
            state.setMediumDir(TLC_MEDIUM_DIR_RXTX);
        }
        m_medium->proposeNegotiableState(state);
        if (m_callHandler) MediumCallLink::setRenegotiationPending(*m_callHandler);
        return;
    }
    // With no usable capability, presentation falls back to video sharing when allowed, and
    // nothing is proposed.
    if (isPresentation()) {
        if (m_callHandler && m_callHandler->isPresentationAllowed()) MediumCallLink::switchToVideoSharing(*m_callHandler);
        return;
    }
    UniRef<TlcCall> call = m_medium ? m_medium->getCall() : nullptr;
    const int protocol = call && call->getEndpoint() ? call->getEndpoint()->getProtocol() : 0;
    // For endpoint protocol 1 or 2, the proposal clears bits 0–1 of the channel flags and sets RX,
    // keeping receive only. Other protocols propose nothing.
    if (protocol == 1 || protocol == 2) {
        state.setMediumDir((getChannelFlags() & ~uint32_t(3)) | TLC_MEDIUM_DIR_RX);
        m_medium->proposeNegotiableState(state);
        if (m_callHandler) MediumCallLink::setRenegotiationPending(*m_callHandler);
    }
}

void MediumHandler::onOutputCapabilityChanged(Capability* capability) {
    if (capability)
        m_log->info("%s: OUTPUT Capability changed: %s.", getName().c_str(), capability->toString().c_str());
    else
        m_log->warn("%s: OUTPUT Capability changed: NULL.", getName().c_str());
    // The clone is stored under the lock so getCurrentOutputCapability and reportDirectionEvents
    // read it consistently.
    UniRef<Capability> clone = capability ? UniRef<Capability>(capability->clone()) : nullptr;
    {
        UniLockGuard<UniMutex> g(m_capLock);
        m_outputCapability = std::move(clone);
    }
    const uint32_t flags = getChannelFlags();
    // Re-evaluates sending now that a capability is or is not held; this can emit the TX start or
    // END event.
    if ((flags & TLC_MEDIUM_DIR_TX) || !isPresentation()) reportDirectionEvents(flags);
}

UniRef<Capability> MediumHandler::getCurrentOutputCapability() const {
    UniLockGuard<UniMutex> g(m_capLock);
    // Returns a new reference taken while holding the lock.
    return m_outputCapability;
}

UniRef<Capability> MediumHandler::getUsableCapability() {
    // Chooses from a clone of the medium's output set, using the same rules as
    // onOutputCapSetChanged.
    UniRef<CapSet> set = m_medium ? m_medium->cloneOutputCapSet() : nullptr;
    return selectUsableCapability(set.get());
}

void MediumHandler::onInputCapabilityChanged(Capability* capability) {
    if (capability) {
        m_log->info("%s: INPUT Capability changed: %s.", getName().c_str(), capability->toString().c_str());
        // The code tags recorded incoming packets; a null capability stores 0, which stops input
        // recording.
        m_inputCodecCode.store(getCodecFourCC(capability, -1));
    } else {
        m_log->info("%s: INPUT Capability changed: NULL.", getName().c_str());
        m_inputCodecCode.store(0);
    }
    if (m_medium) m_medium->applyInputCapability(capability);
}

// ------------------------------------------------------------- RTP

void MediumHandler::onRtpPacket(RtpSession*, Packet* packet, uint32_t) {
    // Non-RTP packets and headers that fail to parse are ignored.
    if (!packet || packet->getType() != Packet::TYPE_RTP) return;
    PacketRtp rtp(packet->buffer, packet->length);
    if (rtp.parseHeader() < 0) return;
    trackReceivedPacket(rtp, packet);
}

void MediumHandler::trackReceivedPacket(const PacketRtp& rtp, const Packet* packet) {
    // A payload type change looks up the matching capability, which refreshes the input codec code
    // before recording.
    if (rtp.payloadType != m_lastPayloadType.load()) {
        UniRef<Capability> current = m_medium ? m_medium->findCapabilityByPayloadType(rtp.payloadType) : nullptr;
        onInputCapabilityChanged(current.get());
        m_lastPayloadType.store(rtp.payloadType);
    }
    // The exchange sends the RX start event once per arming. It sets m_receiving, which lets
    // reportDirectionEvents later emit RX END.
    if (m_receiveArmed.exchange(false)) {
        m_receiving.store(true);
        if (m_core) {
            switch (m_type) {
                case TlcMedium::AUDIO: m_core->notifyCallEvent(m_lineIndex, CALL_EVENT_AUDIO_RX, 0); break;
                case TlcMedium::VIDEO: m_core->notifyCallEvent(m_lineIndex, CALL_EVENT_VIDEO_RX, 0); break;
                case TlcMedium::VIDEO_H239: m_core->notifyCallEvent(m_lineIndex, CALL_EVENT_VIDEO_H239_RX, 0); break;
                case TlcMedium::H224: m_core->notifyCallEvent(m_lineIndex, CALL_EVENT_DATA_RX, 0); break;
                default: break;
            }
        }
    }
    const uint32_t code = m_inputCodecCode.load();
    // Recording needs both a nonzero codec code and an input writer.
    if (code != 0)
        if (UniRef<PacketZIDWriterV3> writer = getRecordingWriterIn()) record(writer.get(), *packet, code);
}

void MediumHandler::record(PacketZIDWriterV3* writer, const Packet& packet, uint32_t code) {
    // Packets are stamped with the call's uptime, or 0 without a call handler.
    const uint32_t uptime = m_callHandler ? m_callHandler->getUptime() : 0;
    writer->writePacket(packet.buffer, packet.length, code, uptime);
}

int MediumHandler::sendRtp(PacketRtp& packet) {
    // The sequence number is taken before the header is written, so a failed write still uses up a
    // number.
    packet.sequenceNumber = m_sequence.fetch_add(1);
    if (packet.writeHeader() < 0) return kHeaderError;
    if (!m_medium) return TlcMedium::kNotSending;
    // A nonzero medium result is passed through, and only packets sent successfully are recorded.
    const int rc = m_medium->sendRtpPacket(packet.buffer, packet.length, packet.payloadType);
    if (rc != 0) return rc;
    const uint32_t code = m_outputCodecCode.load();
    if (code != 0)
        if (UniRef<PacketZIDWriterV3> writer = getRecordingWriterOut()) record(writer.get(), packet, code);
    return 0;
}

// Estimates the next timestamp as offset, plus the last sent timestamp, plus the clock ticks since
// that send. For example, a 90000 Hz rate with 20 ms elapsed adds 1800. Without a session only the
// offset is returned.
uint32_t MediumHandler::getRtpTimestampBase() {
    const uint32_t offset = m_timestampOffset.load();
    UniRef<RtpSession> session = m_medium ? m_medium->getSession() : nullptr;
    if (!session) return offset;
    const RtpStats stats = session->getStats();
    uint32_t last = static_cast<uint32_t>(stats.lastRtpTimestamp);
    const int rate = m_rtpClockRate.load();
    uint32_t elapsed = 0;
    if (rate > 0) {
        // Unsigned subtraction wraps instead of going negative when the millisecond counters wrap.
        const uint32_t ms = UniTime::currentTimeMillis() - static_cast<uint32_t>(stats.lastRtpSendTime);
        elapsed = static_cast<uint32_t>(static_cast<double>(ms) * rate * 0.001);
    }
    // Both terms are raised to at least 1, so with a session the result is at least offset + 2.
    if (last == 0) last = 1;
    if (elapsed == 0) elapsed = 1;
    return offset + last + elapsed;
}

// ---------------------------------------------------------- transmit

bool MediumHandler::canTransmit() {
    // Needs a connected call, permission for presentation media, and the TX bit.
    if (!m_callHandler || !m_callHandler->isConnected()) return false;
    if (isPresentation() && !m_callHandler->isPresentationAllowed()) return false;
    return (getChannelFlags() & TLC_MEDIUM_DIR_TX) != 0;
}

// canTransmit is re-checked on every call, so a change in call state takes effect only when this
// runs again.
void MediumHandler::updateEncodingState() { setEncoding(canTransmit()); }

void MediumHandler::setActive(bool active) { m_active.store(active); }

// --------------------------------------------------------------- logs

void MediumHandler::onInChannelCreated(TlcChannel*) { m_log->info("%s: INPUT channel created.", getName().c_str()); }
void MediumHandler::onOutChannelCreated(TlcChannel*) {
    m_log->info("%s: OUTPUT channel created.", getName().c_str());
}
void MediumHandler::onFastUpdateRequest() { m_log->info("%s: Received FUP request.", getName().c_str()); }
void MediumHandler::onMaxBitrateInChanged(int bps) {
    m_log->info("%s: Max bitrate IN  changed: %d.", getName().c_str(), bps);
}
void MediumHandler::onMaxBitrateOutChanged(int bps) {
    m_log->info("%s: Max bitrate OUT changed: %d.", getName().c_str(), bps);
}

// The old mode is logged before the new one is stored; m_fecMode gates controlFecRx.
void MediumHandler::onFecModeChanged(int mode) {
    m_log->info("%s: FEC mode changed from %s to %s.", getName().c_str(), TlcMedium::getFecModeName(m_fecMode.load()),
                TlcMedium::getFecModeName(mode));
    m_fecMode.store(mode);
}

void MediumHandler::onFecStart(int mode, int first, int last, int interleave) {
    const int old = m_fecMode.load();
    // A START in a different mode than the recorded one is adopted, with a warning.
    if (mode != old) {
        m_log->warn("%s: Unexpected FEC mode change from %s to %s.", getName().c_str(), TlcMedium::getFecModeName(old),
                    TlcMedium::getFecModeName(mode));
        m_fecMode.store(mode);
    }
    m_log->info("%s: FEC START received, mode: %s, window: [%d..%d], interleave: %d.", getName().c_str(),
                TlcMedium::getFecModeName(mode), first, last, interleave);
}

// Only logs; the FEC mode is left as it is.
void MediumHandler::onFecStop() {
    m_log->info("%s: FEC STOP received (current mode: %s).", getName().c_str(),
                TlcMedium::getFecModeName(m_fecMode.load()));
}

void MediumHandler::onRemoteBehindNat(int guess) {
    m_log->info("%s: Guess remote behind NAT: %s.", getName().c_str(), guess == -1 ? "?" : guess == 1 ? "YES" : "NO");
    // Only a definite NO acts; YES and unknown (-1) just log.
    if (guess == 1 || guess == -1 || !m_callHandler) return;
    UniRef<MediumHandler> h239 = MediumCallLink::getMediumHandlerH239(*m_callHandler);
    if (!h239 || !h239->getMedium()) return;
    UniRef<RtpSession> session = h239->getMedium()->getSession();
    // Only a reflective session is switched, so repeated NO guesses do nothing once it uses
    // signaling.
    if (session && session->getContext() == RtpSession::CTX_REFLECTIVE) {
        m_log->info("%s: Switching presentation session from reflective to signaling.", getName().c_str());
        session->switchContext(RtpSession::CTX_SIGNALING);
    }
}

// ---------------------------------------------------------------- FEC

void MediumHandler::setFecTxDebug(bool on) {
    // Only stored and logged in this code; RX debug is the flag that suppresses the automatic FEC
    // decisions.
    m_fecTxDebug.store(on);
    m_log->warn("%s: FEC(%s): %s TX debug mode.", getName().c_str(), TlcMedium::getFecModeName(m_fecMode.load()),
                on ? "Entering" : "Leaving");
}

void MediumHandler::setFecRxDebug(bool on) {
    m_fecRxDebug.store(on);
    m_log->warn("%s: FEC(%s): %s RX debug mode.", getName().c_str(), TlcMedium::getFecModeName(m_fecMode.load()),
                on ? "Entering" : "Leaving");
}

// FEC counts as received when the session's handler reports any receive mode other than MODE_UNKN.
bool MediumHandler::isFecBeingReceived() {
    UniRef<RtpSession> session = m_medium ? m_medium->getSession() : nullptr;
    FECHandler* fec = session ? session->getFecHandler() : nullptr;
    return fec && fec->getReceiveMode() != FECHandler::MODE_UNKN;
}

// The KX exchange carries our wish to the peer: START asks it to protect
// what it sends us, STOP to end that.
void MediumHandler::requestFecRx(bool start) {
    UniRef<RtpSession> session = m_medium ? m_medium->getSession() : nullptr;
    // Does nothing without a session.
    if (!session) return;
    if (start)
        session->startFec();
    else
        session->stopFec();
}

void MediumHandler::controlFecRx(const TlcMediumStats& stats) {
    // Automatic control applies only while receiving video or H.239 in KXV1 mode and RX debug is
    // off.
    if (m_fecRxDebug.load() || !m_receiving.load()) return;
    if (m_type != TlcMedium::VIDEO && m_type != TlcMedium::VIDEO_H239) return;
    if (m_fecMode.load() != TlcMedium::FEC_KXV1) return;
    const double loss = stats.getPacketLossPercentage();
    // Seconds times 1000 in 32 bits wraps, and the difference below relies on that unsigned
    // arithmetic.
    const uint32_t now = stats.timeSec * 1000u;  // the record's time in ms
    const uint32_t since = now - m_fecDecisionMs.load();
    const char* mode = TlcMedium::getFecModeName(m_fecMode.load());
    // No FEC packets means RX is off. START is requested only after loss has stayed above the
    // threshold at every record for more than kFecDecisionMs; any record at or below the threshold
    // restarts the window.
    if (stats.rx.fecPacketsReceived < 1) {
        if (loss > kFecLossThreshold) {
            m_log->debug("%s: FEC(%s): RX is OFF, ploss=%3.2f%% has been above %3.2f%% during last %d millis.",
                         getName().c_str(), mode, loss, kFecLossThreshold, static_cast<int>(since));
            // Returning without storing keeps the window running from when loss first went above
            // the threshold.
            if (since < kFecDecisionMs + 1) return;
            m_log->info("%s: FEC(%s): requesting RX START.", getName().c_str(), mode);
            requestFecRx(true);
        }
        m_fecDecisionMs.store(now);
        return;
    }
    // With FEC arriving, STOP follows the same rule in reverse: loss must stay below the threshold
    // beyond the window, and any record at or above it restarts the window.
    if (loss < kFecLossThreshold) {
        m_log->debug("%s: FEC(%s): RX is ON, ploss=%3.2f%% has been below %3.2f%% during last %d millis.",
                     getName().c_str(), mode, loss, kFecLossThreshold, static_cast<int>(since));
        if (since < kFecDecisionMs + 1) return;
        m_log->info("%s: FEC(%s): requesting RX STOP.", getName().c_str(), mode);
        requestFecRx(false);
    }
    // The window also restarts after a request, so the next decision waits a full period.
    m_fecDecisionMs.store(now);
}
