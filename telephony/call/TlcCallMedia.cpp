// The call's media services, its media commands, the negotiation cycles and
// the media-session change bracket.

#include <cstdio>

#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "telephony/capabilities/CapDesc.h"
#include "telephony/capabilities/CapDescriptors.h"
#include "telephony/h239/H239Handler.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcChannel.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcMedium.h"

namespace {

bool isCallStateEmpty(const TlcNegotiableCallState& s) {
    return s.bitrateIn < 0 && s.callHold == -1 && s.presentationToken == -1;
}

constexpr int kElemBitrateIn = 1;
constexpr int kElemCallHold = 2;
constexpr int kElemToken = 4;

}  // namespace

// --- media ---

void TlcCall::createAllMedia() {
    // Relies on the medium types lying contiguously from AUDIO to H224; each one is created in
    // that order.
    for (int type = TlcMedium::AUDIO; type <= TlcMedium::H224; ++type) process_createMedium(type);
}

void TlcCall::process_createMedium(int type) {
    UniRef<TlcMedium> medium = createMedium(type);
    if (!medium) return;
    // Only in-range types are stored in m_media. An out-of-range medium is still announced to the
    // listener and set VALID, but getMedium can never return it.
    if (type >= 0 && type < kMediumCount) {
        UniRef<TlcMedium> previous;
        {
            UniLockGuard<UniMutex> lock(m_mutex);
            // The displaced medium stays in previous until the if block ends, so its reference is
            // released after the mutex is unlocked.
            previous = std::exchange(m_media[type], medium);
        }
    } else {
        m_log->debug("Invoked process_createMedium with a non handled MediumType (%s).", TlcMedium::getTypeName(type));
    }
    if (TlcCallListener* listener = getListener()) listener->onMediumCreated(medium.get());
    medium->setState(TlcMedium::VALID);
}

UniRef<TlcMedium> TlcCall::getMedium(int type) const {
    // Out-of-range types give null without taking the lock.
    if (type < 0 || type >= kMediumCount) return nullptr;
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_media[type];
}
UniRef<TlcMedium> TlcCall::getAudioMedium() const { return getMedium(TlcMedium::AUDIO); }
UniRef<TlcMedium> TlcCall::getVideoMedium() const { return getMedium(TlcMedium::VIDEO); }
UniRef<TlcMedium> TlcCall::getVideoH239Medium() const { return getMedium(TlcMedium::VIDEO_H239); }
UniRef<TlcMedium> TlcCall::getH224Medium() const { return getMedium(TlcMedium::H224); }

UniRef<TlcInChannel> TlcCall::getAudioInChannel() const {
    UniRef<TlcMedium> m = getAudioMedium();
    return m ? m->getInChannel() : UniRef<TlcInChannel>();
}
UniRef<TlcOutChannel> TlcCall::getAudioOutChannel() const {
    UniRef<TlcMedium> m = getAudioMedium();
    return m ? m->getOutChannel() : UniRef<TlcOutChannel>();
}
UniRef<TlcInChannel> TlcCall::getVideoInChannel() const {
    UniRef<TlcMedium> m = getVideoMedium();
    return m ? m->getInChannel() : UniRef<TlcInChannel>();
}
UniRef<TlcOutChannel> TlcCall::getVideoOutChannel() const {
    UniRef<TlcMedium> m = getVideoMedium();
    return m ? m->getOutChannel() : UniRef<TlcOutChannel>();
}

void TlcCall::forEachMedium(const std::function<void(TlcMedium&)>& f) const {
    // The references are copied under the lock, and f runs on the copies after the lock is
    // released. Callbacks can therefore take m_mutex themselves, and a medium replaced meanwhile
    // stays alive until the loop ends.
    UniRef<TlcMedium> media[kMediumCount];
    {
        UniLockGuard<UniMutex> lock(m_mutex);
        for (int i = 0; i < kMediumCount; ++i) media[i] = m_media[i];
    }
    for (auto& m : media)
        if (m) f(*m);
}

void TlcCall::closeAllInputChannels() {
    m_log->debug("%s: Closing all input channels (async).", getName().c_str());
    forEachMedium([](TlcMedium& m) {
        // postClose only queues TlcChannel_Close, so the channels close later on the call thread,
        // not before this returns.
        if (UniRef<TlcInChannel> ch = m.getInChannel()) ch->postClose();
    });
}

