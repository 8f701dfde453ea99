// The media side of the call controller: medium handlers, the local
// receive capabilities, the send bit-rate split between the video encoders
// and the presentation token.

#include <algorithm>
#include <cstdint>

#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "base/logging/UniLogger.h"
#include "engine/calls/CallHandler.h"
#include "engine/media/MediumHandler.h"
#include "engine/media/MediumHandlerA.h"
#include "engine/media/MediumHandlerH224.h"
#include "engine/media/MediumHandlerV.h"
#include "engine/core/VorlixCore.h"
#include "telephony/capabilities/CapDescriptors.h"
#include "telephony/capabilities/CapSet.h"
#include "telephony/capabilities/CapabilityUserInput.h"
#include "telephony/capabilities/CapabilityVideo.h"
#include "telephony/capabilities/CapabilityVideoH264.h"
#include "telephony/capabilities/Negotiator.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcMedium.h"
#include "telephony/call/TlcNegotiableState.h"

namespace {

// Classes a configured mask may name; the configured 0x20000 is H.224.
constexpr int32_t kConfigurableClasses = 0x63f07f3f;
// This bit lies outside kConfigurableClasses, whose bits 16 to 19 are clear. So a configured mask
// can name H.224 only through this bit, which configuredClasses turns into CAPCLASS_H224.
constexpr int32_t kConfiguredH224 = 0x20000;

// Configuration bits of the video-format masks.
constexpr int32_t kCfgQCIF = 0x2;
constexpr int32_t kCfgCIF = 0x4;
constexpr int32_t kCfgCIF4 = 0x8;
// The configured CIF4 and HD720 bits count only on hardware above iPhone 4, and the send side maps
// no CIF4 bit at all.
constexpr int32_t kCfgHD720 = 0x40;

// Presentation formats a device can take.
constexpr int32_t kPresentationFormatsOld = 0x7f0;
// Every bit of kPresentationFormatsOld is also set here. makeLocalMediaPlan picks this wider set
// only for hardware above iPhone 4.
constexpr int32_t kPresentationFormats = 0xbff0;

// The audio share taken from the call output before the video split.
constexpr int kAudioReserve = 64000;

// The H.264 and VP8 frame rates the negotiator starts from.
constexpr double kStartRateH264VP8 = 60.0;

// Lets endPresentation log a direction value by its name.
const char* directionName(uint32_t d) { return TlcMedium::getDirectionName(d); }

}  // namespace

// ---------------------------------------------------------------- plan

int32_t CallHandler::configuredClasses(int32_t configured) {
    // Bits outside kConfigurableClasses are dropped, the H.224 configuration bit among them, and
    // that one bit is then re-added in the capability-class layout. For example, 0x20000 | c, with
    // c inside the mask, yields c | CAPCLASS_H224.
    int32_t classes = configured & kConfigurableClasses;
    if (configured & kConfiguredH224) classes |= CAPCLASS_H224;
    return classes;
}

