#pragma once

#include <cstdint>

#include "base/core/ReferencedObject.h"
#include "base/strings/UniStr.h"

// A key of any of the three record key types.
struct UniRecordKey {
    enum Type : int32_t {
        TYPE_INT = 0,
        TYPE_INT64 = 1,
        TYPE_STR = 2,
    };

    static UniRecordKey ofInt(int32_t v) { return UniRecordKey(TYPE_INT, v); }
    static UniRecordKey ofInt64(int64_t v) { return UniRecordKey(TYPE_INT64, v); }
    static UniRecordKey ofStr(const UniStrAbstract& v) {
        UniRecordKey k(TYPE_STR, 0);
        k.text = v;
        return k;
    }
    static UniRecordKey ofStr(const char* v) { return ofStr(UniStr(v)); }

    Type type = TYPE_INT;
    int64_t number = -1;  // TYPE_INT and TYPE_INT64
    UniStr text;          // TYPE_STR

    UniRecordKey() = default;

private:
    UniRecordKey(Type t, int64_t n) : type(t), number(n) {}
};

// A row with named fields read and written as text, and a key. Subclasses
// supply the fields; the keyed classes below supply the key.
class UniRecord : public ReferencedObject {
public:
    using KeyType = UniRecordKey::Type;

    explicit UniRecord(KeyType keyType) noexcept : m_keyType(keyType) {}
    UniRecord(const UniRecord&) = default;
    UniRecord& operator=(const UniRecord&) = default;

    virtual int getFieldCount() const = 0;
    // Empty for a field the record lacks.
    virtual UniStr getValue(const UniStrAbstract& field) const;
    virtual UniStr getValueAt(int column) const = 0;
    // The text rows are ordered by; the value itself by default.
    virtual UniStr getSortValueAt(int column) const { return getValueAt(column); }
    virtual UniStr getFieldName(int column) const;
    virtual bool setValueImpl(const UniStrAbstract& name, const UniStrAbstract& value) = 0;
    virtual bool acceptsField(const UniStrAbstract& name) const;
    virtual bool hasField(const UniStrAbstract& name) const = 0;
    // -1 for a field the record lacks.
    virtual int getFieldIndex(const UniStrAbstract& name) const = 0;
    // Negative, 0 or positive as this row's column sorts before, with or
    // after the other's.
    virtual int compare(int column, const UniRecord& other) const = 0;
    virtual UniRecord* clone() const = 0;
    // Copies the editable flag (the keyed classes also the key, and only
    // between records of the same key type).
    virtual void copyTo(UniRecord& other) const;
    virtual bool hasKey() const = 0;
    virtual void getKey(UniRecordKey& out) const = 0;
    // Sign of (own key - key); 1 for a key of another type.
    virtual int compareKey(const UniRecordKey& key) const = 0;
    // 1 when the other is of another key type.
    virtual int compareKeyOf(const UniRecord& other) const;

    UniStr getValue(const char* field) const { return getValue(UniStr(field)); }
    // Only while the record is editable.
    bool setValue(const UniStrAbstract& name, const UniStrAbstract& value);
    bool setValue(const char* name, const char* value) { return setValue(UniStr(name), UniStr(value)); }
    int getFieldIndex(const char* name) const { return getFieldIndex(UniStr(name)); }
    bool hasField(const char* name) const { return hasField(UniStr(name)); }
    // Null-safe forms: 1 for a missing other record.
    int compare(int column, const UniRecord* other) const { return other ? compare(column, *other) : 1; }
    int compareKeyOf(const UniRecord* other) const { return other ? compareKeyOf(*other) : 1; }

    bool isEditable() const noexcept { return m_editable; }
    void setEditable(bool editable) noexcept { m_editable = editable; }
    KeyType getKeyType() const noexcept { return m_keyType; }

protected:
    bool m_editable = true;
    KeyType m_keyType;
};

// Record with a 32-bit key; -1 means none.
class UniRecordInt : public UniRecord {
public:
    UniRecordInt() noexcept : UniRecord(UniRecordKey::TYPE_INT) {}
    void copyTo(UniRecord& other) const override;
    bool hasKey() const override { return m_key != -1; }
    void getKey(UniRecordKey& out) const override { out = UniRecordKey::ofInt(m_key); }
    int compareKey(const UniRecordKey& key) const override;
    int32_t getKey() const noexcept { return m_key; }
    void setKey(int32_t key) noexcept { m_key = key; }

protected:
    int32_t m_key = -1;
};

// Record with a 64-bit key; -1 means none.
class UniRecordINT64_T : public UniRecord {
public:
    UniRecordINT64_T() noexcept : UniRecord(UniRecordKey::TYPE_INT64) {}
    void copyTo(UniRecord& other) const override;
    bool hasKey() const override { return m_key != -1; }
    void getKey(UniRecordKey& out) const override { out = UniRecordKey::ofInt64(m_key); }
    int compareKey(const UniRecordKey& key) const override;
    int64_t getKey() const noexcept { return m_key; }
    void setKey(int64_t key) noexcept { m_key = key; }

protected:
    int64_t m_key = -1;
};

// Record with a string key; empty means none.
class UniRecordStr : public UniRecord {
public:
    UniRecordStr() noexcept : UniRecord(UniRecordKey::TYPE_STR) {}
    void copyTo(UniRecord& other) const override;
    bool hasKey() const override { return !m_key.isEmpty(); }
    void getKey(UniRecordKey& out) const override { out = UniRecordKey::ofStr(m_key); }
    // Bytewise (strcmp) order.
    int compareKey(const UniRecordKey& key) const override;
    const UniStr& getKey() const noexcept { return m_key; }
    void setKey(const UniStrAbstract& key) { m_key = key; }
    void setKey(const char* key) { m_key = key; }

protected:
    UniStr m_key;
};
