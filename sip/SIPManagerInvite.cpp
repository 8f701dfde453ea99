// The first INVITE of an outgoing call, the session lines of every local
// description, and PUBLISH.
#include <mutex>
#include <string>

#include "base/streams/UniBody.h"
#include "base/logging/UniLogger.h"
#include "sdp/SDPDescSession.h"
#include "sdp/SDPField.h"
#include "sdp/SDPFieldO.h"
#include "sdp/SDPTokens.h"
#include "sdp/TlcCallSDP.h"
#include "sdp/TlcMediumSDP.h"
#include "sip/SIPDialog.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPManager.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRequest.h"
#include "sip/SIPTransaction.h"
#include "sip/TlcRegClientLocalSIP.h"
#include "telephony/call/TlcAlias.h"
#include "telephony/call/TlcEpConfig.h"
#include "telephony/call/TlcMedium.h"

namespace {

// The first SIP URI alias of a list, parsed with the default scheme "sip";
// false when there is none.
bool firstSipAlias(const TlcAliasList& aliases, URI& out) {
    const TlcAliasList sip = aliases.filterByType(TLC_ALIAS_SIPURI);
    if (sip.getCount() == 0) return false;
    out = URI(sip.get(0).getValue().c_str(), "sip");
    return true;
}

// Text that may stand in a header line: no CR, LF, NUL or other controls.
bool isLineSafe(std::string_view text) {
    // Bytes are compared as unsigned char, so UTF-8 bytes of 0x80 and above pass. Only C0 controls
    // and DEL fail; for example "abc\r\n" stops at CR (0x0D).
    for (unsigned char ch : text)
        if (ch < 0x20 || ch == 0x7F) return false;
    return true;
}

void addSessionLine(SDPDescSession* description, int type, const std::string& value) {
    UniRef<SDPField> field(SDPField::create(type, 0, value.c_str()));
    // A field the factory cannot create is skipped without an error, so the description can lack
    // that session line.
    if (!field) return;
    field->setValue(value.c_str());
    description->addField(field.get());
}

}  // namespace

