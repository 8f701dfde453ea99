/*
 * Decodes, writes, compares, copies and prints the data part of DNS resource records, with one
 * kind per record type. create picks the kind from the type code, and a record's decode then calls
 * that kind's decode with a length bound. clone builds an empty object through newInstance and
 * fills it with copyFrom. Each decode reads its fields into locals first and stores them only
 * after every bounds check has passed, so a failed decode leaves the object as it was. Names are
 * read through DNSMessage::decodeName, which can follow compression pointers to earlier bytes of
 * the message.
 */
#include "net/dns/DNSRData.h"

#include <cstring>

#include "base/containers/UniBuffer.h"
#include "net/dns/DNSMessage.h"
#include "net/dns/DNSResourceRecord.h"

namespace {

// Fields are read most significant byte first, so the bytes 0x01 0x02 give 0x0102.
uint32_t get16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t get32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Compares count with length - offset rather than computing offset + count, so large values cannot
// overflow int. For example, length 10 and offset 8 accept count 2 but reject count 3.
bool fits(int length, int offset, int count) {
    return offset >= 0 && count >= 0 && offset <= length && count <= length - offset;
}

// A character string: length byte and that many bytes. Bytes consumed or -1.
int readCharString(const uint8_t* bytes, int length, int offset, UniStr& out) {
    // Two checks are made: one for the length byte itself, then one for the n bytes after it. A
    // length byte of 3 at offset 0 of a 3-byte buffer fails the second check.
    if (!fits(length, offset, 1)) return -1;
    int n = bytes[offset];
    if (!fits(length, offset + 1, n)) return -1;
    out = UniStr(std::string_view(reinterpret_cast<const char*>(bytes + offset + 1), n));
    return 1 + n;
}

// Casts without any check. It is valid only because sameAs and clone compare type codes before
// they call equals or copyFrom, so the object always is of the kind cast to.
template <class T>
const T& same(const DNSRData& other) {
    return static_cast<const T&>(other);
}

}  // namespace

DNSRData::~DNSRData() = default;

int DNSRData::encode(uint8_t*, int, int) const { return -1; }

int DNSRData::getLength() const { return -1; }

// The size field wins when it is known, otherwise the kind's fixed length is used. A DNSRDataA
// built with -1 reports 4, while a DNSRDataSOA built with -1 reports -1.
int DNSRData::getSize() const { return m_size >= 0 ? m_size : getLength(); }

bool DNSRData::sameAs(const DNSRData* other) const {
    return other && other->m_typeCode == m_typeCode && equals(*other);
}

// newInstance gives the same kind with the same size field, and the type-code check guards the
// cast inside copyFrom. m_size is set here because most kinds' copyFrom leave it untouched. The
// caller owns the result even when it stays unfilled.
DNSRData* DNSRData::clone() const {
    DNSRData* copy = newInstance();
    if (copy && copy->m_typeCode == m_typeCode) {
        copy->copyFrom(*this);
        copy->m_size = m_size;
    }
    return copy;
}

// The size_ part appears only when the raw field differs from getSize. For example, an A object
// with field -1 prints size=4 size_=-1.
UniStr DNSRData::toString(bool withPointer) const {
    UniStrBuf text;
    if (withPointer) {
        text.appendFormat("%p", static_cast<const void*>(this));
        text.appendFormat(" %5s", DNSResourceRecord::getTypeName(m_typeCode));
    }
    appendText(text);
    if (withPointer) {
        text.appendFormat(" size=%d", getSize());
        if (m_size != getSize()) text.appendFormat(" size_=%d", m_size);
    }
    return UniStr(text);
}

// Every kind receives size, but the opaque kind also uses it to size its byte buffer. That kind
// carries type code 0 whatever type was asked for.
DNSRData* DNSRData::create(int type, int size) {
    switch (type) {
        case 1: return new DNSRDataA(size);
        case 2: return new DNSRDataNS(size);
        case 5: return new DNSRDataCNAME(size);
        case 6: return new DNSRDataSOA(size);
        case 28: return new DNSRDataAAAA(size);
        case 33: return new DNSRDataSRV(size);
        case 35: return new DNSRDataNAPTR(size);
        default: return new DNSRDataUnknown(size);
    }
}

// A

int DNSRDataA::decode(const uint8_t* bytes, int length, int offset) {
    // The four address bytes become a host-order integer, so the bytes 10 0 0 1 give 0x0A000001.
    if (!fits(length, offset, 4)) return -1;
    m_address = get32(bytes + offset);
    return 4;
}

int DNSRDataA::encode(uint8_t* buffer, int size, int offset) const {
    if (!fits(size, offset, 4)) return -1;
    // Writes the most significant byte first, which reverses decode exactly.
    buffer[offset] = uint8_t(m_address >> 24);
    buffer[offset + 1] = uint8_t(m_address >> 16);
    buffer[offset + 2] = uint8_t(m_address >> 8);
    buffer[offset + 3] = uint8_t(m_address);
    return 4;
}

