/*
 * Implements the request side of SIPMessage: writing the start line ahead of the shared head and
 * body, parsing a received request line, cloning, and adding the fields a request the engine sends
 * must carry. Parsing keeps what it could read and records at most one problem per call in
 * m_startLineProblem. complete() reads the To field and the manager's local names, addresses and
 * ports, and adds only the fields still missing. SIPRequestACK adds the method the ACK
 * acknowledges and carries it through clone and copyTo.
 */
#include "sip/SIPRequest.h"

#include "base/logging/UniRedact.h"
#include "base/core/UniRef.h"
#include "net/sockets/NetUtils.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPHeaderFieldVia.h"
#include "sip/SIPMessageManager.h"
#include "sip/SIPText.h"

// m_methodText starts as the name of the method number; parseStartLine may later replace it with
// the word actually received.
SIPRequest::SIPRequest(SIPMessageManager* manager, int method, const URI& requestURI)
    : SIPMessage(manager, REQUEST),
      m_method(method),
      m_methodText(SIPMethodMask::nameOf(method)),
      m_requestURI(requestURI) {}

// Method 0 (an extension method) never counts as complete, whatever fields it carries.
bool SIPRequest::isComplete() {
    return m_method != 0 && hasField(SIP_HDR_TO) && hasField(SIP_HDR_FROM) && hasField(SIP_HDR_CSEQ) &&
           hasField(SIP_HDR_CALL_ID) && hasField(SIP_HDR_MAX_FORWARDS) && hasField(SIP_HDR_VIA);
}

void SIPRequest::appendStartLine(UniStrBuf& out) {
    out.append(m_methodText);
    out.append(' ');
    out.append(m_requestURI.toString());
    out.append(" SIP/2.0\r\n", 10);
}

// Unlike toLogString, nothing is redacted and no body note is added.
UniStr SIPRequest::toString(bool compact) {
    UniStrBuf out(1024);
    appendStartLine(out);
    appendHeadAndBody(out, compact, true);
    return UniStr(out);
}

// The body-size note is appended before UniRedact::redact runs, so the note is part of the
// redacted text.
UniStr SIPRequest::toLogString(bool compact) {
    UniStrBuf out(1024);
    appendStartLine(out);
    appendHeadAndBody(out, compact, false);
    // A message with a body gets the note with its byte count, e.g. "[ 312 bytes omitted]"; one
    // without a body gets no note.
    if (m_body) {
        out.append("[ ");
        out.append(m_body->content.length());
        out.append(" bytes omitted]\r\n");
    }
    return UniRedact::redact(out.view());
}

// Building from manager, method and URI and then calling copyTo gives the copy every field of the
// original; a subclass must override clone to keep its own type, as SIPRequestACK does.
SIPMessage* SIPRequest::clone() {
    auto* copy = new SIPRequest(m_manager, m_method, m_requestURI);
    copyTo(copy);
    return copy;
}

void SIPRequest::copyTo(SIPMessage* other) {
    // The request's own fields are copied only when the target is a SIPRequest other than this
    // object; the base fields are copied in every case, so a plain SIPMessage target still gets
    // the head.
    if (auto* o = dynamic_cast<SIPRequest*>(other); o && o != this) {
        o->m_method = m_method;
        o->m_methodText = m_methodText;
        o->m_requestURI = m_requestURI;
        o->m_looseRouting = m_looseRouting;
        o->authRetry = authRetry;
    }
    SIPMessage::copyTo(other);
}

void SIPRequest::appendSummary(UniStrBuf& buffer) {
    appendSummaryHead(buffer, "REQ|");
    appendSummaryTail(buffer);
}

bool SIPRequest::parseStartLine(std::string_view line) {
    std::vector<std::string_view> pieces = siptext::splitBlanks(line);
    if (!pieces.empty()) {
        // The method number is taken even from a word that is not a token, but the text is
        // replaced only by a token, so an invalid word leaves the earlier method text in place.
        m_method = SIPMethodMask::valueOf(pieces[0]);
        if (siptext::isToken(pieces[0])) m_methodText = UniStr(pieces[0]);
    }
    // The Request-URI is parsed from the second piece whatever the later checks decide.
    if (pieces.size() > 1) m_requestURI = URI::fromMessage(pieces[1]);
    // Only the first failing check is recorded, in this order: piece count, method token, version
    // (any case), URI. For example, "INVITE sip:a SIP/3.0" gets "unsupported SIP version". An
    // opaque URI passes here; headerRefusal in SIPTransaction answers it 416.
    if (pieces.size() != 3)
        m_startLineProblem = "malformed request line";
    else if (!siptext::isToken(pieces[0]))
        m_startLineProblem = "malformed method";
    else if (!siptext::equalsIgnoreCase(pieces[2], "SIP/2.0"))
        m_startLineProblem = "unsupported SIP version";
    else if (!m_requestURI.isValid() && !m_requestURI.isOpaque())
        m_startLineProblem = "malformed Request-URI";
    // Four or more pieces still return true, with the problem set; two or fewer return false.
    return pieces.size() > 2;
}

