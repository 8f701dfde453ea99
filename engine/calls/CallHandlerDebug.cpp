// The call controller's debug commands: short texts that poke one mechanism
// of the running call for field diagnosis. Compared exactly; the first
// match wins.

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/logging/UniLogger.h"
#include "engine/calls/CallHandler.h"
#include "engine/media/MediumHandlerA.h"
#include "engine/media/MediumHandlerV.h"
#include "engine/video/VideoDecoder.h"
#include "telephony/capabilities/CapSet.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcMedium.h"
#include "telephony/call/TlcNegotiableState.h"

namespace {

// Send-class masks of the media within the controller's send classes.
constexpr int32_t kAudioSendClasses = 0xfb7;
constexpr int32_t kVideoSendClasses = 0x7000;
constexpr int32_t kH224SendClasses = 0x40000;

// Bit 0 of the decoder display options: the macroblock-type ("x-ray") view.
constexpr int kXRayOption = 1;

// A null set counts as empty, so callers test absence and emptiness with one call.
bool isEmptySet(const CapSet* set) { return !set || set->getCount() == 0; }

}  // namespace

// Example: 1,000,000 up gives 1,100,000 and down gives 900,000. The division comes before the
// clamp, so only a current rate above about 3.9 billion can reach UINT32_MAX, where it saturates
// instead of wrapping.
uint32_t CallHandler::debugBitrateStep(uint32_t current, bool up) {
    // 64 bits: a rate above 3.9 Mbit/s times 1100 does not fit in 32.
    const uint64_t scaled = uint64_t(current) * (up ? 1100u : 900u) / 1000u;
    return scaled > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(scaled);
}

