/*
 * Implements the SIP medium. It decides which negotiable elements are open from the call state and
 * dialog, and writes or skips the medium's m= section in local SDP. H.239 presentation is
 * relabelled for the call's emulation mode. Fast-update and bitrate-change requests go out as INFO
 * messages through the call's dialog. Each INFO path takes the INFO mutex and checks the dialog's
 * Allow test. It refuses while the previous transaction of the same kind is below COMPLETED, then
 * records the new client transaction found in the SIP manager. Call, dialog and emulation mode are
 * reached only through the three virtual accessors at the end.
 */
#include "sip/TlcMediumSIP.h"

#include "base/streams/UniBody.h"
#include "base/logging/UniLogger.h"
#include "sdp/SDPDescSession.h"
#include "sdp/SDPFieldA.h"
#include "sdp/SDPFieldM.h"
#include "sdp/TlcCallSDP.h"
#include "sip/SIPDialog.h"
#include "sip/SIPManager.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRequest.h"
#include "sip/SIPTransaction.h"
#include "sip/TlcCallSIP.h"
#include "telephony/call/TlcCall.h"

namespace {

// Compared with the call's mode as a whole value, so a mode word with any further bits set does
// not count as RFC 4796.
constexpr uint32_t kH239ModeRfc4796 = TlcCallSIP::H239_EMU_MODE_RFC_4796;

// The client transaction the manager made for a request sent through a
// dialog: the first destination's copy keeps the request's branch.
UniRef<SIPTransaction> clientTransactionOf(SIPRequest* request) {
    // A null manager or empty branch yields null, which leaves the caller's slot empty so the next
    // request of that kind is not blocked.
    auto* manager = dynamic_cast<SIPManager*>(request->getManager());
    if (!manager) return nullptr;
    const UniStr branch = request->getBranch();
    if (branch.isEmpty()) return nullptr;
    // Matches on method and branch only; the first INFO client transaction carrying the request's
    // branch is returned.
    for (UniRef<SIPTransaction>& t : manager->getTransactions(SIPTransaction::ROLE_CLIENT))
        if (t->getMethod() == SIPMethodMask::INFO && t->getBranch().view() == branch.view()) return t;
    return nullptr;
}

}  // namespace

TlcMediumSIP::TlcMediumSIP(TlcCall* call, int type) : TlcMediumSDP(call, type) { setDirection(TLC_MEDIUM_DIR_DISABLED); }

TlcMediumSIP::~TlcMediumSIP() = default;

// Only these three media types have an XML primitive; H224 and any other type give null, which
// makes makeBitrateBody return an empty text.
const char* TlcMediumSIP::getPrimitiveName(int type) {
    switch (type) {
    case AUDIO: return "ac_primitive";
    case VIDEO: return "vc_primitive";
    case VIDEO_H239: return "vcpres_primitive";
    default: return nullptr;
    }
}

// Example: VIDEO at 512000 gives
// <media_control><vc_primitive><to_encoder><change_bitrate>512000</change_bitrate></to_encoder></vc_primitive></media_control>
// after the XML declaration.
std::string TlcMediumSIP::makeBitrateBody(int type, int bps) {
    const char* primitive = getPrimitiveName(type);
    if (!primitive) return {};
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?><media_control><") + primitive +
           "><to_encoder><change_bitrate>" + std::to_string(bps) + "</change_bitrate></to_encoder></" + primitive +
           "></media_control>";
}

// --- channels and capabilities ---

UniRef<TlcInChannel> TlcMediumSIP::createInChannel(Capability*) { return nullptr; }

UniRef<TlcOutChannel> TlcMediumSIP::createOutChannel(Capability*) { return nullptr; }

UniRef<Capability> TlcMediumSIP::getOutputCapability() {
    // Same lock as setOutputCapability, so a reader never sees the reference mid-swap.
    UniLockGuard<UniMutex> lock(getMediumLock());
    return m_outputCapability;
}

UniRef<Capability> TlcMediumSIP::getInputCapability() {
    // The payload type last seen on receive; a negative value means nothing has arrived yet, so
    // there is no input capability.
    const int pt = getLastRxPayloadType();
    if (pt < 0) return nullptr;
    return findCapabilityByPayloadType(pt);
}

void TlcMediumSIP::setOutputCapability(Capability* capability) {
    UniRef<Capability> old;
    {
        UniLockGuard<UniMutex> lock(getMediumLock());
        old = std::move(m_outputCapability);
        // retain takes a new reference on the caller's pointer rather than adopting it.
        m_outputCapability = UniRef<Capability>::retain(capability);
    }
    // old goes here, after the lock.
}

// --- negotiation ---