// Pure function of configuration, application limits and device facts: it reads and writes no
// member state. Each class or format set narrows in order: enabled AND preferred in the
// configuration, then what the device can code, then the application limits.
CallHandler::LocalMediaPlan CallHandler::makeLocalMediaPlan(const VorlixCfgParams& p,
                                                            const CallApplicationParameters::Limits& limits,
                                                            const LocalMediaFacts& facts) {
    LocalMediaPlan plan;
    // A class counts only if it is both enabled and preferred.
    int32_t rx = configuredClasses(p.capClassesRxEnabled & p.capClassesRxPreference);
    int32_t tx = configuredClasses(p.capClassesTxEnabled & p.capClassesTxPreference);
    // H.224 is added on both sides even when the class masks omit it, but the application limits
    // below can still remove it.
    if (p.enableH224 && p.useH224) {
        rx |= CAPCLASS_H224;
        tx |= CAPCLASS_H224;
    }
    // G.722.1 and its Annex C have no coding core here: they are never
    // offered, whatever the device could sample.
    const int32_t allowed = CAPCLASS_G711A | CAPCLASS_G711U | CAPCLASS_H263 | CAPCLASS_H224;
    // Only the H.239 sets need this: the main sets are already cut to the allowed mask, which
    // lacks both G.722.1 classes.
    constexpr int32_t kUncoded = CAPCLASS_G7221 | CAPCLASS_G7221C;
    // H.264 survives only when the core has the matching software decoder or encoder enabled.
    rx &= allowed | (facts.softwareDecoder ? CAPCLASS_H264 : 0);
    tx &= allowed | (facts.softwareEncoder ? CAPCLASS_H264 : 0);
    plan.rxClasses = rx & limits.rxClasses;
    plan.txClasses = tx & limits.txClasses;

    // Totals in units of 100 bit/s; the smaller of the call's limit and
    // the endpoint's maximum.
    auto total = [](int limit, int endpointMax) {
        // Negative means unlimited on either side. Limit 512000 with endpoint 256000 gives 2560;
        // limit 384000 with endpoint -1 gives 3840; both negative give -1.
        int value = endpointMax;
        if (limit >= 0 && (value < 0 || limit < value)) value = limit;
        return value < 0 ? -1 : value / 100;
    };
    plan.totalInput = total(limits.maxRxBitrate, facts.endpointMaxInput);
    plan.totalOutput = total(limits.maxTxBitrate, facts.endpointMaxOutput);

    // Any policy other than required or enabled yields plain flags.
    switch (facts.encryptionPolicy) {
        case TlcMedium::POLICY_REQUIRED: plan.flags = kNegFlagsEncryptionRequired; break;
        case TlcMedium::POLICY_ENABLED: plan.flags = kNegFlagsEncryptionEnabled; break;
        default: plan.flags = kNegFlagsPlain; break;
    }

    const int32_t rxCfg = p.videoFormatsRxEnabled & p.videoFormatsRxPreference;
    int32_t rxFormats = 0;
    if (rxCfg & kCfgQCIF) rxFormats |= VIDEOFORMAT_QCIF;
    if (rxCfg & kCfgCIF) rxFormats |= VIDEOFORMAT_CIF;
    // QCIF and CIF are offered on any device that configures them; CIF4 and HD720 only above
    // iPhone 4.
    if (facts.aboveIPhone4) {
        if (rxCfg & kCfgCIF4) rxFormats |= VIDEOFORMAT_CIF4;
        if (rxCfg & kCfgHD720) rxFormats |= VIDEOFORMAT_HD720;
    }
    plan.rxFormats = rxFormats & limits.rxVideoFormats;

    const int32_t txCfg = p.videoFormatsTxEnabled & p.videoFormatsTxPreference;
    int32_t txFormats = 0;
    if (txCfg & kCfgQCIF) txFormats |= VIDEOFORMAT_QCIF;
    if (txCfg & kCfgCIF) txFormats |= VIDEOFORMAT_CIF;
    if (facts.aboveIPhone4 && (txCfg & kCfgHD720)) txFormats |= VIDEOFORMAT_HD720;
    plan.txFormats = txFormats & limits.txVideoFormats;

    // Without H.239 both enabled and used, the plan's presentation fields, share included, keep
    // the values LocalMediaPlan starts with.
    if (p.enableH239 && p.useH239) {
        const int32_t device = facts.aboveIPhone4 ? kPresentationFormats : kPresentationFormatsOld;
        plan.h239RxFormats = device & limits.presentationRxFormats;
        // H.239 classes skip the allowed mask of the main video, so the only codecs removed here
        // are the two G.722.1 classes.
        plan.h239RxClasses = configuredClasses(p.capClassesH239RxEnabled & p.capClassesH239RxPreference) & ~kUncoded &
                             limits.presentationRxClasses;
        plan.h239TxClasses = configuredClasses(p.capClassesH239TxEnabled & p.capClassesH239TxPreference) & ~kUncoded &
                             limits.presentationTxClasses;
        plan.h239TxFormatLimit = limits.presentationTxFormats & device;
        // Percent of the video send budget that splitOutputBitrate gives the presentation encoder
        // when both encoders send.
        plan.presentationShare = p.videoPercentageH239;
    }
    return plan;
}

