#pragma once

#include "sip/SIPMessage.h"

class SIPResponse : public SIPMessage {
public:
    SIPResponse(SIPMessageManager* manager, int code);

    // The CSeq's method; 0 without CSeq.
    int getMethod() override;
    bool isComplete() override { return true; }
    UniStr toString(bool compact) override;
    SIPMessage* clone() override;
    void appendSummary(UniStrBuf& buffer) override;
    // "SIP/2.0 code reason..."; true with more than two pieces.
    bool parseStartLine(std::string_view line) override;
    void copyTo(SIPMessage* other) override;

    int getStatusCode() const noexcept { return m_code; }
    void setStatusCode(int code) noexcept { m_code = code; }
    // The received or set reason text, else the table phrase.
    UniStr getReasonPhrase() const;
    void setReasonPhrase(const UniStrAbstract& reason);
    bool isFinal() const noexcept { return m_code >= 200 && m_code <= 699; }
    bool isProvisional() const noexcept { return m_code >= 100 && m_code <= 199; }
    bool is2xx() const noexcept { return m_code >= 200 && m_code <= 299; }
    bool is3xx() const noexcept { return m_code >= 300 && m_code <= 399; }
    bool is4xx() const noexcept { return m_code >= 400 && m_code <= 499; }
    bool is5xx() const noexcept { return m_code >= 500 && m_code <= 599; }
    bool is6xx() const noexcept { return m_code >= 600 && m_code <= 699; }

    // Upper-case phrase of the 63 known codes, "?" otherwise.
    static const char* reasonPhraseOf(int code);

private:
    int32_t m_code;
    UniStr m_reason;
};
