#pragma once

#include <cstdint>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"
#include "net/dns/DNSRData.h"

// One DNS record: from an answer, the resolver's cache or a host entry.
// Once handed to the cache or to callers it is not changed again (except
// the arrival time the cache sets).
class DNSResourceRecord : public ReferencedObject {
public:
    DNSResourceRecord() = default;
    // Takes ownership of data. Type = the data's type code (0 without),
    // RDLENGTH = its size (-1 without).
    DNSResourceRecord(const char* name, int cls, int ttl, uint32_t arrivalTime, DNSRData* data);
    ~DNSResourceRecord() override;
    DNSResourceRecord(const DNSResourceRecord&) = delete;
    DNSResourceRecord& operator=(const DNSResourceRecord&) = delete;

    void setName(const char* name) { m_name = name; }
    void setType(int type) noexcept { m_type = type; }
    void setClass(int cls) noexcept { m_class = cls; }
    void setTTL(int ttl) noexcept { m_ttl = ttl; }
    void setRDLength(int length) noexcept { m_rdLength = length; }
    // Takes ownership; deletes the previous data.
    void setRData(DNSRData* data);
    void setResult(int code) noexcept { m_result = code; }
    void setNegative(bool on) noexcept { m_negative = on; }
    void setArrivalTime(uint32_t ms) noexcept { m_arrivalTime = ms; }

    const UniStr& getName() const noexcept { return m_name; }
    int getType() const noexcept { return m_type; }
    int getClass() const noexcept { return m_class; }
    int getTTL() const noexcept { return m_ttl; }
    int getRDLength() const noexcept { return m_rdLength; }
    // False when the record came off the wire with data that did not fill
    // its RDLENGTH exactly: it keeps its place in the message, but its
    // data holds defaults (an A record would read 0.0.0.0) and must never
    // be handed out as an answer.
    bool hasDecodedData() const noexcept { return m_dataDecoded; }
    // No ownership passes.
    DNSRData* getRData() const noexcept { return m_data; }
    int getResult() const noexcept { return m_result; }
    bool isNegative() const noexcept { return m_negative; }
    uint32_t getArrivalTime() const noexcept { return m_arrivalTime; }

    // False (nothing copied) when other is null or has no data. The
    // arrival time is not copied.
    bool copyFrom(const DNSResourceRecord* other);
    // Name ignoring ASCII case, type, class and equal data.
    bool equals(const DNSResourceRecord* other) const;

    // Bytes the record takes at offset, or -1 when its owner name cannot be
    // read or its fixed part or data would run past length. Data that
    // cannot be read stays at its defaults; the record still spans its
    // RDLENGTH bytes.
    int decode(const uint8_t* bytes, int length, int offset);
    UniStr toString(bool withPointer) const;

    // "A", "SRV" ...; "UNK" for 0, "???" for anything unknown.
    static const char* getTypeName(int type);
    // "IN", "CSNET", "CHAOS", "HESIOD"; "UNK" for 0, "???" otherwise.
    static const char* getClassName(int cls);
    // A, SRV or NAPTR line ("name IN A 1.2.3.4", "name IN SRV port pri
    // weight target", "name IN NAPTR order pref flags service regexp
    // replacement"); null when the line is not one.
    static DNSResourceRecord* fromText(const char* text, uint32_t arrivalTime);

private:
    UniStr m_name;
    int32_t m_type = -1;
    int32_t m_class = -1;
    int32_t m_ttl = -1;
    int32_t m_rdLength = -1;
    DNSRData* m_data = nullptr;
    int32_t m_result = 0;
    bool m_negative = false;
    bool m_dataDecoded = true;
    uint32_t m_arrivalTime = 0;
};

// The owning list in which the resolver hands records to its callers.
class DNSResourceRecordArray {
public:
    DNSResourceRecordArray() = default;
    virtual ~DNSResourceRecordArray();
    DNSResourceRecordArray(const DNSResourceRecordArray&) = delete;
    DNSResourceRecordArray& operator=(const DNSResourceRecordArray&) = delete;

    bool isEmpty() const;
    int getCount() const;
    // No reference added; null when out of range.
    DNSResourceRecord* get(int index) const;
    // Appends with a reference; false for null.
    bool add(DNSResourceRecord* record);
    bool addAll(const DNSResourceRecordArray& other);
    bool removeAt(int index);
    bool clear();

private:
    mutable UniMutex m_mutex;
    std::vector<DNSResourceRecord*> m_records;
};
