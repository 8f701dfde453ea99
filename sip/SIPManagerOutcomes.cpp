// What the answers to our requests, and their absence, do to the objects
// that sent them: call states and modes, the call's dialog, registration
// clients, subscriptions and instant messages.
#include <cstdlib>
#include <string>

#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "sdp/TlcCallSDP.h"
#include "sip/SIPAuth.h"
#include "sip/SIPDialog.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPManager.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPTransaction.h"
#include "sip/TlcCallSIP.h"
#include "telephony/call/TlcAlias.h"
#include "telephony/call/TlcListeners.h"
#include "telephony/call/TlcSubscription.h"

namespace {

// One row of the outcome table: the first row whose range holds the status
// decides. ringbackMode and ringbackText apply while the call is in
// RINGBACK; a null text means the reason phrase.
struct OutcomeRow {
    int first;
    int last;
    int mode;
    const char* text;
    int ringbackMode;
    const char* ringbackText;
};

constexpr const char* kRejected = "Called party rejected the call";
constexpr const char* kBusy = "Called party is busy";

// The engine's vocabulary for failed calls: what the user is shown as the
// disconnect reason of each answer to an INVITE.
constexpr OutcomeRow kOutcomes[] = {
    {300, 302, TlcCall::CALLSTATEMODE_DISCONNECTED_REPLACED, nullptr, TlcCall::CALLSTATEMODE_DISCONNECTED_REPLACED,
     nullptr},
    {305, 305, TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr,
     TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr},
    {380, 380, TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr,
     TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr},
    {300, 399, TlcCall::CALLSTATEMODE_DISCONNECTED_UNKNOWN, nullptr, TlcCall::CALLSTATEMODE_DISCONNECTED_UNKNOWN,
     nullptr},
    // Challenges are answered, not reported.
    {401, 401, 0, nullptr, 0, nullptr},
    {407, 407, 0, nullptr, 0, nullptr},
    {404, 404, TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr,
     TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr},
    {481, 481, TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr,
     TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr},
    {408, 408, TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr,
     TlcCall::CALLSTATEMODE_DISCONNECTED_UNANSWERED, nullptr},
    {415, 415, TlcCall::CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA, nullptr,
     TlcCall::CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA, nullptr},
    {480, 480, TlcCall::CALLSTATEMODE_DISCONNECTED_TEMPORARILY_UNAVAILABLE, nullptr,
     TlcCall::CALLSTATEMODE_DISCONNECTED_TEMPORARILY_UNAVAILABLE, nullptr},
    {486, 486, TlcCall::CALLSTATEMODE_DISCONNECTED_BUSY, kBusy, TlcCall::CALLSTATEMODE_DISCONNECTED_REJECT,
     kRejected},
    {487, 487, TlcCall::CALLSTATEMODE_DISCONNECTED_UNANSWERED, nullptr,
     TlcCall::CALLSTATEMODE_DISCONNECTED_UNANSWERED, nullptr},
    {488, 488, TlcCall::CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA, nullptr,
     TlcCall::CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA, nullptr},
    {400, 499, TlcCall::CALLSTATEMODE_DISCONNECTED_UNKNOWN, nullptr, TlcCall::CALLSTATEMODE_DISCONNECTED_UNKNOWN,
     nullptr},
    {503, 504, TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr,
     TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr},
    {500, 599, TlcCall::CALLSTATEMODE_DISCONNECTED_UNKNOWN, nullptr, TlcCall::CALLSTATEMODE_DISCONNECTED_UNKNOWN,
     nullptr},
    {600, 600, TlcCall::CALLSTATEMODE_DISCONNECTED_BUSY, kBusy, TlcCall::CALLSTATEMODE_DISCONNECTED_REJECT,
     kRejected},
    {603, 603, TlcCall::CALLSTATEMODE_DISCONNECTED_REJECT, nullptr, TlcCall::CALLSTATEMODE_DISCONNECTED_REJECT,
     nullptr},
    {604, 604, TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr,
     TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr},
    {606, 606, TlcCall::CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA, nullptr,
     TlcCall::CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA, nullptr},
    {600, 699, TlcCall::CALLSTATEMODE_DISCONNECTED_UNKNOWN, nullptr, TlcCall::CALLSTATEMODE_DISCONNECTED_UNKNOWN,
     nullptr},
};

constexpr const char* kTimerBText = "INVITE request timeout (Timer B)";
constexpr const char* kReferTimeoutText = "SIP REFER Timeout";

UniLogger* transactionLog() {
    static UniLogger* log = UniLogger::getLogger("dudarodezozer.SIPTransaction");
    return log;
}

bool isSdpBody(SIPMessage* message) {
    return message && message->hasBody() && message->getContentType().equalsIgnoreCase("application/sdp");
}

// The description flags of a received description: a remote answer (10)
// or offer (6), first (16) or an update (32) by what the call has seen.
int remoteFlags(TlcCallSDP* call, bool answer) {
    const bool before = call->getRemoteOffers() != 0 || call->getRemoteAnswers() != 0;
    return (answer ? 10 : 6) + (before ? 32 : 16);
}

std::string reasonOf(SIPResponse* response) { return std::string(response->getReasonPhrase().view()); }

bool isChallenge(int code) { return code == 401 || code == 407; }

}  // namespace

