/*
 * Holds the parts shared by SIP requests and responses. Header access is passed on to the owned
 * SIPHeader. The body is an owned UniBody, and its Content-Type and Content-Length fields are
 * rewritten each time it is set. A parsed SDP session is held by reference. parse splits received
 * text at the first blank line, unfolds the head into logical lines, and gives the first line to
 * the subclass's parseStartLine and the others to parseHeaderLine. It then checks single-value
 * headers, the body and the CSeq method. Every check goes through markInvalid, which keeps only
 * the first reason, so parsing carries on while isValid reports the earliest problem.
 */
#include "sip/SIPMessage.h"

#include <cstdio>
#include <string>

#include "base/core/UniRef.h"
#include "base/containers/UniVector.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPHeaderFieldVia.h"
#include "sip/SIPMessageManager.h"
#include "sip/SIPMessageSDP.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/SIPRandom.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPText.h"

// Each message starts with an empty header of its own and a random message id; copyTo leaves that
// id untouched.
SIPMessage::SIPMessage(SIPMessageManager* manager, int kind)
    : m_kind(kind), m_manager(manager), m_header(new SIPHeader()), m_messageId(getRandomHexString(5)) {}

SIPMessage::~SIPMessage() {
    // The header is reference counted and is released rather than deleted; the body and the SDP
    // session are the other owned resources.
    m_header->release();
    delete m_body;
    sipReleaseSDP(m_sdp);
}

int SIPMessage::getCSeqNumber() {
    // getField hands back a reference that UniRef drops at scope end; a missing field and a field
    // that is not a SIPHeaderField_CSeq both give -1.
    UniRef<SIPHeaderField> f(getField(SIP_HDR_CSEQ));
    auto* cseq = dynamic_cast<SIPHeaderField_CSeq*>(f.get());
    return cseq ? cseq->getNumber() : -1;
}

UniStr SIPMessage::getMethodName() { return UniStr(SIPMethodMask::nameOf(getMethod())); }

bool SIPMessage::addField(SIPHeaderField* field) { return m_header->addField(field); }

bool SIPMessage::insertField(int index, SIPHeaderField* field) { return m_header->addField(index, field); }

// Adds clones of other's fields with the id (0 for all) and counts only the clones the header
// accepted; null or self gives 0 and changes nothing.
int SIPMessage::copyFields(int id, SIPMessage* other) {
    if (!other || other == this) return 0;
    UniVector* fields = other->getFields(id);
    int added = 0;
    for (int i = 0; i < fields->size(); ++i) {
        auto* f = static_cast<UniHeaderField*>(fields->elementAt(i));
        // UniRef drops the clone's creation reference after addField, so the header holds the only
        // one; f is released because getFields gave one reference per field.
        UniRef<UniHeaderField> copy(f->clone());
        if (m_header->addField(copy.get())) ++added;
        f->release();
    }
    delete fields;
    return added;
}

bool SIPMessage::removeField(int id, int from) { return m_header->removeField(id, from); }

bool SIPMessage::removeField(SIPHeaderField* field) { return m_header->removeField(field); }

int SIPMessage::getFieldCount() { return m_header->getFieldCount(); }

SIPHeaderField* SIPMessage::getFieldAt(int index) {
    return static_cast<SIPHeaderField*>(m_header->getFieldAt(index));
}

SIPHeaderField* SIPMessage::getField(int id, int from) {
    return static_cast<SIPHeaderField*>(m_header->getField(id, from));
}

// Values are joined in header order with a bare comma: two Via fields "a" and "b" give "a,b", and
// no field gives an empty string.
UniStr SIPMessage::getFieldValues(int id) {
    UniStrBuf out;
    UniVector* fields = m_header->getFields(id);
    for (int i = 0; i < fields->size(); ++i) {
        auto* f = static_cast<UniHeaderField*>(fields->elementAt(i));
        if (i > 0) out.append(',');
        out.append(f->getValue());
        f->release();
    }
    delete fields;
    return UniStr(out);
}

UniVector* SIPMessage::getFields(int id) { return m_header->getFields(id); }

int SIPMessage::countFields(int id) { return m_header->countFields(id); }

int SIPMessage::findField(int id, int from) { return m_header->findField(id, from); }

