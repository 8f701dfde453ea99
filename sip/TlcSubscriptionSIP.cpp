/*
 * Implements a SIP subscription on top of the generic subscription base. A subscriber sends
 * SUBSCRIBE and unsubscribe through the SIP manager. A notifier builds a NOTIFY with a
 * Subscription-State line and either a PIDF or a sipfrag body, and sends it through the stored
 * dialog. The stored SUBSCRIBE or REFER and the dialog sit under one field mutex, and the event id
 * comes from them: a REFER's CSeq number or the Event "id" parameter, or a process-wide counter
 * for subscribers of events other than "presence". Incoming responses and NOTIFYs are matched
 * against the stored request by Call-ID, tags, CSeq and Event. notify and onStateChanged do
 * nothing until setDialog has stored a dialog.
 */
#include "sip/TlcSubscriptionSIP.h"

#include <cstdio>

#include "base/streams/UniBody.h"
#include "sdp/TlcCallSDP.h"
#include "sip/SIPDialog.h"
#include "sip/SIPHeaderField.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPManager.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPText.h"
#include "sip/TlcEndpointSIP.h"
#include "telephony/call/TlcCall.h"

namespace {

// Numbers the subscriber subscriptions of events other than "presence".
std::atomic<int> g_eventIds{0};

// The Event value and its "id" parameter (parsed fields are plain ones).
UniStr eventOf(SIPMessage* message, UniStr* id) {
    UniRef<SIPHeaderField> field(message->getField(SIP_HDR_EVENT));
    // Without an Event field the result is empty and *id keeps whatever the caller put there.
    if (!field) return UniStr();
    if (id) {
        // A negative index means the field has no "id" parameter, so the id becomes empty.
        const int i = field->findParam("id");
        *id = i < 0 ? UniStr() : field->getParamValue(i);
    }
    return field->getValue();
}

}  // namespace

TlcSubscriptionSIP::TlcSubscriptionSIP(SIPManager* manager, int role, const URI& localURI, const URI& remoteURI,
                                       const std::string& event, intptr_t context)
    : TlcSubscription(manager ? manager->getEndpoint() : nullptr, role, localURI.toString().c_str(),
                      remoteURI.toString().c_str(), event, context),
      m_manager(manager),
      m_localURI(localURI),
      m_remoteURI(remoteURI) {
    // fetch_add returns the old value, so the first such subscriber gets "1" and the second "2".
    // Presence subscribers and notifiers start with an empty id until setRequest gives them one.
    if (role == ROLE_SUBSCRIBER && event != "presence") m_eventId = std::to_string(g_eventIds.fetch_add(1) + 1);
}

TlcSubscriptionSIP::~TlcSubscriptionSIP() = default;

bool TlcSubscriptionSIP::isRemoteParty(const std::string& party) const {
    // Without a manager, or when its endpoint is not a TlcEndpointSIP, the raw party text is
    // compared with the base's remote party string.
    auto* endpoint = m_manager ? dynamic_cast<TlcEndpointSIP*>(m_manager->getEndpoint()) : nullptr;
    if (!endpoint) return party == getRemoteParty();
    // Both sides are compared as printed text, so party is first made into a URI by the same
    // endpoint that formats URIs.
    return m_remoteURI.toString().view() == endpoint->makeURI(party).toString().view();
}

bool TlcSubscriptionSIP::protocolSubscribe(int duration) {
    // A notifier never subscribes. A subscriber without a manager has no way to send anything.
    if (getRole() == ROLE_NOTIFIER || !m_manager) return false;
    // A transfer's subscription starts with its REFER, not a SUBSCRIBE.
    if (getEvent() == "refer" && getState() == STATE_NONE) return true;
    {
        // The lock covers only the reset and is released before sendSubscribe, so no field lock is
        // held while sending. Until a new request is stored, isResponseToRequest and isOwnNotify
        // return false.
        UniLockGuard<UniMutex> lock(m_fieldsMutex);
        m_request = nullptr;
    }
    return m_manager->sendSubscribe(this, duration);
}

int TlcSubscriptionSIP::protocolUnsubscribe(int) {
    // A notifier has nothing to send and reports 1. A subscriber reports 1 only when a manager
    // exists and sendUnsubscribe succeeds.
    if (getRole() == ROLE_NOTIFIER) return 1;
    return m_manager && m_manager->sendUnsubscribe(this) ? 1 : 0;
}

