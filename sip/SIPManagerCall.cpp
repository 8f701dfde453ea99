// The SIP manager's hooks for the SIP call: its current transaction and
// what it learns from its own INVITE.

#include "sip/SIPManager.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/SIPRequest.h"
#include "sip/SIPTransaction.h"
#include "sip/TlcCallSIP.h"

void SIPManager::bindCallTransaction(TlcCall* call, SIPTransaction* transaction) {
    if (auto* sip = dynamic_cast<TlcCallSIP*>(call)) sip->setTransaction(transaction);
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
