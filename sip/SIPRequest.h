#pragma once

#include "sip/SIPMessage.h"
#include "sip/SIPMethodMask.h"

// A SIP request. The method text is the method's name, or the word of a
// received request line (an extension method reads as method 0 but is
// written back as received).
class SIPRequest : public SIPMessage {
public:
    SIPRequest(SIPMessageManager* manager, int method, const URI& requestURI);

    int getMethod() override { return m_method; }
    UniStr getMethodName() override { return m_methodText; }
    // Method set and To, From, CSeq, Call-ID, Max-Forwards and Via present.
    bool isComplete() override;
    UniStr toString(bool compact) override;
    SIPMessage* clone() override;
    void appendSummary(UniStrBuf& buffer) override;
    // "METHOD Request-URI SIP/2.0"; true with more than two pieces.
    bool parseStartLine(std::string_view line) override;
    void copyTo(SIPMessage* other) override;

    URI getRequestURI() const { return m_requestURI; }
    void setRequestURI(const URI& uri) { m_requestURI = uri; }
    // Adds what a request the engine sends must carry, in this order:
    // From, CSeq 1, Call-ID, Max-Forwards 70, Via. False without To or
    // when a field could not be added.
    virtual bool complete();
    bool isLooseRouting() const noexcept { return m_looseRouting != 0; }
    void setLooseRouting(bool on) noexcept { m_looseRouting = on ? 1 : 0; }

    // The start line and headers (secrets redacted) and, instead of the
    // body, "[ n bytes omitted]".
    UniStr toLogString(bool compact);

    // Set on a request re-sent with credentials.
    uint8_t authRetry = 0;

protected:
    void appendStartLine(UniStrBuf& out);

    int32_t m_method;
    UniStr m_methodText;
    URI m_requestURI;
    uint8_t m_looseRouting = 1;
};

class SIPRequestACK : public SIPRequest {
public:
    SIPRequestACK(SIPMessageManager* manager, const URI& requestURI, int ackedMethod = SIPMethodMask::INVITE);

    SIPMessage* clone() override;
    void copyTo(SIPMessage* other) override;
    int getAckedMethod() const noexcept { return m_ackedMethod; }

private:
    int32_t m_ackedMethod;
};