// With no endpoint, the two endpoint maxima keep their LocalMediaFacts defaults.
CallHandler::LocalMediaFacts CallHandler::localMediaFacts(VorlixCore* core, TlcEndpoint* endpoint, TlcCall* call) {
    LocalMediaFacts facts;
    facts.aboveIPhone4 = iOSHardwareCapabilities::isAboveiPhone4();
    facts.softwareDecoder = core->isSoftwareDecoderEnabled();
    facts.softwareEncoder = core->isSoftwareEncoderEnabled();
    facts.encryptionPolicy = call->getMediaEncryptionPolicy();
    if (endpoint) {
        facts.endpointMaxInput = endpoint->getMaxBitrateRx();
        facts.endpointMaxOutput = endpoint->getMaxBitrateTx();
    }
    return facts;
}

// Builds a fresh negotiator from the current configuration on each call, and returns null without
// a call. The plan and share are stored even when the call yields no negotiator, so
// getLocalMediaPlan and adaptOutputBitrate see the latest values.
UniRef<Negotiator> CallHandler::createLocalNegotiator() {
    UniRef<TlcCall> call = getTlcCall();
    if (!call) return nullptr;
    const VorlixCfgParams p = m_core->getCfgParams();
    const LocalMediaFacts facts = localMediaFacts(m_core, m_endpoint, call.get());
    const LocalMediaPlan plan = makeLocalMediaPlan(p, getApplicationLimits(), facts);
    // Totals are in units of 100 bit/s, as computed by makeLocalMediaPlan.
    UniRef<Negotiator> n = call->createNegotiator(plan.totalInput, plan.totalOutput, plan.rxClasses, plan.txClasses,
                                                  plan.flags, static_cast<uint32_t>(plan.rxFormats),
                                                  static_cast<uint32_t>(plan.txFormats));
    if (n) {
        using hw = iOSHardwareCapabilities;
        // Start values, then the device's limits.
        n->setFrameRateH264(kStartRateH264VP8);
        n->setFrameRateVP8(kStartRateH264VP8);
        // Slots 0 and 1 are overwritten just below with the H.261 and H.263 macroblock rates; slot
        // 2 stays at -1.
        for (int i = 0; i < 3; ++i) n->setEngineValue(i, -1);
        n->setH264MaxMBPS(-1);
        n->setFrameRateH261(hw::getMaxFrameRateH261());
        n->setFrameRateH263(hw::getMaxFrameRateH263());
        n->setEngineValue(0, hw::getMaxMacroblockRateH261());
        n->setEngineValue(1, hw::getMaxMacroblockRateH263());
        // Without the software decoder, the H.264 frame rate stays at the start value of 60 and
        // the macroblock rate at -1.
        if (facts.softwareDecoder) {
            n->setFrameRateH264(hw::getMaxFrameRateH264());
            const int present = n->getH264MaxFS();
            // A value the negotiator already holds is raised to the hardware maximum but not
            // lowered. With hardware 8160, present 3600 gives 8160, present 9000 stays 9000, and
            // present 0 or below takes 8160.
            n->setH264MaxFS(present >= 1 ? std::max(present, hw::getMaxFrameSizeH264()) : hw::getMaxFrameSizeH264());
            n->setH264MaxMBPS(hw::getMaxMacroblockRateH264());
        }
        if (p.enableH239 && p.useH239) {
            n->setH239ReceiveParameters(plan.h239RxClasses, plan.h239RxFormats);
            n->setH239TransmitParameters(plan.h239TxClasses, VIDEOFORMAT_CIF4);
        }
    }
    // m_presentationShare is atomic and is read by adaptOutputBitrate without the media lock.
    // m_plan is guarded by m_mediaLock, like the handler slots.
    m_presentationShare = plan.presentationShare;
    std::lock_guard<std::mutex> g(m_mediaLock);
    m_plan = plan;
    return n;
}

// Returns a copy taken under the media lock, so a plan half written by createLocalNegotiator is
// never seen.
CallHandler::LocalMediaPlan CallHandler::getLocalMediaPlan() const {
    std::lock_guard<std::mutex> g(m_mediaLock);
    return m_plan;
}