bool SIPMessage::hasField(int id) { return m_header->hasField(id); }

UniStr SIPMessage::getContentType() {
    UniRef<SIPHeaderField> f(getField(SIP_HDR_CONTENT_TYPE));
    // The value is trimmed, and this plain value, not getValueWithParams, is what parseBody
    // compares with "application/sdp".
    return f ? UniStr(siptext::trim(f->getValue().view())) : UniStr();
}

int SIPMessage::getContentLength() {
    UniRef<SIPHeaderField> f(getField(SIP_HDR_CONTENT_LENGTH));
    // A numeric Content-Length field wins over the real body length even when they differ; the
    // body length, or 0, is used only without one.
    if (auto* n = dynamic_cast<SIPHeaderField_integer*>(f.get())) return n->getNumber();
    return m_body ? m_body->content.length() : 0;
}

UniStr SIPMessage::getContentDisposition() {
    UniRef<SIPHeaderField> f(getField(SIP_HDR_CONTENT_DISPOSITION));
    return f ? UniStr(siptext::trim(f->getValue().view())) : UniStr();
}

bool SIPMessage::hasBody() { return m_body != nullptr; }

void SIPMessage::clearBody() {
    delete m_body;
    m_body = nullptr;
    // Each removeField call drops one field, so the loop runs until no field of the id is left,
    // duplicates included.
    for (int id : {SIP_HDR_CONTENT_DISPOSITION, SIP_HDR_CONTENT_ENCODING, SIP_HDR_CONTENT_LANGUAGE,
                   SIP_HDR_CONTENT_LENGTH, SIP_HDR_CONTENT_TYPE})
        while (m_header->removeField(id, 0)) {
        }
}

void SIPMessage::setBody(const UniBody& body) {
    // The copy is made before the old body is deleted, so an argument that refers to the current
    // body is still readable.
    UniBody* copy = new UniBody(body);
    delete m_body;
    m_body = copy;
    // All Content-Type and Content-Length fields go first, so exactly one of each remains, even
    // after a parse that found two.
    while (m_header->removeField(SIP_HDR_CONTENT_TYPE, 0)) {
    }
    while (m_header->removeField(SIP_HDR_CONTENT_LENGTH, 0)) {
    }
    m_header->createField(SIP_HDR_CONTENT_TYPE, m_body->contentType.view());
    // The length is the byte size of the content, so a 120-byte body writes Content-Length 120
    // whatever was there before.
    UniRef<SIPHeaderField_integer> length(new SIPHeaderField_integer(SIP_HDR_CONTENT_LENGTH, m_body->content.length()));
    m_header->addField(length.get());
}

UniBody SIPMessage::getBody() { return m_body ? UniBody(*m_body) : UniBody(); }

UniStr SIPMessage::getBodyText() { return m_body ? m_body->getContent() : UniStr(); }

void SIPMessage::appendHeadAndBody(UniStrBuf& out, bool compact, bool withBody) {
    // The empty line that ends the head always follows the header text; the body is written only
    // when asked for and present.
    out.append(m_header->toString(compact ? 1 : 0));
    out.append("\r\n", 2);
    if (withBody && m_body) out.append(m_body->content);
}

// Writes the kind text, then the top-Via transport with no separator between them, then CSeq (-1
// without one) and the method name separated by '|'.
void SIPMessage::appendSummaryHead(UniStrBuf& out, const char* kind) {
    out.append(kind);
    out.append(getTransport());
    out.append('|');
    out.append(getCSeqNumber());
    out.append('|');
    out.append(getMethodName());
}

void SIPMessage::appendSummaryTail(UniStrBuf& out) {
    out.append('|');
    out.append(getCallID());
    out.append('|');
    // From and To are written only when they have a scheme, so a missing header leaves an empty
    // column; the record ends with the message id and the length of the non-compact text.
    const URI from = getFromURI(), to = getToURI();
    if (from.hasScheme()) out.append(from.toString());
    out.append('|');
    if (to.hasScheme()) out.append(to.toString());
    out.append('|');
    out.append(m_messageId);
    out.append('|');
    out.append(toString(false).length());
    out.append('|');
}

// ---- parsing