// --- The table. ---

SIPManager::CallOutcome SIPManager::getCallOutcome(int statusCode, int callState) {
    const bool ringback = callState == TlcCall::CALLSTATE_RINGBACK;
    for (const OutcomeRow& row : kOutcomes) {
        if (statusCode < row.first || statusCode > row.last) continue;
        return ringback ? CallOutcome{row.ringbackMode, row.ringbackText} : CallOutcome{row.mode, row.text};
    }
    return CallOutcome{TlcCall::CALLSTATEMODE_DISCONNECTED_UNKNOWN, nullptr};
}

void SIPManager::reportCallState(TlcCall* call, int state, int mode, const std::string& text) {
    if (!call) return;
    // The state machine runs on the call's thread; a timer's or another
    // thread's report queues behind what the call is doing.
    if (call->getThreadId() != 0 && call->getThreadId() == UniThread::currentThreadId())
        call->handle_stateChanged(state, mode, text);
    else
        call->postStateChanged(state, mode, text);
}

// --- What the SIP call and subscription provide. ---
//
// A SIP call keeps its one dialog and its party itself; any other SDP call
// (a test's) is simply the dialog's owner.

UniRef<SIPDialog> SIPManager::createClientDialog(SIPRequest* invite, SIPResponse* response) {
    return UniRef<SIPDialog>(new SIPDialog(this, invite, response));
}

void SIPManager::attachCallDialog(TlcCallSDP* call, SIPDialog* dialog) {
    if (!dialog) return;
    if (auto* sip = dynamic_cast<TlcCallSIP*>(call); sip && !sip->getSIPDialog()) sip->setSIPDialog(dialog);
    dialog->setCallIfNone(call);
}

void SIPManager::detachCallDialog(TlcCallSDP* call, SIPDialog* dialog) {
    if (!dialog) return;
    if (auto* sip = dynamic_cast<TlcCallSIP*>(call); sip && sip->getSIPDialog().get() == dialog) {
        sip->clearSIPDialog();
    } else if (dialog->getCall().get() == call) {
        dialog->setCall(nullptr);
    }
}

UniRef<SIPDialog> SIPManager::getCallDialog(TlcCallSDP* call) {
    if (!call) return nullptr;
    if (auto* sip = dynamic_cast<TlcCallSIP*>(call)) return sip->getSIPDialog();
    std::lock_guard<UniMutex> lock(m_dialogMutex);
    for (SIPDialog* d : m_dialogs)
        if (!d->isTerminated() && d->getCall().get() == call) return UniRef<SIPDialog>::retain(d);
    return nullptr;
}

void SIPManager::readCallRemoteParty(TlcCallSDP* call, SIPResponse* response) {
    if (auto* sip = dynamic_cast<TlcCallSIP*>(call)) sip->readRemoteParty(response, true);
}

// The subscription look-ups and the instant-message records live with the
// presence operations (SIPManagerPresence.cpp).

