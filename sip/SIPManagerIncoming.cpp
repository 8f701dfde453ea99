// A new incoming INVITE: the checks before a call exists (Replaces, the
// registrar role's sender), the endpoint's call for the new dialog, and on
// the call's thread the offer, OFFERING and PROCEEDING.

#include <string>

#include "base/logging/UniLogger.h"
#include "sdp/SDPDescSession.h"
#include "sdp/TlcCallSDP.h"
#include "sip/SIPDialog.h"
#include "sip/SIPHeaderField.h"
#include "sip/SIPManager.h"
#include "sip/SIPMessageSDP.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/TlcCallSIP.h"
#include "sip/TlcEndpointSIP.h"
#include "sip/TlcRegClientRemoteSIP.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcMethodContext.h"

namespace {

UniStr paramOf(SIPHeaderField* field, const char* name) {
    const int at = field ? field->findParam(name) : -1;
    return at < 0 ? UniStr() : field->getParamValue(at);
}

// The refusal that a Replaces field asks for: 0 when the INVITE may go on.
struct Refusal {
    int code = 0;
    std::string suffix;
};

// The warn-code of a body that is no session description.
constexpr int kWarnInvalidOffer = 399;

// The RFC 3261 texts of the warn-codes an unusable offer is refused with.
const char* warningText(int code) {
    switch (code) {
    case TlcCallSDP::kWarnTransport: return "Incompatible transport protocol";
    case TlcCallSDP::kWarnMediaType: return "Media type not available";
    case TlcCallSDP::kWarnMediaFormat: return "Incompatible media format";
    default: return "Invalid session description";
    }
}

}  // namespace

UniRef<SIPDialog> SIPManager::findDialogById(const SIPDialogID& id) {
    std::lock_guard<UniMutex> lock(m_dialogMutex);
    for (SIPDialog* d : m_dialogs)
        if (d->getId().equals(id)) return UniRef<SIPDialog>::retain(d);
    return nullptr;
}

void SIPManager::onNewIncomingInvite(SIPRequest* invite, SIPDialog* dialog) {
    if (!invite || !dialog) return;
    {
        UniRef<SIPResponse> trying(createResponseFor(invite, 100));
        if (trying) dialog->sendResponse(invite, trying.get());
    }
    // A body the engine cannot read is no offer and no absence of one
    // either: refused with the type it reads.
    if (invite->hasBody() && !invite->getContentType().equalsIgnoreCase("application/sdp")) {
        UniRef<SIPResponse> response(createResponseFor(invite, 415));
        if (!response) return;
        dialog->prepareResponse(response.get());
        UniRef<SIPHeaderField> accept(new SIPHeaderField(SIP_HDR_ACCEPT));
        accept->setValue("application/sdp");
        response->addField(accept.get());
        dialog->sendResponse(invite, response.get());
        return;
    }
    Refusal refusal;
    UniRef<SIPDialog> replaced;
    const int replaces = invite->countFields(SIP_HDR_REPLACES);
    if (replaces >= 2) {
        refusal.code = 400;
    } else if (replaces == 1) {
        UniRef<SIPHeaderField> field(invite->getField(SIP_HDR_REPLACES));
        const SIPDialogID wanted(field->getValue(), paramOf(field.get(), "from-tag"), paramOf(field.get(), "to-tag"));
        replaced = findDialogById(wanted);
        if (replaced.get() == dialog) replaced = nullptr;
        if (!replaced) {
            refusal = {481, " (No matching dialog to replace)"};
        } else if (replaced->getMethod() != SIPMethodMask::INVITE) {
            refusal = {481, std::string(" (Cannot replace dialog created with ") +
                                SIPMethodMask::nameOf(replaced->getMethod()) + ")"};
        } else if (replaced->getState() == SIPDialog::TERMINATED) {
            refusal = {603, " (Dialog to replace already terminated)"};
        }
    }
    // The registrar role's sender of the INVITE and its verdict.
    UniRef<TlcRegClientRemote> sender;
    if (!refusal.code) {
        std::vector<UniRef<SIPHeaderField>> challenge;
        const int verdict = checkInviteSender(invite, sender, challenge);
        if (verdict != 200) {
            UniRef<SIPResponse> response(createResponseFor(invite, verdict));
            if (!response) return;
            dialog->prepareResponse(response.get());
            for (UniRef<SIPHeaderField>& f : challenge) response->addField(f.get());
            dialog->sendResponse(invite, response.get());
            return;
        }
    }
    TlcCall* call = nullptr;
    if (!refusal.code) {
        UniRef<TlcCallSDP> replacedCall = replaced ? replaced->getCall() : UniRef<TlcCallSDP>();
        call = m_endpoint ? m_endpoint->onIncomingCall(dialog, replacedCall.get()) : nullptr;
        if (!call) refusal.code = 486;
    }
    if (call && sender) call->setRegClientRemote(sender.get());
    if (!refusal.code) {
        postToCall(call, invite, SIP_onNewSIPInvite);
        return;
    }
    UniRef<SIPResponse> response(createResponseFor(invite, refusal.code));
    if (!response) return;
    if (!refusal.suffix.empty()) {
        UniStr reason = response->getReasonPhrase();
        reason.append(refusal.suffix.c_str());
        response->setReasonPhrase(reason);
    }
    dialog->sendResponse(invite, response.get());
}