bool DNSRDataA::equals(const DNSRData& other) const {
    return same<DNSRDataA>(other).m_address == m_address;
}

void DNSRDataA::copyFrom(const DNSRData& other) { m_address = same<DNSRDataA>(other).m_address; }

void DNSRDataA::appendText(UniStrBuf& text) const {
    text.append(" ip=");
    text.appendIPv4(m_address);
}

// AAAA

int DNSRDataAAAA::decode(const uint8_t* bytes, int length, int offset) {
    if (!fits(length, offset, 16)) return -1;
    std::memcpy(m_address, bytes + offset, 16);
    return 16;
}

int DNSRDataAAAA::encode(uint8_t* buffer, int size, int offset) const {
    if (!fits(size, offset, 16)) return -1;
    std::memcpy(buffer + offset, m_address, 16);
    return 16;
}

bool DNSRDataAAAA::equals(const DNSRData& other) const {
    return std::memcmp(same<DNSRDataAAAA>(other).m_address, m_address, 16) == 0;
}

void DNSRDataAAAA::copyFrom(const DNSRData& other) {
    std::memcpy(m_address, same<DNSRDataAAAA>(other).m_address, 16);
}

void DNSRDataAAAA::appendText(UniStrBuf& text) const {
    text.append(" ipv6=");
    // Prints two bytes per group with no shortening of zero runs, so 16 bytes always print as 8
    // groups of four hex digits.
    for (int i = 0; i < 16; ++i) {
        if (i > 0 && i % 2 == 0) text.append(':');
        text.appendFormat("%02x", m_address[i]);
    }
}

// CNAME and NS

int DNSRDataName::decode(const uint8_t* bytes, int length, int offset) {
    UniStr name;
    // n counts only the bytes the name occupies at offset, and a compressed name can take as few
    // as 2 bytes there.
    int n = DNSMessage::decodeName(bytes, length, offset, name);
    if (n < 0) return -1;
    m_name = name;
    return n;
}

bool DNSRDataName::equals(const DNSRData& other) const { return same<DNSRDataName>(other).m_name == m_name; }

void DNSRDataName::copyFrom(const DNSRData& other) { m_name = same<DNSRDataName>(other).m_name; }

void DNSRDataName::appendText(UniStrBuf& text) const {
    text.append(m_label);
    text.append("[");
    text.append(m_name);
    text.append("]");
}

// SOA

int DNSRDataSOA::decode(const uint8_t* bytes, int length, int offset) {
    UniStr mName, rName;
    // Two names lie back to back, then five 32-bit fields. Each of n1 and n2 may be short when its
    // name is compressed, and the sum of the three parts is the bytes consumed.
    int n1 = DNSMessage::decodeName(bytes, length, offset, mName);
    if (n1 < 0) return -1;
    int n2 = DNSMessage::decodeName(bytes, length, offset + n1, rName);
    if (n2 < 0) return -1;
    int p = offset + n1 + n2;
    if (!fits(length, p, 20)) return -1;
    m_mName = mName;
    m_rName = rName;
    m_serial = int32_t(get32(bytes + p));
    m_refresh = int32_t(get32(bytes + p + 4));
    m_retry = int32_t(get32(bytes + p + 8));
    m_expire = int32_t(get32(bytes + p + 12));
    m_minimum = int32_t(get32(bytes + p + 16));
    return n1 + n2 + 20;
}

bool DNSRDataSOA::equals(const DNSRData& other) const {
    const auto& o = same<DNSRDataSOA>(other);
    return o.m_mName == m_mName && o.m_rName == m_rName && o.m_serial == m_serial &&
           o.m_refresh == m_refresh && o.m_retry == m_retry && o.m_expire == m_expire &&
           o.m_minimum == m_minimum;
}

void DNSRDataSOA::copyFrom(const DNSRData& other) {
    const auto& o = same<DNSRDataSOA>(other);
    m_mName = o.m_mName;
    m_rName = o.m_rName;
    m_serial = o.m_serial;
    m_refresh = o.m_refresh;
    m_retry = o.m_retry;
    m_expire = o.m_expire;
    m_minimum = o.m_minimum;
}

void DNSRDataSOA::appendText(UniStrBuf& text) const {
    text.append(" mName=[");
    text.append(m_mName);
    text.append("] rName=[");
    text.append(m_rName);
    // %08d zero-pads each number to eight digits.
    text.appendFormat("] serial=%08d  refresh=%08d  retry=%08d  expire=%08d  minTTL=%08d", m_serial,
                      m_refresh, m_retry, m_expire, m_minimum);
}

// SRV

