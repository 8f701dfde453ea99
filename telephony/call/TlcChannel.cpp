/*
 * Turns protocol channel reports into medium notifications and queues close and open commands on
 * the call thread. The protocol feeds a state and a mode into handleStateChanged, which swaps them
 * in atomically and compares them with the previous pair, so that each medium hook (connected,
 * activity, disconnected, closed without connecting, removed) fires once per transition. postClose
 * and postOpen retain the channel inside a TlcMethodContext, and the call's dispatcher later runs
 * close or open on it. The peer's fast-update and bitrate requests on an out channel reach the
 * medium only while the channel is CONNECTED.
 */
#include "telephony/call/TlcChannel.h"

#include <cstdio>

#include "base/logging/UniLogger.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcMedium.h"
#include "telephony/call/TlcMethodContext.h"

namespace {
// Indexed directly by the State value. Entry 0 is never returned through getStateName, because
// STATE_NONE lies outside the accepted range.
const char* const kStateNames[] = {"?", "OFFERING", "DialTone", "RingBack", "CONNECTED", "DISCONNECTED", "STATEIDLE"};
// Indexed directly by the StateMode value, so the order must match the enum from CREATED (0) to
// DISCONNECTEDREASONRESERVATIONFAILURE (10).
const char* const kModeNames[] = {"CREATED",
                                  "OFFERINGLOCAL",
                                  "OFFERINGREMOTE",
                                  "CONNECTEDACTIVE",
                                  "CONNECTEDINACTIVE",
                                  "DISCONNECTEDLOCAL",
                                  "DISCONNECTEDREMOTE",
                                  "DISCONNECTEDMASTERSLAVECONFLICT",
                                  "DISCONNECTEDREASONUNKNOWN",
                                  "DISCONNECTEDREASONREOPEN",
                                  "DISCONNECTEDREASONRESERVATIONFAILURE"};
}  // namespace

const char* TlcChannel::getStateName(int state) {
    // The range check keeps the table lookup in bounds. For example, 4 gives "CONNECTED", while 0
    // and 7 both give "?".
    return state >= OFFERING && state <= STATEIDLE ? kStateNames[state] : "?";
}

const char* TlcChannel::getStateModeName(int mode) {
    return mode >= CREATED && mode <= DISCONNECTEDREASONRESERVATIONFAILURE ? kModeNames[mode] : "?";
}

TlcChannel::TlcChannel(TlcMedium* medium, Capability* capability)
    : m_log(UniLogger::getLogger("libbranteltlc.TlcChannel")),
      m_medium(medium),
      m_capability(UniRef<Capability>::retain(capability)) {}

TlcChannel::~TlcChannel() = default;

std::string TlcChannel::getName() const {
    std::string name = m_medium ? m_medium->getName() : std::string();
    char buf[48];
    // 48 bytes holds the fixed text plus a printed pointer; snprintf truncates rather than
    // overflows if it ever does not fit.
    std::snprintf(buf, sizeof buf, "-Chn%s_%p[", isIn() ? "IN" : "OUT", static_cast<const void*>(this));
    name += buf;
    UniRef<Capability> cap = getCapability();
    name += cap ? cap->toString().c_str() : "?";
    // The RFC suffix appears only for a positive number; the default 0 leaves it out.
    if (m_rfcNumber.load() > 0) name += " RFC-" + std::to_string(m_rfcNumber.load());
    return name + "]";
}

UniRef<Capability> TlcChannel::getCapability() const {
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_capability;
}

bool TlcChannel::isAudio() const { return m_medium && m_medium->getType() == TlcMedium::AUDIO; }
bool TlcChannel::isVideo() const { return m_medium && m_medium->getType() == TlcMedium::VIDEO; }
bool TlcChannel::isVideoH239() const { return m_medium && m_medium->getType() == TlcMedium::VIDEO_H239; }

bool TlcChannel::setDynamicPayloadType(int pt) {
    m_log->debug("%s: Setting dynamic PT=%d", getName().c_str(), pt);
    // -1 clears the value; anything else must be in the RTP dynamic payload range 96..127. A
    // refused value returns false and leaves the stored type as it was.
    if (pt != -1 && (pt < 96 || pt > 127)) return false;
    m_dynamicPayloadType.store(pt);
    return true;
}

