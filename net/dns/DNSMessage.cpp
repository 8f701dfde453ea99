/*
 * Encodes and decodes DNS wire messages: the header fields, the questions and, in responses, the
 * three record sections. DNSMessage::decode reads the header and questions and returns the offset
 * where records begin, and DNSResponse::decode builds on it to read answers, authorities and
 * additionals through DNSResourceRecord::decode. Names pass through decodeName and encodeName,
 * which bound the name length, the label bytes and the compression pointers. DNSRequest also keeps
 * the send bookkeeping (server, send count, resend deadline) that paces resends with back-off, and
 * toString renders either kind of message for the log.
 */
#include "net/dns/DNSMessage.h"

#include <cstring>
#include <string>

#include "net/dns/DNSResourceRecord.h"
#include "net/dns/DNSText.h"

namespace {

// Big-endian 16-bit read; callers must first check that two bytes remain.
uint32_t get16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Bound on compression pointers followed for one name. Pointers must go
// strictly backwards, so this only caps the work a crafted message causes.
constexpr int kMaxPointers = 64;

void appendQuestion(UniStrBuf& text, const DNSQuestion* q) {
    if (!q) {
        text.append(" NULL");
        return;
    }
    text.appendFormat(" %6s %5s ", DNSResourceRecord::getClassName(q->getClass()),
                      DNSResourceRecord::getTypeName(q->getType()));
    text.append(q->getName());
}

}  // namespace

// DNSQuestion

DNSQuestion::~DNSQuestion() = default;

// Names for types 1 to 16 in order, so type 5 gives "CNAME"; any other type gives an empty string.
const char* DNSQuestion::getTypeName() const {
    static const char* const kNames[] = {"A",   "NS",   "MD",  "MF",  "CNAME", "SOA",   "MB", "MG",
                                         "MR",  "NULL", "WKS", "PTR", "HINFO", "MINFO", "MX", "TXT"};
    if (m_type >= 1 && m_type <= 16) return kNames[m_type - 1];
    return "";
}

// Returns the bytes used (the name's bytes plus 4 for type and class) or -1 when the name is bad
// or fewer than 4 bytes follow it. The fields are set only after both checks pass, so a failed
// decode leaves them as they were.
int DNSQuestion::decode(const uint8_t* bytes, int length, int offset) {
    UniStr name;
    int n = DNSMessage::decodeName(bytes, length, offset, name);
    if (n < 0) return -1;
    int p = offset + n;
    if (p > length - 4) return -1;
    m_name = name;
    m_type = int32_t(get16(bytes + p));
    m_class = int32_t(get16(bytes + p + 2));
    return n + 4;
}

// Mirrors decode: an uncompressed name, then type and class, returning the bytes written or -1
// when the buffer lacks room.
int DNSQuestion::encode(uint8_t* buffer, int size, int offset) const {
    int n = DNSMessage::encodeName(buffer, size, offset, m_name.c_str());
    if (n < 0) return -1;
    int p = offset + n;
    if (p > size - 4) return -1;
    put16(buffer + p, uint32_t(m_type));
    put16(buffer + p + 2, uint32_t(m_class));
    return n + 4;
}

bool DNSQuestion::sameAs(const DNSQuestion& other) const {
    return m_type == other.m_type && m_class == other.m_class && m_name == other.m_name;
}

// DNSMessage

DNSMessage::~DNSMessage() = default;

