/*
 * Builds, parses and copies SIP responses. The reason phrase is the received or set text or, when
 * that is empty, the kPhrases entry found by a linear search on the status code. parseStartLine
 * resets code and reason, joins the reason words and records one start-line problem. The method of
 * a response is read from its CSeq field on each call.
 */
#include "sip/SIPResponse.h"

#include "base/core/UniRef.h"
#include "sip/SIPText.h"

namespace {

// One row of the phrase table: a status code and its upper-case phrase.
struct Phrase {
    int code;
    const char* text;
};

// Looked up by exact code, so a code not listed, e.g. 199, has no entry and reads as "?".
constexpr Phrase kPhrases[] = {
    {100, "TRYING"},
    {180, "RINGING"},
    {181, "FORWARDING"},
    {182, "QUEUED"},
    {183, "SESSION PROGRESS"},
    {200, "OK"},
    {202, "ACCEPTED"},
    {300, "MULTIPLE CHOICES"},
    {301, "MOVED PERMANENTLY"},
    {302, "MOVED TEMPORARILY"},
    {305, "USE PROXY"},
    {380, "ALTERNATIVE SERVICE"},
    {400, "BAD REQUEST"},
    {401, "UNAUTHORIZED"},
    {402, "PAYMENT REQUIRED"},
    {403, "FORBIDDEN"},
    {404, "NOT FOUND"},
    {405, "METHOD NOT ALLOWED"},
    {406, "NOT ACCEPTABLE"},
    {407, "PROXY AUTHENTICATION REQUIRED"},
    {408, "REQUEST TIMEOUT"},
    {410, "GONE"},
    {412, "CONDITIONAL REQUEST FAILED"},
    {413, "REQUEST ENTITY TOO LARGE"},
    {414, "REQUEST URI TOO LONG"},
    {415, "UNSUPPORTED MEDIA TYPE"},
    {416, "UNSUPPORTED URI SCHEME"},
    {417, "UNKNOWN RESOURCE-PRIORITY"},
    {420, "BAD EXTENSION"},
    {421, "EXTENSION REQUIRED"},
    {422, "SESSION INTERVAL TOO SMALL"},
    {423, "INTERVAL TOO BRIEF"},
    {428, "USE IDENTITY HEADERS"},
    {429, "PROVIDE REFERRER IDENTITY"},
    {430, "FLOW FAILED"},
    {436, "BAD IDENTITY-INFO"},
    {437, "UNSUPPORTED CERTIFICATE"},
    {438, "INVALID IDENTITY HEADER"},
    {480, "TEMPORARILY UNAVAILABLE"},
    {481, "CALL OR TRANSACTION DOES NOT EXIST"},
    {482, "LOOP DETECTED"},
    {483, "TOO MANY HOPS"},
    {484, "ADDRESS INCOMPLETE"},
    {485, "AMBIGUOUS"},
    {486, "BUSY HERE"},
    {487, "REQUEST TERMINATED"},
    {488, "NOT ACCEPTABLE HERE"},
    {489, "BAD EVENT"},
    {491, "REQUEST PENDING"},
    {493, "UNDECIPHERABLE"},
    {494, "SECURITY AGREEMENT REQUIRED"},
    {500, "SERVER INTERNAL ERROR"},
    {501, "NOT IMPLEMENTED"},
    {502, "BAD GATEWAY"},
    {503, "SERVICE UNAVAILABLE"},
    {504, "SERVER TIMEOUT"},
    {505, "VERSION NOT SUPPORTED"},
    {513, "MESSAGE TOO LARGE"},
    {580, "PRECONDITION FAILURE"},
    {600, "BUSY EVERYWHERE"},
    {603, "DECLINE"},
    {604, "DOES NOT EXIST ANYWHERE"},
    {606, "NOT ACCEPTABLE GLOBAL"},
};

}  // namespace

// The reason starts empty, so getReasonPhrase falls back to the table until a reason is set or
// parsed.
SIPResponse::SIPResponse(SIPMessageManager* manager, int code) : SIPMessage(manager, RESPONSE), m_code(code) {}