namespace {

// Headers whose grammar is free text: a comma there separates nothing.
bool isFreeText(int id) {
    return id == SIP_HDR_SUBJECT || id == SIP_HDR_USER_AGENT || id == SIP_HDR_SERVER ||
           id == SIP_HDR_ORGANIZATION || id == SIP_HDR_RETRY_AFTER || id == SIP_HDR_TIMESTAMP;
}

}  // namespace

// Every parse starts with no invalid reason, but fields already in the header are not cleared.
bool SIPMessage::parse(std::string_view text) {
    m_invalidReason = nullptr;
    m_startLineProblem = nullptr;
    // The head keeps the CRLF of its last line and the body starts four bytes after the match;
    // without a blank line the whole text is head and no body is parsed.
    size_t blank = text.find("\r\n\r\n");
    std::string_view head = blank == std::string_view::npos ? text : text.substr(0, blank + 2);
    std::string_view bodyText = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 4);

    // Unfold into logical lines; runs of CR and LF end a line.
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < head.size()) {
        size_t end = head.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(pos, end - pos);
        pos = end;
        while (pos < head.size() && (head[pos] == '\r' || head[pos] == '\n')) ++pos;
        if (line.empty()) continue;
        // A leading space or tab continues the previous line, with one space in place of that
        // first character: "Subject: a" then "\tb" becomes "Subject: a b". A continuation before
        // any line is kept as a line of its own.
        if ((line.front() == ' ' || line.front() == '\t') && !lines.empty()) {
            lines.back().push_back(' ');
            lines.back().append(line.substr(1));
            continue;
        }
        // The check comes before the push, so up to kMaxFields + 1 lines (start line included) are
        // kept, and the rest are dropped.
        if (lines.size() > static_cast<size_t>(kMaxFields)) {
            markInvalid("too many header lines");
            break;
        }
        lines.emplace_back(line);
    }
    // A head with no non-empty line has no start line; this is the only early return, skipping the
    // header and body checks.
    if (lines.empty()) {
        markInvalid("empty message");
        return false;
    }
    // The NUL marks the message, but parseStartLine still runs so that what can be read is kept.
    if (lines.front().find('\0') != std::string::npos) markInvalid("NUL in the start line");
    parseStartLine(lines.front());
    // A reason marked earlier, such as the NUL one, takes precedence here.
    if (m_startLineProblem) markInvalid(m_startLineProblem);
    for (size_t i = 1; i < lines.size(); ++i) {
        // Fields are counted, not lines, because one line can yield several fields.
        if (m_header->getFieldCount() >= kMaxFields) {
            markInvalid("too many header fields");
            break;
        }
        parseHeaderLine(lines[i]);
    }
    // The body is parsed only when a blank line was found, and then even when nothing follows it.
    checkSingletons();
    if (blank != std::string_view::npos) parseBody(bodyText);

    // Without a body (or a blank line) a declared length is still a promise.
    if (!m_body) {
        UniRef<SIPHeaderField> cl(getField(SIP_HDR_CONTENT_LENGTH));
        auto* n = dynamic_cast<SIPHeaderField_integer*>(cl.get());
        // For example, a head alone with Content-Length: 10 is invalid, while Content-Length: 0
        // passes.
        if (n && n->getNumber() > 0) markInvalid("body shorter than Content-Length");
    }
    // Only requests are checked, ignoring case: "CSeq: 1 invite" passes for an INVITE, and "CSeq:
    // 1 BYE" marks it.
    if (isRequest()) {
        UniRef<SIPHeaderField> f(getField(SIP_HDR_CSEQ));
        auto* cseq = dynamic_cast<SIPHeaderField_CSeq*>(f.get());
        if (cseq && !siptext::equalsIgnoreCase(cseq->getMethodText().view(), getMethodName().view()))
            markInvalid("CSeq method differs from the request method");
    }
    return isValid();
}

