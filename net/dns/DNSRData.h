#pragma once

#include <cstdint>

#include "base/strings/UniStr.h"
#include "base/strings/UniStrBuf.h"

class UniBuffer;

// The data part of a DNS resource record. The kind is chosen by the record
// type; every decode is bounded by the message length it is given and
// leaves the object at its defaults when it fails.
class DNSRData {
public:
    DNSRData(int typeCode, int size) noexcept : m_typeCode(typeCode), m_size(size) {}
    DNSRData(const DNSRData&) = delete;
    DNSRData& operator=(const DNSRData&) = delete;
    virtual ~DNSRData();

    // Bytes consumed at offset, or -1. length is the whole message's length
    // (names inside the data may point back into it).
    virtual int decode(const uint8_t* bytes, int length, int offset) = 0;
    // Bytes written at offset, or -1 (only A and AAAA can be written).
    virtual int encode(uint8_t* buffer, int size, int offset) const;
    // The kind's fixed wire length, or -1.
    virtual int getLength() const;
    // Other is of the same kind (callers check the type code first).
    virtual bool equals(const DNSRData& other) const = 0;
    virtual void copyFrom(const DNSRData& other) = 0;
    // A new empty object of the same kind with the same size.
    virtual DNSRData* newInstance() const = 0;
    virtual void appendText(UniStrBuf& text) const = 0;

    // The size field when 0 or more, else getLength.
    int getSize() const;
    int getSizeField() const noexcept { return m_size; }
    int getTypeCode() const noexcept { return m_typeCode; }
    bool sameAs(const DNSRData* other) const;
    // Owned by the caller.
    DNSRData* clone() const;
    UniStr toString(bool withPointer) const;

    // Type 1 A, 2 NS, 5 CNAME, 6 SOA, 28 AAAA, 33 SRV, 35 NAPTR; any other
    // type gets the opaque kind. size -1 when not given.
    static DNSRData* create(int type, int size);

protected:
    int m_typeCode;
    int m_size;
};

class DNSRDataA : public DNSRData {
public:
    explicit DNSRDataA(int size = -1) noexcept : DNSRData(1, size) {}
    int decode(const uint8_t* bytes, int length, int offset) override;
    int encode(uint8_t* buffer, int size, int offset) const override;
    int getLength() const override { return 4; }
    bool equals(const DNSRData& other) const override;
    void copyFrom(const DNSRData& other) override;
    DNSRData* newInstance() const override { return new DNSRDataA(m_size); }
    void appendText(UniStrBuf& text) const override;

    // Host byte order.
    uint32_t getAddress() const noexcept { return m_address; }
    void setAddress(uint32_t address) noexcept { m_address = address; }

private:
    uint32_t m_address = 0;
};

class DNSRDataAAAA : public DNSRData {
public:
    explicit DNSRDataAAAA(int size = -1) noexcept : DNSRData(28, size) {}
    int decode(const uint8_t* bytes, int length, int offset) override;
    int encode(uint8_t* buffer, int size, int offset) const override;
    int getLength() const override { return 16; }
    bool equals(const DNSRData& other) const override;
    void copyFrom(const DNSRData& other) override;
    DNSRData* newInstance() const override { return new DNSRDataAAAA(m_size); }
    void appendText(UniStrBuf& text) const override;

    const uint8_t* getAddress() const noexcept { return m_address; }

private:
    uint8_t m_address[16] = {};
};

// One domain name as the data: the common part of CNAME and NS.
class DNSRDataName : public DNSRData {
public:
    int decode(const uint8_t* bytes, int length, int offset) override;
    // Names equal byte for byte.
    bool equals(const DNSRData& other) const override;
    void copyFrom(const DNSRData& other) override;
    void appendText(UniStrBuf& text) const override;

protected:
    // label: the text before the name in appendText, " cname=" or " ns=".
    DNSRDataName(int typeCode, int size, const char* label) noexcept
        : DNSRData(typeCode, size), m_label(label) {}

    UniStr m_name;

private:
    const char* m_label;
};

class DNSRDataCNAME : public DNSRDataName {
public:
    explicit DNSRDataCNAME(int size = -1) noexcept : DNSRDataName(5, size, " cname=") {}
    DNSRData* newInstance() const override { return new DNSRDataCNAME(m_size); }

    const UniStr& getCName() const noexcept { return m_name; }
    void setCName(const char* name) { m_name = name; }
};

