#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "base/containers/UniRecord.h"
#include "base/strings/UniStr.h"

class UniHashtable;
class UniStrArray;
class UniVector;

// Locked, ordered collection of reference-counted records with key
// generation, look-up by key, column extraction and sorting. Each stored
// record holds one reference owned by the table. Subclasses give the key
// policy; every operation holds the table's recursive mutex.
class UniTable : public ReferencedObject {
public:
    explicit UniTable(UniRecord::KeyType keyType);
    UniTable(const UniTable&) = delete;
    UniTable& operator=(const UniTable&) = delete;
    ~UniTable() override;

    // Refused (false) when the record has a key that a stored record
    // already has; a record without key gets one from the table.
    virtual bool addRecord(UniRecord* record);
    // New takes old's place (first occurrence); false when old is not stored.
    virtual bool replaceRecord(UniRecord* oldRecord, UniRecord* newRecord);
    // Removes every occurrence, releasing one reference each.
    virtual bool removeRecord(UniRecord* record);
    virtual bool removeRecordAt(int index);
    virtual bool removeAll();
    // Counts nested batches up and down; subclasses postpone saving while
    // it is above 0.
    virtual void setBatchUpdate(bool begin);
    virtual UniStrArray getColumnValues(const char* field) const;
    // The record with that key, with a reference for the caller, or null.
    virtual UniRecord* findByKey(const UniRecordKey& key);
    // The stored record whose key equals the given record's (reference added).
    virtual UniRecord* findRecord(const UniRecord* record);

    // Key policy.
    virtual void resetKeys() = 0;
    virtual void setFirstKey(int64_t key) = 0;
    virtual bool generateKey(UniRecordKey& out) = 0;
    virtual bool isKeyValid(const UniRecordKey& key) const = 0;
    virtual void assignKey(UniRecord& record) = 0;
    virtual void noteKey(const UniRecord& record) = 0;

    bool removeByKey(const UniRecordKey& key);
    // With a reference for the caller, or null.
    UniRecord* getRecordAt(int index) const;
    // New vector of every record in order, each with a reference for the
    // caller.
    UniVector* getRecords() const;
    int size() const;
    int getBatchCount() const noexcept { return m_batch.load(std::memory_order_acquire); }

    void setSortField(const char* field, bool ascending);
    // Both orders are stable: equal records keep their order.
    void sort();
    void sortMerge();

    void lock() const { m_mutex.lock(); }
    void unlock() const { m_mutex.unlock(); }

    UniRecord::KeyType getKeyType() const noexcept { return m_keyType; }

protected:
    // Hooks for the string-keyed index; called under the lock.
    virtual void onStored(UniRecord*) {}
    virtual void onRemoved(UniRecord*) {}
    void clearRecords();

    std::vector<UniRecord*> m_records;
    mutable UniMutex m_mutex;

private:
    void stableSort();

    std::atomic<int> m_batch{0};
    bool m_ascending = true;
    UniStr m_sortField;
    int m_sortColumn = -1;
    UniRecord::KeyType m_keyType;
};

// Key policy shared by the two numeric tables: keys counted up from the
// first key, and a stored key moves the counter past itself.
template <typename Key, typename Record>
class UniTableNumbered : public UniTable {
public:
    void resetKeys() override;
    void setFirstKey(int64_t key) override;
    bool generateKey(UniRecordKey& out) override;
    void assignKey(UniRecord& record) override;
    void noteKey(const UniRecord& record) override;

protected:
    explicit UniTableNumbered(UniRecordKey::Type type) : UniTable(type) {}

    Key m_firstKey = 0;
    Key m_lastKey = -1;
    Key m_spare = 0;  // for subclasses
};

class UniTableInt : public UniTableNumbered<int32_t, UniRecordInt> {
public:
    UniTableInt() : UniTableNumbered(UniRecordKey::TYPE_INT) {}
    bool isKeyValid(const UniRecordKey& key) const override;
    UniRecord* findByKey(int32_t key) { return UniTable::findByKey(UniRecordKey::ofInt(key)); }
    using UniTable::findByKey;
};

class UniTableINT64_T : public UniTableNumbered<int64_t, UniRecordINT64_T> {
public:
    UniTableINT64_T() : UniTableNumbered(UniRecordKey::TYPE_INT64) {}
    bool isKeyValid(const UniRecordKey& key) const override;
    UniRecord* findByKey(int64_t key) { return UniTable::findByKey(UniRecordKey::ofInt64(key)); }
    using UniTable::findByKey;
};

// String keys, indexed by a hashtable.
class UniTableStr : public UniTable {
public:
    UniTableStr();
    ~UniTableStr() override;
    void resetKeys() override {}
    void setFirstKey(int64_t) override {}
    bool generateKey(UniRecordKey&) override { return false; }
    bool isKeyValid(const UniRecordKey& key) const override;
    void assignKey(UniRecord& record) override;
    void noteKey(const UniRecord&) override {}
    UniRecord* findByKey(const UniRecordKey& key) override;
    UniRecord* findRecord(const UniRecord* record) override;
    UniRecord* findByKey(const char* key) { return findByKey(UniRecordKey::ofStr(key)); }

protected:
    void onStored(UniRecord* record) override;
    void onRemoved(UniRecord* record) override;

private:
    UniHashtable* m_index;
};