UniRef<TlcCallSDP> SIPManager::findOutcomeCall(SIPTransaction* transaction) {
    UniRef<TlcCall> call = findCallForTransaction(transaction);
    // A call that ended (hung up before the answer) takes no more outcomes;
    // its INVITE transaction goes on by itself.
    if (call && call->getState() == TlcCall::CALLSTATE_IDLE) return nullptr;
    return UniRef<TlcCallSDP>::retain(dynamic_cast<TlcCallSDP*>(call.get()));
}

bool SIPManager::wasCancelled(SIPTransaction* transaction) {
    return transaction->isCancelScheduled() || transaction->isCancelSent();
}

bool SIPManager::isHangingUp(TlcCallSDP* call) {
    auto* sip = dynamic_cast<TlcCallSIP*>(call);
    return sip && sip->isCancelRequested();
}

void SIPManager::endLateAnswer(SIPTransaction* transaction, SIPResponse* response, TlcCallSDP* call) {
    transactionLog()->info("%s: Incoming %d response to a cancelled INVITE: acknowledging it and ending the call.",
                           transaction->getName().c_str(), response->getStatusCode());
    // A dialog of the INVITE that is still open (its call still up: hung
    // up while it rang, or Timer B cancelled it), else one of its own,
    // which no call owns: the call's dialog may still be ending on the
    // call's thread.
    UniRef<SIPDialog> dialog = transaction->findDialog(response);
    if (!dialog || dialog->isEnding()) dialog = createClientDialog(transaction->request(), response);
    const bool owned = call && dialog && dialog->getCall().get() == call;
    // The far end answered the call its user was hanging up: it connects,
    // and its dialog ends it with the BYE (RFC 3261 15) after the ACK.
    const bool hangingUp = call && isHangingUp(call);
    if (hangingUp) {
        reportCallState(call, TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, std::string());
    } else if (call) {
        const bool timedOut = transaction->hasTimedOut();
        reportCallState(call, TlcCall::CALLSTATE_DISCONNECTED,
                        timedOut ? TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE
                                 : TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL,
                        timedOut ? kTimerBText : "");
    }
    if (dialog) dialog->hangUpAnswer(response);
    // The call's own dialog told it its end as it ended.
    if (call && !owned) {
        if (hangingUp)
            reportCallState(call, TlcCall::CALLSTATE_DISCONNECTED, SIPDialog::localEndMode(call->getDisconnectMode()),
                            std::string());
        reportCallState(call, TlcCall::CALLSTATE_IDLE, 0, std::string());
    }
}

// --- 1xx. ---

int SIPManager::onProvisionalResponse(SIPTransaction* transaction, SIPResponse* response) {
    SIPRequest* invite = transaction->request();
    // A re-INVITE's answers belong to its dialog.
    if (transaction->getMethod() != SIPMethodMask::INVITE || !invite->getToTag().isEmpty()) return 1;
    // Cancelled: its call has ended or is ending, and the CANCEL (which the
    // transaction sends now) needs no dialog.
    if (wasCancelled(transaction)) return 1;
    UniRef<TlcCallSDP> call = findOutcomeCall(transaction);
    UniRef<SIPDialog> dialog = transaction->findDialog(response);
    if (!dialog && !response->getToTag().isEmpty()) {
        dialog = createClientDialog(invite, response);
        if (dialog && !call)
            transactionLog()->error("Created a dialog without a TlcCallSIP, the call can be leaked.");
        else if (dialog)
            attachCallDialog(call.get(), dialog.get());
    }
    if (!call) return 1;
    if (dialog) dialog->setCallIfNone(call.get());
    readCallRemoteParty(call.get(), response);
    // Early media: an answer only to an INVITE that carried the offer.
    if (dialog && isSdpBody(response)) dialog->processSdp(response, remoteFlags(call.get(), isSdpBody(invite)));
    reportCallState(call.get(),
                    response->getStatusCode() == 180 ? TlcCall::CALLSTATE_RINGBACK : TlcCall::CALLSTATE_PROCEEDING, 0,
                    std::string());
    return 1;
}

// --- 2xx. ---