int TlcMediumSIP::getNegotiableElements() {
    // A call that is already gone gives no negotiable elements.
    UniRef<TlcCall> call = getCall();
    if (!call) return 0;
    int elements = 0;
    const int state = call->getState();
    bool inputAndDirection = state == TlcCall::CALLSTATE_CONNECTED;
    // Before connect, input and direction open only when the last description was the remote's
    // offer. An outgoing call may answer it at once, while an incoming call waits for the dialog's
    // ACK.
    if (!inputAndDirection && state < TlcCall::CALLSTATE_CONNECTED) {
        auto* sdp = dynamic_cast<TlcCallSDP*>(call.get());
        if (sdp && sdp->lastDescriptionIsRemoteOffer()) {
            if (!call->isIncoming()) {
                inputAndDirection = true;
            } else {
                UniRef<SIPDialog> dialog = getCallDialog();
                inputAndDirection = dialog && dialog->isAckDone();
            }
        }
    }
    if (inputAndDirection) elements |= ELEM_CAPSET_IN | ELEM_DIRECTION;
    // Output capability counts whenever the output set is non-empty, whatever the state. Example:
    // an outgoing call before connect, with a remote offer last and two output capabilities, gives
    // ELEM_CAPSET_IN | ELEM_DIRECTION | ELEM_CAPABILITY_OUT.
    if (UniRef<CapSet> out = getOutputCapSet(); out && out->getCount() > 0) elements |= ELEM_CAPABILITY_OUT;
    return elements;
}

void TlcMediumSIP::onNegotiationStarted() {
    // Only the presentation medium of an RFC 4796 call follows the token; every other medium keeps
    // its proposal.
    if (getType() != VIDEO_H239 || getCallH239EmulationMode() != kH239ModeRfc4796) return;
    UniRef<TlcCall> call = getCall();
    if (!call) return;
    // The call moves its proposal into the negotiated state as the cycle
    // starts; a proposal still waiting counts when none is negotiated.
    int token = call->getNegotiatedCallState().presentationToken;
    if (token == -1) token = call->getProposedCallState().presentationToken;
    // Token 1 makes the proposal send-only. Token 0 keeps only the receive bit of the current
    // direction, so TX|RX becomes RX and TX alone becomes zero. Any other value leaves the
    // proposal as it is.
    if (token == 1)
        setProposedDirection(TLC_MEDIUM_DIR_TX);
    else if (token == 0)
        setProposedDirection(getDirection() & TLC_MEDIUM_DIR_RX);
}

bool TlcMediumSIP::writeSDP(SDPDescSession* description, int flags) {
    if (!description) return false;
    UniRef<CapSet> in = getInputCapSet();
    const bool hasInput = in && in->getCount() > 0;
    const bool offer = (flags & SDPDESC_OFFER) != 0;

    int index = getMediumIndex();
    bool makeSection = false;
    // On a first offer a section is made only when there are input capabilities. A later local
    // offer adds one only when this medium's index is absent and no section of the same kind
    // exists (findMediumByKind below 1).
    if (offer && (flags & SDPDESC_FIRST)) {
        // A medium that cannot receive anything has no place in a new
        // description.
        if (!hasInput) return true;
        makeSection = true;
    } else if (offer && (flags & SDPDESC_LOCAL) && hasInput && !description->hasMedium(index)) {
        index = description->findMediumByKind(getType());  // kinds number as the medium types
        makeSection = index < 1;
    }
    if (makeSection) {
        // New sections are numbered after the last one: with 2 media already present the new index
        // is 3, and it is stored on the medium.
        index = description->countMedia() + 1;
        UniRef<SDPFieldM> line(new SDPFieldM(index));
        line->setMedia(SDPDescSession::getMediaTypeName(getType()));
        line->setProtocol(getTransportProfileName());
        description->addField(line.get());
        setMediumIndex(index);
    }

    bool written = true;
    // Without a section, negotiation is checked with empty results and the method still returns
    // true.
    if (index < 1 || !description->hasMedium(index)) {
        checkNegotiationComplete(0, 0, 0x7FFFFFFF);
    } else {
        // The section is cleared and refilled from the capability descriptors; only this merge can
        // make the result false.
        description->clearMedium(index, hasInput ? 0 : 1);
        written = description->mergeMediaFromCapDescriptors(this, false, index, flags);
        if (getType() == VIDEO_H239) {
            // RFC 4796 presents as a video section tagged content:slides, updating an existing
            // content attribute rather than adding a second one. Other modes name the section
            // control.
            if (getCallH239EmulationMode() == kH239ModeRfc4796) {
                description->setMediaName(index, UniStr("video"));
                if (SDPFieldA* content = description->getAttribute(index, "content")) {
                    content->setValueText("slides");
                } else {
                    UniRef<SDPField> line(SDPField::create(SDPFIELD_A, index, "content:slides"));
                    line->setValue("content:slides");
                    description->addField(line.get());
                }
            } else {
                description->setMediaName(index, UniStr("control"));
            }
        }
    }
    // Runs on every path except the early return for a first offer without input, so payload types
    // are registered even when the medium was left out.
    registerPayloadTypes();
    return written;
}