// Example: CALLTRANSFERSTATUS_CONNECTED gives 200. CALLTRANSFERSTATUS_NOTRANSFER, which notify
// uses when the dialog has no call, falls to the default and gives 100.
int TlcSubscriptionSIP::sipfragCodeFor(int transferStatus) {
    switch (transferStatus) {
        case TlcCall::CALLTRANSFERSTATUS_PROCEEDING: return 100;
        case TlcCall::CALLTRANSFERSTATUS_RINGBACK: return 180;
        case TlcCall::CALLTRANSFERSTATUS_CONNECTED: return 200;
        case TlcCall::CALLTRANSFERSTATUS_FAILED: return 503;
        default: return 100;
    }
}

bool TlcSubscriptionSIP::notify() {
    // The dialog is taken as a reference under the field lock, so the request is built and sent
    // with no lock held.
    UniRef<SIPDialog> dialog = getDialog();
    if (!dialog || !m_manager) return false;
    UniRef<SIPRequest> request(new SIPRequest(m_manager, SIPMethodMask::NOTIFY, m_remoteURI));
    UniRef<SIPHeaderField_Event> event(new SIPHeaderField_Event(getEvent().c_str()));
    request->addField(event.get());

    const int state = getState();
    std::string value = getStateName(state);
    // Example: an active subscription with 300 seconds left gives the state name followed by
    // ";expires=300". A terminated one carries its reason name instead. Any other state is sent as
    // the bare name.
    if (state == STATE_PENDING || state == STATE_ACTIVE) value += ";expires=" + std::to_string(getRemainingSeconds());
    else if (state == STATE_TERMINATED) value += std::string(";reason=") + getReasonName(getReason());
    UniRef<SIPHeaderField> subscriptionState(new SIPHeaderField(SIP_HDR_SUBSCRIPTION_STATE));
    subscriptionState->setValueAndParams(UniStr(value.c_str()));
    request->addField(subscriptionState.get());

    if (getEvent() == "presence") {
        // The status name is compared without case. Any status other than "open" is reported as
        // closed.
        const bool open = siptext::equalsIgnoreCase(getPresenceStatusName(getPresenceStatus()), "open");
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" "
                           "entity=\"";
        text += m_localURI.toString().c_str();
        text += "\"><tuple id=\"";
        // fetch_add returns the old value, so the first document's tuple id is 1024
        // (kFirstDocument), the next 1025, and so on.
        text += std::to_string(m_documentCounter.fetch_add(1));
        text += "\"><status><basic>";
        text += open ? "open" : "closed";
        text += "</basic></status><contact priority=\"1.0\">";
        // The entity is the subscription's local URI, while the contact is the manager's own local
        // SIP URI.
        text += m_manager->makeLocalURI(SIPManager::URI_KIND_SIP).toString().c_str();
        text += "</contact></tuple></presence>";
        request->setBody(UniBody("application/pidf+xml", UniStr(text.c_str())));
    } else if (getEvent() == "refer") {
        int status = TlcCall::CALLTRANSFERSTATUS_NOTRANSFER;
        // Without a call on the dialog the status stays NOTRANSFER, which sipfragCodeFor maps to
        // 100.
        if (UniRef<TlcCallSDP> call = dialog->getCall()) status = call->getLocalTransferStatus();
        const int code = sipfragCodeFor(status);
        char line[96];
        // snprintf cuts a longer line to fit the 96-byte buffer and always ends it with a
        // terminating zero.
        std::snprintf(line, sizeof line, "SIP/2.0 %d %s\r\n", code, SIPResponse::reasonPhraseOf(code));
        request->setBody(UniBody("message/sipfrag", UniStr(line)));
    }
    // A negative result from sendRequest counts as failure.
    return dialog->sendRequest(request.get()) >= 0;
}

void TlcSubscriptionSIP::onStateChanged(int state, int) {
    UniRef<SIPDialog> dialog = getDialog();
    if (!dialog) return;
    UniRef<SIPRequest> initial = dialog->getInitialRequest();
    // A transfer's subscription lives in its call's dialog.
    if (!initial || initial->getMethod() == SIPMethodMask::INVITE) return;
    if (state == STATE_TERMINATED) {
        // Only a dialog started by SUBSCRIBE is ended. Any other non-INVITE dialog, such as one
        // begun by a REFER, is left open on termination.
        if (initial->getMethod() == SIPMethodMask::SUBSCRIBE) dialog->terminate(0, 0);
    } else if (state == STATE_ACTIVE) {
        // This is reached for any dialog whose initial request is neither INVITE nor empty.
        dialog->confirmForSubscription();
    }
}

UniRef<SIPDialog> TlcSubscriptionSIP::getDialog() const {
    UniLockGuard<UniMutex> lock(m_fieldsMutex);
    return m_dialog;
}

