#pragma once

#include <cstdint>
#include <memory>

#include "base/Hashable.h"
#include "base/ReferencedObject.h"
#include "base/UniMutex.h"
#include "base/UniVector.h"

// 32-bit integer key for UniHashtable (kind 3), hashed by the golden ratio.
class HashableCREFTYPE : public Hashable {
public:
    explicit HashableCREFTYPE(int32_t value) noexcept : Hashable(KIND_INT), m_value(value) {}
    ~HashableCREFTYPE() override = default;

    int hashCode(int bucketCount) const override;
    // Only another integer key with the same value.
    bool equals(const Hashable* other) const override;
    HashableCREFTYPE* clone() const override { return new HashableCREFTYPE(m_value); }

    int32_t getValue() const noexcept { return m_value; }

private:
    int32_t m_value;
};

// Open-addressing dictionary from Hashable keys to untyped pointers: prime
// capacities, quadratic probing, tombstones for removed entries. The table
// stores and deletes its own clones of the keys; values are never owned.
class UniHashtable : public ReferencedObject {
public:
    static constexpr int kInitialCapacity = 11;

    // Snapshot of the keys (owned clones), released by reference count.
    class Keys : public UniVector, public ReferencedObject {
    public:
        explicit Keys(int capacity) : UniVector(false, capacity) {}
        ~Keys() override;
        int size() const { return UniVector::size(); }
        // The key stays owned by the snapshot; null when out of range.
        Hashable* get(int index) const { return static_cast<Hashable*>(elementAt(index)); }
    };

    explicit UniHashtable(bool synchronized = false);
    UniHashtable(const UniHashtable&) = delete;
    UniHashtable& operator=(const UniHashtable&) = delete;
    // Deletes the stored keys, never the values.
    ~UniHashtable() override;

    // Stores a clone of the key with the value; an equal key already stored
    // keeps its key object and gets the new value. Returns the previous
    // value, or null (also for a null key or when no room could be made).
    void* put(const Hashable* key, void* value);
    void* get(const Hashable* key);
    bool containsKey(const Hashable* key);
    // Returns the removed value or null.
    void* remove(const Hashable* key);
    void* put(const Hashable& key, void* value) { return put(&key, value); }
    void* get(const Hashable& key) { return get(&key); }
    bool containsKey(const Hashable& key) { return containsKey(&key); }
    void* remove(const Hashable& key) { return remove(&key); }
    // New snapshot (one reference for the caller), in slot order.
    Keys* keys();

    float getLoadFactor() const;
    // Rebuilds with that many slots; false when it is below the count or
    // the memory is not there (the table is then unchanged).
    bool rehash(int capacity);

    int size() const noexcept { return m_count; }
    int getCapacity() const noexcept { return m_capacity; }

    // For a sequence of calls under one lock; nothing when unsynchronized.
    void lock() {
        if (m_mutex) m_mutex->lock();
    }
    void unlock() {
        if (m_mutex) m_mutex->unlock();
    }

private:
    struct Slot {
        Hashable* key;  // owned; null when free
        void* value;
        uint32_t home;  // the key's hash code for the current capacity
        bool deleted;   // held a key that was removed
    };

    int findSlot(const Hashable* key);
    int probe(const Hashable* key) const;
    // put() after a probe that spent every slot: find after a rebuild, then
    // insert.
    void* putSlow(const Hashable* key, void* value);
    // The smallest count whose single-precision quotient by the capacity is
    // above the load limit.
    static int32_t growThreshold(int32_t capacity);
    // Stores an owned key; false (key not taken) when no room could be made.
    bool insertOwned(Hashable* key, void* value);
    bool grow();

    std::unique_ptr<UniMutex> m_mutex;
    Slot* m_slots = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
    int32_t m_growAt = 0;  // growThreshold(m_capacity)
};
