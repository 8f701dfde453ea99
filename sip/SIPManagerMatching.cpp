// Transaction matching, the loop check and the message builders of the SIP
// manager.
#include <arpa/inet.h>

#include <cstdlib>

#include "base/logging/UniLogger.h"
#include "sip/SIPAuth.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPHeaderFieldVia.h"
#include "sip/SIPManager.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPTransaction.h"
#include "telephony/call/TlcCall.h"

namespace {

// Returns null when the message has no Via field or the field found is not of the Via type, so
// callers only need to test the result.
UniRef<SIPHeaderField_Via> topVia(SIPMessage* message) {
    UniRef<SIPHeaderField> field(message->getField(SIP_HDR_VIA));
    auto* via = dynamic_cast<SIPHeaderField_Via*>(field.get());
    return UniRef<SIPHeaderField_Via>::retain(via);
}

UniRef<SIPHeaderField_CSeq> cseqOf(SIPMessage* message) {
    UniRef<SIPHeaderField> field(message->getField(SIP_HDR_CSEQ));
    // Null when the CSeq field is absent or has another type. sameCSeqMethod and the builders
    // below treat that as "no CSeq".
    return UniRef<SIPHeaderField_CSeq>::retain(dynamic_cast<SIPHeaderField_CSeq*>(field.get()));
}

// The built message leaves from where the original came in, toward where
// it came from.
void copyAddressing(SIPMessage* from, SIPMessage* to) {
    to->localAddress = from->localAddress;
    to->localPort = from->localPort;
    to->remoteAddress = from->remoteAddress;
    to->remotePort = from->remotePort;
}

// Compares the exact text, so case matters: "invite" and "INVITE" differ here.
bool same(const UniStr& a, const UniStr& b) { return a.view() == b.view(); }

// A message without a CSeq never matches, even when both lack one.
bool sameCSeqMethod(SIPMessage* a, SIPMessage* b) {
    UniRef<SIPHeaderField_CSeq> x = cseqOf(a);
    UniRef<SIPHeaderField_CSeq> y = cseqOf(b);
    return x && y && same(x->getMethodText(), y->getMethodText());
}

// An absent parameter and one with an empty value both give an empty string. Callers that must
// tell them apart use findParam directly.
UniStr paramOf(SIPHeaderField* field, const char* name) {
    const int at = field->findParam(name);
    return at >= 0 ? field->getParamValue(at) : UniStr();
}

}  // namespace

// Decides whether a message belongs to the transaction. With mark set, it also flags repeats as
// retransmitted and records the first ACK on the transaction. A response matches on its top Via
// branch and method. A request matches either by the RFC 3261 branch rule or, for older peers, by
// comparing the request's identity fields.
bool SIPManager::matchTransaction(SIPTransaction* transaction, SIPMessage* message, bool mark) {
    SIPRequest* own = transaction->request();
    UniRef<SIPHeaderField_Via> ownVia = topVia(own);
    UniRef<SIPHeaderField_Via> via = topVia(message);
    if (!ownVia || !via) return false;
    if (!message->isRequest()) {
        auto* response = static_cast<SIPResponse*>(message);
        if (!same(ownVia->getBranch(), via->getBranch()) || response->getMethod() != transaction->getMethod())
            return false;
        // A response with the same status code as the last one the transaction saw is a repeat.
        // Example: a second 180 after a 180.
        if (mark && response->getStatusCode() == transaction->getLastResponseCode()) response->retransmitted = 1;
        return true;
    }
    auto* request = static_cast<SIPRequest*>(message);
    const int method = request->getMethod();
    const UniStr branch = via->getBranch();
    // A plain look-up (the reader routing a message) leaves the marks alone.
    auto markAck = [&] {
        if (!mark) return;
        // The first ACK sets the transaction mark to 1. Any ACK after that is a retransmission.
        if (transaction->getMark() == 0) transaction->setMark(1);
        else if (mark) request->retransmitted = 1;
    };
    // A branch that begins with the RFC 3261 magic cookie is unique per transaction. Branch and
    // sent-by alone identify it.
    if (branch.startsWith("z9hG4bK")) {
        if (!same(branch, ownVia->getBranch()) || !same(via->getSentBy(), ownVia->getSentBy())) return false;
        // A CANCEL shares the branch of the request it cancels, so it matches that transaction
        // here. An ACK matches only an INVITE transaction.
        const bool methodOk = method == transaction->getMethod() || method == SIPMethodMask::CANCEL ||
                              (method == SIPMethodMask::ACK && transaction->isInvite());
        if (!methodOk) return false;
        if (method == SIPMethodMask::ACK) markAck();
        else if (method == SIPMethodMask::INVITE && mark) request->retransmitted = 1;
        return true;
    }
    // RFC 2543 peers: the request's identity instead of a branch.
    const bool common = request->getRequestURI().equals(own->getRequestURI()) &&
                        same(request->getFromTag(), own->getFromTag()) &&
                        same(request->getCallID(), own->getCallID()) &&
                        request->getCSeqNumber() == own->getCSeqNumber() && same(via->getValue(), ownVia->getValue());
    // Request-URI, From tag, Call-ID, CSeq number and the whole top Via text must all agree before
    // the method-specific checks.
    if (!common) return false;
    if (method == SIPMethodMask::INVITE) {
        // An INVITE copy must also carry the same To tag and the same CSeq method.
        if (!same(request->getToTag(), own->getToTag()) || !sameCSeqMethod(request, own)) return false;
        if (mark) request->retransmitted = 1;
        return true;
    }
    if (method == SIPMethodMask::ACK) {
        UniRef<SIPResponse> last = transaction->getLastResponse();
        // The ACK must carry the To tag of the response it acknowledges, so there must be a last
        // response to compare against.
        if (!last || !same(last->getToTag(), request->getToTag())) return false;
        markAck();
        return true;
    }
    if (!same(request->getToTag(), own->getToTag())) return false;
    UniRef<SIPHeaderField_CSeq> cseq = cseqOf(request);
    // A CANCEL's CSeq method differs from the cancelled request's, so the CSeq method check is
    // skipped for it.
    if (!(cseq && cseq->getMethod() == SIPMethodMask::CANCEL) && !sameCSeqMethod(request, own)) return false;
    if (mark) request->retransmitted = 1;
    return true;
}

