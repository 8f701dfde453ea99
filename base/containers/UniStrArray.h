#pragma once

#include "base/strings/UniStr.h"
#include "base/containers/UniVector.h"

// List of strings. Every element is a heap copy owned by the array.
// Not synchronized.
class UniStrArray {
public:
    UniStrArray();
    UniStrArray(const UniStrArray& other);
    UniStrArray(UniStrArray&& other) noexcept;
    UniStrArray& operator=(const UniStrArray& other);
    UniStrArray& operator=(UniStrArray&& other) noexcept;
    virtual ~UniStrArray();

    // Replaces the contents with copies of the other array's strings.
    void copyFrom(const UniStrArray& other);

    // Inserts a copy at index when 0 <= index <= size, else appends.
    // A null text is stored as the empty string.
    void add(const UniStrAbstract& text, int index = -1);
    void add(const char* text, int index = -1);
    // Inserts copies of all of other's strings from index on; an index
    // below 0 or above the size appends.
    void addAll(const UniStrArray& other, int index = -1);

    // A copy, or the empty string when out of range.
    UniStr get(int index) const;
    // The stored string itself, or null.
    UniStr* getPtr(int index);
    const UniStr* getPtr(int index) const;
    int size() const;

    // False when the index is out of range.
    bool remove(int index);
    void removeAll();

    // First string equal to text (strcmp / strcasecmp), or -1. A null text
    // is never found.
    int indexOf(const char* text) const;
    int indexOfIgnoreCase(const char* text) const;
    bool contains(const UniStrAbstract& text) const;
    bool contains(const char* text) const;
    bool containsIgnoreCase(const UniStrAbstract& text) const;
    bool containsIgnoreCase(const char* text) const;

    // quote s0 quote separator quote s1 quote ... ; null arguments count
    // as empty.
    UniStr join(const char* separator, const char* quote = "") const;

private:
    UniVector* m_items;  // of UniStr*; null only after a move
};

// Splits a text at delimiter bytes into tokens, once, at construction.
class UniStrTokenizer {
public:
    // Flag bit 0: drop empty tokens (leading, trailing and adjacent
    // delimiters).
    static constexpr int SKIP_EMPTY = 1;

    UniStrTokenizer(const UniStrAbstract& text, const char* delimiters, int flags = 0);
    UniStrTokenizer(const UniStrAbstract& text, char delimiter, int flags = 0);
    UniStrTokenizer(const UniStrTokenizer&) = delete;
    UniStrTokenizer& operator=(const UniStrTokenizer&) = delete;
    virtual ~UniStrTokenizer();

    virtual int countTokens() const;
    // A copy, or the empty string when out of range.
    virtual UniStr getToken(int index) const;
    virtual UniStrArray toArray() const;

private:
    void tokenize(const UniStrAbstract& text, const char* delimiters, int flags);

    UniVector m_tokens;  // of UniStr*
};
