/*
 * Stores reference-counted records in a vector behind one mutex, finds them by key, lists a column
 * and sorts them. addRecord refuses a record whose key is already stored, lets noteKey account for
 * a supplied key, or has assignKey handle a keyless record; the table takes one reference per
 * stored pointer, and each method that returns a record adds one for the caller. Methods call each
 * other while locked, as removeByKey calls findByKey, so the mutex must let its owning thread lock
 * again. The string-keyed table mirrors stored records in a hashtable through onStored and
 * onRemoved.
 */
#include "base/containers/UniTable.h"

#include <algorithm>
#include <type_traits>

#include "base/containers/UniHashtable.h"
#include "base/containers/UniStrArray.h"
#include "base/containers/UniVector.h"

using Guard = UniLockGuard<UniMutex>;

UniTable::UniTable(UniRecord::KeyType keyType) : m_keyType(keyType) { m_records.reserve(32); }

UniTable::~UniTable() { clearRecords(); }

void UniTable::clearRecords() {
    Guard g(m_mutex);
    // Drops the table's references without calling onRemoved, so a subclass index is not updated.
    for (UniRecord* r : m_records) r->release();
    m_records.clear();
}

bool UniTable::addRecord(UniRecord* record) {
    if (!record) return false;
    Guard g(m_mutex);
    if (record->hasKey()) {
        // findRecord hands back a reference, released here before refusing.
        if (UniRecord* same = findRecord(record)) {
            same->release();
            return false;
        }
        noteKey(*record);
    } else {
        assignKey(*record);
    }
    record->addRef();
    m_records.push_back(record);
    onStored(record);
    return true;
}

bool UniTable::replaceRecord(UniRecord* oldRecord, UniRecord* newRecord) {
    if (!oldRecord || !newRecord) return false;
    Guard g(m_mutex);
    auto it = std::find(m_records.begin(), m_records.end(), oldRecord);
    if (it == m_records.end()) return false;
    // The new record gains its reference first, and the old one is released only after onRemoved
    // has read its key. The new record's key is neither checked nor assigned.
    newRecord->addRef();
    *it = newRecord;
    onRemoved(oldRecord);
    onStored(newRecord);
    oldRecord->release();
    return true;
}

bool UniTable::removeRecord(UniRecord* record) {
    if (!record) return false;
    Guard g(m_mutex);
    auto end = std::remove(m_records.begin(), m_records.end(), record);
    // Example: a pointer stored twice gives removed = 2, so two references are dropped while
    // onRemoved runs once.
    auto removed = m_records.end() - end;
    if (removed == 0) return false;
    m_records.erase(end, m_records.end());
    onRemoved(record);
    for (auto i = removed; i > 0; --i) record->release();
    return true;
}

bool UniTable::removeRecordAt(int index) {
    Guard g(m_mutex);
    if (index < 0 || index >= static_cast<int>(m_records.size())) return false;
    return removeRecord(m_records[static_cast<size_t>(index)]);
}

bool UniTable::removeAll() {
    Guard g(m_mutex);
    while (!m_records.empty()) removeRecord(m_records.front());
    return true;
}

void UniTable::setBatchUpdate(bool begin) { m_batch.fetch_add(begin ? 1 : -1, std::memory_order_acq_rel); }

UniStrArray UniTable::getColumnValues(const char* field) const {
    Guard g(m_mutex);
    UniStr name(field);
    UniStrArray out;
    for (const UniRecord* r : m_records) out.add(r->getValue(name));
    return out;
}

UniRecord* UniTable::findByKey(const UniRecordKey& key) {
    Guard g(m_mutex);
    if (!isKeyValid(key)) return nullptr;
    for (UniRecord* r : m_records) {
        if (r->compareKey(key) == 0) {
            r->addRef();
            return r;
        }
    }
    return nullptr;
}

UniRecord* UniTable::findRecord(const UniRecord* record) {
    if (!record) return nullptr;
    Guard g(m_mutex);
    for (UniRecord* r : m_records) {
        if (r->compareKeyOf(*record) == 0) {
            r->addRef();
            return r;
        }
    }
    return nullptr;
}

bool UniTable::removeByKey(const UniRecordKey& key) {
    Guard g(m_mutex);
    // The reference from findByKey keeps the record alive while removeRecord drops the table's; it
    // goes last.
    UniRecord* r = findByKey(key);
    if (!r) return false;
    bool removed = removeRecord(r);
    r->release();
    return removed;
}

UniRecord* UniTable::getRecordAt(int index) const {
    Guard g(m_mutex);
    if (index < 0 || index >= static_cast<int>(m_records.size())) return nullptr;
    UniRecord* r = m_records[static_cast<size_t>(index)];
    r->addRef();
    return r;
}

UniVector* UniTable::getRecords() const {
    Guard g(m_mutex);
    // The caller owns the new unsynchronized vector and one reference per record in it.
    auto* out = new UniVector(false, 32);
    for (UniRecord* r : m_records) {
        r->addRef();
        out->addElement(r);
    }
    return out;
}

int UniTable::size() const {
    Guard g(m_mutex);
    return static_cast<int>(m_records.size());
}

void UniTable::setSortField(const char* field, bool ascending) {
    Guard g(m_mutex);
    m_sortField = field;
    m_ascending = ascending;
    m_sortColumn = -1;
}

void UniTable::sort() { stableSort(); }

void UniTable::sortMerge() { stableSort(); }

