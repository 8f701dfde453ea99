/*
 * Builds DNS resource records from wire bytes or from a short text form, and compares, copies and
 * prints them. A record owns its data object and deletes it when the data is replaced or the
 * record is destroyed. decode reads the owner name and the fixed header, then hands the data bytes
 * to the kind chosen by DNSRData::create. fromText accepts only A, SRV and NAPTR lines.
 * DNSResourceRecordArray is guarded by a mutex and holds one reference per entry, taken in add and
 * dropped in removeAt and clear, with each release done after the mutex is let go.
 */
#include "net/dns/DNSResourceRecord.h"

#include <cstdlib>
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/strings/UniStrBuf.h"
#include "net/dns/DNSClient.h"
#include "net/dns/DNSMessage.h"
#include "net/dns/DNSText.h"

namespace {

uint32_t get16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t get32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool parseDottedQuad(const std::string& text, uint32_t& out) {
    uint32_t value = 0;
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        size_t start = i;
        uint32_t part = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            part = part * 10 + uint32_t(text[i] - '0');
            ++i;
        }
        if (i == start || part > 255) return false;
        value = (value << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    if (i != text.size()) return false;
    out = value;
    return true;
}

// A token made of two quote characters stands for an empty field.
const char* fieldText(const std::string& token) { return token == "\"\"" ? "" : token.c_str(); }

}  // namespace

// Type and data length are taken from the data object, so null data gives type 0 and length -1.
// The record takes ownership of data.
DNSResourceRecord::DNSResourceRecord(const char* name, int cls, int ttl, uint32_t arrivalTime, DNSRData* data)
    : m_name(name),
      m_type(data ? data->getTypeCode() : 0),
      m_class(cls),
      m_ttl(ttl),
      m_rdLength(data ? data->getSize() : -1),
      m_data(data),
      m_arrivalTime(arrivalTime) {}

DNSResourceRecord::~DNSResourceRecord() { delete m_data; }

// Returning early on the same pointer is needed because deleting it and then storing it would
// leave the record holding freed data.
void DNSResourceRecord::setRData(DNSRData* data) {
    if (data == m_data) return;
    delete m_data;
    m_data = data;
}

// The other record's data is cloned so each record owns its own copy. The arrival time is not
// copied.
bool DNSResourceRecord::copyFrom(const DNSResourceRecord* other) {
    if (!other || !other->m_data || other == this) return false;
    m_name = other->m_name;
    m_type = other->m_type;
    m_class = other->m_class;
    m_rdLength = other->m_rdLength;
    m_ttl = other->m_ttl;
    m_result = other->m_result;
    m_negative = other->m_negative;
    m_dataDecoded = other->m_dataDecoded;
    setRData(other->m_data->clone());
    return true;
}

// Names of different lengths are rejected before the case-insensitive comparison. A record with no
// data never equals anything.
bool DNSResourceRecord::equals(const DNSResourceRecord* other) const {
    if (!other) return false;
    if (other->m_name.length() != m_name.length() || !m_name.equalsIgnoreCase(other->m_name.c_str()))
        return false;
    if (other->m_type != m_type || other->m_class != m_class) return false;
    return m_data && m_data->sameAs(other->m_data);
}

int DNSResourceRecord::decode(const uint8_t* bytes, int length, int offset) {
    UniStr name;
    const int n = DNSMessage::decodeName(bytes, length, offset, name);
    if (n < 0) return -1;
    const int p = offset + n;
    // Type, class, TTL and RDLENGTH fill 10 bytes. Writing p > length - 10 avoids overflow in p +
    // 10.
    if (p > length - 10) return -1;
    const int type = int(get16(bytes + p));
    const int cls = int(get16(bytes + p + 2));
    const int ttl = int32_t(get32(bytes + p + 4));
    const int rdLength = int(get16(bytes + p + 8));
    const int dataStart = p + 10;
    if (rdLength > length - dataStart) return -1;

    // The data may not read past its own RDLENGTH; names inside it only
    // point backwards, so everything they need lies before its end.
    DNSRData* data = DNSRData::create(type, rdLength);
    const int used = data->decode(bytes, dataStart + rdLength, dataStart);
    // The data counts as decoded only when it consumed exactly RDLENGTH. Otherwise an empty object
    // of the same kind replaces it, so no partial values remain. For example, an A record with
    // RDLENGTH 6 reads 4 bytes, 4 is not 6, and empty A data is kept with m_dataDecoded false.
    m_dataDecoded = used == rdLength;
    if (!m_dataDecoded) {
        delete data;
        data = DNSRData::create(type, rdLength);
    }
    m_name = name;
    m_type = type;
    m_class = cls;
    m_ttl = ttl;
    m_rdLength = rdLength;
    setRData(data);
    // The full length is returned even when the data failed, so the caller can move on to the next
    // record.
    return n + 10 + rdLength;
}

UniStr DNSResourceRecord::toString(bool withPointer) const {
    UniStrBuf text;
    if (withPointer) text.appendFormat("%p ", static_cast<const void*>(this));
    text.append("[");
    text.append(m_name);
    text.appendFormat("] %6s %5s arrival=%8d TTL=%6d", getClassName(m_class), getTypeName(m_type),
                      int(m_arrivalTime), m_ttl);
    if (m_result != 0) {
        text.append(" ");
        text.append(DNSClient::getResultName(m_result));
    }
    if (m_data) text.append(m_data->toString(false));
    return UniStr(text);
}