void SIPMessage::parseHeaderLine(std::string_view line) {
    size_t colon = line.find(':');
    // A line without a colon is dropped without marking the message.
    if (colon == std::string_view::npos) return;
    // The name is trimmed, which allows blanks before the colon; each value piece is trimmed
    // separately below.
    std::string_view name = siptext::trim(line.substr(0, colon));
    std::string_view raw = line.substr(colon + 1);
    // idOf gives 0 for an unknown name; such a field is stored whole under the name as written,
    // even after a malformed-name mark.
    int id = SIPHeaderField::idOf(name);
    bool valid = true;
    if (!siptext::isToken(name)) markInvalid("malformed header name");
    // Only a quoted display name may carry (escaped) control characters.
    if (id != SIP_HDR_TO && id != SIP_HDR_FROM && id != SIP_HDR_CONTACT && raw.find('\0') != std::string_view::npos)
        markInvalid("NUL in a header field");
    if (id == 0) {
        m_header->addUnknownField(UniStr(name), siptext::trim(raw), &valid);
        if (!valid) markInvalid("malformed header field");
        return;
    }
    // Single-value and free-text headers are stored as one field, so their commas stay part of the
    // value.
    if (SIPHeader::isWholeValue(id) || isFreeText(id)) {
        m_header->createField(id, siptext::trim(raw), &valid);
        if (!valid) markInvalid("malformed header field");
        return;
    }
    // One field per comma-separated value; commas inside quotes and angle
    // brackets belong to the value.
    int from = 0;
    // Example: " a, <sip:x,y>, b" gives "a", "<sip:x,y>" and "b". Empty pieces between commas are
    // skipped, but the last piece is created even when empty, so "Allow:" yields one empty field.
    for (;;) {
        int comma = UniHeaderField::findUnprotected(raw, ',', from);
        size_t end = comma < 0 ? raw.size() : static_cast<size_t>(comma);
        std::string_view piece = siptext::trim(raw.substr(static_cast<size_t>(from), end - static_cast<size_t>(from)));
        if (!piece.empty() || comma < 0) {
            // The limit is checked per piece because a single line could otherwise add any number
            // of fields.
            if (m_header->getFieldCount() >= kMaxFields) {
                markInvalid("too many header fields");
                return;
            }
            m_header->createField(id, piece, &valid);
            if (!valid) markInvalid("malformed header field");
        }
        if (comma < 0) break;
        from = comma + 1;
    }
}

void SIPMessage::checkSingletons() {
    for (int id : {SIP_HDR_TO, SIP_HDR_FROM, SIP_HDR_CALL_ID, SIP_HDR_CSEQ, SIP_HDR_MAX_FORWARDS,
                   SIP_HDR_CONTENT_TYPE}) {
        // A repeated header marks the message, but all its fields stay in the header.
        if (m_header->countFields(id) > 1) markInvalid("single-value header given more than once");
    }
    // Content-Length may repeat only with the same value.
    int64_t length = -1;
    // Each Content-Length field is visited by index and non-numeric ones are skipped; 10 and 10
    // pass, 10 and 12 conflict, and every number is checked against kMaxBody.
    for (int i = m_header->findField(SIP_HDR_CONTENT_LENGTH, 0); i >= 0;
         i = m_header->findField(SIP_HDR_CONTENT_LENGTH, i + 1)) {
        UniRef<UniHeaderField> f(m_header->getFieldAt(i));
        auto* n = dynamic_cast<SIPHeaderField_integer*>(f.get());
        if (!n) continue;
        if (length >= 0 && length != n->getNumber()) markInvalid("conflicting Content-Length values");
        length = n->getNumber();
        if (length > kMaxBody) markInvalid("Content-Length above the limit");
    }
}