// Without a To field of the URI class nothing is added and the result is false.
bool SIPRequest::complete() {
    UniRef<SIPHeaderField> to(getField(SIP_HDR_TO));
    auto* toField = dynamic_cast<SIPHeaderField_uri*>(to.get());
    if (!toField) return false;
    // A Request-URI without a scheme is replaced by the To URI before the transport choice below
    // reads it.
    if (!m_requestURI.hasScheme()) m_requestURI = toField->getURI();

    if (!hasField(SIP_HDR_FROM)) {
        if (!m_manager) return false;
        // The From URI's transport follows the Request-URI: TLS for a secure URI, else its
        // transport parameter upper-cased (";transport=tcp" gives "TCP"), else UDP.
        UniStr transport = m_requestURI.isSecure() ? UniStr("TLS")
                                                   : m_requestURI.getParameter("transport").toUpperCase();
        if (transport.isEmpty()) transport = "UDP";
        UniRef<SIPHeaderField_ToFrom> from(
            new SIPHeaderField_ToFrom(false, m_manager->getLocalUserName(), m_manager->getLocalURI(transport)));
        // A failed add returns at once; fields added before it stay on the request.
        if (!addField(from.get())) return false;
    }
    if (!hasField(SIP_HDR_CSEQ)) {
        UniRef<SIPHeaderField_CSeq> cseq(new SIPHeaderField_CSeq(m_method, false));
        // For an extension method (0) the CSeq is written as text, e.g. "1 FOO", so the received
        // method word is kept.
        if (m_method == 0) cseq->setValue(UniStr("1 ") + m_methodText);
        if (!addField(cseq.get())) return false;
    }
    if (!hasField(SIP_HDR_CALL_ID)) {
        UniRef<SIPHeaderField_Call_ID> callId(new SIPHeaderField_Call_ID());
        // The Call-ID host comes from the manager; without a manager, none is given.
        callId->generate(nullptr, m_manager ? m_manager->getCallIdHost().c_str() : nullptr);
        if (!addField(callId.get())) return false;
    }
    if (!hasField(SIP_HDR_MAX_FORWARDS)) {
        UniRef<SIPHeaderField_integer> maxForwards(new SIPHeaderField_integer(SIP_HDR_MAX_FORWARDS, 70));
        if (!addField(maxForwards.get())) return false;
    }
    // An existing Via ends the work here, even without a manager.
    if (hasField(SIP_HDR_VIA)) return true;
    if (!m_manager) return false;
    UniStr host = m_manager->getLocalAddress();
    // A wildcard local address is replaced by the address of the interface the route to the
    // Request-URI's host would use; a host name is resolved first.
    if (host.equals("0.0.0.0")) {
        const UniStr target = m_requestURI.getHost();
        uint32_t destination = NetUtils::isIPv4Address(target.c_str()) ? NetUtils::parseIPv4Address(target.c_str())
                                                                       : NetUtils::resolve(target.c_str());
        host = NetUtils::formatIPv4Address(NetUtils::getBestInterface(destination));
    }
    UniRef<SIPHeaderField_Via> via(new SIPHeaderField_Via());
    via->setHost(host);
    // The port is the manager's TLS port for a secure Request-URI, otherwise its plain local port.
    via->setPort(m_requestURI.isSecure() ? m_manager->getLocalTLSPort() : m_manager->getLocalPort());
    // Each Via built here gets a freshly generated branch.
    via->generateBranch();
    return addField(via.get());
}

// ackedMethod defaults to INVITE, as declared in the header.
SIPRequestACK::SIPRequestACK(SIPMessageManager* manager, const URI& requestURI, int ackedMethod)
    : SIPRequest(manager, SIPMethodMask::ACK, requestURI), m_ackedMethod(ackedMethod) {}

SIPMessage* SIPRequestACK::clone() {
    auto* copy = new SIPRequestACK(m_manager, m_requestURI, m_ackedMethod);
    copyTo(copy);
    return copy;
}

void SIPRequestACK::copyTo(SIPMessage* other) {
    // Sets the acked method only when the target is an ACK, then lets SIPRequest::copyTo copy the
    // rest.
    if (auto* o = dynamic_cast<SIPRequestACK*>(other)) o->m_ackedMethod = m_ackedMethod;
    SIPRequest::copyTo(other);
}
