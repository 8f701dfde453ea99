/*
 * Implements UniMap as ordered pairs in two parallel UniVectors, plus string-keyed facades over
 * it. Lookups go through findKey, which scans linearly until a string map passes kIndexThreshold
 * keys; putPair then builds an open-addressed index of positions + 1, with m_hashes holding one
 * hash per position. Every change keeps m_keys, m_values and m_hashes (when hashing) the same
 * length, and a removal renumbers the index by rebuilding it. The UniMapStr and UniMapStrStr
 * facades copy caller strings into heap UniStr objects, pass them through putPair, and free the
 * copies when the pair is refused.
 */
#include "base/containers/UniMap.h"

#include <cstring>
#include <strings.h>
#include <vector>

#include "base/containers/UniStrArray.h"
#include "base/strings/UniStrBuf.h"

namespace {

using Guard = UniLockGuard<UniMutex>;
using ImplGuard = UniLockGuard<UniMap>;

const UniStrAbstract* asStr(const void* p)
{
    return static_cast<const UniStrAbstract*>(p);
}

// Lengths first, so keys that differ only in length skip the byte compare.
bool strEquals(const void* a, const void* b, bool caseSensitive)
{
    // A null on either side never matches, so a null key finds nothing.
    if (!a || !b)
        return false;
    const UniStrAbstract* x = asStr(a);
    const UniStrAbstract* y = asStr(b);
    if (x->length() != y->length())
        return false;
    const auto n = static_cast<size_t>(x->length());
    // Only the first length bytes are compared; for the case-insensitive form, strncasecmp also
    // stops at a NUL inside that range.
    return caseSensitive ? std::memcmp(x->c_str(), y->c_str(), n) == 0
                         : strncasecmp(x->c_str(), y->c_str(), n) == 0;
}

// Fresh heap copy, handed to the map as its base-class pointer.
void* copyOf(const UniStrAbstract& s)
{
    // The caller owns the result until putPair accepts it; deleteStr frees it through the same
    // base-class pointer.
    return static_cast<UniStrAbstract*>(new UniStr(s));
}

void deleteStr(void* p)
{
    delete static_cast<UniStrAbstract*>(p);
}

const void* keyPtr(const UniStrAbstract& s)
{
    return static_cast<const UniStrAbstract*>(&s);
}

UniStr copyOrEmpty(const void* p)
{
    // A null pointer, as getKeyAt gives for an index out of range, yields an empty string instead
    // of a dereference.
    return p ? UniStr(*asStr(p)) : UniStr();
}

}  // namespace

UniMap::UniMap(bool synchronized)
    : m_mutex(synchronized ? std::make_unique<UniMutex>() : nullptr),
      m_keys(false, UniVector::kGrowStep),
      m_values(false, UniVector::kGrowStep)
{
}

UniMap::~UniMap()
{
    // UniMap's own deleteKey and deleteValue do nothing, so this clear only empties the vectors.
    Guard g(m_mutex.get());
    // Subclasses that dispose of pairs have cleared themselves already.
    clear();
}

void UniMap::lock()
{
    if (m_mutex)
        m_mutex->lock();
}

void UniMap::unlock()
{
    if (m_mutex)
        m_mutex->unlock();
}

uint32_t UniMap::keyHash(const void* key) const
{
    const UniStrAbstract* k = asStr(key);
    // Case-sensitive maps reuse the string's own hash; the folded hash below is needed so that
    // "ABC" and "abc", equal under strncasecmp, hash the same.
    if (m_hashing == HASH_STRING)
        return k->hash();
    // Folded as strncasecmp compares: ASCII case, up to the first NUL.
    uint32_t h = 5381;
    // Seeded with 5381 and multiplied by 33 per byte; only 'A'..'Z' are folded to lowercase,
    // matching ASCII case-insensitive comparison.
    for (const char* p = k->c_str(); *p; ++p)
        h = h * 33u + static_cast<unsigned char>(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p);
    return h;
}

namespace {

inline size_t indexSlot(uint32_t hash, size_t mask)
{
    // Spreads the string hash, whose low bits follow the last bytes.
    return static_cast<size_t>((hash * 0x9E3779B1u) >> 7) & mask;
}

}  // namespace

