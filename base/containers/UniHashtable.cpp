/*
 * Maps Hashable keys to untyped value pointers in an open-addressed table with quadratic probing.
 * Each used slot owns its own copy of the key: an int inline, a string as a malloc'd Text, or any
 * other key as a clone. Each slot also records its home index, so most mismatches are rejected
 * without calling matches. Removal leaves a SLOT_DELETED tombstone that lookups walk past until a
 * SLOT_FREE slot ends the chain. put grows the table through grow and rehash once m_count reaches
 * m_growAt, and the table never frees values.
 */
#include "base/containers/UniHashtable.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

#include "base/strings/UniStr.h"
#include "base/strings/UniStrBuf.h"

namespace {

// Capacities; beyond the last one the table grows by kStepBeyond.
constexpr int32_t kPrimes[] = {2,       5,       11,       23,       47,       97,        197,
                               397,     797,     1597,     3203,     6421,     12853,     25717,
                               51437,   102877,  205759,   411527,   823117,   1646237,   3292489,
                               6584983, 13169977, 160481219, 320962463, 641924971, 982451653};
// Growth past the last listed capacity adds this many slots per step.
constexpr int32_t kStepBeyond = 10000;

}  // namespace

int HashableCREFTYPE::bucketOf(int32_t value, int bucketCount) noexcept {
    if (bucketCount <= 0) return 0;
    // The product's rounding picks the slot, so it stays in double; the
    // floor and the modulo become an integer truncation and one compare
    // (the product is far below 2^63, and frac * n can round up to n only).
    double x = static_cast<double>(static_cast<float>(value)) * 0.6180339887456;
    // The value passes through float first, so large ints that round to the same float share a
    // bucket.
    double whole = static_cast<double>(static_cast<int64_t>(x));
    // Truncation rounds negatives toward zero, so this step turns it into a floor. Example: value
    // -1 gives x = -0.618..., whole 0 corrected to -1, and fraction 0.381...; with 5 buckets that
    // is bucket 1.
    if (whole > x) whole -= 1.0;
    int bucket = static_cast<int>((x - whole) * bucketCount);
    return bucket >= bucketCount ? bucket - bucketCount : bucket;
}

bool HashableCREFTYPE::equals(const Hashable* other) const {
    return other && other->getKind() == KIND_INT && static_cast<const HashableCREFTYPE*>(other)->m_value == m_value;
}

UniHashtable::Keys::~Keys() {
    // The Keys vector owns the key objects built by keyObject and deletes each one along with
    // itself.
    for (int i = 0; i < UniVector::size(); ++i) delete static_cast<Hashable*>(elementAt(i));
}

UniHashtable::UniHashtable(bool synchronized) {
    if (synchronized) m_mutex = std::make_unique<UniMutex>();
    // A failed allocation leaves capacity 0; put then goes through putSlow, whose insert grows the
    // table from nothing to the first listed capacity.
    m_slots = new (std::nothrow) Slot[kInitialCapacity]();
    m_capacity = m_slots ? kInitialCapacity : 0;
    m_growAt = growThreshold(m_capacity);
}

int32_t UniHashtable::growThreshold(int32_t capacity) {
    if (capacity <= 0) return 0;
    const float cap = static_cast<float>(capacity);
    // Starts 64 slots below four fifths and steps up until c / capacity, compared in float,
    // exceeds 0.8. Example: capacity 1000 starts at 736 and stops at 801, since 800 / 1000 equals
    // 0.8f and is not above it.
    int64_t c = static_cast<int64_t>(capacity) * 4 / 5 - 64;
    if (c < 1) c = 1;
    while (!(static_cast<float>(c) / cap > 0.8f)) ++c;
    return static_cast<int32_t>(c);
}

UniHashtable::~UniHashtable() {
    // Wait for a thread still inside an operation.
    lock();
    unlock();
    // Only the key copies the table made are freed here; stored values are left untouched.
    for (int i = 0; i < m_capacity; ++i) {
        if (m_slots[i].state >= SLOT_OBJECT) releaseKey(m_slots[i]);
    }
    delete[] m_slots;
}

namespace {

// Walks the quadratic probe sequence (h + k*k) mod cap for k = 0, 1, ...
// without a division per step: k*k grows by 2k - 1.
class ProbeWalk {
public:
    ProbeWalk(uint32_t h, uint32_t cap) noexcept : m_cap(cap), m_idx(h % cap) {}
    uint32_t index() const noexcept { return m_idx; }
    void next() noexcept {
        ++m_k;
        // Adding 2k - 1 to the previous index gives h + k*k, since k*k is the sum of the first k
        // odd numbers. Example with cap 7 and h 5: indexes 5, 6, 2, 0.
        uint64_t idx = m_idx + 2 * static_cast<uint64_t>(m_k) - 1;
        while (idx >= m_cap) idx -= m_cap;  // at most a few times: 2k - 1 < 2 cap + 1
        m_idx = static_cast<uint32_t>(idx);
    }

private:
    uint32_t m_cap;
    uint32_t m_idx;
    uint32_t m_k = 0;
};

}  // namespace