// The log name, call and handlers are each taken once, with a reference, so every branch works on
// one snapshot even if the call reaches IDLE meanwhile. Commands that need the call skip their
// work when it is null, but they still count as known and return true.
bool CallHandler::debugCommand(const UniStr& command) {
    const std::string c = command.c_str();
    // nameText keeps alive the buffer that name points into for the rest of the function.
    const UniStr nameText = getLogName();
    const char* name = nameText.c_str();
    UniRef<TlcCall> call = getTlcCall();
    UniRef<MediumHandlerA> audio = getMediumHandlerA();
    UniRef<MediumHandler> videoHandler = getMediumHandlerV();
    UniRef<MediumHandler> presentationHandler = getMediumHandlerH239();
    // dynamic_cast yields null for an absent handler or one that is not a MediumHandlerV, and the
    // branches below skip null handlers.
    auto* video = dynamic_cast<MediumHandlerV*>(videoHandler.get());
    auto* presentation = dynamic_cast<MediumHandlerV*>(presentationHandler.get());

    if (c == "D") {
        auto toggle = [&](MediumHandlerV* h, bool h239) {
            UniRef<VideoDecoder> decoder = h ? h->getDecoder() : nullptr;
            if (!decoder) return;
            // mode is the inverse of the current x-ray bit (1 when off, 0 when on). The write
            // below clears only that bit and ORs mode in, so the other display options survive.
            const int mode = (decoder->getOptions() & kXRayOption) ? 0 : 1;
            if (h239)
                m_logger->debug("%s: DEBUG - Setting H239 video decoder x-ray mode to %d", name, mode);
            else
                m_logger->debug("%s: DEBUG - Setting STD  video decoder x-ray mode to %d", name, mode);
            decoder->setOptions((decoder->getOptions() & ~kXRayOption) | mode);
        };
        toggle(video, false);
        toggle(presentation, true);
    } else if (c == "S0") {
        m_logger->info("%s: DEBUG stop statistics collection", name);
        setStatisticsCollection(false);
    } else if (c == "S1") {
        m_logger->info("%s: DEBUG start statistics collection", name);
        setStatisticsCollection(true);
    } else if (c == "S") {
        // Plain S flips the current state and logs nothing, unlike S0 and S1.
        setStatisticsCollection(!isStatisticsCollectionOn());
    } else if (c == "Z") {
        if (audio) audio->setDspDisplay(true);
    } else if (c == "F" || c == "G") {
        for (MediumHandlerV* h : {video, presentation}) {
            if (!h) continue;
            // F works on the transmit-side FEC debug of both video handlers and G on the receive
            // side. Each first sets the flag, then toggles it, in that order.
            if (c == "F") {
                h->setFecTxDebug(true);
                h->toggleFecTxDebug();
            } else {
                h->setFecRxDebug(true);
                h->toggleFecRxDebug();
            }
        }
    } else if (c == "R") {
        if (call) {
            m_logger->debug("%s: DEBUG - Sending request for call round trip delay.", name);
            // A false return from the request is only logged; the command still returns true.
            if (!call->requestRoundTripDelay(10)) m_logger->error("%s: DEBUG - requestRoundTripDelay() failed.", name);
        }
    } else if (c == "V" || c == "A" || c == "H") {
        // Only V, A and H reach this branch, so anything that is not V or A selects H224.
        if (call)
            debugToggleTx(call.get(), c == "V"   ? int(TlcMedium::VIDEO)
                                      : c == "A" ? int(TlcMedium::AUDIO)
                                                 : int(TlcMedium::H224));
    } else if (c == "+" || c == "-") {
        if (call) debugBitrate(call.get(), c == "+");
    } else if (c == "M" || c == "B") {
        if (call) {
            if (c == "M")
                m_logger->debug("%s: DEBUG - Requesting zero audio bitrate.", name);
            else
                m_logger->debug("%s: DEBUG - Requesting zero video bitrate.", name);
            // The request line is logged even when the call has no such medium, in which case
            // nothing is requested.
            if (UniRef<TlcMedium> m = call->getMedium(c == "M" ? TlcMedium::AUDIO : TlcMedium::VIDEO))
                m->requestChangeBitrate(0);
        }
    } else if (c == "U") {
        if (call) {
            auto fastUpdate = [&](int type) {
                UniRef<TlcMedium> m = call->getMedium(type);
                // A fast update is asked only of a medium whose direction includes receive. Both
                // log lines print even when it is skipped.
                if (m && (m->getDirection() & TLC_MEDIUM_DIR_RX)) m->requestFastUpdate();
            };
            m_logger->debug("%s: DEBUG - Requesting fast update for VIN.", name);
            fastUpdate(TlcMedium::VIDEO);
            m_logger->debug("%s: DEBUG - Requesting fast update for VH239IN.", name);
            fastUpdate(TlcMedium::VIDEO_H239);
        }
    } else if (c == "C") {
        // forceRenegotiation only places proposals; negotiateProposed below sends them. The
        // warning is logged even without a call.
        if (call) forceRenegotiation(call.get());
        m_logger->warn("%s: FORCED RENEGO.", name);
        if (call) call->negotiateProposed();
    } else if (c == "X") {
        // Only H.323 and H.324M get the empty capability proposal; other protocols only log the
        // protocol name.
        if (m_protocol == TLC_PROTOCOL_H323 || m_protocol == TLC_PROTOCOL_H324M) {
            if (call) {
                UniRef<CapSet> empty(new CapSet());
                // Walks each medium type numbered from AUDIO through H224, skips types the call
                // has no medium for, and proposes an empty receive set with the direction left
                // unset.
                for (int type = TlcMedium::AUDIO; type <= TlcMedium::H224; ++type)
                    if (UniRef<TlcMedium> m = call->getMedium(type))
                        m->proposeNegotiableState(
                            TlcNegotiableMediumState(empty.get(), TlcNegotiableMediumState::kDirUnset, nullptr));
                m_logger->info("%s: Sending empty TCS (third party initiated pause and re-routing).", name);
                call->negotiateProposed();
            }
        } else {
            m_logger->info("%s: Third party initiated pause and re-routing not supported (protocol = %s).", name,
                           TlcEndpoint::getProtocolName(m_protocol, false));
        }
    } else if (c == "T") {
        m_logger->info("%s: DEBUG - Toggling audio test mode.", name);
        if (audio) audio->setAudioTestMode(!audio->isAudioTestMode());
    } else if (c == "L") {
        m_logger->info("%s: DEBUG - Toggle AEC recorder mode.", name);
        if (audio) audio->setAecRecorder(!audio->isAecRecorderActive());
    } else {
        m_logger->info("%s: DEBUG - unknown command '%s'", name, c.c_str());
        // This is the only false return: every matched command answers true whether or not it
        // acted.
        return false;
    }
    return true;
}