// A linear scan of kPhrases; the first matching row wins.
const char* SIPResponse::reasonPhraseOf(int code) {
    for (const Phrase& p : kPhrases)
        if (p.code == code) return p.text;
    return "?";
}

// Read again on each call, so a changed CSeq changes the answer; a CSeq field of another class
// also gives 0.
int SIPResponse::getMethod() {
    UniRef<SIPHeaderField> f(getField(SIP_HDR_CSEQ));
    auto* cseq = dynamic_cast<SIPHeaderField_CSeq*>(f.get());
    return cseq ? cseq->getMethod() : 0;
}

UniStr SIPResponse::getReasonPhrase() const {
    // With no reason stored, code 486 reads "BUSY HERE".
    return m_reason.isEmpty() ? UniStr(reasonPhraseOf(m_code)) : m_reason;
}

void SIPResponse::setReasonPhrase(const UniStrAbstract& reason) {
    // Text rejected by isValidText is dropped without notice, and the previous reason stays.
    if (UniHeaderField::isValidText(reason.view(), true)) m_reason = reason;
}

// With no reason stored, the start line reads, e.g., "SIP/2.0 404 NOT FOUND".
UniStr SIPResponse::toString(bool compact) {
    UniStrBuf out(1024);
    out.append("SIP/2.0 ", 8);
    out.append(m_code);
    out.append(' ');
    out.append(getReasonPhrase());
    out.append("\r\n", 2);
    appendHeadAndBody(out, compact, true);
    return UniStr(out);
}

SIPMessage* SIPResponse::clone() {
    auto* copy = new SIPResponse(m_manager, m_code);
    copyTo(copy);
    return copy;
}

void SIPResponse::copyTo(SIPMessage* other) {
    // The code and reason are copied only to another SIPResponse; the base fields are copied in
    // every case.
    if (auto* o = dynamic_cast<SIPResponse*>(other); o && o != this) {
        o->m_code = m_code;
        o->m_reason = m_reason;
    }
    SIPMessage::copyTo(other);
}

// The code follows an underscore, e.g. "_180", between the shared head and tail.
void SIPResponse::appendSummary(UniStrBuf& buffer) {
    appendSummaryHead(buffer, "RES|");
    buffer.append('_');
    buffer.append(m_code);
    appendSummaryTail(buffer);
}

bool SIPResponse::parseStartLine(std::string_view line) {
    std::vector<std::string_view> pieces = siptext::splitBlanks(line);
    // The code and reason are reset first, so a line that fails leaves no values from an earlier
    // parse.
    m_code = 0;
    m_reason = UniStr();
    bool codeOk = false;
    if (pieces.size() >= 2) {
        int64_t n = 0;
        // The code must be exactly three digits and at least 100. parseNumber caps at 699, so
        // "700" fails yet stores 699 in m_code; "099" is below 100, and "0200" has four digits.
        codeOk = siptext::parseNumber(pieces[1], 699, n) && pieces[1].size() == 3 && n >= 100;
        m_code = static_cast<int32_t>(n);
    }
    std::string reason;
    // The reason words are joined with single spaces, so "Not   Found" becomes "Not Found".
    for (size_t i = 2; i < pieces.size(); ++i) {
        if (i > 2) reason.push_back(' ');
        reason.append(pieces[i]);
    }
    // A rejected reason leaves m_reason empty.
    if (UniHeaderField::isValidText(reason, true))
        m_reason = UniStr(std::string_view(reason));
    else
        m_startLineProblem = "control character in the reason phrase";
    // These checks run after the reason check and overwrite its message. A bad version therefore
    // wins over a bad code, and either one wins over a control character.
    if (pieces.empty() || !siptext::equalsIgnoreCase(pieces[0], "SIP/2.0"))
        m_startLineProblem = "unsupported SIP version";
    else if (!codeOk)
        m_startLineProblem = "malformed status code";
    // A line without a reason, such as "SIP/2.0 200", returns false although its code was read.
    return pieces.size() > 2;
}