int SIPManager::onSuccessResponse(SIPTransaction* transaction, SIPResponse* response) {
    const int code = response->getStatusCode();
    switch (transaction->getMethod()) {
        case SIPMethodMask::INVITE: {
            // An INVITE transaction ends on its 2xx without a COMPLETED
            // state: its credentials' outcome is known here.
            if (m_auth) m_auth->onAuthResult(transaction);
            SIPRequest* invite = transaction->request();
            if (!invite->getToTag().isEmpty()) return 1;  // a re-INVITE's 2xx is its dialog's
            UniRef<TlcCallSDP> call = findOutcomeCall(transaction);
            // The answer crossed our CANCEL (RFC 3261 9.1, 15): the far
            // end's call is up. It is acknowledged and ended with a BYE; a
            // call hung up before any answer ended then and does not come
            // back, one hung up while it rang connects and ends.
            if (wasCancelled(transaction)) {
                endLateAnswer(transaction, response, call.get());
                return 1;
            }
            if (!call) {
                if (!transaction->findDialog(response))
                    transactionLog()->error("%s: Cannot find call for incoming %d response.",
                                            transaction->getName().c_str(), code);
                return 1;
            }
            readCallRemoteParty(call.get(), response);
            UniRef<SIPDialog> dialog = transaction->findDialog(response);
            if (!dialog) {
                dialog = createClientDialog(invite, response);
                if (dialog) attachCallDialog(call.get(), dialog.get());
            }
            const bool offered = isSdpBody(invite);
            if (dialog) {
                dialog->setRemoteTag(response->getToTag());
                dialog->setCallIfNone(call.get());
                if (isSdpBody(response)) dialog->processSdp(response, remoteFlags(call.get(), offered));
                // The dialog confirms itself and acknowledges right after.
            }
            // An answer that left our offer no medium (every stream refused,
            // or no answer at all) is no call: it ends with a BYE after the
            // ACK, reported as failed media instead of connected.
            if (offered && dialog && !call->hasAcceptedMedium()) {
                call->dropUnusableAnswer(isSdpBody(response));
                return 1;
            }
            // A late offer: the answer has yet to go out in the ACK.
            const int mode = !offered && !(dialog && dialog->isAckDone())
                                 ? TlcCall::CALLSTATEMODE_CONNECTED_CALL_SETUP
                                 : TlcCall::CALLSTATEMODE_CONNECTED_CALL;
            reportCallState(call.get(), TlcCall::CALLSTATE_CONNECTED, mode, std::string());
            call->notifyMediaSessionChanged();
            return 1;
        }
        case SIPMethodMask::MESSAGE: onInstantMessageFinished(transaction); return 1;
        case SIPMethodMask::REGISTER: onRegistrationSuccessful(response); return 1;
        case SIPMethodMask::SUBSCRIBE: onSubscribeSuccess(transaction, response); return 1;
        default: return 1;
    }
}

void SIPManager::onSubscribeSuccess(SIPTransaction* transaction, SIPResponse* response) {
    const int code = response->getStatusCode();
    SIPRequest* request = transaction->request();
    UniRef<TlcSubscription> subscription = findSubscription(request);
    if (!subscription) {
        transactionLog()->error("%s: Cannot find subscription for incoming %d response.",
                                transaction->getName().c_str(), code);
        return;
    }
    int expires = subscription->getRequestedDuration();
    if (UniRef<SIPHeaderField> field{response->getField(SIP_HDR_EXPIRES)}) {
        expires = std::atoi(std::string(field->getValue().view()).c_str());
    } else {
        transactionLog()->warn(
            "%s: Incoming %d response has no \"Expires\" field (not compliant with RFC-3265). Assuming original "
            "requested value (%d sec).",
            transaction->getName().c_str(), code, expires);
    }
    if (!getSubscriptionDialog(subscription.get())) {
        UniRef<SIPDialog> dialog(new SIPDialog(this, request, response));
        setSubscriptionDialog(subscription.get(), dialog.get());
    }
    if (expires > 0) subscription->onSubStateActive(static_cast<unsigned>(expires));
    else subscription->markTerminated(TlcSubscription::REASON_NONE);
}

void SIPManager::terminateSubscription(SIPTransaction* transaction, int reason) {
    UniRef<TlcSubscription> subscription = findSubscription(transaction->request());
    if (!subscription) {
        UniRef<SIPResponse> last = transaction->getLastResponse();
        transactionLog()->error("%s: Cannot find subscription for incoming %d response.",
                                transaction->getName().c_str(), last ? last->getStatusCode() : 0);
        return;
    }
    subscription->markTerminated(reason);
}