// Builds the receive capability set for one medium from a negotiator made just for this call.
// Types outside AUDIO to H224 are logged and yield null, as does a missing call, negotiator or
// descriptor set. Crypto suites come from the medium's allowed security modes.
UniRef<CapSet> CallHandler::createCapSetIn(TlcMedium* medium) {
    if (!medium) return nullptr;
    const int type = medium->getType();
    if (type < TlcMedium::AUDIO || type > TlcMedium::H224) {
        m_logger->error("%s: Cannot create CapSetIn for unrecognized medium type %d.", getLogName().c_str(), type);
        return nullptr;
    }
    UniRef<CapDescriptors> local;
    {
        UniRef<Negotiator> n = createLocalNegotiator();
        if (!n) return nullptr;
        local = n->createLocalCapDescriptors();
    }
    if (!local) return nullptr;
    UniRef<CapSet> set;
    switch (type) {
        case TlcMedium::AUDIO:
            set = local->collectCapabilities(CAPMEDIA_AUDIO, 0, 0);
            // For SIP, a non-empty audio set also gets an RFC 2833 user-input capability; H.323
            // audio sets get none.
            if (set && set->getCount() > 0 && m_protocol == TLC_PROTOCOL_SIP) {
                UniRef<Capability> events(new CapabilityUserInputRFC2833());
                set->add(events.get());
            }
            break;
        case TlcMedium::VIDEO:
        case TlcMedium::VIDEO_H239:
            // Selector 0 collects the main video and 1 the presentation capabilities. Each H.264
            // entry is then set to packetization mode 1.
            set = local->collectVideoCapabilities(type == TlcMedium::VIDEO ? 0 : 1, 0, 0);
            for (int i = 0; set && i < set->getCount(); ++i)
                if (auto* h264 = dynamic_cast<CapabilityVideoH264*>(set->getAt(i))) h264->setPacketizationMode(1);
            break;
        // The remaining types in range, H.224 among them, take the data capabilities.
        default: set = local->collectCapabilities(CAPMEDIA_DATA, 0, 0); break;
    }
    local.reset();
    if (set) set->setCryptoSuites(static_cast<uint32_t>(medium->getAllowedSecurityModes()));
    return set;
}

UniRef<CapSet> CallHandler::getReceiveCapabilities(TlcMedium* medium) { return createCapSetIn(medium); }

// ---------------------------------------------------------------- handlers

UniRef<MediumHandler> CallHandler::getMediumHandler(int type) const {
    // Slots are indexed by medium type. A type outside 0 to H224 gets null without taking the
    // lock.
    if (type < 0 || type > TlcMedium::H224) return nullptr;
    std::lock_guard<std::mutex> g(m_mediaLock);
    return m_mediumHandlers[type];
}

UniRef<MediumHandlerA> CallHandler::getMediumHandlerA() const {
    // Only the audio handler is ever stored in the audio slot.
    return uniRetain(static_cast<MediumHandlerA*>(getMediumHandler(TlcMedium::AUDIO).get()));
}
UniRef<MediumHandler> CallHandler::getMediumHandlerV() const { return getMediumHandler(TlcMedium::VIDEO); }
UniRef<MediumHandler> CallHandler::getMediumHandlerH239() const { return getMediumHandler(TlcMedium::VIDEO_H239); }
UniRef<MediumHandler> CallHandler::getMediumHandlerH224() const { return getMediumHandler(TlcMedium::H224); }

// Each slot is emptied under the media lock, and its handler is released after the lock is
// dropped. kNames is indexed by the same type, so its order must follow the medium types.
// Afterwards getMediumHandler returns null for those types.
void CallHandler::releaseMediumHandlers() {
    static const char* const kNames[] = {"MediumHandlerA", "MediumHandlerV", "MediumHandlerH239",
                                         "MediumHandlerH224"};
    for (int type = TlcMedium::AUDIO; type <= TlcMedium::H224; ++type) {
        UniRef<MediumHandler> handler;
        {
            std::lock_guard<std::mutex> g(m_mediaLock);
            handler = std::move(m_mediumHandlers[type]);
        }
        if (!handler) continue;
        // A handler's end reports its media events and joins its threads:
        // never under the media lock.
        handler.reset();
        m_logger->info("%p->~CallHandler(): released %s", static_cast<void*>(this), kNames[type]);
    }
}

