// The in-dialog requests the owner call starts: the re-INVITE that
// renegotiates media and the REFER of a transfer.

#include "base/logging/UniLogger.h"
#include "sdp/SDPDescSession.h"
#include "sdp/TlcCallSDP.h"
#include "sip/SIPDialog.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPManager.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRequest.h"
#include "sip/SIPTransaction.h"
#include "sip/TlcCallSIP.h"
#include "sip/TlcSubscriptionSIP.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcEpConfig.h"

// Starts a re-INVITE carrying a fresh SDP offer. It returns 0 when sent, 1 with no call, 2 while
// the dialog's first INVITE transaction is still open, 3 while the last INVITE this dialog sent is
// still open, and 4 when sendRequest fails. Both checks come first so that two INVITE transactions
// never overlap in one dialog.
int SIPDialog::sendReInvite() {
    if (isFirstTransactionOpen()) {
        log("Cannot initiate re-INVITE due to other IST still ongoing.");
        return 2;
    }
    if (isLastInviteOpen()) {
        log("Cannot initiate re-INVITE due to other ICT still ongoing.");
        return 3;
    }
    UniRef<TlcCallSDP> call = getCall();
    if (!call) return 1;
    // Secure signalling is set only when the dialog's initial request came over TLS and
    // m_contactSecurity is non-zero; either one alone leaves it false.
    call->setSecureSignalling(m_request->getTransport().equalsIgnoreCase("TLS") && m_contactSecurity != 0);
    UniRef<SIPRequest> invite(new SIPRequest(m_manager, SIPMethodMask::INVITE, getRemoteURI()));
    // This is cleared before the offer is built, and it stays cleared even when no offer results
    // and the INVITE goes out without SDP.
    setLateOffer(false);
    UniRef<SDPDescSession> offer(m_manager->createOfferSDP(call.get(), false));
    if (offer) invite->setSDP(offer.get());
    else m_log->warn("Sending reINVITE with no SDP.");
    // It is recorded before sending so that isLastInviteOpen finds this INVITE's client
    // transaction; while that transaction is open, a further re-INVITE returns 3 and an incoming
    // target refresh gets 491.
    setLastInvite(invite.get());
    return sendRequest(invite.get()) ? 0 : 4;
}

// Sends a REFER for the transfer: to destination, or to destinationCall's remote party with a
// Replaces value naming that call's dialog. It returns 0 with no call or when the remote disallows
// REFER, and sendRequest's result otherwise; PROCEEDING is reported before sending and FAILED when
// sending returns 0.
int SIPDialog::transfer(const std::string& destination, TlcCallSDP* destinationCall) {
    UniRef<TlcCallSDP> call = getCall();
    if (!call) return 0;
    // A remote that sent no Allow is taken to allow REFER.
    if (isMethodAllowed(SIPMethodMask::REFER) == 0) {
        if (destinationCall)
            m_log->error("Transfer to existing call %p (remote ID=\"%s\") failed. Remote does not support REFER.",
                         static_cast<void*>(destinationCall), destinationCall->getRemoteURI().c_str());
        else
            m_log->error("Transfer to \"%s\" failed. Remote does not support REFER.", destination.c_str());
        return 0;
    }
    URI referTo;
    if (destinationCall) {
        referTo = URI(destinationCall->getRemoteURI().c_str(), "sip");
        auto* sipCall = dynamic_cast<TlcCallSIP*>(destinationCall);
        UniRef<SIPDialog> other = sipCall ? sipCall->getSIPDialog() : UniRef<SIPDialog>();
        if (other) {
            m_log->debug("Transfer to \"%s\". Adding \"Replaces\" header to URI.", referTo.toString().c_str());
            // from-tag takes the other dialog's local tag and to-tag its remote tag. With Call-ID
            // "a1", local tag "x" and remote tag "y", the value becomes
            // "a1%3Bfrom-tag%3Dx%3Bto-tag%3Dy".
            const SIPDialogID id = other->getId();
            // Escaped: the value sits inside the Refer-To URI's headers.
            const std::string replaces = std::string(id.getCallID().view()) + "%3Bfrom-tag%3D" +
                                         std::string(id.getLocalTag().view()) + "%3Bto-tag%3D" +
                                         std::string(id.getRemoteTag().view());
            referTo.addHeader("Replaces", replaces.c_str());
        } else {
            m_log->warn("Transfer to \"%s\". Destination call has no dialog. Cannot add \"Replaces\" header to URI.",
                        referTo.toString().c_str());
        }
    }
    // The plain destination string is used when no call was given or when the call's remote URI is
    // not valid; in that case any Replaces added above is dropped with the rest of that URI.
    if (!destinationCall || !referTo.isValid()) referTo = URI(destination.c_str(), "sip");
    UniRef<SIPRequest> refer(new SIPRequest(m_manager, SIPMethodMask::REFER, getRemoteURI()));
    UniRef<SIPHeaderField_uri> to(new SIPHeaderField_uri(SIP_HDR_REFER_TO, UniStr(), referTo));
    refer->addField(to.get());
    UniRef<SIPHeaderField_uri> by(
        new SIPHeaderField_uri(SIP_HDR_REFERRED_BY, UniStr(), m_manager->makeLocalURI(m_contactSecurity)));
    refer->addField(by.get());
    m_manager->removeSupported(refer.get());
    // The progress subscription is set up before the REFER leaves, so it is already bound when the
    // remote's NOTIFYs come back.
    followTransfer(refer.get());
    call->onRemoteTransferStatusChanged(TlcCall::CALLTRANSFERSTATUS_PROCEEDING, std::string());
    const int result = sendRequest(refer.get());
    if (!result) call->onRemoteTransferStatusChanged(TlcCall::CALLTRANSFERSTATUS_FAILED, std::string());
    return result;
}

// Adds a subscriber-role "refer" subscription toward the dialog's remote, then looks one up and
// binds it to this REFER and dialog. With no endpoint, nothing is set up and the REFER still goes
// out.
void SIPDialog::followTransfer(SIPRequest* refer) {
    // The "refer" subscription hears the NOTIFYs of the transfer's progress;
    // it sends no SUBSCRIBE of its own.
    TlcEndpoint* endpoint = m_manager->getEndpoint();
    if (!endpoint) return;
    const std::string remote = getRemoteURI().toString().c_str();
    const TlcEpConfig* config = endpoint->getConfig();
    // An endpoint with no config gives an empty local address.
    const std::string local = config ? config->localAddress.str() : std::string();
    UniRef<TlcSubscription> added = endpoint->addSubscription(TlcSubscription::ROLE_SUBSCRIBER, local,
                                                              endpoint->normalizeAddress(remote), "refer");
    if (added) {
        // Refresh is turned off because the subscription lives only for the duration given to
        // subscribe.
        added->setAutoRefresh(false);
        added->subscribe(kReferSubscriptionSeconds);
    }
    // The lookup runs even when addSubscription returned null, so a "refer" subscription already
    // held for this remote is bound to the new REFER.
    UniRef<TlcSubscription> found = endpoint->findSubscription(TlcSubscription::ROLE_SUBSCRIBER, remote, "refer");
    // Only a SIP subscription takes the request and dialog; any other kind found is left as it is.
    if (auto* sip = dynamic_cast<TlcSubscriptionSIP*>(found.get())) {
        sip->setRequest(refer);
        sip->setDialog(this);
    }
}