// --- 3xx. ---

int SIPManager::onRedirectResponse(SIPTransaction* transaction, SIPResponse* response) {
    const int code = response->getStatusCode();
    switch (transaction->getMethod()) {
        case SIPMethodMask::INVITE: break;
        case SIPMethodMask::MESSAGE: onInstantMessageFinished(transaction); return 1;
        case SIPMethodMask::REGISTER: onRegistrationRedirected(response); return 1;
        case SIPMethodMask::SUBSCRIBE: terminateSubscription(transaction, TlcSubscription::REASON_REJECTED); return 1;
        default: return 1;
    }
    UniRef<TlcCallSDP> call = findOutcomeCall(transaction);
    if (!call) return 1;
    // A call hung up while it rang ends as hung up, and goes nowhere else.
    const bool hangingUp = isHangingUp(call.get());
    const int mode = hangingUp ? SIPDialog::localEndMode(call->getDisconnectMode())
                               : getCallOutcome(code, call->getState()).mode;
    if (!hangingUp && code != 305 && code != 380 && !call->isReplacingCall()) {
        SIPRequest* invite = transaction->request();
        const URI requestUri = invite->getRequestURI();
        TlcAliasList targets;
        std::string firstUri;
        for (int i = response->findField(SIP_HDR_CONTACT); i >= 0; i = response->findField(SIP_HDR_CONTACT, i + 1)) {
            UniRef<SIPHeaderField> field(response->getFieldAt(i));
            auto* contact = dynamic_cast<SIPHeaderField_Contact*>(field.get());
            if (!contact || !contact->uri().isValid() || contact->uri().equals(requestUri)) continue;
            if (firstUri.empty()) firstUri = contact->uri().toString().c_str();
            targets.add(TlcAlias(TLC_ALIAS_SIPURI, "\"" + std::string(contact->getDisplayName().view()) + "\" " +
                                                       contact->uri().toStringWithoutParameters().c_str()));
        }
        TlcCallListener* listener = call->getListener();
        if (targets.getCount() > 0 && listener) {
            std::string requested;
            UniRef<SIPHeaderField> toField(invite->getField(SIP_HDR_TO));
            if (auto* to = dynamic_cast<SIPHeaderField_uri*>(toField.get())) {
                const UniStr display = to->getDisplayName();
                if (!display.isEmpty()) requested = "\"" + std::string(display.view()) + "\" ";
                requested += to->uri().toStringWithoutParameters().c_str();
            }
            TlcAliasList requestedList;
            requestedList.add(TlcAlias(TLC_ALIAS_SIPURI, requested));
            listener->onRedirectRequested(requestedList, targets, firstUri, "stack=sip");
        }
        if (UniRef<TlcCall> transferred = call->getTransferCall(); transferred && !transferred->isRedirecting())
            call->setTransferSource(nullptr);
    }
    reportCallState(call.get(), TlcCall::CALLSTATE_DISCONNECTED, mode, hangingUp ? std::string() : reasonOf(response));
    // Nothing more is expected of the redirected INVITE: its end releases
    // the call now rather than after the wait for copies of the answer.
    transaction->changeState(SIPTRANSACTION_TERMINATED);
    return 1;
}

// --- 4xx, 5xx and 6xx. ---

void SIPManager::endCallOnFailure(SIPTransaction* transaction, SIPResponse* response, TlcCallSDP* call,
                                  bool idleAfter) {
    const int code = response->getStatusCode();
    CallOutcome outcome = getCallOutcome(code, call->getState());
    // A call hung up while it rang ends as hung up, whatever answer ends
    // its INVITE (mostly the 487 of the CANCEL).
    if (isHangingUp(call)) outcome = CallOutcome{SIPDialog::localEndMode(call->getDisconnectMode()), ""};
    reportCallState(call, TlcCall::CALLSTATE_DISCONNECTED, outcome.mode,
                    outcome.text ? std::string(outcome.text) : reasonOf(response));
    UniRef<SIPDialog> dialog = transaction->findDialog(response);
    if (dialog) {
        dialog->setCallIfNone(call);
        dialog->terminate(SIPDialog::TERM_RESPONSE_RECEIVED, code);
    }
    if (idleAfter || !dialog) reportCallState(call, TlcCall::CALLSTATE_IDLE, 0, reasonOf(response));
}