// Returns false without sending on stop, a null call, an unsafe Replaces value or a missing
// To/From-typed From field. Once sent, success needs both a client transaction for the new Call-ID
// and a non-negative sendRequest result.
bool SIPManager::sendInvite(const UniStr& localDisplay, const UniStr& remoteDisplay, const URI& targetIn,
                            TlcCallSDP* call, const UniStr& callIdSuffix) {
    if (m_stopping || !call) return false;
    URI target = targetIn;

    // An attended transfer's target carries the dialog it replaces.
    UniStr replaces;
    // The target's Replaces header is unescaped, and then every header of the target is cleared.
    // This keeps URI headers out of the Request-URI and carries Replaces over as a real header
    // field further down.
    if (target.hasHeader("Replaces")) {
        replaces = URI::unescape(target.getHeader("Replaces"));
        target.clearHeaders();
        // The check runs after unescaping because escaped sequences such as %0D%0A only turn into
        // CR and LF at that point. A value holding them would otherwise end the header line early.
        if (!isLineSafe(replaces.view())) {
            m_log->error("sendInvite(): Replaces value of the target holds control characters.");
            return false;
        }
    }

    URI localAor;
    const bool hasLocalAor = firstSipAlias(call->getLocalAliases(), localAor);
    if (hasLocalAor) {
        UniRef<TlcRegClientLocalSIP> client = findLocalRegClient(localAor);
        // TLS is forced only when the local registration client uses TLS mode, TLS is enabled, and
        // either neither UDP nor TCP is enabled or the registrar is configured for TLS.
        if (client && client->getSipTlsMode() && m_useTLS &&
            ((!m_useUDP && !m_useTCP) || m_config.registrarUseTls))
            target.addParameter("transport", "tls");
    }

    UniRef<SIPRequest> request(new SIPRequest(this, SIPMethodMask::INVITE, target));

    UniRef<SIPHeaderField_Call_ID> callId(new SIPHeaderField_Call_ID());
    // An empty suffix is passed as nullptr rather than as an empty string.
    callId->generate(callIdSuffix.isEmpty() ? nullptr : callIdSuffix.c_str(), getCallIdHost().c_str());
    request->addField(callId.get());

    if (!replaces.isEmpty()) {
        UniRef<SIPHeaderField> field(new SIPHeaderField(SIP_HDR_REPLACES));
        field->setValueAndParams(replaces);
        request->addField(field.get());
        // Require: replaces makes the receiver refuse the INVITE if it does not support Replaces,
        // instead of treating it as a new call.
        UniRef<SIPHeaderField> require(new SIPHeaderField(SIP_HDR_REQUIRE));
        require->setValue(UniStr("replaces"));
        request->addField(require.get());
    }

    URI toURI = target;
    URI remoteAlias;
    // To takes the first remote SIP alias when there is one, and otherwise the target as stripped
    // and possibly given transport=tls above.
    if (firstSipAlias(call->getRemoteAliases(), remoteAlias)) toURI = remoteAlias;
    UniRef<SIPHeaderField_ToFrom> to(new SIPHeaderField_ToFrom(true, remoteDisplay, toURI));
    request->addField(to.get());

    // From is read back only after complete(). Its URI, display name and tag are then overwritten,
    // so the local AOR wins over whatever complete() put there.
    request->complete();
    UniRef<SIPHeaderField> fromField(request->getField(SIP_HDR_FROM));
    auto* from = dynamic_cast<SIPHeaderField_ToFrom*>(fromField.get());
    if (!from) return false;
    // The kind is taken from the final target, including any transport=tls added above. It picks
    // both the fallback From URI and the Contact.
    const int kind = getURITransportKind(target);
    from->setURI(hasLocalAor ? localAor : makeLocalURI(kind));
    from->setDisplayName(localDisplay);
    from->generateTag();

    addContact(request.get(), kind, nullptr);
    setAllow(request.get());
    removeSupported(request.get());
    setAccept(request.get());
    addUserAgent(request.get());

    if (m_config.sdpInInvite) {
        // createOfferSDP returns null when no medium has input capabilities, and the INVITE then
        // goes without a body.
        UniRef<SDPDescSession> offer(createOfferSDP(call, false));
        if (offer) request->setSDP(offer.get());
    }

    const int result = sendRequest(request.get(), call);
    // This runs whatever sendRequest returned, so the call records signalling security and the
    // called party even when sending failed.
    onInviteSent(call, request.get());

    // Did the INVITE get its client transaction? Its Call-ID is new, so a
    // client transaction of that Call-ID can only be this INVITE's.
    const UniStr sentCallId = request->getCallID();
    bool hasTransaction = false;
    for (const UniRef<SIPTransaction>& t : getTransactions(SIPTransaction::ROLE_CLIENT)) {
        UniRef<SIPRequest> r = t->getRequest();
        if (r && r->getMethod() == SIPMethodMask::INVITE && r->getCallID().view() == sentCallId.view()) {
            hasTransaction = true;
            break;
        }
    }
    if (hasTransaction) return result >= 0;

    m_log->error("Failed to create transaction for INVITE request. Possible transport error.");
    // The call is moved to DISCONNECTED and then IDLE, both with the unreachable mode, before
    // false is returned.
    call->handle_stateChanged(TlcCall::CALLSTATE_DISCONNECTED, TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, "");
    call->handle_stateChanged(TlcCall::CALLSTATE_IDLE, TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, "");
    return false;
}

SDPDescSession* SIPManager::createOfferSDP(TlcCallSDP* call, bool force) {
    if (!call) return nullptr;
    // Without force, an offer needs at least one medium with a non-empty input capability set;
    // force skips that check.
    if (!force) {
        bool any = false;
        for (int type = 0; type < TlcCall::kMediumCount && !any; ++type) {
            UniRef<TlcMedium> medium = call->getMedium(type);
            any = medium && !medium->isInputCapSetEmpty();
        }
        if (!any) return nullptr;
    }
    SDPDescSession* description = createSDPSession(call);
    // Any earlier offer in either direction marks this one as an update. For example, a first
    // outgoing INVITE has both counts at 0 and is marked FIRST.
    const bool before = call->getLocalOffers() > 0 || call->getRemoteOffers() > 0;
    call->fillLocalSDP(description, SDPDESC_LOCAL | SDPDESC_OFFER | (before ? SDPDESC_UPDATE : SDPDESC_FIRST));
    return description;
}