int SIPManager::checkInviteSender(SIPRequest* invite, UniRef<TlcRegClientRemote>& sender,
                                  std::vector<UniRef<SIPHeaderField>>& challenge) {
    sender = nullptr;
    auto* endpoint = dynamic_cast<TlcEndpointSIP*>(m_endpoint);
    if (!endpoint) return 200;
    UniRef<TlcRegClientRemoteSIP> client;
    const int code = endpoint->authenticateRegisteredSender(invite, client, challenge);
    if (code == 200 && client) sender = UniRef<TlcRegClientRemote>::retain(client.get());
    return code;
}

void SIPManager::onIncomingInviteForCall(SIPRequest* invite, TlcCallSIP* call) {
    if (!invite || !call) return;
    UniRef<SIPDialog> dialog = call->getSIPDialog();
    if (!call->isRefused() && dialog && invite->hasBody()) {
        // Decided before the call rings: a body that is no description at
        // all is no late offer either, and an offer that leaves nothing to
        // answer with would only make a call without media.
        UniRef<SDPDescSession> offer(invite->getSDP());
        int warning = sipSDPIsDescription(offer.get()) ? 0 : kWarnInvalidOffer;
        const bool first = call->getRemoteOffers() == 0 && call->getRemoteAnswers() == 0;
        if (!warning && dialog->processSdp(invite, first ? 22 : 38)) warning = call->findUnusableOffer();
        if (warning) {
            m_log->warn("Rejecting INVITE request. No medium has been accepted.");
            UniRef<SIPResponse> response(createResponseFor(invite, 488));
            if (response) {
                dialog->prepareResponse(response.get());
                UniRef<SIPHeaderField> field(new SIPHeaderField(SIP_HDR_WARNING));
                const UniStr host = getIdentityAddress();
                field->setValue((std::to_string(warning) + " " + (host.isEmpty() ? "-" : host.c_str()) + " \"" +
                                 warningText(warning) + "\"")
                                    .c_str());
                response->addField(field.get());
                dialog->sendResponse(invite, response.get());
            }
            return;
        }
    }
    call->handle_stateChanged(TlcCall::CALLSTATE_OFFERING, TlcCall::CALLSTATEMODE_NONE, "");
    call->handle_stateChanged(TlcCall::CALLSTATE_PROCEEDING, TlcCall::CALLSTATEMODE_NONE, "");
    call->setPendingInvite(invite);
}