// Returns the bytes the name occupies at offset (up to its first pointer or its end byte), not the
// length of the expanded text. Each pointer must land before the previous target (the first before
// offset), so a pointer cycle is impossible. Example: "3www" at offset 40 followed by C0 0C gives
// consumed = 44 + 2 - 40 = 6, and the labels found at 12 are appended after "www".
int DNSMessage::decodeName(const uint8_t* bytes, int length, int offset, UniStr& out) {
    if (!bytes || offset < 0 || offset >= length) return -1;
    std::string name;
    int pos = offset;
    int lowest = offset;  // every pointer must land before this
    int consumed = -1;    // fixed at the first pointer or the end
    // wire counts every label's length byte and bytes plus the end byte across all jumps, so a
    // name assembled from pointers is held to MAX_NAME_WIRE like a plain one.
    int wire = 1;         // the final zero byte
    int pointers = 0;
    for (;;) {
        if (pos >= length) return -1;
        const int len = bytes[pos];
        if (len == 0) {
            // consumed is set here only when no pointer was followed; otherwise the first pointer
            // already fixed it.
            if (consumed < 0) consumed = pos + 1 - offset;
            break;
        }
        const int kind = len & 0xC0;
        if (kind == 0xC0) {
            if (pos + 1 >= length) return -1;
            const int target = ((len & 0x3F) << 8) | bytes[pos + 1];
            if (target >= lowest || ++pointers > kMaxPointers) return -1;
            if (consumed < 0) consumed = pos + 2 - offset;
            lowest = target;
            pos = target;
            continue;
        }
        // Label kinds 0x40 and 0x80 are not accepted.
        if (kind != 0) return -1;
        // The label's bytes must lie inside the buffer.
        if (len > length - pos - 1) return -1;
        wire += 1 + len;
        if (wire > MAX_NAME_WIRE) return -1;
        const char* label = reinterpret_cast<const char*>(bytes + pos + 1);
        for (int i = 0; i < len; ++i) {
            if (!dnstext::isNameByte(static_cast<unsigned char>(label[i]))) return -1;
        }
        if (!name.empty()) name.push_back('.');
        name.append(label, static_cast<size_t>(len));
        pos += 1 + len;
    }
    // out is written only on success; every failure returns -1 before reaching this line.
    out = UniStr(std::string_view(name));
    return consumed;
}

// Writes length-prefixed labels and a zero byte, with no compression. Empty labels from leading,
// doubled or trailing dots are skipped, so "a..b." encodes as the labels a and b, and a null or
// empty name writes only the zero byte. Fails with -1 for a label over 63 bytes, a name over
// MAX_NAME_WIRE, or too little room.
int DNSMessage::encodeName(uint8_t* buffer, int size, int offset, const char* name) {
    if (!buffer || offset < 0 || offset >= size) return -1;
    if (!name) name = "";
    int pos = offset;
    const char* p = name;
    while (*p) {
        const char* dot = std::strchr(p, '.');
        const size_t len = dot ? size_t(dot - p) : std::strlen(p);
        if (len > 0) {
            if (len > 63) return -1;
            if (pos - offset + 1 + int(len) + 1 > MAX_NAME_WIRE) return -1;
            // The strict comparison keeps one byte free after the label, for the next length byte
            // or the final zero.
            if (pos + 1 + int(len) >= size) return -1;
            buffer[pos] = uint8_t(len);
            std::memcpy(buffer + pos + 1, p, len);
            pos += 1 + int(len);
        }
        if (!dot) break;
        p = dot + 1;
    }
    buffer[pos++] = 0;
    return pos - offset;
}

// Reads the id, opcode and flags from the header and as many questions as the header counts,
// appending them to any already held. Returns the offset just past the questions, where records
// begin, or -1.
int DNSMessage::decode(const uint8_t* bytes, int length) {
    if (!bytes || length < HEADER_SIZE) return -1;
    m_id = int32_t(get16(bytes));
    const uint8_t b2 = bytes[2];
    const uint8_t b3 = bytes[3];
    m_opcode = (b2 >> 3) & 0x0F;
    m_aa = (b2 & 0x04) != 0;
    m_tc = (b2 & 0x02) != 0;
    m_rd = (b2 & 0x01) != 0;
    m_ra = (b3 & 0x80) != 0;
    m_reserved = (b3 >> 4) & 0x07;
    const int qdCount = int(get16(bytes + 4));
    int offset = HEADER_SIZE;
    for (int i = 0; i < qdCount; ++i) {
        auto q = std::make_unique<DNSQuestion>();
        int n = q->decode(bytes, length, offset);
        if (n < 0) return -1;
        offset += n;
        m_questions.push_back(std::move(q));
    }
    return offset;
}

// Returns a copy, or a default question when index is out of range.
DNSQuestion DNSMessage::getQuestion(int index) const {
    const DNSQuestion* q = questionAt(index);
    return q ? *q : DNSQuestion();
}

const DNSQuestion* DNSMessage::questionAt(int index) const {
    if (index < 0 || index >= getQuestionCount()) return nullptr;
    return m_questions[size_t(index)].get();
}

// The message takes ownership of question; a null question returns 1 and adds nothing.
int DNSMessage::addQuestion(DNSQuestion* question) {
    if (!question) return 1;
    m_questions.emplace_back(question);
    return 0;
}