void TlcCall::closeAllOutputChannels() {
    m_log->debug("%s: Closing all output channels (async).", getName().c_str());
    forEachMedium([](TlcMedium& m) {
        if (UniRef<TlcOutChannel> ch = m.getOutChannel()) ch->postClose();
    });
}

void TlcCall::setBitrateController(AIBC_Abstract* controller) {
    // previous is declared before the lock guard and so is destroyed after it, which means the old
    // controller is released outside m_controllerMutex.
    UniRef<AIBC_Abstract> previous;
    std::lock_guard<std::mutex> lock(m_controllerMutex);
    previous = std::move(m_bitrateController);
    m_bitrateController = UniRef<AIBC_Abstract>::retain(controller);
    // The call registers itself as the new controller's listener; a null controller only clears
    // the slot.
    if (controller) controller->setListener(this);
}

UniRef<AIBC_Abstract> TlcCall::getBitrateController() const {
    std::lock_guard<std::mutex> lock(m_controllerMutex);
    return m_bitrateController;
}

void TlcCall::onBitrateChangeRequest(const AIBC_Output& output, int) {
    // 0 leaves a medium's rate alone, and a negative value asks for the medium's own maximum
    // input. For example, bitrateVideoRX=-1 requests video's getMaxInput(), while
    // bitrateVideoH239RX=0 skips H.239.
    auto apply = [](const UniRef<TlcMedium>& m, int v) {
        if (!m || v == 0) return;
        m->requestChangeBitrate(v < 0 ? m->getMaxInput() : v);
    };
    apply(getVideoMedium(), output.bitrateVideoRX);
    apply(getVideoH239Medium(), output.bitrateVideoH239RX);
}

namespace {
int ceiling(int m, int s, int e) {
    // m is the base ceiling and s the session limit, and a negative value counts as absent. s
    // replaces m only when it is non-negative and either m is negative or s is below m. The result
    // is then cut to 94 percent, with 64-bit math so the multiplication cannot overflow. Finally e
    // wins if it is set and either lower or the only value. Example: m=2000000, s=1500000, e=-1
    // gives 1410000; with e=1000000 the result is 1000000; with all three -1 it is -1.
    int base = ((m >= 0 && s >= m) || s < 0) ? m : s;
    if (base > 0) base = static_cast<int>(static_cast<int64_t>(base) * 94 / 100);
    if (e < 0) return base;
    return (base < 0 || e < base) ? e : base;
}
}  // namespace

int TlcCall::getMaxInputBitrate() const {
    return ceiling(m_maxInput, m_sessionInputLimit.load(), m_inputLimit.load());
}

int TlcCall::getMaxOutputBitrate() const {
    return ceiling(m_maxOutput, m_sessionOutputLimit.load(), m_outputLimit.load());
}

void TlcCall::setInputLimit(int bps) {
    m_inputLimit.store(bps);
    // The call-wide limit is not pushed to the media directly. Each medium's updateMaxInput is
    // called again with its own current maximum after the new limit is stored.
    forEachMedium([](TlcMedium& m) { m.updateMaxInput(m.getMaxInput()); });
}

void TlcCall::setOutputLimit(int bps) {
    m_outputLimit.store(bps);
    forEachMedium([](TlcMedium& m) { m.updateMaxOutput(m.getMaxOutput()); });
}

// Unlike setInputLimit and setOutputLimit, the session limits are only stored; the media are not
// refreshed, so a new session limit shows up in the next getMaxInputBitrate/getMaxOutputBitrate
// read.
void TlcCall::setSessionInputLimit(int bps) { m_sessionInputLimit.store(bps); }
void TlcCall::setSessionOutputLimit(int bps) { m_sessionOutputLimit.store(bps); }

void TlcCall::setRemoteSpecIdentifier(int index, double value) {
    // Out-of-range indices are ignored silently.
    if (index < 0 || index >= kRemoteSpecCount) return;
    UniLockGuard<UniMutex> lock(m_mutex);
    m_remoteSpecIds[index] = value;
}