int UniMap::findIndexed(const void* key, uint32_t hash) const
{
    // The index size is a power of two, so the mask wraps the probe.
    const size_t mask = m_index.size() - 1;
    const bool caseSensitive = m_hashing == HASH_STRING;
    // Linear probing; it always ends because indexInsert keeps at most half the slots in use, so a
    // 0 slot is always reached for an absent key.
    for (size_t i = indexSlot(hash, mask);; i = (i + 1) & mask) {
        const int32_t slot = m_index[i];
        if (slot == 0)
            return -1;
        const int position = slot - 1;
        // The stored hash is checked first, so strEquals runs only on hash matches.
        if (m_hashes[static_cast<size_t>(position)] == hash &&
            strEquals(m_keys.elementAt(position), key, caseSensitive))
            return position;
    }
}

int UniMap::findLinear(const void* key) const
{
    const int n = m_keys.size();
    // String maps skip the virtual keyEquals; other maps go through it, so subclasses can define
    // equality.
    if (m_hashing != HASH_NONE) {
        // The string maps' equality is final: no virtual call per entry.
        const bool caseSensitive = m_hashing == HASH_STRING;
        for (int i = 0; i < n; ++i) {
            if (strEquals(m_keys.elementAt(i), key, caseSensitive))
                return i;
        }
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        if (keyEquals(m_keys.elementAt(i), key))
            return i;
    }
    return -1;
}

int UniMap::findKey(const void* key) const
{
    if (!key)
        return -1;
    // The index is only ever built for string maps, so maps with HASH_NONE always take the linear
    // path.
    if (!m_index.empty())
        return findIndexed(key, keyHash(key));
    return findLinear(key);
}

void UniMap::indexInsert(int position)
{
    // Keeps the load at most one half: with 32 slots, adding the 17th key (34 > 32) rebuilds to 64
    // slots and re-inserts every position instead.
    if (static_cast<size_t>(m_keys.size()) * 2 > m_index.size()) {
        rebuildIndex();
        return;
    }
    const size_t mask = m_index.size() - 1;
    size_t i = indexSlot(m_hashes[static_cast<size_t>(position)], mask);
    while (m_index[i] != 0)
        i = (i + 1) & mask;
    // Stored as position + 1 because 0 marks a free slot.
    m_index[i] = position + 1;
}

void UniMap::rebuildIndex()
{
    const int n = m_keys.size();
    // At least 32 slots, doubled until twice the key count fits: 9 keys get 32, 20 keys get 64.
    // With that size, the indexInsert calls below never trigger a nested rebuild.
    size_t slots = 32;
    while (slots < static_cast<size_t>(n) * 2)
        slots *= 2;
    m_index.assign(slots, 0);
    for (int position = 0; position < n; ++position)
        indexInsert(position);
}

void UniMap::dropIndex()
{
    m_index.clear();
    // Releases the memory as well; an empty m_index is what switches lookups back to linear
    // search.
    m_index.shrink_to_fit();
}

void UniMap::removeAt(int i, void** key, void** value)
{
    *key = m_keys.removeElementAt(i);
    *value = m_values.removeElementAt(i);
    // Non-hashing maps never fill m_hashes, so there is nothing else to keep in step.
    if (m_hashing == HASH_NONE)
        return;
    // Erased at the same position so m_hashes stays aligned with m_keys.
    m_hashes.erase(m_hashes.begin() + i);
    // Later positions moved down by one: renumber by rebuilding from the
    // stored hashes (no key is hashed again).
    if (!m_index.empty())
        rebuildIndex();
}

void UniMap::clear()
{
    Guard g(m_mutex.get());
    // The index and hashes go first; the keys and values are then disposed of through the virtual
    // deleteKey and deleteValue before both vectors are emptied.
    dropIndex();
    m_hashes.clear();
    const int n = m_keys.size();
    for (int i = 0; i < n; ++i)
        deleteKey(m_keys.elementAt(i));
    for (int i = 0; i < n; ++i)
        deleteValue(m_values.elementAt(i));
    m_keys.removeAllElements(UniVector::kGrowStep);
    m_values.removeAllElements(UniVector::kGrowStep);
}

void* UniMap::get(const void* key) const
{
    Guard g(m_mutex.get());
    const int i = findKey(key);
    // getValueAt-style lookup by the position findKey returns; -1 maps to null.
    return i < 0 ? nullptr : m_values.elementAt(i);
}

