// The SIP manager's hooks for the SIP call: its current transaction and
// what it learns from its own INVITE.

#include "sip/SIPDialog.h"
#include "sip/SIPManager.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/SIPRequest.h"
#include "base/logging/UniLogger.h"
#include "sip/SIPResponse.h"
#include "sip/SIPTransaction.h"
#include "sip/TlcCallSIP.h"

void SIPManager::bindCallTransaction(TlcCall* call, SIPTransaction* transaction) {
    // Only the call's own INVITE (no To tag yet) stands in for its dialog;
    // in-dialog requests find the call through the dialog.
    auto* sip = dynamic_cast<TlcCallSIP*>(call);
    SIPRequest* request = transaction ? transaction->request() : nullptr;
    if (sip && request && request->getMethod() == SIPMethodMask::INVITE && !request->isReInvite())
        sip->setTransaction(transaction);
}

void SIPManager::onInviteSent(TlcCallSDP* call, SIPRequest* invite) {
    auto* sip = dynamic_cast<TlcCallSIP*>(call);
    if (!sip || !invite) return;
    UniRef<SIPTransaction> transaction = sip->getTransaction();
    UniRef<SIPRequest> sent = transaction ? transaction->getRequest() : UniRef<SIPRequest>();
    if (sent && sent->getCallID().view() != invite->getCallID().view()) sent.reset();
    if (invite->hasBody()) {
        // The offer's keys may only travel over a TLS connection.
        UniRef<SIPRFC2616Connection> connection = sent ? findConnectionById(sent->connectionId) : nullptr;
        sip->setSecureSignalling(connection && connection->isSecure());
    }
    sip->readCalledParty(sent ? sent.get() : invite);
}

void SIPTransaction::onReInviteFailure(SIPResponse* response) {
    UniRef<SIPDialog> dialog = findDialog(response);
    UniRef<TlcCallSDP> call = dialog ? dialog->getCall() : UniRef<TlcCallSDP>();
    if (!call) {
        if (m_log->isDebugEnabled())
            m_log->debug("%s: Could not find TlcCall processing RE-INVITE.", getName().c_str());
        return;
    }
    constexpr int kAll = 0x7fffffff;
    if (response->getStatusCode() == 491) {
        auto* sip = dynamic_cast<TlcCallSIP*>(call.get());
        if (sip && sip->restartSendCapabilitiesTimer()) return;
        call->checkNegotiationCompleteForAllMedia(0, 0, kAll);
        call->checkNegotiationComplete(0, 0, kAll);
        return;
    }
    call->checkNegotiationCompleteForAllMedia(0, kAll, 0);
    call->checkNegotiationComplete(0, kAll, 0);
}