// Writes a query layout only: the question count is fixed at 1 and only the first question is
// encoded; byte 2 carries just the opcode and RD (QR stays 0), and byte 3 is zero. Needs a first
// question; returns the total length or -1.
int DNSMessage::encode(uint8_t* buffer, int size) const {
    const DNSQuestion* q = questionAt(0);
    if (!buffer || !q || size < HEADER_SIZE) return -1;
    std::memset(buffer, 0, HEADER_SIZE);
    put16(buffer, uint32_t(m_id));
    buffer[2] = uint8_t(((m_opcode & 0x0F) << 3) | (m_rd ? 1 : 0));
    buffer[3] = 0;
    put16(buffer + 4, 1);
    int n = q->encode(buffer, size, HEADER_SIZE);
    if (n < 0) return -1;
    return HEADER_SIZE + n;
}

// One summary line: REQ or RES, id, opcode and flags. Verbose spells out the opcode and always
// prints the reserved bits; appendDetails adds the subclass's part.
UniStr DNSMessage::toString(bool verbose) const {
    UniStrBuf text;
    text.appendFormat("%s id=%5d ", m_qr ? "RES" : "REQ", m_id);
    if (verbose) {
        switch (m_opcode) {
            case 0: text.append(" QUERY"); break;
            case 1: text.append("IQUERY"); break;
            case 2: text.append("STATUS"); break;
            default: text.appendFormat("RESERVED(%d)", m_opcode); break;
        }
    } else {
        switch (m_opcode) {
            case 0: text.append('Q'); break;
            case 1: text.append('I'); break;
            case 2: text.append('S'); break;
            default: text.appendFormat(" R(%d)", m_opcode); break;
        }
    }
    if (m_qr) {
        text.append(m_aa ? " AA" : " NA");
        text.append(m_rd ? " RD" : "   ");
        text.append(m_ra ? " RA" : "   ");
    } else {
        // AA and RA make no sense in a query
        text.append(m_aa ? " ??" : "   ");
        text.append(m_rd ? " RD" : "   ");
        text.append(m_ra ? " ??" : "   ");
    }
    if (m_reserved != 0 || verbose) text.appendFormat(" %d", m_reserved);
    if (m_tc) text.append(" TRUNCATED");
    appendDetails(text, verbose);
    return UniStr(text);
}

// DNSRequest

DNSRequest::DNSRequest(const char* name, int type, int cls) : m_question(new DNSQuestion(name, type, cls)) {
    // m_qr false makes toString label it REQ; the question list owns the question, while
    // m_question keeps a pointer to it.
    m_qr = false;
    addQuestion(m_question);
}

void DNSRequest::appendDetails(UniStrBuf& text, bool) const {
    UniStrBuf server;
    server.appendIPv4(m_serverAddress);
    UniStrBuf target;
    target.appendFormat("%16s:%d", server.c_str(), m_serverPort);
    text.appendFormat(" dns=%-22s", target.c_str());
    text.appendFormat(" sendCount=%5d ts=%8d resendTs=%8d", m_sendCount, int(m_lastSendTime),
                      int(m_resendTime));
    for (int i = 0; i < getQuestionCount(); ++i) {
        if (i > 0) text.appendFormat(" | [%d]: ", i);
        appendQuestion(text, questionAt(i));
    }
}

// The first send, or any send with back-off off, sets the deadline one interval later; later sends
// shift the interval left by the count of earlier sends. With interval 500, sends at counts 0, 1
// and 2 set deadlines 500, 1000 and 2000 ms after the send; the modulo keeps the shift below 32.
void DNSRequest::markSent(uint32_t server, int port, uint32_t now, uint32_t interval, bool backOff) {
    m_serverAddress = server;
    m_serverPort = port;
    m_lastSendTime = now;
    if (m_sendCount == 0 || !backOff) {
        m_resendTime = now + interval;
    } else {
        m_resendTime = now + (interval << (uint32_t(m_sendCount) % 32));
    }
    ++m_sendCount;
}

// Times are 32-bit millisecond counters that wrap. Without a wrap since the send, the resend is
// due once now reaches the deadline and the deadline lies after the send: last 1000, deadline 1500
// gives false at 1499 and true at 1500. A deadline that itself wrapped past zero stays not due
// until now wraps as well.
bool DNSRequest::isResendDue(uint32_t now) const {
    // In the very millisecond of the send nothing is due yet.
    if (now == m_lastSendTime) return false;
    if (now > m_lastSendTime) return m_resendTime <= now && m_lastSendTime < m_resendTime;
    // the clock wrapped since the send
    return m_resendTime <= now || m_lastSendTime < m_resendTime;
}