bool UniMap::containsKey(const void* key) const
{
    // Relies on put refusing null values, so a stored key never maps to null.
    return get(key) != nullptr;
}

bool UniMap::containsValue(const void* value) const
{
    // A null value is refused before taking the lock; values compare through the virtual
    // valueEquals, identity unless overridden.
    if (!value)
        return false;
    Guard g(m_mutex.get());
    const int n = m_values.size();
    for (int i = 0; i < n; ++i) {
        if (valueEquals(m_values.elementAt(i), value))
            return true;
    }
    return false;
}

void* UniMap::getKeyAt(int index) const
{
    Guard g(m_mutex.get());
    // Positions follow the order of each key's last put; out of range gives null from the vector.
    return m_keys.elementAt(index);
}

void* UniMap::getValueAt(int index) const
{
    Guard g(m_mutex.get());
    return m_values.elementAt(index);
}

bool UniMap::hasKeyAt(int index) const
{
    return getKeyAt(index) != nullptr;
}

bool UniMap::isEmpty() const
{
    return size() == 0;
}

int UniMap::size() const
{
    Guard g(m_mutex.get());
    return m_keys.size();
}

void* UniMap::put(void* key, void* value)
{
    void* previous = nullptr;
    putPair(key, value, &previous);
    return previous;
}

bool UniMap::putPair(void* key, void* value, void** previous)
{
    *previous = nullptr;
    // Both must be non-null; the caller keeps ownership of refused pointers.
    if (!key || !value)
        return false;
    Guard g(m_mutex.get());
    // Hashed once, and reused for both the lookup and the m_hashes entry appended below.
    const uint32_t hash = m_hashing != HASH_NONE ? keyHash(key) : 0;
    const int i = m_index.empty() ? findLinear(key) : findIndexed(key, hash);
    if (i >= 0) {
        void* oldKey = nullptr;
        // An equal key's pair is taken out entirely and disposed of, so the new pair is appended
        // at the end rather than updated in place.
        removeAt(i, &oldKey, previous);
        deleteKey(oldKey);
        deleteValue(*previous);
    }
    if (!m_keys.addElement(key))
        return false;
    if (!m_values.addElement(value)) {
        // Undoes the key append so the two vectors never differ in length.
        m_keys.removeLastElement();  // keep the two vectors aligned
        return false;
    }
    if (m_hashing != HASH_NONE) {
        m_hashes.push_back(hash);
        if (!m_index.empty())
            indexInsert(m_keys.size() - 1);
        else if (m_keys.size() > kIndexThreshold)
            rebuildIndex();
    }
    return true;
}

void* UniMap::remove(const void* key)
{
    Guard g(m_mutex.get());
    const int i = findKey(key);
    if (i < 0)
        return nullptr;
    void* oldKey = nullptr;
    void* value = nullptr;
    // The removed key is disposed of, and the value goes through deleteValue before being
    // returned.
    removeAt(i, &oldKey, &value);
    deleteKey(oldKey);
    deleteValue(value);
    return value;
}

bool UniMap::keyEquals(const void* stored, const void* key) const
{
    return stored == key;
}

bool UniMap::valueEquals(const void* stored, const void* value) const
{
    return stored == value;
}

void UniMap::deleteKey(void*) {}

void UniMap::deleteValue(void*) {}

// --- UniMapStrImpl / UniMapStrStrImpl ---

UniMapStrImpl::UniMapStrImpl(bool synchronized, bool caseSensitive)
    : UniMap(synchronized), m_caseSensitive(caseSensitive)
{
    // Set in the constructor so UniMap's lookups pick the matching case rule and hash.
    m_hashing = caseSensitive ? HASH_STRING : HASH_STRING_NOCASE;
}

UniMapStrImpl::~UniMapStrImpl()
{
    // UniMap's destructor can no longer reach our deleteKey.
    clear();
}

bool UniMapStrImpl::keyEquals(const void* stored, const void* key) const
{
    return strEquals(stored, key, m_caseSensitive);
}

void UniMapStrImpl::deleteKey(void* key)
{
    // Keys here were handed over by UniMapStr::put as copyOf results.
    deleteStr(key);
}

UniMapStrStrImpl::UniMapStrStrImpl(bool synchronized, bool caseSensitive)
    : UniMap(synchronized), m_caseSensitive(caseSensitive)
{
    m_hashing = caseSensitive ? HASH_STRING : HASH_STRING_NOCASE;
}