bool SIPManager::failNonInvite(SIPTransaction* transaction, SIPResponse* response) {
    switch (transaction->getMethod()) {
        case SIPMethodMask::MESSAGE: onInstantMessageFinished(transaction); return true;
        case SIPMethodMask::REGISTER: onRegistrationFailed(response); return true;
        case SIPMethodMask::SUBSCRIBE: terminateSubscription(transaction, TlcSubscription::REASON_REJECTED); return true;
        default: return false;
    }
}

int SIPManager::onClientErrorResponse(SIPTransaction* transaction, SIPResponse* response) {
    const int code = response->getStatusCode();
    const int method = transaction->getMethod();
    const bool challenge = isChallenge(code);
    UniRef<TlcCallSDP> call = findOutcomeCall(transaction);
    if (method == SIPMethodMask::INVITE) {
        UniRef<SIPDialog> dialog = transaction->findDialog(response);
        if (!call) {
            if (dialog) dialog->terminate(SIPDialog::TERM_RESPONSE_RECEIVED, code);
        } else if (!challenge || isHangingUp(call.get())) {
            endCallOnFailure(transaction, response, call.get(), false);
        } else if (dialog) {
            // The call goes on with a new INVITE, which makes a new dialog.
            detachCallDialog(call.get(), dialog.get());
            dialog->terminate(SIPDialog::TERM_RESPONSE_RECEIVED, code);
        }
    } else if (method == SIPMethodMask::OPTIONS) {
        if (code == 408 || code == 481) {
            // The keep-alive found the remote gone or the dialog unknown.
            UniRef<SIPDialog> dialog = transaction->findDialog(response);
            UniRef<TlcCallSDP> owner = call ? call : (dialog ? dialog->getCall() : UniRef<TlcCallSDP>());
            if (owner) {
                if (!dialog) dialog = getCallDialog(owner.get());
                reportCallState(owner.get(), TlcCall::CALLSTATE_DISCONNECTED,
                                TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, reasonOf(response));
                if (dialog) dialog->terminate(SIPDialog::TERM_RESPONSE_RECEIVED, code);
                else reportCallState(owner.get(), TlcCall::CALLSTATE_IDLE, 0, std::string());
            }
        }
    } else if (!challenge || method == SIPMethodMask::MESSAGE) {
        failNonInvite(transaction, response);
    }
    // A call hung up while it rang is not called again with credentials.
    if (challenge && !(call && isHangingUp(call.get()))) handOverChallenge(transaction, response, call.get());
    return 1;
}

bool SIPManager::handOverChallenge(SIPTransaction* transaction, SIPResponse* response, TlcCallSDP* call) {
    const int code = response->getStatusCode();
    const UniStr name = transaction->getName();
    if (call) transactionLog()->info("%s: Current call will be no more handled by this transaction.", name.c_str());
    UniRef<SIPHeaderField> field(response->getField(code == 401 ? SIP_HDR_WWW_AUTHENTICATE : SIP_HDR_PROXY_AUTHENTICATE));
    bool resent = false;
    if (!field) {
        if (code == 401)
            transactionLog()->error("%s: Cannot find WWW-Authenticate field for incoming %d response.", name.c_str(),
                                    code);
        else
            transactionLog()->error("%s: Cannot find Proxy-Authenticate field for incoming %d response.",
                                    name.c_str(), code);
    } else if (m_auth) {
        resent = m_auth->onChallenge(code, transaction->request(), field->getValueWithParams());
    }
    if (resent) return true;
    // A registration that will not be answered must not stay in progress.
    if (transaction->getMethod() == SIPMethodMask::REGISTER) onRegistrationFailed(response);
    if (call) {
        reportCallState(call, TlcCall::CALLSTATE_DISCONNECTED, TlcCall::CALLSTATEMODE_DISCONNECTED_UNAUTHORIZED,
                        reasonOf(response));
        reportCallState(call, TlcCall::CALLSTATE_IDLE, 0, std::string());
    }
    return false;
}