// Creates, starts and stores the handler for a new medium, then proposes the local receive
// capabilities on it. An unknown type gets no handler, but still has its option bit set and
// reaches createCapSetIn, which rejects it. A proposal sets m_renegotiationPending, which makes
// onProposalRejected skip handler retries.
void CallHandler::onMediumCreated(TlcMedium* medium) {
    if (!medium) return;
    const UniStr name = getLogName();
    const int type = medium->getType();
    UniRef<MediumHandler> handler;
    switch (type) {
        case TlcMedium::AUDIO:
            handler = UniRef<MediumHandler>(new MediumHandlerA(medium));
            m_logger->info("%s: Created AUDIO MediumHandler.", name.c_str());
            break;
        case TlcMedium::VIDEO:
            handler = UniRef<MediumHandler>(new MediumHandlerV(medium));
            m_logger->info("%s: Created VIDEO_PEOPLE MediumHandler.", name.c_str());
            break;
        case TlcMedium::VIDEO_H239:
            handler = UniRef<MediumHandler>(new MediumHandlerH239(medium));
            m_logger->info("%s: Created VIDEO_PRESENTATION MediumHandler.", name.c_str());
            break;
        case TlcMedium::H224:
            handler = UniRef<MediumHandler>(new MediumHandlerH224(medium, m_h224.get()));
            m_logger->info("%s: Created H.224 MediumHandler.", name.c_str());
            break;
        default:
            m_logger->error("%s: Cannot create MediumHandler for unrecognized medium type.", name.c_str());
            break;
    }
    if (handler) {
        // The handler is started before it is stored, outside the media lock, so getMediumHandler
        // does not return it before start has run.
        handler->start();
        std::lock_guard<std::mutex> g(m_mediaLock);
        m_mediumHandlers[type] = handler;
    }
    medium->setOptionBits(kMediumOptionBit);
    UniRef<CapSet> set = createCapSetIn(medium);
    // A missing or empty set proposes nothing and leaves the pending flag as it was.
    if (!set || set->getCount() == 0) return;
    TlcNegotiableMediumState proposal(set.get(), TlcNegotiableMediumState::kDirUnset, nullptr);
    // The presentation medium is proposed with no direction set; the other types ask to both
    // receive and send.
    if (type != TlcMedium::VIDEO_H239) proposal.setMediumDir(TLC_MEDIUM_DIR_RXTX);
    medium->proposeNegotiableState(proposal);
    m_renegotiationPending = true;
}

// ---------------------------------------------------------------- bit rates

CallHandler::OutputSplit CallHandler::splitOutputBitrate(int callOutput, int audioMax, bool videoSending,
                                                         int videoMax, bool presentationSending,
                                                         int presentationMax, int share) {
    // Pure split of the call's send rate: audio keeps up to 64000, and the rest goes to video and
    // presentation. Example: callOutput 1064000, audioMax -1, share 30, both sending gives total
    // 1000000, p 300000, v 700000. With V 500000 and P 400000, video is capped at 500000.
    // Presentation then gets the remaining 500000, cut to 400000.
    OutputSplit s;
    // A negative or larger audioMax reserves 64000. An audioMax of 0, which adaptOutputBitrate
    // passes for closed audio, reserves nothing.
    const int audio = audioMax < 0 || audioMax > kAudioReserve ? kAudioReserve : audioMax;
    s.total = std::max(0, callOutput - audio);
    const int total = s.total;
    const int V = videoMax;
    const int P = presentationMax;
    if (videoSending && presentationSending) {
        // The 64-bit product keeps total times share from overflowing int before the division.
        int p = static_cast<int>(static_cast<int64_t>(total) * share / 100);
        int v = std::max(0, total - p);
        const bool vLimits = V >= 0 && v > V;
        const bool pLimits = P >= 0 && p > P;
        if (vLimits && pLimits) {
            // When both caps bind, the unused remainder of total stays unassigned.
            v = V;
            p = P;
        } else if (pLimits) {
            // Presentation is capped; video takes the rest, still bounded by its own cap.
            p = P;
            v = std::max(0, total - P);
            if (V >= 0) v = std::min(v, V);
        } else if (vLimits) {
            // Video is capped; presentation takes the rest, bounded by P.
            v = V;
            p = std::max(0, total - V);
            if (P >= 0 && total - V >= 0) p = std::min(p, P);
        }
        s.video = v;
        s.presentation = p;
    } else if (videoSending) {
        // A lone encoder gets the whole total unless its cap is positive and smaller. A cap of 0
        // counts as no cap here: V 0 with total 900000 gives 900000.
        s.video = V > 0 && V < total ? V : total;
    } else if (presentationSending) {
        s.presentation = P > 0 && P < total ? P : total;
    }
    return s;
}