UniRef<SIPRequest> TlcSubscriptionSIP::getRequest() const {
    UniLockGuard<UniMutex> lock(m_fieldsMutex);
    return m_request;
}

std::string TlcSubscriptionSIP::getEventId() const {
    UniLockGuard<UniMutex> lock(m_fieldsMutex);
    // A REFER may get its CSeq number from its dialog after it was stored.
    if (m_request && m_request->getMethod() == SIPMethodMask::REFER)
        return std::to_string(m_request->getCSeqNumber());
    // This may be empty, for example for a presence subscriber whose stored SUBSCRIBE had no "id"
    // parameter.
    return m_eventId;
}

bool TlcSubscriptionSIP::isResponseToRequest(SIPResponse* response) const {
    UniRef<SIPRequest> request = getRequest();
    if (!request || !response) return false;
    UniRef<SIPHeaderField> cseqField(response->getField(SIP_HDR_CSEQ));
    // A CSeq field that is not the typed CSeq class fails the match.
    auto* cseq = dynamic_cast<SIPHeaderField_CSeq*>(cseqField.get());
    // All five values must agree. A response to an earlier SUBSCRIBE with a lower CSeq number is
    // not recognised once a refresh is stored.
    return cseq && cseq->getMethod() == request->getMethod() && response->getCallID().view() == request->getCallID().view() &&
           response->getFromTag().view() == request->getFromTag().view() &&
           response->getCSeqNumber() == request->getCSeqNumber();
}

bool TlcSubscriptionSIP::isOwnNotify(SIPRequest* notify) const {
    UniRef<SIPRequest> request = getRequest();
    if (!request || !notify || notify->getMethod() != SIPMethodMask::NOTIFY) return false;
    // The NOTIFY's To tag is compared with the stored request's From tag, because the notifier
    // addresses the subscriber whose tag was in From.
    if (notify->getCallID().view() != request->getCallID().view() || notify->getToTag().view() != request->getFromTag().view())
        return false;
    UniRef<SIPHeaderField> field(notify->getField(SIP_HDR_EVENT));
    // Once Call-ID and tag match, a NOTIFY without an Event field is accepted.
    if (!field) return true;
    UniStr id;
    const UniStr event = eventOf(notify, &id);
    // A "refer" NOTIFY matches a stored REFER whatever its id.
    if (event.equals("refer") && request->getMethod() == SIPMethodMask::REFER) return true;
    // A stored request without Event, such as a REFER answered by a non-refer NOTIFY, can never
    // match.
    if (!request->hasField(SIP_HDR_EVENT)) return false;
    UniStr ownId;
    // Both the event and the id must agree. Two absent ids are both empty and therefore agree.
    return event.view() == eventOf(request.get(), &ownId).view() && id.view() == ownId.view();
}

void TlcSubscriptionSIP::setDialog(SIPDialog* dialog) {
    UniLockGuard<UniMutex> lock(m_fieldsMutex);
    // The first dialog stays. A later one is refused even when it is the same object.
    if (m_dialog) {
        std::printf("ERROR: TlcSubscriptionSIP::setSIPDialog() has been called multiple times.\n");
        std::fflush(stdout);
        return;
    }
    // A null dialog is ignored and leaves the slot free for a later call.
    if (!dialog) return;
    m_dialog = UniRef<SIPDialog>::retain(dialog);
}

void TlcSubscriptionSIP::setRequest(SIPRequest* request) {
    UniLockGuard<UniMutex> lock(m_fieldsMutex);
    // A null request clears the stored one but keeps the previous event id.
    m_request = UniRef<SIPRequest>::retain(request);
    if (!request) return;
    if (request->getMethod() == SIPMethodMask::REFER) {
        // The CSeq number is captured as it is now. getEventId reads it again for a stored REFER,
        // since the dialog may renumber it.
        m_eventId = std::to_string(request->getCSeqNumber());
    } else if (request->hasField(SIP_HDR_EVENT)) {
        UniStr id;
        eventOf(request, &id);
        // An Event without "id" sets an empty id. A request with no Event keeps the earlier id,
        // such as the counter value given in the constructor.
        m_eventId = id.c_str();
    }
}

// --- The dialog side of a subscription. ---

void SIPDialog::confirmForSubscription() {
    // This relies on the numeric order of the dialog states: anything at or before EARLY becomes
    // CONFIRMED. Later states are left alone, so a repeated activation changes nothing.
    if (getState() <= EARLY) changeState(CONFIRMED);
}