UniHashtable::KeyRef UniHashtable::refOf(const Hashable* key) noexcept {
    // typeid must match exactly, so subclasses of the int and string keys, which may override
    // hashCode or equals, stay on the virtual OTHER path.
    if (key->getKind() == Hashable::KIND_INT && typeid(*key) == typeid(HashableCREFTYPE)) {
        return {key, nullptr, static_cast<const HashableCREFTYPE*>(key)->getValue(), KeyRef::INT};
    }
    if (key->getKind() == Hashable::KIND_STRING &&
        (typeid(*key) == typeid(UniStr) || typeid(*key) == typeid(UniStrBuf))) {
        const auto* s = static_cast<const UniStrAbstract*>(key);
        // For text keys, value holds the length and text points at the key's own bytes; nothing is
        // copied until makeKey.
        return {key, s->c_str(), s->length(), KeyRef::TEXT};
    }
    return {key, nullptr, 0, KeyRef::OTHER};
}

UniHashtable::KeyRef UniHashtable::refOfSlot(const Slot& slot) noexcept {
    // Rebuilds a KeyRef from a stored slot for rehash; obj is null for int and text slots, whose
    // forms never reach the obj branches of homeOf or matches.
    switch (slot.state) {
    case SLOT_INT: return {nullptr, nullptr, slot.intKey, KeyRef::INT};
    case SLOT_TEXT: return {nullptr, slot.text->bytes, slot.text->length, KeyRef::TEXT};
    default: return {slot.key, nullptr, 0, KeyRef::OTHER};
    }
}

uint32_t UniHashtable::homeOf(const KeyRef& key, int capacity) noexcept {
    switch (key.form) {
    case KeyRef::INT: return static_cast<uint32_t>(HashableCREFTYPE::bucketOf(key.value, capacity));
    case KeyRef::TEXT: return UniStrAbstract::hashBytes(key.text, key.value) % static_cast<uint32_t>(capacity);
    default: return static_cast<uint32_t>(key.obj->hashCode(capacity));
    }
}

bool UniHashtable::matches(const KeyRef& key, const Slot& slot) {
    // Each case answers what key->equals(stored key object) would.
    switch (slot.state) {
    case SLOT_INT:
        if (key.form == KeyRef::INT) return key.value == slot.intKey;
        if (key.form == KeyRef::TEXT) return false;
        {
            // A temporary int key object lets a foreign key type answer through its own equals.
            const HashableCREFTYPE stored(slot.intKey);
            return key.obj->equals(&stored);
        }
    case SLOT_TEXT:
        if (key.form == KeyRef::TEXT) return std::strcmp(key.text, slot.text->bytes) == 0;
        if (key.form == KeyRef::INT) return false;
        {
            UniStr stored;
            stored.setText(slot.text->bytes, slot.text->length);
            return key.obj->equals(&stored);
        }
    default:
        if (key.form == KeyRef::INT) {
            return slot.key->getKind() == Hashable::KIND_INT &&
                   static_cast<const HashableCREFTYPE*>(slot.key)->getValue() == key.value;
        }
        if (key.form == KeyRef::TEXT) {
            return slot.key->getKind() == Hashable::KIND_STRING &&
                   std::strcmp(key.text, static_cast<const UniStrAbstract*>(slot.key)->c_str()) == 0;
        }
        return key.obj->equals(slot.key);
    }
}

bool UniHashtable::makeKey(Slot& slot, const KeyRef& key) {
    switch (key.form) {
    case KeyRef::INT:
        slot.intKey = key.value;
        slot.state = SLOT_INT;
        return true;
    case KeyRef::TEXT: {
        // Text is allocated with room for the bytes plus a terminating zero: a 3-byte key takes
        // offsetof(Text, bytes) + 4 bytes.
        auto* text = static_cast<Text*>(std::malloc(offsetof(Text, bytes) + static_cast<size_t>(key.value) + 1));
        if (!text) return false;
        text->length = key.value;
        std::memcpy(text->bytes, key.text, static_cast<size_t>(key.value));
        text->bytes[key.value] = '\0';
        slot.text = text;
        slot.state = SLOT_TEXT;
        return true;
    }
    default:
        slot.key = key.obj->clone();
        slot.state = SLOT_OBJECT;
        // A null clone is reported as failure, and the caller then stores nothing.
        return slot.key != nullptr;
    }
}