UniRef<CapDescriptors> TlcCall::getRemoteCapDescriptors() const {
    UniRef<CapDescriptors> all(new CapDescriptors());
    {
        UniLockGuard<UniMutex> lock(m_mutex);
        for (double id : m_remoteSpecIds) {
            // The identifiers are read as a list ended by the first value that is not positive
            // (zero, negative or NaN). Anything stored after that value is not reported.
            if (!(id > 0)) break;
            all->addSpecification(id);
        }
    }
    UniRef<CapDesc> desc(new CapDesc());
    // The output capability sets of all media are grouped into a single CapDesc alongside the
    // specifications.
    forEachMedium([&](TlcMedium& m) {
        if (UniRef<CapSet> set = m.getOutputCapSet()) desc->add(set.get());
    });
    all->add(desc.get());
    return all;
}

const char* TlcCall::getMediaEncryptionPolicyName(int policy) { return TlcMedium::getEncryptionPolicyName(policy); }

bool TlcCall::setMediaEncryptionPolicy(int policy) {
    const std::string name = getName();
    m_log->info("%s: Setting new media encryption policy %s", name.c_str(), getMediaEncryptionPolicyName(policy));
    const int old = m_mediaEncryptionPolicy.load();
    // Asking for the current policy succeeds without touching the protocol or the media.
    if (policy == old) return true;
    // The protocol change comes first; on failure the stored policy and the media keep the old
    // value.
    if (!applyMediaEncryptionPolicy(policy)) {
        m_log->error("%s: Cannot change media encryption policy from %s to %s: %s protocol error.", name.c_str(),
                     getMediaEncryptionPolicyName(old), getMediaEncryptionPolicyName(policy),
                     m_endpoint ? m_endpoint->getSignalingProtocolName() : "?");
        return false;
    }
    m_mediaEncryptionPolicy.store(policy);
    forEachMedium([policy](TlcMedium& m) { m.setEncryptionPolicy(policy); });
    m_log->info("%s: Media encryption policy changed from %s to %s", name.c_str(), getMediaEncryptionPolicyName(old),
                getMediaEncryptionPolicyName(policy));
    return true;
}

void TlcCall::monitorTick() {
    // The monitor runs only while the call is active.
    if (!isActiveLocked()) return;
    const uint32_t now = getMillis();
    // The time is stored on every tick, so the 500 ms gap is measured from the previous tick, not
    // the previous run. The unsigned subtraction still gives the right gap when the millisecond
    // counter wraps.
    const uint32_t last = m_lastMonitorTime.exchange(now);
    if (now - last < 500) return;
    onMonitorTimer();
    forEachMedium([](TlcMedium& m) { m.updateStatistics(); });
    if (TlcCallListener* listener = getListener()) listener->onMonitorTick();
    UniRef<AIBC_Abstract> aibc = getBitrateController();
    if (!aibc) return;
    UniRef<TlcMedium> audio = getAudioMedium(), video = getVideoMedium(), h239 = getVideoH239Medium();
    // Controller input is built only when all three of audio, video and H.239 exist.
    if (!audio || !video || !h239) return;
    // A medium counts as receiving only when it is VALID, has a known direction that is not
    // disabled, and has the RX bit set.
    auto receiving = [](const TlcMedium& m) {
        return m.getState() == TlcMedium::VALID && m.getDirection() != TLC_MEDIUM_DIR_DISABLED &&
               (m.getDirection() & TLC_MEDIUM_DIR_RX) != 0 && m.getDirection() != TLC_MEDIUM_DIR_UNKNOWN;
    };
    AIBC_Input in;
    in.audioActive = receiving(*audio);
    in.audioStats = audio->getStats();
    // Only audio's maximum is clamped to zero when negative; the video and H.239 maxima are passed
    // through as they are.
    in.audioMaxRx = static_cast<uint32_t>(audio->getMaxInput() < 0 ? 0 : audio->getMaxInput());
    in.videoActive = receiving(*video);
    in.videoStats = video->getStats();
    in.videoMaxRx = video->getMaxInput();
    in.h239Active = receiving(*h239);
    in.h239Stats = h239->getStats();
    in.h239MaxRx = h239->getMaxInput();
    in.callMaxRx = getMaxInputBitrate();
    // Audio's received rate always counts toward the call total, while video and H.239 count only
    // while receiving. A negative sum is clamped to 0.
    int64_t total = in.audioStats.getReceivedBitrate();
    if (in.videoActive) total += in.videoStats.getReceivedBitrate();
    if (in.h239Active) total += in.h239Stats.getReceivedBitrate();
    in.callCurRx = static_cast<uint32_t>(total < 0 ? 0 : total);
    aibc->onInput(in);
}