// A request is looped when it has the Call-ID, From tag and CSeq number of one of our live client
// transactions but does not match that transaction. Example: our own INVITE coming back with a
// different top Via branch. Nothing is marked, because mark is false.
bool SIPManager::isLoopedRequest(SIPRequest* request) {
    if (m_stopping) return false;
    std::lock_guard<UniMutex> lock(m_transactionMutex);
    for (SIPTransaction* t : m_clientTransactions) {
        // Terminated transactions and other CSeq numbers are skipped before the costlier field
        // comparisons.
        if (t->getState() == SIPTRANSACTION_TERMINATED || t->getCSeqNumber() != request->getCSeqNumber()) continue;
        SIPRequest* own = t->request();
        if (same(own->getCallID(), request->getCallID()) && same(own->getFromTag(), request->getFromTag()) &&
            !matchTransaction(t, request, false))
            return true;
    }
    return false;
}

SIPResponse* SIPManager::createResponseFor(SIPRequest* request, int code) {
    auto* response = new SIPResponse(this, code);
    const int method = request->getMethod();
    // Only INVITE and REFER are expected to get 1xx answers here. Other methods still get the
    // response, with a warning.
    if (code >= 100 && code <= 199) {
        if (method != SIPMethodMask::INVITE && method != SIPMethodMask::REFER)
            m_log->warn("createResponseFor() is creating a provisional response for a non-INVITE/REFER request.");
        // Only a 100 echoes the request's Timestamp field.
        if (code == 100) response->copyFields(SIP_HDR_TIMESTAMP, request);
    }
    response->copyFields(SIP_HDR_FROM, request);
    response->copyFields(SIP_HDR_CALL_ID, request);
    response->copyFields(SIP_HDR_CSEQ, request);
    response->copyFields(SIP_HDR_VIA, request);
    response->copyFields(SIP_HDR_TO, request);
    // Final responses always get a To tag. A 1xx gets one only when m_provisionalToTag is set.
    // Example: a 180 with the flag off keeps the request's untagged To. An existing tag is never
    // replaced.
    if (code < 100 || code > 199 || m_provisionalToTag) {
        UniRef<SIPHeaderField> field(response->getField(SIP_HDR_TO));
        if (auto* to = dynamic_cast<SIPHeaderField_ToFrom*>(field.get()); to && to->getTag().isEmpty())
            to->generateTag();
    }
    // The default destination is the request's source. sendStatelessResponse may override it from
    // the Via.
    copyAddressing(request, response);
    return response;
}

// Sends a response outside any transaction. The destination comes from the request's top Via,
// which stampTopVia has already filled with received and rport. Returns true only when sendMessage
// reports no error.
bool SIPManager::sendStatelessResponse(SIPRequest* request, SIPResponse* response) {
    UniRef<SIPHeaderField_Via> via = topVia(request);
    if (!via) {
        m_log->error("Cannot send response to a request that does not contain a \"Via\" field. Response not sent.");
        return false;
    }
    const bool reliable = via->isReliable();
    int port = via->getPort();
    // A Via without a port gets the standard SIP port: 5061 over TLS, 5060 otherwise.
    const int defaultPort = via->getTransport().equalsIgnoreCase("TLS") ? 5061 : 5060;
    if (port <= 0) port = defaultPort;
    UniStr host = via->getHost();
    const UniStr maddr = paramOf(via.get(), "maddr");
    const UniStr received = paramOf(via.get(), "received");
    if (!maddr.isEmpty()) host = maddr;
    // The host is overridden first by maddr, then by received, so a present received wins.
    if (!received.isEmpty()) host = received;
    // The rport value is used only on an unreliable transport, without maddr, and with both
    // received and rport present. An out-of-range value falls back to the default port, for
    // example rport=70000 gives 5060.
    if (via->findParam("maddr") < 0 && !reliable && via->findParam("received") >= 0 && via->findParam("rport") >= 0) {
        const UniStr rport = paramOf(via.get(), "rport");
        if (!rport.isEmpty()) {
            const int value = std::atoi(rport.c_str());
            port = value >= 1 && value <= 65535 ? value : defaultPort;
        }
    }
    addUserAgent(response);
    if (!response->hasField(SIP_HDR_CONTENT_LENGTH)) {
        UniRef<SIPHeaderField_integer> length(
            new SIPHeaderField_integer(SIP_HDR_CONTENT_LENGTH, response->getBodyText().length()));
        response->addField(length.get());
    }
    if (reliable) {
        // Over a stream transport the response goes back on the connection the request came in on.
        response->connectionId = request->connectionId;
    } else {
        in_addr parsed{};
        if (inet_pton(AF_INET, host.c_str(), &parsed) == 1 && parsed.s_addr != 0 && port >= 1 && port <= 65535) {
            response->remoteAddress = ntohl(parsed.s_addr);
            response->remotePort = port;
        }
    }
    return sendMessage(response, false) >= 0;
}