// Splits the call's current send limit over the open send channels and pushes the result into the
// video encoders. A negative call output counts as unlimited and leaves the encoders as they are.
void CallHandler::adaptOutputBitrate() {
    UniRef<TlcCall> call = getTlcCall();
    if (!call) return;
    const UniStr name = getLogName();
    const int callOutput = call->getMaxOutputBitrate();
    struct Send {
        bool open = false;
        int max = 0;
    };
    auto sendOf = [&](int type) {
        Send s;
        UniRef<MediumHandler> h = getMediumHandler(type);
        // A channel counts as sending only with bit value 2 set in its handler's channel flags.
        // Its cap is the call medium's maximum output, or 0 if the call has no such medium.
        if (!h || !(h->getChannelFlags() & 2)) return s;
        s.open = true;
        if (UniRef<TlcMedium> m = call->getMedium(type)) s.max = m->getMaxOutput();
        return s;
    };
    const Send a = sendOf(TlcMedium::AUDIO);
    const Send v = sendOf(TlcMedium::VIDEO);
    const Send p = sendOf(TlcMedium::VIDEO_H239);
    m_logger->debug("%s: Current output medium status: %d(A%s) %d(V%s) %d(H239%s) %d(Call).", name.c_str(), a.max,
                    a.open ? "-TX" : "---", v.max, v.open ? "-TX" : "---", p.max, p.open ? "-TX" : "---",
                    callOutput);
    if (callOutput < 0) {
        m_logger->warn("%s: Bitrate adaption skipped: session bitrate is unlimited.", name.c_str());
        return;
    }
    const int share = m_presentationShare.load();
    // Closed audio passes 0 and so reserves no audio share.
    const OutputSplit split = splitOutputBitrate(callOutput, a.open ? a.max : 0, v.open, v.max, p.open, p.max, share);
    auto apply = [&](int type, int bps) {
        // Rates below 1 leave the encoder at its previous rate. Only MediumHandlerV handlers
        // accept a rate; any other handler in the slot is skipped.
        if (bps < 1) return;
        UniRef<MediumHandler> h = getMediumHandler(type);
        if (auto* video = dynamic_cast<MediumHandlerV*>(h.get())) video->setBitrate(bps);
    };
    apply(TlcMedium::VIDEO, split.video);
    apply(TlcMedium::VIDEO_H239, split.presentation);
    m_logger->info("%s: Performed output bitrate adaptation. Total VO bitrate = %d.", name.c_str(), split.total);
    m_logger->info("%s: Standard video encoder bitrate = %d. Medium max = %d.", name.c_str(), split.video, v.max);
    m_logger->info("%s: H.239 video encoder bitrate = %d (max %d%%). Medium max = %d.", name.c_str(),
                   split.presentation, share, p.max);
}

// ---------------------------------------------------------------- proposals