// A medium that sends is proposed its current RX bits without TX. Otherwise TX is started with the
// first capability the far end offers. With no capability it returns before negotiateProposed, so
// nothing is sent.
void CallHandler::debugToggleTx(TlcCall* call, int type) {
    UniRef<TlcMedium> medium = call->getMedium(type);
    if (!medium) return;
    const UniStr nameText = getLogName();
    const char* name = nameText.c_str();
    const char* typeName = TlcMedium::getTypeName(type);
    // Only the RX and TX bits are kept, so no other direction bits reach the proposal.
    const uint32_t flags = medium->getDirection() & TLC_MEDIUM_DIR_RXTX;
    if (flags & TLC_MEDIUM_DIR_TX) {
        m_logger->debug("%s: DEBUG - Stopping %s TX.", name, typeName);
        medium->proposeNegotiableState(
            TlcNegotiableMediumState(nullptr, flags & ~uint32_t(TLC_MEDIUM_DIR_TX), nullptr));
    } else {
        UniRef<CapSet> remote = medium->cloneOutputCapSet();
        UniRef<Capability> cap = remote && remote->getCount() > 0 ? remote->get(0) : nullptr;
        if (!cap) {
            m_logger->debug("%s: DEBUG - Cannot start %s TX: no capability found.", name, typeName);
            return;
        }
        m_logger->debug("%s: DEBUG - Starting %s TX with cap=%s.", name, typeName, cap->toString().c_str());
        medium->proposeNegotiableState(TlcNegotiableMediumState(nullptr, flags | TLC_MEDIUM_DIR_TX, cap.get()));
    }
    call->negotiateProposed();
}

// For people video and presentation, the measured received bit rate is stepped by 10% and
// requested from that medium. Media the call lacks are skipped.
void CallHandler::debugBitrate(TlcCall* call, bool up) {
    const UniStr nameText = getLogName();
    const char* name = nameText.c_str();
    for (const int type : {TlcMedium::VIDEO, TlcMedium::VIDEO_H239}) {
        UniRef<TlcMedium> medium = call->getMedium(type);
        if (!medium) continue;
        // A negative measured rate counts as 0, which steps to 0 and so requests 0.
        const uint32_t current = static_cast<uint32_t>(std::max(0, medium->getStats().getReceivedBitrate()));
        const uint32_t next = debugBitrateStep(current, up);
        const bool h239 = type == TlcMedium::VIDEO_H239;
        if (up && !h239)
            m_logger->debug("%s: DEBUG - Requesting 10%% higher STD  video in bitrate from %u bps to %u bps.", name,
                            current, next);
        else if (up)
            m_logger->debug("%s: DEBUG - Requesting 10%% higher H239 video in bitrate from %u bps to %u bps.", name,
                            current, next);
        else if (!h239)
            m_logger->debug("%s: DEBUG - Requesting 10%% lower VIN bitrate from %u bps to %u bps.", name, current,
                            next);
        else
            m_logger->debug("%s: DEBUG - Requesting 10%% lower VH239IN bitrate from %u bps to %u bps.", name, current,
                            next);
        // The medium takes an int, so a step above INT32_MAX, e.g. 3,000,000,000, is sent as
        // 2147483647.
        medium->requestChangeBitrate(static_cast<int>(std::min<uint32_t>(next, INT32_MAX)));
    }
}