// --- media commands ---

void TlcCall::dispatchMediaCommand(TlcMethodContext& c, bool active) {
    // A context carries a channel or a medium, and whichever type it is not comes back null, so
    // each case checks its own pointer. Close, state changes, the monitor timer and medium
    // creation run even when active is false; the other cases are skipped then.
    TlcChannel* channel = c.objectAs<TlcChannel>();
    TlcMedium* medium = c.objectAs<TlcMedium>();
    switch (c.id) {
    case TlcChannel_Close:
        if (channel) channel->close();
        break;
    case TlcChannel_HandleStateChanged:
        if (channel) channel->handleStateChanged(c.ints[0], c.ints[1]);
        break;
    case TlcChannel_requestChangeBitrate:
        if (active)
            if (auto* in = dynamic_cast<TlcInChannel*>(channel)) in->requestChangeBitrate(c.ints[0]);
        break;
    case TlcChannel_requestFastUpdate:
        if (active)
            if (auto* in = dynamic_cast<TlcInChannel*>(channel)) in->requestFastUpdate();
        break;
    case TlcChannel_requestFastUpdateGOB:
        if (active)
            if (auto* in = dynamic_cast<TlcInChannel*>(channel)) in->requestFastUpdateGOB(c.ints[0], c.ints[1]);
        break;
    case TlcChannel_requestFastUpdateMB:
        if (active)
            if (auto* in = dynamic_cast<TlcInChannel*>(channel))
                in->requestFastUpdateMB(c.ints[0], c.ints[1], c.ints[2]);
        break;
    case TlcInChannel_Answer:
        if (active)
            if (auto* in = dynamic_cast<TlcInChannel*>(channel)) in->answer();
        break;
    case TlcOutChannel_Open:
        // When open fails, the medium is told that the direction and output capability were
        // rejected, with nothing accepted or retriable, so its pending negotiation can finish.
        if (active)
            if (auto* out = dynamic_cast<TlcOutChannel*>(channel))
                if (!out->open() && out->getMedium())
                    out->getMedium()->checkNegotiationComplete(0, TlcMedium::ELEM_DIRECTION |
                                                                      TlcMedium::ELEM_CAPABILITY_OUT, 0);
        break;
    case TlcMedium_CreateChannelIn:
        if (active && medium) medium->handle_createChannelIn(dynamic_cast<Capability*>(c.object2.get()));
        break;
    case TlcMedium_CreateChannelOut:
        if (active && medium) medium->handle_createChannelOut(dynamic_cast<Capability*>(c.object2.get()));
        break;
    case TlcMedium_requestChangeBitrate:
        // The bracket wraps the call to the medium whether or not the request is handled, so
        // listeners see a start and a completion even when nothing changed.
        MediaSessionChangeStarted();
        if (active && medium) medium->handle_requestChangeBitrate(c.ints[0]);
        MediaSessionChangeCompleted();
        break;
    case TlcMedium_requestFastUpdate:
        if (active && medium) medium->handle_requestFastUpdate();
        break;
    case TlcMedium_onRequestChangeBitrateRTCP:
        if (!active || !medium) break;
        // An RTCP bitrate request is honoured only while the medium transmits or a proposed
        // direction would make it transmit.
        if ((medium->getDirection() & TLC_MEDIUM_DIR_TX) || medium->isProposedDirectionSending()) {
            MediaSessionChangeStarted();
            medium->handle_onRequestChangeBitrateRTCP(c.ints[0]);
            MediaSessionChangeCompleted();
        } else {
            m_log->info("%s: Ignoring RTCP bitrate request %d received while medium TX status is off.",
                        medium->getName().c_str(), c.ints[0]);
        }
        break;
    case TlcMedium_onRequestFastUpdateRTCP:
        if (active && medium) medium->handle_onRequestFastUpdateRTCP();
        break;
    case TlcMedium_onRemoteFecModeChanged:
        if (active && medium) medium->handle_onRemoteFecModeChanged(c.ints[0]);
        break;
    case TlcMedium_onRequestFecStart:
        if (active && medium) medium->handle_onRequestFecStart(c.ints[0], c.ints[1], c.ints[2], c.ints[3]);
        break;
    case TlcMedium_onRequestFecStop:
        if (active && medium) medium->handle_onRequestFecStop();
        break;
    case TlcMedium_setOutputCapability:
        if (active && medium) medium->handle_setOutputCapability(dynamic_cast<Capability*>(c.object2.get()));
        break;
    case TlcMedium_onCryptoSuiteChanged:
        if (active && medium) medium->onCryptoSuiteChanged(c.ints[0], c.ints[1], c.ints[2]);
        break;
    case TlcMedium_proposeNegotiableState:
        if (active && medium)
            if (const auto* p = c.arg<TlcNegotiableMediumState>(0)) medium->handle_proposeNegotiableState(*p);
        break;
    case TlcCall_proposeNegotiableState:
        if (active)
            if (const auto* p = c.arg<TlcNegotiableCallState>(0)) {
                UniLockGuard<UniMutex> lock(m_mutex);
                // Proposals arriving from the command queue are merged into what is already
                // proposed, not swapped in.
                m_proposedCallState.merge(*p);
            }
        break;
    case TlcCall_negotiateProposed:
        if (active) handle_negotiateProposed();
        break;
    case TlcCall_checkNegotiationCompleteForAllMedia:
        if (active) checkNegotiationCompleteForAllMedia(c.ints[0], c.ints[1], c.ints[2]);
        break;
    case TlcCall_monitorTimer:
        monitorTick();
        break;
    case TlcCall_CreateMedium:
        process_createMedium(c.ints[0]);
        break;
    case TlcCall_sendPresentationTokenResponse:
        if (!active || !m_h239) break;
        // ints[1]==1 marks the owner tick posted by postH239OwnerTick; otherwise ints[0] is sent
        // as a token response.
        if (c.ints[1] == 1)
            m_h239->onOwnerTick();
        else
            m_h239->sendPresentationTokenResponse(c.ints[0]);
        break;
    case TlcCall_sendRemotePresentationTokenOwnershipMessage:
        if (active && m_h239) m_h239->sendRemotePresentationTokenOwnershipMessage();
        break;
    default:
        break;
    }
}

