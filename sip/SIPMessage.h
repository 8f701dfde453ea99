#pragma once

#include <cstdint>
#include <string_view>

#include "base/core/ReferencedObject.h"
#include "base/streams/UniBody.h"
#include "base/strings/UniStr.h"
#include "base/strings/UniStrBuf.h"
#include "net/uri/URI.h"
#include "sip/SIPHeader.h"
#include "sip/SIPHeaderField.h"

class SDPDescSession;
class SIPMessageManager;
class SIPRFC2616Connection;
class UniVector;

// A SIP request or response: start line, header block, optional body, the
// SDP session of the body, and the transport facts the SIP manager
// attaches. Not synchronised: one thread fills a message, then hands it on
// with a reference.
//
// Received text is parsed leniently where RFC 3261 allows it (folding,
// blanks before a colon, compact names) but every number and length is
// range-checked: parse answers false, and isValid stays false, for a
// message a peer must not be served from (a bad version, status code,
// CSeq, Max-Forwards or Content-Length, a body shorter than its length,
// a control character in a field, a single-value header given twice).
class SIPMessage : public ReferencedObject {
public:
    enum Kind { REQUEST = 1, RESPONSE = 2 };

    // Longest body a message accepts; more header fields than kMaxFields
    // make a message invalid.
    static constexpr int kMaxBody = 512000;
    static constexpr int kMaxFields = 512;

    SIPMessage(const SIPMessage&) = delete;
    SIPMessage& operator=(const SIPMessage&) = delete;

    int getKind() const noexcept { return m_kind; }
    bool isRequest() const noexcept { return m_kind == REQUEST; }
    SIPMessageManager* getManager() const noexcept { return m_manager; }

    // -1 without CSeq.
    virtual int getCSeqNumber();
    virtual int getMethod() = 0;
    virtual UniStr getMethodName();

    // Field access by header id; fields come back with a reference for the
    // caller. Id 0 in copyFields and getFields means every field.
    virtual bool addField(SIPHeaderField* field);
    virtual bool insertField(int index, SIPHeaderField* field);
    virtual int copyFields(int id, SIPMessage* other);
    virtual bool removeField(int id, int from = 0);
    virtual bool removeField(SIPHeaderField* field);
    virtual int getFieldCount();
    virtual SIPHeaderField* getFieldAt(int index);
    virtual SIPHeaderField* getField(int id, int from = 0);
    // Value texts of every field of the id joined with ",".
    virtual UniStr getFieldValues(int id);
    // New vector the caller deletes, a reference on each field.
    virtual UniVector* getFields(int id);
    virtual int countFields(int id);
    virtual int findField(int id, int from = 0);
    virtual bool hasField(int id);
    // Method and the mandatory headers present.
    virtual bool isComplete() = 0;

    // Content-Type value without parameters; empty without one.
    virtual UniStr getContentType();
    // The Content-Length number; else the body's length; 0 without body.
    virtual int getContentLength();
    virtual UniStr getContentDisposition();
    virtual bool hasBody();
    // Drops the body and every Content-* field.
    virtual void clearBody();
    // A copy of body; Content-Type and Content-Length written from it.
    virtual void setBody(const UniBody& body);
    // A copy; empty without body.
    virtual UniBody getBody();
    virtual UniStr getBodyText();

    // The wire text, header names compact when asked.
    virtual UniStr toString(bool compact) = 0;
    // Fills the message from received text. False when the message is not
    // valid (isValid, getInvalidReason); what could be read is kept.
    virtual bool parse(std::string_view text);
    // New message with a reference for the caller.
    virtual SIPMessage* clone() = 0;
    // One trace record ("REQ|..." / "RES|...").
    virtual void appendSummary(UniStrBuf& buffer) = 0;
    virtual bool parseStartLine(std::string_view line) = 0;
    // Fields, body, addresses, connection ids and SDP; never the message id.
    virtual void copyTo(SIPMessage* other);

    bool isValid() const noexcept { return m_invalidReason == nullptr; }
    // Why parse refused the message; null when valid.
    const char* getInvalidReason() const noexcept { return m_invalidReason; }

    // Asks the message's transaction: a client's request or a server's
    // response is outgoing. Prints a PANIC line and answers false without
    // a transaction or with an unknown role.
    bool isOutgoing();
    // With a reference for the caller; null without a manager or connection.
    SIPRFC2616Connection* getConnection();
    SIPRFC2616Connection* getDialogConnection();
    // Transport of the top Via; empty without Via.
    UniStr getTransport();
    bool setTransport(const UniStrAbstract& transport);
    bool setTransport(const char* transport);
    UniStr getBranch();
    URI getToURI();
    URI getFromURI();
    URI getContactURI();
    UniStr getToTag();
    UniStr getFromTag();
    UniStr getCallID();
    UniStr getUserAgent();
    // An INVITE whose To has a tag.
    bool isReInvite();

    // Attaches a session (a reference is taken) and makes the body its
    // "application/sdp" text; null leaves an empty body.
    void setSDP(SDPDescSession* session);
    // With a reference for the caller; null without one.
    SDPDescSession* getSDP();

    // Builds a request (ACK included) or response of the kind its first
    // word names and parses text into it; null for text that is neither.
    // The caller checks isValid.
    static SIPMessage* createFromText(SIPMessageManager* manager, std::string_view text);

    const UniStr& getMessageId() const noexcept { return m_messageId; }

    // Transport facts (addresses host order; 0 unknown; ids -1 none).
    uint32_t localAddress = 0;
    int32_t localPort = 0;
    uint32_t remoteAddress = 0;
    int32_t remotePort = 0;
    int32_t connectionId = -1;
    int32_t dialogConnectionId = -1;
    uint8_t retransmitted = 0;

protected:
    SIPMessage(SIPMessageManager* manager, int kind);
    ~SIPMessage() override;

    // Header text and body, after the start line.
    void appendHeadAndBody(UniStrBuf& out, bool compact, bool withBody);
    // The shared part of both summaries after the method word.
    void appendSummaryTail(UniStrBuf& out);
    void appendSummaryHead(UniStrBuf& out, const char* kind);
    void markInvalid(const char* reason) {
        if (!m_invalidReason) m_invalidReason = reason;
    }
    // Start-line problems found by parseStartLine.
    const char* m_startLineProblem = nullptr;

    int32_t m_kind;
    SIPMessageManager* m_manager;
    SIPHeader* m_header;
    UniBody* m_body = nullptr;
    UniStr m_messageId;
    SDPDescSession* m_sdp = nullptr;

private:
    URI uriOf(int id);
    UniStr tagOf(int id);
    void parseHeaderLine(std::string_view line);
    void parseBody(std::string_view bodyText);
    void checkSingletons();

    const char* m_invalidReason = nullptr;
};