// Types 0 to 16 index the table directly, where 0 shows as UNK. Only 28, 33 and 35 are named
// beyond that range.
const char* DNSResourceRecord::getTypeName(int type) {
    static const char* const kNames[] = {"UNK", "A",   "NS",   "MD",  "MF",  "CNAME", "SOA",   "MB", "MG",
                                         "MR",  "NULL", "WKS", "PTR", "HINFO", "MINFO", "MX", "TXT"};
    if (type >= 0 && type <= 16) return kNames[type];
    switch (type) {
        case 28: return "AAAA";
        case 33: return "SRV";
        case 35: return "NAPTR";
        default: return "???";
    }
}

const char* DNSResourceRecord::getClassName(int cls) {
    switch (cls) {
        case 0: return "UNK";
        case 1: return "IN";
        case 2: return "CSNET";
        case 3: return "CHAOS";
        case 4: return "HESIOD";
        default: return "???";
    }
}

DNSResourceRecord* DNSResourceRecord::fromText(const char* text, uint32_t arrivalTime) {
    if (!text) return nullptr;
    // The tokens are the owner name, the class, the type, and then that type's fields.
    const std::vector<std::string> t = dnstext::splitTokens(text);
    if (t.size() < 3) return nullptr;
    // Names are held to the decoder's rule, whatever the record type.
    for (const std::string& token : t)
        if (!dnstext::isNameText(token)) return nullptr;
    int cls;
    if (strcasecmp(t[1].c_str(), "IN") == 0)
        cls = 1;
    else if (strcasecmp(t[1].c_str(), "CSNET") == 0)
        cls = 2;
    else if (strcasecmp(t[1].c_str(), "CHAOS") == 0)
        cls = 3;
    else if (strcasecmp(t[1].c_str(), "HESIOD") == 0)
        cls = 4;
    else
        return nullptr;

    DNSRData* data = nullptr;
    const char* type = t[2].c_str();
    if (strcasecmp(type, "A") == 0) {
        uint32_t address;
        // An A line must have exactly four tokens.
        if (t.size() != 4 || !parseDottedQuad(t[3], address)) return nullptr;
        auto* a = new DNSRDataA();
        a->setAddress(address);
        data = a;
    } else if (strcasecmp(type, "SRV") == 0) {
        // The text gives port, priority, weight and then the target. atoi turns non-numeric text
        // into 0.
        if (t.size() != 7) return nullptr;
        auto* srv = new DNSRDataSRV();
        srv->setPort(std::atoi(t[3].c_str()));
        srv->setPriority(std::atoi(t[4].c_str()));
        srv->setWeight(std::atoi(t[5].c_str()));
        srv->setTarget(t[6].c_str());
        data = srv;
    } else if (strcasecmp(type, "NAPTR") == 0) {
        if (t.size() != 9) return nullptr;
        auto* naptr = new DNSRDataNAPTR();
        naptr->setOrder(std::atoi(t[3].c_str()));
        naptr->setPreference(std::atoi(t[4].c_str()));
        naptr->setFlags(fieldText(t[5]));
        naptr->setService(fieldText(t[6]));
        naptr->setRegExp(fieldText(t[7]));
        naptr->setReplacement(fieldText(t[8]));
        data = naptr;
    } else {
        return nullptr;
    }
    // The TTL starts at 0, and the new record owns data.
    return new DNSResourceRecord(t[0].c_str(), cls, 0, arrivalTime, data);
}

// DNSResourceRecordArray

DNSResourceRecordArray::~DNSResourceRecordArray() { clear(); }

bool DNSResourceRecordArray::isEmpty() const {
    UniMutexLock lock(m_mutex);
    return m_records.empty();
}

int DNSResourceRecordArray::getCount() const {
    UniMutexLock lock(m_mutex);
    return static_cast<int>(m_records.size());
}

// No reference is added, so the pointer is valid only while the array keeps its own reference.
DNSResourceRecord* DNSResourceRecordArray::get(int index) const {
    UniMutexLock lock(m_mutex);
    if (index < 0 || index >= static_cast<int>(m_records.size())) return nullptr;
    return m_records[size_t(index)];
}

bool DNSResourceRecordArray::add(DNSResourceRecord* record) {
    if (!record) return false;
    UniMutexLock lock(m_mutex);
    record->addRef();
    m_records.push_back(record);
    return true;
}

// Records are snapshotted with a reference each under other's lock, then added under this array's
// own lock, so the two mutexes are never held together. Once an add fails, the remaining records
// are only released.
bool DNSResourceRecordArray::addAll(const DNSResourceRecordArray& other) {
    if (&other == this) return false;
    std::vector<DNSResourceRecord*> copy;
    {
        UniMutexLock lock(other.m_mutex);
        copy = other.m_records;
        for (DNSResourceRecord* r : copy) r->addRef();
    }
    bool ok = true;
    for (DNSResourceRecord* r : copy) {
        if (ok) ok = add(r);
        r->release();
    }
    return ok;
}

bool DNSResourceRecordArray::removeAt(int index) {
    DNSResourceRecord* r;
    {
        UniMutexLock lock(m_mutex);
        if (index < 0 || index >= static_cast<int>(m_records.size())) return false;
        r = m_records[size_t(index)];
        m_records.erase(m_records.begin() + index);
    }
    // The reference is dropped after the lock is let go, so release never runs under the array's
    // mutex.
    r->release();
    return true;
}

bool DNSResourceRecordArray::clear() {
    std::vector<DNSResourceRecord*> old;
    {
        UniMutexLock lock(m_mutex);
        // Swapping empties the array under the lock, and the old records are released afterwards
        // without it.
        old.swap(m_records);
    }
    for (DNSResourceRecord* r : old) r->release();
    return true;
}