// --- negotiation ---

TlcNegotiableCallState TlcCall::getProposedCallState() const {
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_proposedCallState;
}
TlcNegotiableCallState TlcCall::getNegotiatedCallState() const {
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_negotiatedCallState;
}
int TlcCall::getRejectedMask() const {
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_rejectedMask;
}
int TlcCall::getRetriableMask() const {
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_retriableMask;
}

void TlcCall::postCheckNegotiationCompleteForAllMedia(int accepted, int rejected, int retriable) {
    auto c = std::make_unique<TlcMethodContext>(TlcCall_checkNegotiationCompleteForAllMedia);
    c->ints[0] = accepted;
    c->ints[1] = rejected;
    c->ints[2] = retriable;
    postCommand(std::move(c));
}

bool TlcCall::allMediaNegotiationIdleLocked() const {
    // Runs with m_mutex already held by the caller; it takes no lock itself.
    for (const auto& m : m_media)
        if (m && m->hasActiveProposal()) return false;
    return true;
}

void TlcCall::handle_negotiateProposed() {
    const std::string name = getName();
    bool start = false, alone = false;
    {
        UniLockGuard<UniMutex> lock(m_mutex);
        // A new cycle starts only when no call element is under negotiation and no medium has an
        // active proposal; otherwise the request is queued below.
        if (isCallStateEmpty(m_negotiatedCallState) && allMediaNegotiationIdleLocked()) {
            start = true;
            // Acquiring means asking for the token while not owning it. Only that case can be
            // split off to negotiate alone, with the rest of the proposal kept for a later cycle.
            const bool acquire = m_proposedCallState.presentationToken == 1 && !(m_h239 && m_h239->isTokenOwned());
            if (acquire && negotiatesPresentationTokenAlone(m_proposedCallState)) {
                m_log->info("%s: Negotiating presentation token alone, any pending capability nego will be "
                            "postponed.",
                            name.c_str());
                m_negotiatedCallState.presentationToken = m_proposedCallState.presentationToken;
                m_negotiatedCallState.presentationTokenArg = m_proposedCallState.presentationTokenArg;
                m_proposedCallState.presentationToken = -1;
                m_proposedCallState.presentationTokenArg = -1;
                alone = true;
            } else {
                // The whole proposal moves into the negotiated state and the proposal is emptied.
                // presentationTokenArg is reset to -1 as well.
                m_negotiatedCallState.merge(m_proposedCallState);
                m_proposedCallState.clear();
                m_proposedCallState.presentationTokenArg = -1;
            }
        }
    }
    if (!start) {
        // The flag makes the next checkNegotiationComplete start another negotiateProposed once
        // the running cycle finishes.
        m_negotiationQueued.store(true);
        if (m_log->isInfoEnabled()) {
            m_log->info("%s: Nego already in progress, new nego will be performed after current one is completed.",
                        name.c_str());
            std::string line;
            auto add = [&](const char* label, const std::string& text) {
                if (text.empty()) return;
                if (!line.empty()) line += ", ";
                line += std::string(label) + ": [" + text + "]";
            };
            add("call", getNegotiatedCallState().toString());
            static const char* const kLabels[] = {"audio", "video", "h239", "h224"};
            for (int i = 0; i < kMediumCount; ++i)
                if (UniRef<TlcMedium> m = getMedium(i); m && m->hasActiveProposal())
                    add(kLabels[i], m->getActiveProposalText());
            m_log->info("%s: Pending negotiation: %s", name.c_str(), line.c_str());
        }
        return;
    }
    // In the token-only case the media only mark a negotiation start, and their proposals stay
    // pending; otherwise each medium negotiates its own proposal.
    forEachMedium([alone](TlcMedium& m) {
        if (alone)
            m.onNegotiationStarted();
        else
            m.negotiateProposed();
    });
    const TlcNegotiableCallState negotiated = getNegotiatedCallState();
    if (negotiated.presentationToken != -1) {
        if (isH239Available()) {
            // A request the handler refuses closes the token element as retriable. Without H.239
            // the token state is reset and the element is closed as rejected.
            if (!requestPresentationToken(negotiated.presentationToken == 1, negotiated.presentationTokenArg))
                checkNegotiationComplete(0, 0, kElemToken);
        } else {
            releasePresentationTokenState();
            checkNegotiationComplete(0, kElemToken, 0);
        }
    }
    scheduleNegotiation();
}

