#pragma once

#include <cstdint>
#include <memory>

#include "base/containers/Hashable.h"
#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "base/containers/UniVector.h"

// 32-bit integer key for UniHashtable (kind 3), hashed by the golden ratio.
class HashableCREFTYPE : public Hashable {
public:
    explicit HashableCREFTYPE(int32_t value) noexcept : Hashable(KIND_INT), m_value(value) {}
    ~HashableCREFTYPE() override = default;

    int hashCode(int bucketCount) const override { return bucketOf(m_value, bucketCount); }
    static int bucketOf(int32_t value, int bucketCount) noexcept;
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
    enum SlotState : uint8_t {
        SLOT_FREE = 0,     // never used
        SLOT_DELETED = 1,  // held a key that was removed
        SLOT_OBJECT = 2,   // key is an owned clone
        SLOT_INT = 3,      // a plain HashableCREFTYPE, kept as its value
        SLOT_TEXT = 4,     // a plain UniStr or UniStrBuf, kept as its bytes
    };
    // Stored text: the length, then the bytes and a NUL, in one block.
    struct Text {
        int32_t length;
        char bytes[1];
    };
    struct Slot {
        union {
            Hashable* key;  // SLOT_OBJECT
            Text* text;     // SLOT_TEXT
            int32_t intKey; // SLOT_INT
        };
        void* value;
        uint32_t home;  // the key's hash code for the current capacity
        SlotState state;
    };
    // A key as looked up or moved. Keys that are exactly a HashableCREFTYPE
    // or a UniStr/UniStrBuf are hashed and compared inline, the way their
    // own hashCode and equals do, and stored without a clone object.
    struct KeyRef {
        enum Form : uint8_t { OTHER, INT, TEXT };
        const Hashable* obj;  // null for a key moved from an INT or TEXT slot
        const char* text;
        int32_t value;        // the integer, or the text's length
        Form form;
    };
    // The stored key of a slot as a KeyRef.
    static KeyRef refOfSlot(const Slot& slot) noexcept;
    // Moves the stored key (key and state) of one slot into another.
    static void takeKey(Slot& to, const Slot& from) noexcept;
    // Frees what a used slot owns.
    static void releaseKey(Slot& slot) noexcept;
    // The stored form of a new key in slot (key and state only): the clone,
    // the integer or a copy of the text. False when no memory.
    static bool makeKey(Slot& slot, const KeyRef& key);
    // A new key object equal to the slot's key (for snapshots).
    static Hashable* keyObject(const Slot& slot);
    static KeyRef refOf(const Hashable* key) noexcept;
    static uint32_t homeOf(const KeyRef& key, int capacity) noexcept;
    // What key->equals(stored key) answers.
    static bool matches(const KeyRef& key, const Slot& slot);

    int findSlot(const Hashable* key);
    int probe(const KeyRef& key) const;
    // put() after a probe that spent every slot: find after a rebuild, then
    // insert.
    void* putSlow(const Hashable* key, void* value);
    // Stores a key: owned is its clone (taken), or null for a plain integer.
    // The smallest count whose single-precision quotient by the capacity is
    // above the load limit.
    static int32_t growThreshold(int32_t capacity);
    // Places a stored key (the key and state of `stored`, taken over);
    // false (nothing taken) when no room could be made.
    bool insertOwned(const KeyRef& key, const Slot& stored, void* value);
    bool grow();

    std::unique_ptr<UniMutex> m_mutex;
    Slot* m_slots = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
    int32_t m_growAt = 0;  // growThreshold(m_capacity)
};