SIPRequest* SIPManager::createACK(SIPRequest* invite, SIPResponse* response) {
    auto* ack = new SIPRequestACK(this, URI());
    ack->copyFields(SIP_HDR_CSEQ, invite);
    if (UniRef<SIPHeaderField_CSeq> cseq = cseqOf(ack)) {
        // An ACK keeps the INVITE's CSeq number but takes the method ACK.
        cseq->setNumber(invite->getCSeqNumber());
        cseq->setMethod(SIPMethodMask::ACK);
    }
    ack->copyFields(SIP_HDR_CALL_ID, invite);
    ack->copyFields(SIP_HDR_FROM, invite);
    ack->setRequestURI(invite->getRequestURI());
    // To comes from the response, so it carries the tag the far end chose.
    ack->copyFields(SIP_HDR_TO, response);
    if (UniRef<SIPHeaderField> via{invite->getField(SIP_HDR_VIA)}) {
        // The ACK gets its own copy of the INVITE's Via field, so later changes to either do not
        // reach the other.
        UniRef<SIPHeaderField> copy(static_cast<SIPHeaderField*>(via->clone()));
        ack->addField(copy.get());
    }
    UniRef<SIPHeaderField_Via> ackVia = topVia(ack);
    if (!ackVia) m_log->error("Outgoing ACK request does not contain a \"Via\" field.");
    else if (ackVia->getBranch().isEmpty()) m_log->error("Outgoing ACK request does not contain a branch parameter.");
    if (invite->hasField(SIP_HDR_ROUTE)) ack->copyFields(SIP_HDR_ROUTE, invite);
    ack->complete();
    // complete() runs first, then the INVITE's digest credentials are copied onto the ACK.
    SIPAuth::copyDigestCredentials(invite, ack);
    copyAddressing(invite, ack);
    ack->connectionId = invite->connectionId;
    return ack;
}

SIPRequest* SIPManager::createCANCEL(SIPRequest* request) {
    auto* cancel = new SIPRequest(this, SIPMethodMask::CANCEL, request->getRequestURI());
    // A CANCEL repeats the request's Call-ID, To, CSeq, From and Via, so it shares the branch
    // matchTransaction relies on.
    for (int id : {SIP_HDR_CALL_ID, SIP_HDR_TO, SIP_HDR_CSEQ, SIP_HDR_FROM, SIP_HDR_VIA}) cancel->copyFields(id, request);
    // Only the CSeq method changes; the number stays that of the cancelled request.
    if (UniRef<SIPHeaderField_CSeq> cseq = cseqOf(cancel)) cseq->setMethod(SIPMethodMask::CANCEL);
    else m_log->error("Cannot find CSeq field while creating CANCEL.");
    if (request->hasField(SIP_HDR_ROUTE)) cancel->copyFields(SIP_HDR_ROUTE, request);
    cancel->complete();
    copyAddressing(request, cancel);
    cancel->connectionId = request->connectionId;
    return cancel;
}

// A null call selects every transaction. The transactions are gathered with their own references
// under the mutex, and their states change after the mutex is released.
void SIPManager::terminateCallTransactions(TlcCall* call) {
    std::vector<UniRef<SIPTransaction>> chosen;
    {
        std::lock_guard<UniMutex> lock(m_transactionMutex);
        // Server transactions are gathered first, then client transactions. Each is chosen by the
        // call findCallForTransaction reports for it.
        for (auto* list : {&m_serverTransactions, &m_clientTransactions}) {
            for (SIPTransaction* t : *list) {
                if (!call || findCallForTransaction(t).get() == call) chosen.push_back(UniRef<SIPTransaction>::retain(t));
            }
        }
    }
    for (auto& t : chosen)
        if (t->getState() != SIPTRANSACTION_TERMINATED) t->changeState(SIPTRANSACTION_TERMINATED);
}