bool TlcCall::requestPresentationToken(bool acquire, int value) {
    if (!m_h239) return false;
    return acquire ? m_h239->requestToken(value) : m_h239->releaseToken();
}

void TlcCall::releasePresentationTokenState() {
    if (m_h239) m_h239->reset();
}

UniRef<H239Handler> TlcCall::getH239Handler() const { return m_h239; }

bool TlcCall::sendH239Message(const H239Message& message) {
    const std::string name = getName();
    if (!isH239Available()) {
        m_log->error("%s: Cannot send H.239 message (not supported by remote).", name.c_str());
        return false;
    }
    if (!message.isValid()) {
        m_log->error("%s: Cannot send invalid H.239 message.", name.c_str());
        return false;
    }
    // With H.239 available but no handler, the message is counted as sent without being sent.
    if (!m_h239) return true;
    if (sendH239MessageToRemote(message)) {
        m_h239->onMessageSent(message);
        return true;
    }
    m_log->error("%s: Failed to send H.239 message.", name.c_str());
    return false;
}

void TlcCall::deliverH239Message(const H239Message& message) {
    if (m_h239) m_h239->onMessageReceived(message);
}

void TlcCall::postH239OwnerTick() {
    // Command 63 with the tick mark: the value itself is no answer.
    auto c = std::make_unique<TlcMethodContext>(TlcCall_sendPresentationTokenResponse);
    c->ints[1] = 1;
    postCommand(std::move(c));
}