int SIPManager::onServerErrorResponse(SIPTransaction* transaction, SIPResponse* response) {
    if (transaction->getMethod() != SIPMethodMask::INVITE) {
        failNonInvite(transaction, response);
        return 1;
    }
    if (UniRef<TlcCallSDP> call = findOutcomeCall(transaction)) {
        endCallOnFailure(transaction, response, call.get(), true);
    } else if (UniRef<SIPDialog> dialog = transaction->findDialog(response)) {
        dialog->terminate(SIPDialog::TERM_RESPONSE_RECEIVED, response->getStatusCode());
    }
    return 1;
}

int SIPManager::onGlobalFailureResponse(SIPTransaction* transaction, SIPResponse* response) {
    return onServerErrorResponse(transaction, response);
}

// --- The end of a client transaction. ---

void SIPManager::onClientTransactionEnded(SIPTransaction* transaction) {
    if (!transaction || !transaction->isClient()) return;
    UniRef<SIPResponse> last = transaction->getLastResponse();
    const int code = last ? last->getStatusCode() : 0;
    switch (transaction->getMethod()) {
        case SIPMethodMask::INVITE: {
            // A re-INVITE that fails leaves its call as it was; a challenged
            // INVITE's call goes on with the new INVITE, or the challenge
            // hand-off has ended it.
            if ((code >= 200 && code <= 299) || isChallenge(code) || !transaction->request()->getToTag().isEmpty())
                return;
            UniRef<TlcCallSDP> call = findOutcomeCall(transaction);
            // A failure answer may already have ended it.
            if (!call || call->getState() == TlcCall::CALLSTATE_IDLE) return;
            if (isHangingUp(call.get())) {
                reportCallState(call.get(), TlcCall::CALLSTATE_DISCONNECTED,
                                SIPDialog::localEndMode(call->getDisconnectMode()), std::string());
            } else if (code == 0) {
                if (transaction->isCancelScheduled())
                    reportCallState(call.get(), TlcCall::CALLSTATE_DISCONNECTED,
                                    TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL, std::string());
                else
                    reportCallState(call.get(), TlcCall::CALLSTATE_DISCONNECTED,
                                    TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE,
                                    transaction->hasTimedOut() ? kTimerBText : "");
            } else if (code < 200) {
                reportCallState(call.get(), TlcCall::CALLSTATE_DISCONNECTED,
                                TlcCall::CALLSTATEMODE_DISCONNECTED_UNANSWERED, std::string());
            }
            if (UniRef<SIPDialog> dialog = getCallDialog(call.get())) {
                if (code >= 300 && code <= 699) dialog->terminate(SIPDialog::TERM_RESPONSE_RECEIVED, code);
                else dialog->terminate(SIPDialog::BYE_SEND, 0);
            } else {
                reportCallState(call.get(), TlcCall::CALLSTATE_IDLE, 0, std::string());
            }
            return;
        }
        case SIPMethodMask::REFER: {
            if (code >= 200) return;
            SIPRequest* refer = transaction->request();
            UniRef<TlcSubscription> subscription = findSubscription(refer);
            UniRef<SIPDialog> dialog;
            if (subscription) dialog = getSubscriptionDialog(subscription.get());
            if (!dialog) dialog = transaction->findDialog(refer);
            if (UniRef<TlcCallSDP> call = dialog ? dialog->getCall() : UniRef<TlcCallSDP>())
                call->onRemoteTransferStatusChanged(TlcCall::CALLTRANSFERSTATUS_FAILED, kReferTimeoutText);
            if (subscription) subscription->markTerminated(TlcSubscription::REASON_NORESOURCE);
            return;
        }
        case SIPMethodMask::MESSAGE:
            if (code == 0) onInstantMessageFinished(transaction);
            return;
        case SIPMethodMask::SUBSCRIBE: {
            if (code >= 200) return;
            if (UniRef<TlcSubscription> subscription = findSubscription(transaction->request()))
                subscription->markTerminated(TlcSubscription::REASON_TIMEOUT);
            return;
        }
        default: return;
    }
}