class DNSRDataNS : public DNSRDataName {
public:
    explicit DNSRDataNS(int size = -1) noexcept : DNSRDataName(2, size, " ns=") {}
    DNSRData* newInstance() const override { return new DNSRDataNS(m_size); }

    const UniStr& getNS() const noexcept { return m_name; }
};

class DNSRDataSOA : public DNSRData {
public:
    explicit DNSRDataSOA(int size = -1) noexcept : DNSRData(6, size) {}
    int decode(const uint8_t* bytes, int length, int offset) override;
    bool equals(const DNSRData& other) const override;
    void copyFrom(const DNSRData& other) override;
    DNSRData* newInstance() const override { return new DNSRDataSOA(m_size); }
    void appendText(UniStrBuf& text) const override;

    const UniStr& getMName() const noexcept { return m_mName; }
    const UniStr& getRName() const noexcept { return m_rName; }
    int32_t getSerial() const noexcept { return m_serial; }
    int32_t getMinimum() const noexcept { return m_minimum; }

private:
    UniStr m_mName;
    UniStr m_rName;
    int32_t m_serial = -1;
    int32_t m_refresh = -1;
    int32_t m_retry = -1;
    int32_t m_expire = -1;
    int32_t m_minimum = -1;
};

class DNSRDataSRV : public DNSRData {
public:
    explicit DNSRDataSRV(int size = -1) noexcept : DNSRData(33, size) {}
    int decode(const uint8_t* bytes, int length, int offset) override;
    bool equals(const DNSRData& other) const override;
    void copyFrom(const DNSRData& other) override;
    DNSRData* newInstance() const override { return new DNSRDataSRV(m_size); }
    void appendText(UniStrBuf& text) const override;

    void setPriority(int v) noexcept { m_priority = v; }
    void setWeight(int v) noexcept { m_weight = v; }
    void setPort(int v) noexcept { m_port = v; }
    void setTarget(const char* target) { m_target = target; }
    int getPriority() const noexcept { return m_priority; }
    int getWeight() const noexcept { return m_weight; }
    int getPort() const noexcept { return m_port; }
    const UniStr& getTarget() const noexcept { return m_target; }

private:
    int32_t m_priority = -1;
    int32_t m_weight = -1;
    int32_t m_port = -1;
    UniStr m_target;
};

class DNSRDataNAPTR : public DNSRData {
public:
    explicit DNSRDataNAPTR(int size = -1) noexcept : DNSRData(35, size) {}
    int decode(const uint8_t* bytes, int length, int offset) override;
    // Order and preference take no part in the comparison.
    bool equals(const DNSRData& other) const override;
    void copyFrom(const DNSRData& other) override;
    DNSRData* newInstance() const override { return new DNSRDataNAPTR(m_size); }
    void appendText(UniStrBuf& text) const override;

    void setOrder(int v) noexcept { m_order = v; }
    void setPreference(int v) noexcept { m_preference = v; }
    void setFlags(const char* v) { m_flags = v; }
    void setService(const char* v) { m_service = v; }
    void setRegExp(const char* v) { m_regExp = v; }
    void setReplacement(const char* v) { m_replacement = v; }
    int getOrder() const noexcept { return m_order; }
    int getPreference() const noexcept { return m_preference; }
    const UniStr& getFlags() const noexcept { return m_flags; }
    const UniStr& getService() const noexcept { return m_service; }
    const UniStr& getRegExp() const noexcept { return m_regExp; }
    const UniStr& getReplacement() const noexcept { return m_replacement; }

private:
    int32_t m_order = -1;
    int32_t m_preference = -1;
    UniStr m_flags;
    UniStr m_service;
    UniStr m_regExp;
    UniStr m_replacement;
};

// Any other type: the raw data bytes. Never equal to anything.
class DNSRDataUnknown : public DNSRData {
public:
    explicit DNSRDataUnknown(int size);
    ~DNSRDataUnknown() override;
    int decode(const uint8_t* bytes, int length, int offset) override;
    bool equals(const DNSRData&) const override { return false; }
    void copyFrom(const DNSRData& other) override;
    DNSRData* newInstance() const override { return new DNSRDataUnknown(m_size); }
    void appendText(UniStrBuf& text) const override;

    const UniBuffer* getBytes() const noexcept { return m_bytes; }

private:
    UniBuffer* m_bytes;
};