// DNSResponse

DNSResponse::DNSResponse() { m_qr = true; }

DNSResponse::~DNSResponse() { clearSections(); }

// Releases each record once and empties all three lists; the destructor relies on it.
void DNSResponse::clearSections() {
    for (auto* list : {&m_answers, &m_authorities, &m_additionals}) {
        for (DNSResourceRecord* r : *list) r->release();
        list->clear();
    }
}

// The rcode comes from the low four bits of byte 3; the answer, authority and additional counts
// come from header bytes 6, 8 and 10 and are read in that order right after the questions. Records
// decoded before a failure stay in the lists for clearSections to release; the record that failed
// is released here. Returns the offset past the last record, or -1.
int DNSResponse::decode(const uint8_t* bytes, int length) {
    if (!bytes || length < HEADER_SIZE) return -1;
    m_rcode = bytes[3] & 0x0F;
    int offset = DNSMessage::decode(bytes, length);
    if (offset < 0) return -1;
    const int counts[3] = {int(get16(bytes + 6)), int(get16(bytes + 8)), int(get16(bytes + 10))};
    std::vector<DNSResourceRecord*>* lists[3] = {&m_answers, &m_authorities, &m_additionals};
    for (int s = 0; s < 3; ++s) {
        for (int i = 0; i < counts[s]; ++i) {
            auto* record = new DNSResourceRecord();
            int n = record->decode(bytes, length, offset);
            if (n < 0) {
                record->release();
                return -1;
            }
            offset += n;
            lists[s]->push_back(record);
        }
    }
    return offset;
}

// Null when index is out of range; the record stays owned by the response.
DNSResourceRecord* DNSResponse::getAnswer(int index) const {
    return index >= 0 && index < getAnswerCount() ? m_answers[size_t(index)] : nullptr;
}

DNSResourceRecord* DNSResponse::getAuthority(int index) const {
    return index >= 0 && index < getAuthorityCount() ? m_authorities[size_t(index)] : nullptr;
}

DNSResourceRecord* DNSResponse::getAdditional(int index) const {
    return index >= 0 && index < getAdditionalCount() ? m_additionals[size_t(index)] : nullptr;
}

// Rcodes 0 to 5 get fixed-width names, others are printed as numbers. Verbose output lists every
// question and every record of each section; the short form shows the first question and the
// section counts.
void DNSResponse::appendDetails(UniStrBuf& text, bool verbose) const {
    text.appendFormat(" ts=%d ", int(m_arrivalTime));
    switch (m_rcode) {
        case 0: text.append("__NO_ERROR_"); break;
        case 1: text.append("ERR_FORMAT "); break;
        case 2: text.append("ERR_SERVER "); break;
        case 3: text.append("ERR_NAME   "); break;
        case 4: text.append("ERR_NOTIMPL"); break;
        case 5: text.append("ERR_REFUSED"); break;
        default: text.appendFormat("_UNKNOWN_%2d", m_rcode); break;
    }
    const int shown = verbose ? getQuestionCount() : (getQuestionCount() > 0 ? 1 : 0);
    for (int i = 0; i < shown; ++i) {
        if (i > 0) text.appendFormat("\n Question[%3d]  : ", i);
        appendQuestion(text, questionAt(i));
    }
    if (verbose) {
        struct Section {
            const char* label;
            const std::vector<DNSResourceRecord*>* list;
        } sections[] = {{"\n Answer[%3d]    : ", &m_answers},
                        {"\n Authority[%3d]:  ", &m_authorities},
                        {"\n Additional[%3d]: ", &m_additionals}};
        for (const Section& s : sections) {
            int i = 0;
            for (const DNSResourceRecord* r : *s.list) {
                text.appendFormat(s.label, i++);
                if (r)
                    text.append(r->toString(false));
                else
                    text.append("NULL");
            }
        }
    } else {
        if (getQuestionCount() > 1) text.appendFormat(" numQuestions=%3d", getQuestionCount());
        text.appendFormat(" numAnswers=%3d numAuths=%3d numAdditionals=%3d", getAnswerCount(),
                          getAuthorityCount(), getAdditionalCount());
    }
}