UniMapStrStrImpl::~UniMapStrStrImpl()
{
    clear();
}

bool UniMapStrStrImpl::keyEquals(const void* stored, const void* key) const
{
    return strEquals(stored, key, m_caseSensitive);
}

bool UniMapStrStrImpl::valueEquals(const void* stored, const void* value) const
{
    return strEquals(stored, value, m_caseSensitive);
}

void UniMapStrStrImpl::deleteKey(void* key)
{
    deleteStr(key);
}

void UniMapStrStrImpl::deleteValue(void* value)
{
    deleteStr(value);
}

// --- UniMapStr ---

UniMapStr::UniMapStr(bool synchronized, bool caseSensitive)
    : m_impl(std::make_unique<UniMapStrImpl>(synchronized, caseSensitive))
{
}

UniMapStr::~UniMapStr() = default;

void UniMapStr::clear()
{
    m_impl->clear();
}

bool UniMapStr::containsKey(const char* key) const
{
    return key && containsKey(UniStr(key));
}

bool UniMapStr::containsKey(const UniStrAbstract& key) const
{
    // The caller's string is looked up in place; no copy is made for reads.
    return m_impl->containsKey(keyPtr(key));
}

bool UniMapStr::hasKeyAt(int index) const
{
    return m_impl->hasKeyAt(index);
}

bool UniMapStr::containsValue(const void* value) const
{
    return m_impl->containsValue(value);
}

UniStr UniMapStr::getKeyAt(int index) const
{
    // Holds the impl lock across the fetch and the copy, so the stored key cannot be deleted
    // between them.
    ImplGuard g(m_impl.get());
    return copyOrEmpty(m_impl->getKeyAt(index));
}

void* UniMapStr::get(const char* key) const
{
    return key ? get(UniStr(key)) : nullptr;
}

void* UniMapStr::get(const UniStrAbstract& key) const
{
    return m_impl->get(keyPtr(key));
}

bool UniMapStr::isEmpty() const
{
    return m_impl->isEmpty();
}

void* UniMapStr::put(const char* key, void* value)
{
    return key ? put(UniStr(key), value) : nullptr;
}

void* UniMapStr::put(const UniStrAbstract& key, void* value)
{
    // Checked before copying so a refused null value costs no allocation.
    if (!value)
        return nullptr;
    void* copy = copyOf(key);
    void* previous = nullptr;
    if (!m_impl->putPair(copy, value, &previous))
        deleteStr(copy);
    return previous;
}

void* UniMapStr::remove(const char* key)
{
    return key ? remove(UniStr(key)) : nullptr;
}

void* UniMapStr::remove(const UniStrAbstract& key)
{
    return m_impl->remove(keyPtr(key));
}

int UniMapStr::size() const
{
    return m_impl->size();
}

// --- UniMapStrStr ---

UniMapStrStr::UniMapStrStr(bool synchronized, bool caseSensitive)
    : m_impl(std::make_unique<UniMapStrStrImpl>(synchronized, caseSensitive))
{
}

UniMapStrStr::~UniMapStrStr() = default;

void UniMapStrStr::clear()
{
    m_impl->clear();
}

bool UniMapStrStr::containsKey(const char* key) const
{
    return key && containsKey(UniStr(key));
}

bool UniMapStrStr::containsKey(const UniStrAbstract& key) const
{
    return m_impl->containsKey(keyPtr(key));
}

bool UniMapStrStr::hasKeyAt(int index) const
{
    return m_impl->hasKeyAt(index);
}

bool UniMapStrStr::containsValue(const char* value) const
{
    return value && containsValue(UniStr(value));
}

bool UniMapStrStr::containsValue(const UniStrAbstract& value) const
{
    return m_impl->containsValue(keyPtr(value));
}

UniStr UniMapStrStr::getKeyAt(int index) const
{
    ImplGuard g(m_impl.get());
    return copyOrEmpty(m_impl->getKeyAt(index));
}

UniStr UniMapStrStr::getValueAt(int index) const
{
    ImplGuard g(m_impl.get());
    return copyOrEmpty(m_impl->getValueAt(index));
}

UniStr UniMapStrStr::get(const char* key) const
{
    return key ? get(UniStr(key)) : UniStr();
}

