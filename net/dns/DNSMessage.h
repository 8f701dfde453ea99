#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/strings/UniStr.h"
#include "base/strings/UniStrBuf.h"

class DNSResourceRecord;

// One entry of a message's question section.
class DNSQuestion {
public:
    DNSQuestion() = default;
    DNSQuestion(const char* name, int type, int cls) : m_name(name), m_type(type), m_class(cls) {}
    virtual ~DNSQuestion();

    DNSQuestion(const DNSQuestion&) = default;
    DNSQuestion& operator=(const DNSQuestion&) = default;

    const UniStr& getName() const noexcept { return m_name; }
    int getType() const noexcept { return m_type; }
    // Mnemonic of types 1..16; empty for every other type.
    const char* getTypeName() const;
    int getClass() const noexcept { return m_class; }
    void setName(const char* name) { m_name = name; }
    void setType(int type) noexcept { m_type = type; }
    void setClass(int cls) noexcept { m_class = cls; }

    // Bytes read at offset (bounded by length), or -1 with nothing stored.
    virtual int decode(const uint8_t* bytes, int length, int offset);
    // Bytes written at offset, or -1 when the name cannot be written.
    virtual int encode(uint8_t* buffer, int size, int offset) const;

    // Same type, class and exactly the same name.
    bool sameAs(const DNSQuestion& other) const;

private:
    UniStr m_name;
    int32_t m_type = -1;
    int32_t m_class = -1;
};

// Header and questions, common to queries and responses.
class DNSMessage : public ReferencedObject {
public:
    static constexpr int HEADER_SIZE = 12;
    // Longest name on the wire (length bytes and final zero included).
    static constexpr int MAX_NAME_WIRE = 255;

    DNSMessage() = default;
    ~DNSMessage() override;
    DNSMessage(const DNSMessage&) = delete;
    DNSMessage& operator=(const DNSMessage&) = delete;

    // Length decoded, or -1. Never reads at or beyond length.
    virtual int decode(const uint8_t* bytes, int length);

    int getId() const noexcept { return m_id; }
    int getOpcode() const noexcept { return m_opcode; }
    int getQuestionCount() const noexcept { return static_cast<int>(m_questions.size()); }
    // A copy; a default question when the index is out of range.
    DNSQuestion getQuestion(int index) const;
    // No copy; null when out of range.
    const DNSQuestion* questionAt(int index) const;
    int getReserved() const noexcept { return m_reserved; }
    bool isQuery() const noexcept { return !m_qr; }
    bool isResponse() const noexcept { return m_qr; }
    bool isTruncated() const noexcept { return m_tc; }
    bool isRecursionDesired() const noexcept { return m_rd; }
    void setId(int id) noexcept { m_id = id; }
    void setOpcode(int opcode) noexcept { m_opcode = opcode; }
    void setResponse() noexcept { m_qr = true; }
    void setQuery() noexcept { m_qr = false; }
    void setRecursionDesired(bool on) noexcept { m_rd = on; }
    // Takes ownership; 0, or 1 for no question.
    int addQuestion(DNSQuestion* question);

    UniStr toString(bool verbose) const;
    // A query with one question: header and question. Length, or -1 when
    // it does not fit or the name cannot be written.
    int encode(uint8_t* buffer, int size) const;
    virtual void appendDetails(UniStrBuf& text, bool verbose) const = 0;

    // Reads the name at offset into out (dotted). The bytes the name takes
    // at offset, or -1: a label type 01/10, a length past the data, a
    // compression pointer that does not point before everything read so
    // far, a name longer than the wire allows, or a control character in a
    // label (names end up in protocol lines).
    static int decodeName(const uint8_t* bytes, int length, int offset, UniStr& out);
    // Writes the name uncompressed; empty labels vanish. Bytes written, or
    // -1 for a label over 63 bytes, a name over 255 bytes or no room.
    static int encodeName(uint8_t* buffer, int size, int offset, const char* name);

protected:
    int32_t m_id = -1;
    int32_t m_opcode = -1;
    int32_t m_reserved = 0;
    bool m_qr = false;
    bool m_aa = false;
    bool m_tc = false;
    bool m_rd = false;
    bool m_ra = false;
    std::vector<std::unique_ptr<DNSQuestion>> m_questions;
};

// A query the resolver sends, keeps while it waits, and resends.
class DNSRequest : public DNSMessage {
public:
    DNSRequest(const char* name, int type, int cls);

    void appendDetails(UniStrBuf& text, bool verbose) const override;

    const DNSQuestion& getRequestQuestion() const noexcept { return *m_question; }

    // Records a send at now; the next resend is due interval later, doubled
    // for each earlier send with back-off.
    void markSent(uint32_t server, int port, uint32_t now, uint32_t interval, bool backOff);
    bool isResendDue(uint32_t now) const;

    int getSendCount() const noexcept { return m_sendCount; }
    uint32_t getLastSendTime() const noexcept { return m_lastSendTime; }
    uint32_t getResendTime() const noexcept { return m_resendTime; }
    uint32_t getServerAddress() const noexcept { return m_serverAddress; }
    int getServerPort() const noexcept { return m_serverPort; }

private:
    DNSQuestion* m_question;  // owned by the question list
    int32_t m_sendCount = 0;
    uint32_t m_lastSendTime = 0;
    uint32_t m_resendTime = 0;
    uint32_t m_serverAddress = 0;
    int32_t m_serverPort = 0;
};

// A received response decoded into header, question and record sections.
class DNSResponse : public DNSMessage {
public:
    DNSResponse();
    ~DNSResponse() override;

    int decode(const uint8_t* bytes, int length) override;
    void appendDetails(UniStrBuf& text, bool verbose) const override;

    int getRcode() const noexcept { return m_rcode; }
    bool isAuthoritative() const noexcept { return m_aa; }
    bool isRecursionAvailable() const noexcept { return m_ra; }
    // No reference added; null when out of range.
    DNSResourceRecord* getAnswer(int index) const;
    DNSResourceRecord* getAuthority(int index) const;
    DNSResourceRecord* getAdditional(int index) const;
    int getAnswerCount() const noexcept { return static_cast<int>(m_answers.size()); }
    int getAuthorityCount() const noexcept { return static_cast<int>(m_authorities.size()); }
    int getAdditionalCount() const noexcept { return static_cast<int>(m_additionals.size()); }
    uint32_t getArrivalTime() const noexcept { return m_arrivalTime; }
    void setArrivalTime(uint32_t ms) noexcept { m_arrivalTime = ms; }

private:
    void clearSections();

    int32_t m_rcode = 0;
    std::vector<DNSResourceRecord*> m_answers;
    std::vector<DNSResourceRecord*> m_authorities;
    std::vector<DNSResourceRecord*> m_additionals;
    uint32_t m_arrivalTime = 0;
};