// Each medium is offered the current local capabilities again, and a medium
// that sends re-chooses its output from what the far end offers.
void CallHandler::forceRenegotiation(TlcCall* call) {
    // Uses the plan stored by the last createLocalNegotiator. Each medium's send classes are the
    // plan's transmit classes masked to that medium, while presentation uses h239TxClasses whole.
    // This method only proposes; the caller must call negotiateProposed.
    const LocalMediaPlan plan = getLocalMediaPlan();
    struct Medium {
        int type;
        int32_t sendClasses;
    };
    const Medium media[] = {
        {TlcMedium::AUDIO, plan.txClasses & kAudioSendClasses},
        {TlcMedium::VIDEO, plan.txClasses & kVideoSendClasses},
        {TlcMedium::VIDEO_H239, plan.h239TxClasses},
        {TlcMedium::H224, plan.txClasses & kH224SendClasses},
    };
    const bool h323 = m_protocol == TLC_PROTOCOL_H323;
    const bool sip = m_protocol == TLC_PROTOCOL_SIP;
    for (const Medium& m : media) {
        UniRef<MediumHandler> handler = getMediumHandler(m.type);
        UniRef<TlcMedium> medium = call->getMedium(m.type);
        // A medium without both a handler and a call medium gets no proposal at all.
        if (!handler || !medium) continue;
        // old means the medium already had receive capabilities; renewed means fresh ones could be
        // built now.
        const bool old = !isEmptySet(medium->getInputCapSet().get());
        UniRef<CapSet> in = createCapSetIn(medium.get());
        const bool renewed = !isEmptySet(in.get());
        TlcNegotiableMediumState proposal;
        if (renewed) proposal.setCapSetIn(in.get());
        bool rechosen = false;
        // Output is re-chosen only for a medium that may send, when new receive capabilities exist
        // or the protocol is H.323 (which re-chooses even without them). It also needs a non-empty
        // offer from the far end.
        if (m.sendClasses != 0 && (renewed || h323)) {
            UniRef<CapSet> remote = medium->cloneOutputCapSet();
            if (!isEmptySet(remote.get())) {
                handler->onOutputCapSetChanged(remote.get());
                rechosen = true;
            }
        }
        // Presentation keeps the handler's channel flags. H.323 uses RXTX when re-chosen, else RX.
        // SIP uses disabled without new capabilities; otherwise RXTX unless old capabilities
        // existed, nothing may be sent and nothing was re-chosen, which gives RX. Other protocols
        // OR RX for renewed and TX for re-chosen, which can give 0. Example: a SIP audio medium
        // renewed with non-zero send classes gives RXTX.
        uint32_t dir;
        if (m.type == TlcMedium::VIDEO_H239)
            dir = handler->getChannelFlags();
        else if (h323)
            dir = rechosen ? TLC_MEDIUM_DIR_RXTX : TLC_MEDIUM_DIR_RX;
        else if (sip)
            dir = !renewed                                   ? TLC_MEDIUM_DIR_DISABLED
                  : (!old || m.sendClasses != 0 || rechosen) ? TLC_MEDIUM_DIR_RXTX
                                                             : TLC_MEDIUM_DIR_RX;
        else
            dir = (renewed ? uint32_t(TLC_MEDIUM_DIR_RX) : 0u) | (rechosen ? uint32_t(TLC_MEDIUM_DIR_TX) : 0u);
        proposal.setMediumDir(dir);
        // The proposal is made when the medium had capabilities, gets new ones or was re-chosen. A
        // medium with none of these is left untouched.
        if ((sip && renewed) || old || renewed || rechosen) medium->proposeNegotiableState(proposal);
    }
}