// Moves ownership of the key storage by copying the pointer; afterwards only the destination may
// release it.
void UniHashtable::takeKey(Slot& to, const Slot& from) noexcept {
    switch (from.state) {
    case SLOT_INT: to.intKey = from.intKey; break;
    case SLOT_TEXT: to.text = from.text; break;
    default: to.key = from.key; break;
    }
    to.state = from.state;
}

void UniHashtable::releaseKey(Slot& slot) noexcept {
    if (slot.state == SLOT_OBJECT) delete slot.key;
    else if (slot.state == SLOT_TEXT) std::free(slot.text);
    slot.key = nullptr;
}

Hashable* UniHashtable::keyObject(const Slot& slot) {
    switch (slot.state) {
    // Builds a new key object owned by the caller, so keys() never hands out the table's own
    // copies.
    case SLOT_INT: return new HashableCREFTYPE(slot.intKey);
    case SLOT_TEXT: {
        auto* s = new UniStr();
        s->setText(slot.text->bytes, slot.text->length);
        return s;
    }
    default: return slot.key->clone();
    }
}

int UniHashtable::probe(const KeyRef& key) const {
    uint32_t cap = static_cast<uint32_t>(m_capacity);
    uint32_t home = homeOf(key, m_capacity);
    ProbeWalk walk(home, cap);
    // At most cap + 1 slots are visited, because a quadratic walk can revisit slots without ever
    // reaching a free one.
    for (uint32_t k = 0; k <= cap; ++k, walk.next()) {
        uint32_t idx = walk.index();
        const Slot& s = m_slots[idx];
        // Tombstones fall through both branches, so the walk continues past them.
        if (s.state >= SLOT_OBJECT) {
            // Equal keys share the home slot, so most comparisons are skipped.
            if (s.home == home && matches(key, s)) return static_cast<int>(idx);
        } else if (s.state == SLOT_FREE) {
            return -1;  // never used: the key is not further on
        }
    }
    return -2;  // every probe spent
}

int UniHashtable::findSlot(const Hashable* key) {
    if (m_capacity <= 0) return -1;
    const KeyRef ref = refOf(key);
    int r = probe(ref);
    if (r != -2) return r;
    // The path is clogged with tombstones: rebuild once and look again.
    rehash(m_capacity);
    r = probe(ref);
    return r >= 0 ? r : -1;
}

bool UniHashtable::insertOwned(const KeyRef& key, const Slot& stored, void* value) {
    // Takes ownership of stored's key storage. The insert walk covers only k up to cap / 2; when
    // no free or tombstone slot turns up there, the table grows and the walk restarts at the new
    // capacity.
    for (;;) {
        if (m_capacity > 0) {
            uint32_t cap = static_cast<uint32_t>(m_capacity);
            uint32_t home = homeOf(key, m_capacity);
            ProbeWalk walk(home, cap);
            for (uint32_t k = 0; k <= cap / 2; ++k, walk.next()) {
                Slot& s = m_slots[walk.index()];
                const bool used = s.state >= SLOT_OBJECT;
                if (!used || (s.home == home && matches(key, s))) {
                    if (!used) {
                        takeKey(s, stored);
                        s.home = home;
                        ++m_count;
                    } else {
                        Slot dropped = stored;  // cannot happen after a failed find
                        releaseKey(dropped);
                    }
                    s.value = value;
                    return true;
                }
            }
        }
        if (!grow()) return false;
    }
}

bool UniHashtable::grow() {
    // Picks the first listed capacity above the current one, or else adds kStepBeyond; the sum is
    // kept in 64 bits so the INT32_MAX check can see an overflow.
    int64_t next = static_cast<int64_t>(m_capacity) + kStepBeyond;
    for (int32_t p : kPrimes) {
        if (p > m_capacity) {
            next = p;
            break;
        }
    }
    if (next > INT32_MAX) return false;
    return rehash(static_cast<int>(next));
}

bool UniHashtable::rehash(int capacity) {
    UniLockGuard<UniMutex> guard(m_mutex.get());
    // A capacity below the count could not hold every key, so it is refused.
    if (capacity <= 0 || capacity < m_count) return false;
    Slot* fresh = new (std::nothrow) Slot[static_cast<size_t>(capacity)]();
    if (!fresh) return false;
    Slot* old = m_slots;
    int oldCapacity = m_capacity;
    m_slots = fresh;
    m_capacity = capacity;
    m_growAt = growThreshold(capacity);
    // m_count restarts at 0, and insertOwned counts each moved key back in; key storage moves into
    // the new slots instead of being copied.
    m_count = 0;
    for (int i = 0; i < oldCapacity; ++i) {
        Slot& o = old[i];
        // A key that cannot be placed is freed here, because the old array is deleted next.
        if (o.state >= SLOT_OBJECT && !insertOwned(refOfSlot(o), o, o.value)) releaseKey(o);
    }
    delete[] old;
    return true;
}