// --- INFO requests ---

bool TlcMediumSIP::sendFastUpdateRequest() {
    const int type = getType();
    if (type != VIDEO && type != VIDEO_H239) return false;
    UniLockGuard<UniMutex> lock(m_infoMutex);
    const std::string name = getName();
    // The Allow test gives 1, 0 or -1, and only 0 refuses. A remote without an Allow header, a
    // call without a dialog or a non-SIP call goes on.
    if (isCallMethodAllowed(SIPMethodMask::INFO) == 0) {
        getLogger()->error("%s: Cannot request fast update using RFC-5168 (unsupported by remote).", name.c_str());
        return false;
    }
    // A transaction below COMPLETED means the previous INFO is still unanswered.
    if (m_fastUpdateTransaction && m_fastUpdateTransaction->getState() < SIPTRANSACTION_COMPLETED) {
        getLogger()->warn("%s: Cannot request fast update using RFC-5168 (previous transaction still in progress).",
                          name.c_str());
        return false;
    }
    // Cleared before sending, so a failed or dialog-less send leaves the slot empty and never
    // blocks the next request; true is still returned.
    m_fastUpdateTransaction = nullptr;
    sendInfo(m_fastUpdateTransaction, kFastUpdateBody);
    return true;
}

int TlcMediumSIP::sendBitrateRequest(int bps) {
    // Only H224 is refused by type; the body is built for the medium's current type.
    if (getType() == H224) return -1;
    UniLockGuard<UniMutex> lock(m_infoMutex);
    const std::string name = getName();
    if (isCallMethodAllowed(SIPMethodMask::INFO) == 0) {
        getLogger()->error("%s: Cannot request change bitrate to %d bps using custom-INFO (unsupported by remote).",
                           name.c_str(), bps);
        return -1;
    }
    if (m_bitrateTransaction && m_bitrateTransaction->getState() < SIPTRANSACTION_COMPLETED) {
        getLogger()->warn(
            "%s: Cannot request change bitrate to %d bps using custom-INFO (previous transaction still in progress).",
            name.c_str(), bps);
        return -1;
    }
    // Emptied first for the same reason as the fast-update slot; bps is returned even when nothing
    // could be sent.
    m_bitrateTransaction = nullptr;
    sendInfo(m_bitrateTransaction, makeBitrateBody(getType(), bps));
    return bps;
}

void TlcMediumSIP::sendInfo(UniRef<SIPTransaction>& slot, const std::string& body) {
    // Without a dialog or its initial request nothing is sent and the slot stays as the caller
    // left it.
    UniRef<SIPDialog> dialog = getCallDialog();
    if (!dialog) return;
    UniRef<SIPRequest> initial = dialog->getInitialRequest();
    if (!initial) return;
    // The dialog fills the Request-URI with its remote target.
    UniRef<SIPRequest> info(new SIPRequest(initial->getManager(), SIPMethodMask::INFO, URI()));
    const UniBody content(kInfoContentType, UniStr(body.c_str()));
    info->setBody(content);
    // A positive result from sendRequest means sent; only then is the transaction looked up by the
    // request's branch.
    if (dialog->sendRequest(info.get()) > 0) slot = clientTransactionOf(info.get());
}

UniRef<SIPTransaction> TlcMediumSIP::getFastUpdateTransaction() {
    UniLockGuard<UniMutex> lock(m_infoMutex);
    return m_fastUpdateTransaction;
}

UniRef<SIPTransaction> TlcMediumSIP::getBitrateTransaction() {
    UniLockGuard<UniMutex> lock(m_infoMutex);
    return m_bitrateTransaction;
}

// --- the call ---

UniRef<SIPDialog> TlcMediumSIP::getCallDialog() {
    UniRef<TlcCall> call = getCall();
    auto* sip = dynamic_cast<TlcCallSIP*>(call.get());
    return sip ? sip->getSIPDialog() : nullptr;
}

int TlcMediumSIP::isCallMethodAllowed(int methodBit) {
    UniRef<TlcCall> call = getCall();
    auto* sip = dynamic_cast<TlcCallSIP*>(call.get());
    // -1 for a non-SIP call, which the INFO senders treat like an allowed method.
    return sip ? sip->isMethodAllowed(methodBit) : -1;
}

uint32_t TlcMediumSIP::getCallH239EmulationMode() {
    UniRef<TlcCall> call = getCall();
    auto* sip = dynamic_cast<TlcCallSIP*>(call.get());
    // Non-SIP calls read as token-control mode, so RFC 4796 handling stays off for them.
    return sip ? static_cast<uint32_t>(sip->getH239EmulationMode()) : TlcCallSIP::H239_EMU_MODE_KX_TOKEN_CONTROL;
}