void CallHandler::onProposalRejected(int elements, int retriable) {
    // Logs each rejected element of the bit set: 1 is the input bit rate, 2 hold, 4 the
    // presentation token. The same bit in retriable says whether it may be retried. Unless a
    // renegotiation is pending, each present handler then retries its own rejected proposal.
    const UniStr name = getLogName();
    auto notText = [&](int bit) { return (retriable & bit) ? "" : "not "; };
    int left = elements;
    if (left & 1) {
        m_logger->warn("%s: Proposed INPUT call bitrate was rejected (%sretriable).", name.c_str(), notText(1));
        left &= ~1;
    }
    if (left & 2) {
        m_logger->warn("%s: Proposed call hold status was rejected (%sretriable).", name.c_str(), notText(2));
        left &= ~2;
    }
    if (left & 4) {
        m_logger->warn("%s: Proposed presentation token status was rejected (%sretriable).", name.c_str(),
                       notText(4));
        left &= ~4;
    }
    if (left)
        m_logger->error("%s: Unknown negotiable element rejected (%sretriable).", name.c_str(), notText(4));
    // m_renegotiationPending is set by onMediumCreated and is not cleared in this method.
    if (m_renegotiationPending.load()) return;
    for (int type = TlcMedium::AUDIO; type <= TlcMedium::H224; ++type)
        if (UniRef<MediumHandler> h = getMediumHandler(type)) h->retryRejectedProposal();
}

// ---------------------------------------------------------------- presentation

void CallHandler::onPresentationAllowed(bool allowed) {
    // exchange returns the previous value, so only a change from allowed to not allowed ends the
    // presentation; repeated false calls do nothing.
    const bool was = m_presentationAllowed.exchange(allowed);
    if (was && !allowed) endPresentation(true);
}

// Stops the local presentation and, when release is set, gives the token back. Under H.323 the
// presentation medium turns receive-only, and only if it transmits now. Other protocols disable
// it, and only while the token is held. Medium and token proposals go out in one
// negotiateProposed.
void CallHandler::endPresentation(bool release) {
    const UniStr name = getLogName();
    const bool info = m_logger->isInfoEnabled();
    const bool owned = m_presentationAllowed.load();
    const char* releaseText = release ? "true" : "false";
    UniRef<TlcCall> call = getTlcCall();
    bool proposed = false;
    if (call) {
        const bool h323 = m_protocol == TLC_PROTOCOL_H323;
        const uint32_t desired = h323 ? TLC_MEDIUM_DIR_RX : TLC_MEDIUM_DIR_DISABLED;
        // H.323 turns the medium around even without the token.
        if (owned || h323) {
            if (info)
                m_logger->info("%s: endPresentation(%s): desired direction is %s.", name.c_str(), releaseText,
                               directionName(desired));
            UniRef<TlcMedium> medium = call->getMedium(TlcMedium::VIDEO_H239);
            if (medium && (!h323 || (medium->getDirection() & TLC_MEDIUM_DIR_TX))) {
                medium->proposeNegotiableState(TlcNegotiableMediumState(nullptr, desired, nullptr));
                proposed = true;
            }
        }
        // Token 0 in the call state gives the token up; this negotiation also carries any medium
        // proposal made above.
        if (release && owned) {
            if (info) m_logger->info("%s: endPresentation(%s): releasing token.", name.c_str(), releaseText);
            TlcNegotiableCallState state;
            state.presentationToken = 0;
            call->proposeNegotiableState(state);
            call->negotiateProposed();
            proposed = true;
        } else if (proposed) {
            call->negotiateProposed();
        }
        if (proposed) return;
    }
    if (info)
        m_logger->info("%s: endPresentation(%s): nothing to do (token:%s owned).", name.c_str(), releaseText,
                       owned ? "" : " NOT");
}

void CallHandler::onRemotePresentationTokenRequest(int symmetryBreaking) {
    // With the token held and no symmetry breaking, the local presentation stops without a token
    // release. The request is then accepted whenever a call exists.
    if (m_presentationAllowed.load() && symmetryBreaking == 0) endPresentation(false);
    if (m_logger->isInfoEnabled())
        m_logger->info("%s: Accepting remote presentation token request (symmetryBreaking: %d).",
                       getLogName().c_str(), symmetryBreaking);
    if (UniRef<TlcCall> call = getTlcCall()) call->acceptRemotePresentationTokenRequest();
}

void CallHandler::switchToPresentation() {
    // Only flags change here; no negotiation is started.
    m_switchToPresentation = true;
    m_switchToVideoSharing = false;
}

void CallHandler::switchToVideoSharing() {
    // The presentation ends and the token is released before the flags change.
    endPresentation(true);
    m_switchToVideoSharing = true;
    m_switchToPresentation = false;
}
