#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"
#include "base/containers/UniVector.h"

// Small associative container: pairs kept in the order of the last put of
// each key. Keys and values are untyped non-null pointers; subclasses decide
// equality and disposal. Meant for registries of a few dozen entries: found
// by linear search while small; string maps past kIndexThreshold keys keep
// a hash index of the positions beside the ordered pairs.
class UniMap {
public:
    static constexpr int kIndexThreshold = 8;

    explicit UniMap(bool synchronized = false);
    UniMap(const UniMap&) = delete;
    UniMap& operator=(const UniMap&) = delete;
    virtual ~UniMap();

    // Disposes of every pair through deleteKey/deleteValue.
    virtual void clear();
    virtual bool containsKey(const void* key) const;
    virtual bool hasKeyAt(int index) const;
    virtual bool containsValue(const void* value) const;
    virtual void* getKeyAt(int index) const;
    virtual void* getValueAt(int index) const;
    virtual void* get(const void* key) const;
    virtual bool isEmpty() const;
    // Replaces an equal key's pair (disposing of its key and value) and
    // appends the new pair at the end. Returns the previous value, which
    // has already been through deleteValue. A null key or value is refused
    // (null returned, nothing changed).
    virtual void* put(void* key, void* value);
    // Removes the pair of an equal key, disposes of it and returns its value.
    virtual void* remove(const void* key);
    virtual int size() const;

    // Customisation points: identity and no disposal here.
    virtual bool keyEquals(const void* stored, const void* key) const;
    virtual bool valueEquals(const void* stored, const void* value) const;
    virtual void deleteKey(void* key);
    virtual void deleteValue(void* value);

    // For iterating by index under one lock; nothing when not synchronized.
    void lock();
    void unlock();

    bool isSynchronized() const noexcept { return m_mutex != nullptr; }

protected:
    // How keys hash for the index; only for keys whose equality is fixed
    // (the string maps' final keyEquals).
    enum KeyHashing : uint8_t { HASH_NONE, HASH_STRING, HASH_STRING_NOCASE };

    // Index of the first stored key equal to `key`, or -1. Caller holds the lock.
    int findKey(const void* key) const;
    // put() that also tells whether the pair was stored, so that callers
    // handing over fresh copies can free them when it was not.
    bool putPair(void* key, void* value, void** previous);

    std::unique_ptr<UniMutex> m_mutex;  // only when synchronized
    UniVector m_keys;
    UniVector m_values;
    KeyHashing m_hashing = HASH_NONE;

private:
    uint32_t keyHash(const void* key) const;
    int findIndexed(const void* key, uint32_t hash) const;
    int findLinear(const void* key) const;
    // Takes the pair at position i out of both vectors and the index.
    void removeAt(int i, void** key, void** value);
    void indexInsert(int position);
    void rebuildIndex();
    void dropIndex();

    // Open addressing over positions + 1 (0 is free), a power of two in
    // size; m_hashes holds the hash of the key at each position.
    std::vector<int32_t> m_index;
    std::vector<uint32_t> m_hashes;
};

// UniMap with string keys (owned copies) and untyped values (not owned).
// Keys are stored as UniStrAbstract pointers.
class UniMapStrImpl : public UniMap {
public:
    UniMapStrImpl(bool synchronized, bool caseSensitive);
    ~UniMapStrImpl() override;

    bool keyEquals(const void* stored, const void* key) const final;
    void deleteKey(void* key) override;

    bool isCaseSensitive() const noexcept { return m_caseSensitive; }

private:
    friend class UniMapStr;  // for putPair
    bool m_caseSensitive;
};

// UniMap with string keys and string values, both owned copies.
class UniMapStrStrImpl : public UniMap {
public:
    UniMapStrStrImpl(bool synchronized, bool caseSensitive);
    ~UniMapStrStrImpl() override;

    bool keyEquals(const void* stored, const void* key) const final;
    bool valueEquals(const void* stored, const void* value) const override;
    void deleteKey(void* key) override;
    void deleteValue(void* value) override;