SDPDescSession* SIPManager::createSDPSession(TlcCallSDP* call) {
    // The caller receives a newly allocated description; sendInvite wraps it in a UniRef.
    auto* description = new SDPDescSession();
    fillSessionLines(description, call, false);
    return description;
}

void SIPManager::fillSessionLines(SDPDescSession* description, TlcCallSDP* call, bool replace) {
    if (!description) return;
    description->addDefaultFields();
    std::string address;
    // A configured bind or NAT address selects the public address, and otherwise the call's
    // signalling address is used. With neither configured and no call, the address stays empty.
    if (m_config.bindAddress != 0 || m_config.natAddress != 0) address = getPublicAddress().c_str();
    else if (call) address = call->getLocalSignalingAddress();

    // With replace, the session-level o, c, i and b lines are removed so they are rebuilt. Without
    // it, existing lines are kept as they are.
    if (replace) description->removeField(SDPFIELD_O, 0);
    if (!description->hasFieldInMedium(SDPFIELD_O, 0)) {
        UniRef<SDPFieldO> origin(new SDPFieldO(0));
        origin->setValue(("- 0 0 IN IP4 " + address).c_str());
        origin->generateSessionId();
        origin->setSessionVersion(0);
        description->addField(origin.get());
    }
    if (replace) description->removeField(SDPFIELD_C, 0);
    if (!description->hasFieldInMedium(SDPFIELD_C, 0)) addSessionLine(description, SDPFIELD_C, "IN IP4 " + address);
    if (replace) description->removeField(SDPFIELD_I, 0);
    if (!description->hasFieldInMedium(SDPFIELD_I, 0))
        addSessionLine(description, SDPFIELD_I,
                       std::string(m_config.productName.c_str()) + " " + m_config.productVersion.c_str());
    const int bitrate = call ? call->getMaxInputBitrate() : 0;
    // The bitrate is divided by 1000, so 64000 gives "AS:64". Values below 1000 would round to 0,
    // so no b line is written for them.
    if (bitrate >= 1000) {
        if (replace) description->removeField(SDPFIELD_B, 0);
        if (!description->hasFieldInMedium(SDPFIELD_B, 0))
            addSessionLine(description, SDPFIELD_B, "AS:" + std::to_string(bitrate / 1000));
    }
}

// Without a call, the PUBLISH goes out of dialog. With one, it goes through the first dialog whose
// call matches, looked up under the dialog mutex, and no matching dialog returns false without
// sending.
bool SIPManager::sendPublish(const URI& target, const UniStr& eventType, const UniBody* body, TlcCallSDP* call) {
    UniRef<SIPRequest> request(new SIPRequest(this, SIPMethodMask::PUBLISH, target));
    UniRef<SIPHeaderField_ToFrom> to(new SIPHeaderField_ToFrom(true, UniStr(), target));
    request->addField(to.get());
    UniRef<SIPHeaderField_Call_ID> callId(new SIPHeaderField_Call_ID());
    callId->generate(nullptr, getCallIdHost().c_str());
    request->addField(callId.get());
    request->complete();
    // Event is added after complete(), so complete() does not see it.
    UniRef<SIPHeaderField> event(new SIPHeaderField(SIP_HDR_EVENT));
    event->setValueAndParams(eventType);
    request->addField(event.get());
    if (body) request->setBody(*body);

    if (!call) return sendRequest(request.get(), nullptr, nullptr) >= 0;
    UniRef<SIPDialog> dialog;
    {
        std::lock_guard<UniMutex> lock(m_dialogMutex);
        for (SIPDialog* d : m_dialogs) {
            if (d->getCall().get() == call) {
                dialog = UniRef<SIPDialog>::retain(d);
                break;
            }
        }
    }
    if (!dialog) return false;
    return dialog->sendRequest(request.get()) >= 0;
}