void UniTable::stableSort() {
    Guard g(m_mutex);
    if (m_records.empty()) return;
    // The column comes from the first record's field index and is kept until setSortField; a field
    // that record lacks leaves the order unchanged.
    if (m_sortColumn < 0) m_sortColumn = m_records.front()->getFieldIndex(m_sortField);
    if (m_sortColumn < 0) return;
    const int column = m_sortColumn;
    if (m_ascending) {
        std::stable_sort(m_records.begin(), m_records.end(),
                         [column](const UniRecord* a, const UniRecord* b) { return a->compare(column, *b) < 0; });
    } else {
        std::stable_sort(m_records.begin(), m_records.end(),
                         [column](const UniRecord* a, const UniRecord* b) { return a->compare(column, *b) > 0; });
    }
}

// ---- integer keys -------------------------------------------------------------

template <typename Key, typename Record>
void UniTableNumbered<Key, Record>::resetKeys() {
    Guard g(m_mutex);
    using U = std::make_unsigned_t<Key>;
    // Unsigned arithmetic wraps instead of overflowing: the default first key 0 gives a last key
    // of -1, so the next generated key is 0; INT32_MIN in the 32-bit table gives INT32_MAX, which
    // generateKey wraps back to INT32_MIN.
    m_lastKey = static_cast<Key>(static_cast<U>(m_firstKey) - 1u);
}

template <typename Key, typename Record>
void UniTableNumbered<Key, Record>::setFirstKey(int64_t key) {
    Guard g(m_mutex);
    m_firstKey = static_cast<Key>(key);
    resetKeys();
}

template <typename Key, typename Record>
bool UniTableNumbered<Key, Record>::generateKey(UniRecordKey& out) {
    Guard g(m_mutex);
    using U = std::make_unsigned_t<Key>;
    m_lastKey = static_cast<Key>(static_cast<U>(m_lastKey) + 1u);
    out = UniRecordKey();
    out.type = getKeyType();
    out.number = m_lastKey;
    return true;
}

template <typename Key, typename Record>
void UniTableNumbered<Key, Record>::assignKey(UniRecord& record) {
    // The key-type check is what lets the record be treated as Record below; another key type
    // leaves it keyless.
    if (record.getKeyType() != getKeyType()) return;
    UniRecordKey k;
    generateKey(k);
    static_cast<Record&>(record).setKey(static_cast<Key>(k.number));
}

template <typename Key, typename Record>
void UniTableNumbered<Key, Record>::noteKey(const UniRecord& record) {
    if (record.getKeyType() != getKeyType()) return;
    Guard g(m_mutex);
    // The counter only moves up: at 4, a stored key of 10 makes the next generated key 11, while a
    // stored 2 changes nothing.
    m_lastKey = std::max(m_lastKey, static_cast<const Record&>(record).getKey());
}

// The member templates are defined only here, so these two instantiations are the ones other files
// can use.
template class UniTableNumbered<int32_t, UniRecordInt>;
template class UniTableNumbered<int64_t, UniRecordINT64_T>;

bool UniTableInt::isKeyValid(const UniRecordKey& key) const {
    // Rejects negative numbers, including the -1 of a keyless record; the 64-bit table accepts any
    // number of its key type.
    return key.type == UniRecordKey::TYPE_INT && key.number >= 0;
}

bool UniTableINT64_T::isKeyValid(const UniRecordKey& key) const { return key.type == UniRecordKey::TYPE_INT64; }

// ---- string keys --------------------------------------------------------------

UniTableStr::UniTableStr() : UniTable(UniRecordKey::TYPE_STR), m_index(new UniHashtable(true)) {}

UniTableStr::~UniTableStr() {
    // Nulling m_index makes the hooks no-ops for the rest of teardown, before clearRecords drops
    // the record references.
    m_index->release();
    m_index = nullptr;
    clearRecords();
}

bool UniTableStr::isKeyValid(const UniRecordKey& key) const {
    return key.type == UniRecordKey::TYPE_STR && !key.text.isEmpty();
}

void UniTableStr::assignKey(UniRecord& record) {
    if (record.getKeyType() != getKeyType()) return;
    static_cast<UniRecordStr&>(record).setKey("");
}

UniRecord* UniTableStr::findByKey(const UniRecordKey& key) {
    Guard g(m_mutex);
    if (!isKeyValid(key)) return nullptr;
    auto* r = static_cast<UniRecord*>(m_index->get(key.text));
    if (r) r->addRef();
    return r;
}

UniRecord* UniTableStr::findRecord(const UniRecord* record) {
    if (!record || record->getKeyType() != UniRecordKey::TYPE_STR) return nullptr;
    Guard g(m_mutex);
    auto* r = static_cast<UniRecord*>(m_index->get(static_cast<const UniRecordStr*>(record)->getKey()));
    if (r) r->addRef();
    return r;
}

void UniTableStr::onStored(UniRecord* record) {
    if (m_index && record->getKeyType() == UniRecordKey::TYPE_STR) {
        m_index->put(static_cast<UniRecordStr*>(record)->getKey(), record);
    }
}

void UniTableStr::onRemoved(UniRecord* record) {
    if (!m_index || record->getKeyType() != UniRecordKey::TYPE_STR) return;
    const UniStr& key = static_cast<UniRecordStr*>(record)->getKey();
    // Records without key share the empty key: drop only this record's entry.
    if (m_index->get(key) == record) m_index->remove(key);
}