    bool isCaseSensitive() const noexcept { return m_caseSensitive; }

private:
    friend class UniMapStrStr;  // for putPair
    bool m_caseSensitive;
};

// Registry keyed by strings. The map copies the keys; values stay the
// caller's (put and remove hand back the value they displaced).
class UniMapStr {
public:
    explicit UniMapStr(bool synchronized = false, bool caseSensitive = true);
    UniMapStr(const UniMapStr&) = delete;
    UniMapStr& operator=(const UniMapStr&) = delete;
    virtual ~UniMapStr();

    virtual void clear();
    virtual bool containsKey(const char* key) const;
    virtual bool containsKey(const UniStrAbstract& key) const;
    virtual bool hasKeyAt(int index) const;
    virtual bool containsValue(const void* value) const;
    // Empty when no pair stands at the index.
    virtual UniStr getKeyAt(int index) const;
    virtual void* get(const char* key) const;
    virtual void* get(const UniStrAbstract& key) const;
    virtual bool isEmpty() const;
    // Returns the key's previous value (null when new); the pair moves to
    // the end. A null key or value is refused.
    virtual void* put(const char* key, void* value);
    virtual void* put(const UniStrAbstract& key, void* value);
    // Returns the removed value, still alive.
    virtual void* remove(const char* key);
    virtual void* remove(const UniStrAbstract& key);
    virtual int size() const;

    void lock() { m_impl->lock(); }
    void unlock() { m_impl->unlock(); }

private:
    std::unique_ptr<UniMapStrImpl> m_impl;
};

// String-to-string map that reads and writes text lists of pairs such as
// "a=1;b=2".
class UniMapStrStr {
public:
    explicit UniMapStrStr(bool synchronized = false, bool caseSensitive = true);
    UniMapStrStr(const UniMapStrStr&) = delete;
    UniMapStrStr& operator=(const UniMapStrStr&) = delete;
    virtual ~UniMapStrStr();

    virtual void clear();
    virtual bool containsKey(const char* key) const;
    virtual bool containsKey(const UniStrAbstract& key) const;
    virtual bool hasKeyAt(int index) const;
    // Compares under the map's case rule.
    virtual bool containsValue(const char* value) const;
    virtual bool containsValue(const UniStrAbstract& value) const;
    // Copies; empty for an absent key or index.
    virtual UniStr getKeyAt(int index) const;
    virtual UniStr getValueAt(int index) const;
    virtual UniStr get(const char* key) const;
    virtual UniStr get(const UniStrAbstract& key) const;
    virtual bool isEmpty() const;
    // False and nothing stored for a null key or value or an empty key; an
    // empty value is fine. An existing key's pair is replaced and moves to
    // the end.
    virtual bool put(const char* key, const char* value);
    virtual bool put(const UniStrAbstract& key, const UniStrAbstract& value);
    virtual bool put(const char* key, const UniStrAbstract& value);
    virtual bool put(const UniStrAbstract& key, const char* value);
    // Puts every pair of other in its order; returns the number put.
    virtual int putAll(const UniMapStrStr& other);
    // Splits text at any of pairSeparators, then each trimmed token at the
    // first of keyValueSeparators; key and value are trimmed. A token
    // without a key/value separator is a key with an empty value. Returns
    // the number of pairs put.
    virtual int parse(const UniStrAbstract& text, const char* pairSeparators,
                      const char* keyValueSeparators);
    virtual void remove(const char* key);
    virtual void remove(const UniStrAbstract& key);
    virtual int size() const;
    // key, keyValueSeparator (or emptyValueSeparator when the value is
    // empty), value, with pairSeparator between pairs and, when trailing,
    // after the last.
    virtual UniStr toString(const char* pairSeparator, const char* keyValueSeparator,
                            const char* emptyValueSeparator, bool trailing) const;

    void lock() { m_impl->lock(); }
    void unlock() { m_impl->unlock(); }

private:
    std::unique_ptr<UniMapStrStrImpl> m_impl;
};