void SIPMessage::parseBody(std::string_view bodyText) {
    UniRef<SIPHeaderField> cl(getField(SIP_HDR_CONTENT_LENGTH));
    // Only the first Content-Length decides: 10 declared over 15 received keeps 10 bytes. A
    // shorter body is marked but still stored, and a negative value limits nothing.
    if (auto* n = dynamic_cast<SIPHeaderField_integer*>(cl.get())) {
        const int declared = n->getNumber();
        if (declared >= 0 && bodyText.size() < static_cast<size_t>(declared))
            markInvalid("body shorter than Content-Length");
        else if (declared >= 0)
            bodyText = bodyText.substr(0, static_cast<size_t>(declared));  // the rest is not ours
    }
    // Bytes beyond kMaxBody are dropped after marking, whether or not a length was declared.
    if (bodyText.size() > static_cast<size_t>(kMaxBody)) {
        markInvalid("body above the limit");
        bodyText = bodyText.substr(0, static_cast<size_t>(kMaxBody));
    }
    // An empty body sets nothing, so Content-Length: 0 leaves hasBody false.
    if (bodyText.empty()) return;

    UniRef<SIPHeaderField> ct(getField(SIP_HDR_CONTENT_TYPE));
    // The stored content type keeps its parameters, unlike getContentType.
    UniStr contentType = ct ? UniStr(siptext::trim(ct->getValueWithParams().view())) : UniStr();
    UniBody body(contentType);
    body.content.setText(bodyText.data(), static_cast<int>(bodyText.size()));  // binary parts keep their NULs
    // setBody rewrites Content-Type and Content-Length from the stored body, so 20 declared over
    // 15 received becomes Content-Length 15.
    setBody(body);

    UniStr sdpText;
    bool sdpPart = false;
    if (m_body->isMultipart()) {
        // The first part that is SDP; a body of many parts is looked at only so far.
        static constexpr int kMaxParts = 32;
        // Each part from getPart is owned here and deleted after its type, without parameters
        // after ';', is compared.
        for (int i = 0; i < kMaxParts && !sdpPart; ++i) {
            UniBody* part = m_body->getPart(i);
            if (!part) break;
            std::string_view type = part->contentType.view();
            type = siptext::trim(type.substr(0, type.find(';')));
            if (siptext::equalsIgnoreCase(type, "application/sdp")) {
                sdpText = part->getContent();
                sdpPart = true;
            }
            delete part;
        }
    } else {
        sdpText = m_body->getContent();
    }
    // SDP is parsed for an SDP part, an application/sdp body or the "session" disposition; a
    // multipart body without an SDP part leaves sdpText empty. A failed parse keeps any earlier
    // session.
    if (sdpPart || siptext::equalsIgnoreCase(getContentType().view(), "application/sdp") ||
        siptext::equalsIgnoreCase(getContentDisposition().view(), "session")) {
        if (SDPDescSession* session = sipParseSDP(sdpText)) {
            sipReleaseSDP(m_sdp);
            m_sdp = session;
        }
    }
}

void SIPMessage::copyTo(SIPMessage* other) {
    if (!other || other == this) return;
    other->m_kind = m_kind;
    other->m_manager = m_manager;
    // An empty target header is reused; otherwise it is swapped for a new one so copyFields with
    // id 0 yields exactly this message's fields.
    if (other->m_header->getFieldCount() > 0) {
        other->m_header->release();
        other->m_header = new SIPHeader();
    }
    other->copyFields(0, this);
    delete other->m_body;
    other->m_body = m_body ? new UniBody(*m_body) : nullptr;
    other->retransmitted = retransmitted;
    other->localAddress = localAddress;
    other->localPort = localPort;
    other->remoteAddress = remoteAddress;
    other->remotePort = remotePort;
    other->connectionId = connectionId;
    other->dialogConnectionId = dialogConnectionId;
    // Without a session here, the target keeps the one it had.
    if (m_sdp) {
        SDPDescSession* copy = sipCloneSDP(m_sdp);
        sipReleaseSDP(other->m_sdp);
        other->m_sdp = copy;
    }
}

bool SIPMessage::isOutgoing() {
    // Without a manager, the message counts as having no transaction.
    const int role = m_manager ? m_manager->getTransactionRole(this) : SIPMessageManager::NO_TRANSACTION;
    if (role == SIPMessageManager::NO_TRANSACTION) {
        std::printf("PANIC: SIPMessage::isOutgoing(): Transaction is NULL.\n");
        return false;
    }
    if (role == SIPMessageManager::ROLE_CLIENT) return isRequest();
    if (role == SIPMessageManager::ROLE_SERVER) return !isRequest();
    std::printf("PANIC: SIPMessage::isOutgoing(): Transaction type is UNKNOWN.\n");
    return false;
}

SIPRFC2616Connection* SIPMessage::getConnection() {
    // An id below 0 means no connection, so the manager is not asked.
    return m_manager && connectionId >= 0 ? m_manager->getConnection(connectionId) : nullptr;
}

SIPRFC2616Connection* SIPMessage::getDialogConnection() {
    return m_manager && dialogConnectionId >= 0 ? m_manager->getConnection(dialogConnectionId) : nullptr;
}