UniStr UniMapStrStr::get(const UniStrAbstract& key) const
{
    // Copy under the lock: another thread's put may delete the value.
    ImplGuard g(m_impl.get());
    return copyOrEmpty(m_impl->get(keyPtr(key)));
}

bool UniMapStrStr::isEmpty() const
{
    return m_impl->isEmpty();
}

bool UniMapStrStr::put(const char* key, const char* value)
{
    // An empty C string is refused here too, without building a UniStr.
    if (!key || !value || !*key)
        return false;
    return put(UniStr(key), UniStr(value));
}

bool UniMapStrStr::put(const UniStrAbstract& key, const UniStrAbstract& value)
{
    // An empty key is refused; an empty value is stored.
    if (key.isEmpty())
        return false;
    void* k = copyOf(key);
    void* v = copyOf(value);
    void* previous = nullptr;
    if (m_impl->putPair(k, v, &previous))
        return true;
    // Both copies are freed when putPair refuses the pair, since the map took neither.
    deleteStr(k);
    deleteStr(v);
    return false;
}

bool UniMapStrStr::put(const char* key, const UniStrAbstract& value)
{
    return key && put(UniStr(key), value);
}

bool UniMapStrStr::put(const UniStrAbstract& key, const char* value)
{
    return value && put(key, UniStr(value));
}

int UniMapStrStr::putAll(const UniMapStrStr& other)
{
    // Snapshot first: putting into ourselves reorders the pairs as we go.
    std::vector<std::pair<UniStr, UniStr>> pairs;
    {
        ImplGuard g(other.m_impl.get());
        const int n = other.m_impl->size();
        pairs.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const void* k = other.m_impl->getKeyAt(i);
            // Copying stops at the first missing or empty key, so pairs after it are not put.
            if (!k || asStr(k)->isEmpty())
                break;
            pairs.emplace_back(UniStr(*asStr(k)), copyOrEmpty(other.m_impl->getValueAt(i)));
        }
    }
    int count = 0;
    for (const auto& [k, v] : pairs) {
        // Each put may reject a pair, so the count can be below the number of pairs.
        if (put(k, v))
            ++count;
    }
    return count;
}

int UniMapStrStr::parse(const UniStrAbstract& text, const char* pairSeparators,
                        const char* keyValueSeparators)
{
    // A null separator set means no splitting: every token becomes a key with an empty value.
    if (!keyValueSeparators)
        keyValueSeparators = "";
    UniStrTokenizer tokens(text, pairSeparators, UniStrTokenizer::SKIP_EMPTY);
    int count = 0;
    const int n = tokens.countTokens();
    for (int i = 0; i < n; ++i) {
        const UniStr token = tokens.getToken(i).trim();
        if (token.isEmpty())
            continue;
        // Only the first separator splits: with "=" the token "a = 1=2" gives key "a" and value
        // "1=2" after trimming.
        const int sep = *keyValueSeparators ? token.indexOfAny(keyValueSeparators, 0) : -1;
        bool stored;
        if (sep < 0)
            stored = put(token, UniStr());
        else
            // A count of 0 would mean "to the end", so an empty key is built apart.
            stored = put(sep == 0 ? UniStr() : UniStr(token, 0, sep).trim(), UniStr(token, sep + 1, 0).trim());
        if (stored)
            ++count;
    }
    return count;
}

void UniMapStrStr::remove(const char* key)
{
    if (key)
        remove(UniStr(key));
}

void UniMapStrStr::remove(const UniStrAbstract& key)
{
    m_impl->remove(keyPtr(key));
}

int UniMapStrStr::size() const
{
    return m_impl->size();
}

UniStr UniMapStrStr::toString(const char* pairSeparator, const char* keyValueSeparator,
                              const char* emptyValueSeparator, bool trailing) const
{
    UniStrBuf out;
    ImplGuard g(m_impl.get());
    const int n = m_impl->size();
    for (int i = 0; i < n; ++i) {
        const UniStrAbstract* key = asStr(m_impl->getKeyAt(i));
        const UniStrAbstract* value = asStr(m_impl->getValueAt(i));
        out.append(*key);
        // With ";", "=", "" and trailing false, pairs a=1 and b with an empty value produce
        // "a=1;b".
        out.append(value->isEmpty() ? emptyValueSeparator : keyValueSeparator);
        out.append(*value);
        if (i + 1 < n || trailing)
            out.append(pairSeparator);
    }
    return UniStr(out);
}
