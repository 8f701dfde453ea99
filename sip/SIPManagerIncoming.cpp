// A new incoming INVITE: the endpoint makes the call for the new dialog
// and the INVITE goes on to the call's thread.

#include "base/UniLogger.h"
#include "sip/SIPDialog.h"
#include "sip/SIPManager.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "telephony/TlcEndpoint.h"
#include "telephony/TlcMethodContext.h"

namespace {

void answerThroughDialog(SIPManager* manager, SIPDialog* dialog, SIPRequest* invite, int code) {
    UniRef<SIPResponse> response(manager->createResponseFor(invite, code));
    if (response) dialog->sendResponse(invite, response.get());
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
