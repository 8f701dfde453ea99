// A new incoming INVITE: the endpoint makes the call, the call's thread
// applies the offer and offers the call to its listener.

#include "base/UniLogger.h"
#include "sdp/TlcMediumSDP.h"
#include "sip/SIPDialog.h"
#include "sip/SIPManager.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/TlcCallSIP.h"
#include "telephony/TlcEndpoint.h"
#include "telephony/TlcMedium.h"
#include "telephony/TlcMethodContext.h"

namespace {

void answerThroughDialog(SIPManager* manager, SIPDialog* dialog, SIPRequest* invite, int code) {
    UniRef<SIPResponse> response(manager->createResponseFor(invite, code));
    if (response) dialog->sendResponse(invite, response.get());
}

bool anyMediumAccepted(TlcCallSDP* call) {
    for (int type : {TlcMedium::AUDIO, TlcMedium::VIDEO, TlcMedium::VIDEO_H239, TlcMedium::H224}) {
        UniRef<TlcMedium> medium = call->getMedium(type);
        auto* sdp = dynamic_cast<TlcMediumSDP*>(medium.get());
        if (sdp && sdp->getSdpState() == TlcMediumSDP::SDPSTATE_ACCEPTED) return true;
    }
    return false;
}

}  // namespace

void SIPManager::onNewIncomingInvite(SIPRequest* invite, SIPDialog* dialog) {
    if (!invite || !dialog) return;
    answerThroughDialog(this, dialog, invite, 100);
    TlcCall* call = m_endpoint ? m_endpoint->onIncomingCall(dialog) : nullptr;
    if (!call) {
        answerThroughDialog(this, dialog, invite, 486);
        return;
    }
    postToCall(call, invite, SIP_onNewSIPInvite);
}

void SIPManager::onIncomingInviteForCall(SIPRequest* invite, TlcCallSDP* call) {
    auto* sip = dynamic_cast<TlcCallSIP*>(call);
    if (!invite || !sip) return;
    UniRef<SIPDialog> dialog = sip->getSIPDialog();
    if (!dialog) return;
    if (!call->isRefused() && invite->hasBody()) {
        const int applied = dialog->processSdp(invite, call->nextRemoteFlags(true));
        if (applied && !anyMediumAccepted(call)) {
            m_log->warn("Rejecting INVITE request. No medium has been accepted.");
            answerThroughDialog(this, dialog.get(), invite, 488);
            return;
        }
    }
    call->handle_stateChanged(TlcCall::CALLSTATE_OFFERING, 0, std::string());
    call->handle_stateChanged(TlcCall::CALLSTATE_PROCEEDING, 0, std::string());
    sip->setPendingInvite(invite);
}