void* UniHashtable::put(const Hashable* key, void* value) {
    if (!key) return nullptr;
    UniLockGuard<UniMutex> guard(m_mutex.get());
    // Growing before the walk keeps the slot pointer remembered below valid, since a rehash
    // replaces m_slots.
    if (m_count > 0 && m_capacity > 0 && m_count >= m_growAt) grow();
    if (m_capacity <= 0) return putSlow(key, value);
    // One walk does both the find and the insert: the first free slot in
    // the insert range is remembered while looking for an equal key.
    const KeyRef ref = refOf(key);
    const uint32_t cap = static_cast<uint32_t>(m_capacity);
    const uint32_t home = homeOf(ref, m_capacity);
    const uint32_t insertRange = cap / 2;
    Slot* freeSlot = nullptr;
    ProbeWalk walk(home, cap);
    for (uint32_t k = 0; k <= cap; ++k, walk.next()) {
        Slot& s = m_slots[walk.index()];
        if (s.state >= SLOT_OBJECT) {
            if (s.home == home && matches(ref, s)) {
                void* old = s.value;
                s.value = value;
                return old;
            }
            continue;
        }
        // The first tombstone or free slot within cap / 2 steps is remembered, the same range
        // insertOwned uses.
        if (!freeSlot && k <= insertRange) freeSlot = &s;
        // A tombstone may hide the key further along the chain, so the walk goes on.
        if (s.state == SLOT_DELETED) continue;
        // Absent: store the key's copy in the remembered slot.
        Slot stored{};
        if (!makeKey(stored, ref)) return nullptr;
        // A remembered slot takes the key copy directly; otherwise insertOwned grows the table
        // until the key fits, or the copy is freed.
        if (freeSlot) {
            takeKey(*freeSlot, stored);
            freeSlot->home = home;
            freeSlot->value = value;
            ++m_count;
        } else if (!insertOwned(ref, stored, value)) {
            releaseKey(stored);
        }
        return nullptr;
    }
    // Every probe was spent without meeting a free slot, so putSlow looks again after findSlot
    // clears tombstones.
    return putSlow(key, value);
}

void* UniHashtable::putSlow(const Hashable* key, void* value) {
    // Handles a table with no storage and a walk that met no free slot; findSlot may rebuild the
    // table before answering.
    int idx = findSlot(key);
    if (idx >= 0) {
        void* old = m_slots[idx].value;
        m_slots[idx].value = value;
        return old;
    }
    const KeyRef ref = refOf(key);
    Slot stored{};
    if (!makeKey(stored, ref)) return nullptr;
    if (!insertOwned(ref, stored, value)) releaseKey(stored);
    return nullptr;
}

void* UniHashtable::get(const Hashable* key) {
    if (!key) return nullptr;
    UniLockGuard<UniMutex> guard(m_mutex.get());
    int idx = findSlot(key);
    // A missing key and a stored null value both give null; containsKey tells them apart.
    return idx >= 0 ? m_slots[idx].value : nullptr;
}

bool UniHashtable::containsKey(const Hashable* key) {
    if (!key) return false;
    UniLockGuard<UniMutex> guard(m_mutex.get());
    return findSlot(key) >= 0;
}

void* UniHashtable::remove(const Hashable* key) {
    if (!key) return nullptr;
    UniLockGuard<UniMutex> guard(m_mutex.get());
    int idx = findSlot(key);
    if (idx < 0) return nullptr;
    Slot& s = m_slots[idx];
    void* value = s.value;
    releaseKey(s);
    s.value = nullptr;
    // A tombstone rather than SLOT_FREE keeps keys stored further along this chain reachable.
    s.state = SLOT_DELETED;
    --m_count;
    return value;
}

UniHashtable::Keys* UniHashtable::keys() {
    UniLockGuard<UniMutex> guard(m_mutex.get());
    // The caller owns the returned Keys and, through it, every key object in it.
    Keys* out = new Keys(m_count);
    for (int i = 0; i < m_capacity; ++i) {
        if (m_slots[i].state >= SLOT_OBJECT) out->addElement(keyObject(m_slots[i]));
    }
    return out;
}

float UniHashtable::getLoadFactor() const {
    if (m_count == 0 || m_capacity == 0) return 0.0f;
    return static_cast<float>(m_count) / static_cast<float>(m_capacity);
}