UniStr SIPMessage::getTransport() {
    UniRef<SIPHeaderField> f(getField(SIP_HDR_VIA));
    auto* via = dynamic_cast<SIPHeaderField_Via*>(f.get());
    return via ? via->getTransport() : UniStr();
}

bool SIPMessage::setTransport(const UniStrAbstract& transport) {
    UniRef<SIPHeaderField> f(getField(SIP_HDR_VIA));
    auto* via = dynamic_cast<SIPHeaderField_Via*>(f.get());
    // Only the top Via changes; no Via or text failing isValidText gives false and changes
    // nothing.
    if (!via || !UniHeaderField::isValidText(transport.view(), false)) return false;
    via->setTransport(transport);
    return true;
}

// Null becomes an empty string, which goes through the same check.
bool SIPMessage::setTransport(const char* transport) { return setTransport(UniStr(transport ? transport : "")); }

UniStr SIPMessage::getBranch() {
    UniRef<SIPHeaderField> f(getField(SIP_HDR_VIA));
    auto* via = dynamic_cast<SIPHeaderField_Via*>(f.get());
    return via ? via->getBranch() : UniStr();
}

URI SIPMessage::uriOf(int id) {
    UniRef<SIPHeaderField> f(getField(id));
    // Only the first field of the id is read; a field that is not a SIPHeaderField_uri gives an
    // empty URI.
    auto* u = dynamic_cast<SIPHeaderField_uri*>(f.get());
    return u ? u->getURI() : URI();
}

UniStr SIPMessage::tagOf(int id) {
    UniRef<SIPHeaderField> f(getField(id));
    auto* t = dynamic_cast<SIPHeaderField_ToFrom*>(f.get());
    return t ? t->getTag() : UniStr();
}

URI SIPMessage::getToURI() { return uriOf(SIP_HDR_TO); }
URI SIPMessage::getFromURI() { return uriOf(SIP_HDR_FROM); }
URI SIPMessage::getContactURI() { return uriOf(SIP_HDR_CONTACT); }
UniStr SIPMessage::getToTag() { return tagOf(SIP_HDR_TO); }
UniStr SIPMessage::getFromTag() { return tagOf(SIP_HDR_FROM); }

UniStr SIPMessage::getCallID() {
    UniRef<SIPHeaderField> f(getField(SIP_HDR_CALL_ID));
    return f ? f->getValue() : UniStr();
}

UniStr SIPMessage::getUserAgent() {
    UniRef<SIPHeaderField> f(getField(SIP_HDR_USER_AGENT));
    return f ? f->getValue() : UniStr();
}

// A To tag places the INVITE inside an existing dialog, which an initial INVITE does not have.
bool SIPMessage::isReInvite() { return isRequest() && getMethod() == SIPMethodMask::INVITE && !getToTag().isEmpty(); }

void SIPMessage::setSDP(SDPDescSession* session) {
    // The new session is retained before the old one is released, so passing the session already
    // held keeps it alive; null leaves an empty application/sdp body with Content-Length 0.
    if (session) sipRetainSDP(session);
    sipReleaseSDP(m_sdp);
    m_sdp = session;
    setBody(UniBody("application/sdp", session ? sipSDPText(session) : UniStr()));
}

SDPDescSession* SIPMessage::getSDP() {
    // Each call adds a reference that the caller releases.
    if (m_sdp) sipRetainSDP(m_sdp);
    return m_sdp;
}

// Leading CR and LF are skipped. A "SIP/" prefix in any case makes a response; otherwise valueOf's
// value picks a SIPRequest, and ACK gets its own class built for INVITE.
SIPMessage* SIPMessage::createFromText(SIPMessageManager* manager, std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
    size_t end = text.find_first_of(" \t\r\n", i);
    std::string_view word = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (word.empty()) return nullptr;
    SIPMessage* message;
    if (word.size() >= 4 && siptext::equalsIgnoreCase(word.substr(0, 4), "SIP/")) {
        message = new SIPResponse(manager, 0);
    } else {
        const int method = SIPMethodMask::valueOf(word);
        if (method == SIPMethodMask::ACK)
            message = new SIPRequestACK(manager, URI(), SIPMethodMask::INVITE);
        else
            message = new SIPRequest(manager, method, URI());
    }
    // The text is parsed from the first word, and the result is left for the caller to read
    // through isValid.
    message->parse(text.substr(i));
    return message;
}