void TlcCall::checkNegotiationComplete(int accepted, int rejected, int retriable) {
    // Only elements named in one of the three masks are closed, and only if they are still under
    // negotiation. An accepted bit simply clears its element.
    const int named = accepted | rejected | retriable;
    bool complete;
    int rej, ret;
    {
        UniLockGuard<UniMutex> lock(m_mutex);
        auto close = [&](int bit, bool present, auto&& empty) {
            if (!present || !(named & bit)) return;
            // The rejected and retriable masks accumulate across calls and are not cleared here.
            // Example: with bitrateIn=512000 and token=1 under negotiation, (0, 4, 0) clears the
            // token and sets bit 4 in m_rejectedMask, but the call is not complete while bitrateIn
            // stays set.
            if (rejected & bit) m_rejectedMask |= bit;
            if (retriable & bit) m_retriableMask |= bit;
            empty();
        };
        close(kElemBitrateIn, m_negotiatedCallState.bitrateIn >= 0, [&] { m_negotiatedCallState.bitrateIn = -1; });
        close(kElemCallHold, m_negotiatedCallState.callHold != -1, [&] { m_negotiatedCallState.callHold = -1; });
        close(kElemToken, m_negotiatedCallState.presentationToken != -1, [&] {
            m_negotiatedCallState.presentationToken = -1;
            m_negotiatedCallState.presentationTokenArg = -1;
        });
        complete = isCallStateEmpty(m_negotiatedCallState) && allMediaNegotiationIdleLocked();
        rej = m_rejectedMask;
        ret = m_retriableMask;
    }
    // onProposalRejected is raised on every completion, even with both masks zero, carrying
    // everything collected so far.
    if (complete)
        if (TlcCallListener* listener = getListener()) listener->onProposalRejected(rej, ret);
    // Any queued negotiation starts here, whether or not this call finished the cycle.
    if (m_negotiationQueued.exchange(false)) {
        m_log->info("%s: Starting queued negotiation.", getName().c_str());
        negotiateProposed();
    }
}

void TlcCall::checkNegotiationCompleteForAllMedia(int accepted, int rejected, int retriable) {
    forEachMedium([&](TlcMedium& m) { m.checkNegotiationComplete(accepted, rejected, retriable); });
}

void TlcCall::onPresentationTokenStatusChanged(bool owned) {
    m_log->info("%s: H.239 presentation tokens status changed to %sowned.", getName().c_str(), owned ? "" : "not ");
    const int token = getNegotiatedCallState().presentationToken;
    if (token != -1) {
        // The token element counts as accepted when ownership now matches what was asked (1 with
        // owned, 0 with not owned) and as rejected otherwise. The call listener hears of the
        // change whether or not a token negotiation was pending.
        if ((token == 1 && owned) || (token == 0 && !owned))
            checkNegotiationComplete(kElemToken, 0, 0);
        else
            checkNegotiationComplete(0, kElemToken, 0);
    }
    if (TlcCallListener* listener = getListener()) listener->onPresentationTokenStatusChanged(owned);
}

void TlcCall::MediaSessionChangeStarted() {
    const std::string name = getName();
    // A call from another thread is logged as fatal before the counter changes.
    if (UniThreadAbstract::currentThreadId() != getThreadId())
        m_log->fatal("%s: MediaSessionChangeStarted not invoked by the call thread.", name.c_str());
    // The counter lets brackets nest: only the outermost start (depth 1) notifies the listener.
    const int depth = ++m_changeDepth;
    m_log->debug("%s: Media Session Change start (nesting counter=%d).", name.c_str(), depth);
    if (depth == 1)
        if (TlcCallListener* listener = getListener()) listener->onMediaSessionChangeStarted();
}

void TlcCall::MediaSessionChangeCompleted() {
    const std::string name = getName();
    if (UniThreadAbstract::currentThreadId() != getThreadId())
        m_log->fatal("%s: MediaSessionChangeCompleted not invoked by the call thread.", name.c_str());
    const int depth = --m_changeDepth;
    m_log->debug("%s: Media Session Change completed (nesting counter=%d).", name.c_str(), depth);
    // Only the completion that brings the counter back to zero notifies the listener and the
    // media, so inner brackets finish silently.
    if (depth != 0) return;
    if (TlcCallListener* listener = getListener()) listener->onMediaSessionChangeCompleted();
    notifyMediaSessionChanged();
}

void TlcCall::notifyMediaSessionChanged() {
    forEachMedium([](TlcMedium& m) { m.notifyMediaSessionChanged(); });
    if (TlcCallListener* listener = getListener()) listener->onMediaSessionChanged();
}