void TlcChannel::postClose() {
    // With no medium or no call there is no thread to post to, and the request is dropped
    // silently.
    UniRef<TlcCall> call = m_medium ? m_medium->getCall() : UniRef<TlcCall>();
    if (!call) return;
    auto c = std::make_unique<TlcMethodContext>(TlcChannel_Close);
    // The retained reference keeps the channel alive until the call thread runs TlcChannel_Close,
    // even if the medium drops its own reference meanwhile.
    c->object = uniRetain<ReferencedObject>(this);
    call->postCommand(std::move(c));
}

void TlcOutChannel::postOpen() {
    UniRef<TlcCall> call = getMedium() ? getMedium()->getCall() : UniRef<TlcCall>();
    if (!call) return;
    auto c = std::make_unique<TlcMethodContext>(TlcOutChannel_Open);
    c->object = uniRetain<ReferencedObject>(this);
    call->postCommand(std::move(c));
}

void TlcChannel::handleStateChanged(int state, int mode) {
    m_log->debug("%s: Channel state: %s, stateMode: %s", getName().c_str(), getStateName(state),
                 getStateModeName(mode));
    // Both values are swapped atomically so the switch below can compare each report with the one
    // before it.
    const int previous = m_state.exchange(state);
    const int previousMode = m_stateMode.exchange(mode);
    // A channel that only ever reached OFFERING (or nothing) ends as "closed without connecting"
    // rather than "disconnected". For example, OFFERING followed by DISCONNECTED with mode 7
    // reports a master/slave conflict.
    const bool neverConnected = previous == STATE_NONE || previous == OFFERING;
    switch (state) {
    case OFFERING:
        break;
    case CONNECTED:
        if (!m_medium) break;
        // A repeated CONNECTED report reaches the medium only as activity, and only when the mode
        // switches into CONNECTEDACTIVE or CONNECTEDINACTIVE; a first CONNECTED reports the
        // connection.
        if (previous == CONNECTED) {
            if (mode != previousMode && (mode == CONNECTEDACTIVE || mode == CONNECTEDINACTIVE))
                m_medium->onChannelActivity(this);
        } else {
            m_medium->onChannelConnected(this);
        }
        break;
    case DISCONNECTED:
        if (!m_medium) break;
        if (neverConnected)
            m_medium->onChannelClosedWithoutConnecting(this, mode == DISCONNECTEDMASTERSLAVECONFLICT);
        else
            m_medium->onChannelDisconnected(this);
        break;
    case STATEIDLE: {
        if (!m_medium) break;
        // onChannelRemoved releases the medium's reference, which could be the last one; this
        // local reference keeps the channel alive until the case finishes.
        UniRef<TlcChannel> self = uniRetain(this);  // the medium's reference goes below
        if (neverConnected)
            m_medium->onChannelClosedWithoutConnecting(this, mode == DISCONNECTEDMASTERSLAVECONFLICT);
        else if (previous != DISCONNECTED)
            m_medium->onChannelDisconnected(this);
        m_medium->onChannelRemoved(this);
        break;
    }
    default:
        m_log->error("%s: unknown channel state: %d", getName().c_str(), state);
        break;
    }
}

int TlcOutChannel::onRemoteFastUpdateRequest() {
    // Requests that arrive while the channel is not CONNECTED are refused with -1 and never reach
    // the medium.
    if (getState() != CONNECTED) return -1;
    if (getMedium()) getMedium()->onFastUpdateRequested();
    return 0;
}

// GOB and MB requests are served as a full fast update, with the same CONNECTED check.
int TlcOutChannel::onRemoteFastUpdateGobRequest() { return onRemoteFastUpdateRequest(); }
int TlcOutChannel::onRemoteFastUpdateMbRequest() { return onRemoteFastUpdateRequest(); }

int TlcOutChannel::onRemoteBitrateRequest(int bps) {
    if (getState() != CONNECTED) return -1;
    // The requested rate is recorded only while CONNECTED, both here for getLastRequestedBitrate
    // and on the medium.
    m_lastRequestedBitrate.store(bps);
    if (getMedium()) getMedium()->setLastRequestedBitrate(bps);
    return 0;
}