int DNSRDataSRV::decode(const uint8_t* bytes, int length, int offset) {
    // The 6 fixed bytes are checked before the target name at offset + 6 is read. Priority, weight
    // and port are stored only after the name succeeds.
    if (!fits(length, offset, 6)) return -1;
    UniStr target;
    int n = DNSMessage::decodeName(bytes, length, offset + 6, target);
    if (n < 0) return -1;
    m_priority = int32_t(get16(bytes + offset));
    m_weight = int32_t(get16(bytes + offset + 2));
    m_port = int32_t(get16(bytes + offset + 4));
    m_target = target;
    return 6 + n;
}

bool DNSRDataSRV::equals(const DNSRData& other) const {
    const auto& o = same<DNSRDataSRV>(other);
    return o.m_priority == m_priority && o.m_weight == m_weight && o.m_port == m_port &&
           o.m_target == m_target;
}

void DNSRDataSRV::copyFrom(const DNSRData& other) {
    const auto& o = same<DNSRDataSRV>(other);
    m_priority = o.m_priority;
    m_weight = o.m_weight;
    m_port = o.m_port;
    m_target = o.m_target;
}

void DNSRDataSRV::appendText(UniStrBuf& text) const {
    text.append(" target=[");
    text.append(m_target);
    text.appendFormat("] port=%5d  pri=%5d  weight=%5d", m_port, m_priority, m_weight);
}

// NAPTR

int DNSRDataNAPTR::decode(const uint8_t* bytes, int length, int offset) {
    // Order and preference take 4 bytes, followed by three character strings and a name, with p
    // advancing past each part. A flags string "U" takes 2 bytes: one length byte and one
    // character.
    if (!fits(length, offset, 4)) return -1;
    UniStr flags, service, regExp, replacement;
    int p = offset + 4;
    int n = readCharString(bytes, length, p, flags);
    if (n < 0) return -1;
    p += n;
    n = readCharString(bytes, length, p, service);
    if (n < 0) return -1;
    p += n;
    n = readCharString(bytes, length, p, regExp);
    if (n < 0) return -1;
    p += n;
    n = DNSMessage::decodeName(bytes, length, p, replacement);
    if (n < 0) return -1;
    p += n;
    m_order = int32_t(get16(bytes + offset));
    m_preference = int32_t(get16(bytes + offset + 2));
    m_flags = flags;
    m_service = service;
    m_regExp = regExp;
    m_replacement = replacement;
    return p - offset;
}

bool DNSRDataNAPTR::equals(const DNSRData& other) const {
    const auto& o = same<DNSRDataNAPTR>(other);
    return o.m_flags == m_flags && o.m_service == m_service && o.m_regExp == m_regExp &&
           o.m_replacement == m_replacement;
}

void DNSRDataNAPTR::copyFrom(const DNSRData& other) {
    const auto& o = same<DNSRDataNAPTR>(other);
    m_order = o.m_order;
    m_preference = o.m_preference;
    m_flags = o.m_flags;
    m_service = o.m_service;
    m_regExp = o.m_regExp;
    m_replacement = o.m_replacement;
}

void DNSRDataNAPTR::appendText(UniStrBuf& text) const {
    text.appendFormat(" order=%5d  preference=%5d flags=[", m_order, m_preference);
    text.append(m_flags);
    text.append("] service=[");
    text.append(m_service);
    text.append("] regExp=[");
    text.append(m_regExp);
    text.append("] replacement=[");
    text.append(m_replacement);
    text.append("]");
}

// Unknown

DNSRDataUnknown::DNSRDataUnknown(int size) : DNSRData(0, size), m_bytes(new UniBuffer(size)) {}

DNSRDataUnknown::~DNSRDataUnknown() { m_bytes->release(); }

int DNSRDataUnknown::decode(const uint8_t* bytes, int length, int offset) {
    // Consumes exactly the size given at construction, with a negative size treated as 0. It fails
    // when the buffer made at construction does not hold exactly that many bytes.
    int n = m_size > 0 ? m_size : 0;
    if (!fits(length, offset, n) || m_bytes->getSize() != n) return -1;
    if (n > 0) std::memcpy(m_bytes->getData(), bytes + offset, n);
    return n;
}

// Copies the buffer contents and the size field together, so getSize matches the copied bytes.
void DNSRDataUnknown::copyFrom(const DNSRData& other) {
    const auto& o = same<DNSRDataUnknown>(other);
    m_bytes->copyFrom(*o.m_bytes);
    m_size = o.m_size;
}

// Prints the byte count and at most the first four bytes, so 6 bytes print as [6]{01 02 03 04
// ...}.
void DNSRDataUnknown::appendText(UniStrBuf& text) const {
    int n = m_bytes->getSize();
    text.appendFormat(" [%d]{", n);
    for (int i = 0; i < n && i < 4; ++i) {
        if (i > 0) text.append(' ');
        text.appendFormat("%02x", m_bytes->getData()[i]);
    }
    if (n > 4) text.append(" ...");
    text.append("}");
}
