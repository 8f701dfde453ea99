#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/containers/Hashable.h"

class UniStr;

// Common base of UniStr and UniStrBuf: a NUL-terminated byte string with a
// 128-byte inline buffer, so short texts never touch the heap. No character
// set is interpreted; case operations touch only ASCII letters.
class UniStrAbstract : public Hashable {
public:
    static constexpr int INLINE_SIZE = 128;

    ~UniStrAbstract() override;

    // Through a base reference the text is copied, never the storage.
    UniStrAbstract& operator=(const UniStrAbstract& other) {
        if (this != &other) assign(other);
        return *this;
    }

    // Hash-table key interface. A bucket count of 0 gives the raw hash.
    int hashCode(int bucketCount) const override {
        const uint32_t h = hash();
        if (bucketCount == 0) return static_cast<int>(h);
        return static_cast<int>(h % static_cast<uint32_t>(bucketCount));
    }
    // True for another string (kind 5) with strcmp-equal text.
    bool equals(const Hashable* other) const override;
    UniStrAbstract* clone() const override = 0;

    virtual bool operator==(const UniStrAbstract& other) const;
    // A null pointer compares as the empty text.
    virtual bool operator==(const char* text) const;
    virtual bool operator!=(const UniStrAbstract& other) const;
    virtual bool operator!=(const char* text) const;
    virtual void assign(const UniStrAbstract& other) = 0;

    // 32-bit hash of the text (5381, x33 plus each signed byte, last first).
    uint32_t hash() const noexcept { return hashBytes(m_data, m_length); }
    static uint32_t hashBytes(const char* text, int length) noexcept;

    // Access.
    const char* c_str() const noexcept { return m_data; }
    const char* data() const noexcept { return m_data; }
    // Writable bytes for callers that reserve room with setLength and fill it.
    char* data() noexcept { return m_data; }
    int length() const noexcept { return m_length; }
    bool isEmpty() const noexcept { return m_length == 0; }
    // Bytes available at data(), the NUL included.
    int capacity() const noexcept { return m_capacity; }
    bool isInline() const noexcept { return m_heap == nullptr; }
    std::string_view view() const noexcept { return {m_data, static_cast<size_t>(m_length)}; }

    // Replaces the text with length bytes (NULs included). False when the
    // allocation fails; the text is then unchanged.
    bool setText(const void* bytes, int length);

    // Comparison. All byte-wise through the C library.
    bool equals(const char* text) const;
    bool equalsIgnoreCase(const char* text) const;
    int compareTo(const char* text) const;
    int compareToIgnoreCase(const char* text) const;
    bool startsWith(const char* prefix) const;
    bool startsWith(const UniStr& prefix) const;
    bool endsWith(const char* suffix) const;
    bool endsWithIgnoreCase(const char* suffix) const;
    bool endsWith(char c) const;

    // Search: byte positions, -1 when absent.
    int indexOf(char c, int from = 0) const;
    // from 0 (or past the end) searches from the end.
    int lastIndexOf(char c, int from = 0) const;
    int count(char c, int from = 0) const;
    int indexOf(const char* text, int from = 0) const;
    int indexOfAny(const char* chars, int from = 0) const;
    // Last occurrence that ends at or before from; from 0 means the whole text.
    int lastIndexOf(const char* text, int from = 0) const;
    int indexOfIgnoreCase(const char* text, int from = 0) const;

    // Conversion, as the C library does it: no number gives 0.
    int toInt() const;
    long toLong() const;
    unsigned long toULong(int base = 10) const;
    int64_t toINT64_T(int base = 10) const;
    uint64_t hexToUINT64_T() const;
    double toDouble() const;
    // "true" in any case, or a non-zero number.
    bool toBool() const;
    // Hex digits, skipping blanks and 'x'; stops at any other byte.
    uint64_t parseHex() const;
    // Every byte a decimal digit (true for the empty text).
    bool isNumeric() const;

    // Derived strings.
    // count 0 (or past the end) takes everything to the end.
    UniStr substring(int start, int count = 0) const;
    // Strips leading and trailing blanks (' ' only).
    UniStr trim() const;
    // Strips leading and trailing bytes of chars, but keeps at least one byte.
    UniStr trim(const char* chars) const;
    UniStr toUpperCase() const;
    UniStr toLowerCase() const;

protected:
    UniStrAbstract() noexcept;
    // Copies the text; a heap block only for a heap source of 128 bytes or more.
    UniStrAbstract(const UniStrAbstract& other);
    // Takes the heap block of other (or copies its inline text) and empties it.
    void moveFrom(UniStrAbstract& other) noexcept;
    // Initial text of a new string: exact heap block for 128 bytes or more.
    void initText(const char* text, int length);

    // Sets the reported capacity to size + 1. The block underneath may be
    // larger (at least reserve bytes) so that later growth need not move
    // the text. False when the allocation fails or the size would not hold
    // the text.
    bool grow(int size, int reserve = 0);
    void setLengthRaw(int length) noexcept {
        m_length = length;
        m_data[length] = '\0';
    }
    // Bytes of text to take: with length 0 or below up to its NUL, else at
    // most length bytes, ending at the first NUL.
    static size_t textLength(const char* text, int length) noexcept {
        if (length <= 0) return std::strlen(text);
        const void* nul = std::memchr(text, '\0', static_cast<size_t>(length));
        return nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : static_cast<size_t>(length);
    }
    // True when p points into our own storage (an append of our own text).
    bool ownsPointer(const void* p) const noexcept {
        auto addr = reinterpret_cast<uintptr_t>(p);
        auto begin = reinterpret_cast<uintptr_t>(m_data);
        return addr >= begin && addr < begin + static_cast<uintptr_t>(blockSize());
    }
    // Bytes really held at m_data: the heap block may exceed the capacity.
    int blockSize() const noexcept { return m_heap ? m_block : INLINE_SIZE; }

    char* m_data;
    int32_t m_length;
    char* m_heap;
    int32_t m_capacity;
    int32_t m_block = 0;  // size of the heap block, 0 while inline
    char m_inline[INLINE_SIZE];
};

// The engine's common string value. Every copy owns its storage.
class UniStr : public UniStrAbstract {
public:
    UniStr() noexcept = default;
    // length 0 takes the text up to its NUL; otherwise at most length bytes,
    // ending at the first NUL. A null text gives the empty string.
    UniStr(const char* text, int length = 0);
    UniStr(std::string_view text);
    UniStr(const UniStr& other) : UniStrAbstract(other) {}
    UniStr(const UniStrAbstract& other) : UniStrAbstract(other) {}
    UniStr(UniStr&& other) noexcept : UniStrAbstract() { moveFrom(other); }
    // count bytes from start (count 0 or too large: to the end); empty when
    // start is out of range.
    UniStr(const UniStrAbstract& source, int start, int count);

    UniStr& operator=(const UniStr& other);
    UniStr& operator=(const UniStrAbstract& other);
    UniStr& operator=(UniStr&& other) noexcept;
    UniStr& operator=(const char* text);
    UniStr& operator=(char c);

    UniStr* clone() const override;
    void assign(const UniStrAbstract& other) override;

    // In place; a null pointer appends nothing.
    UniStr& append(const char* text) {
        if (text == nullptr) return *this;
        return appendBytes(text, textLength(text, 0));
    }
    UniStr& append(const UniStrAbstract& other) { return appendBytes(other.data(), static_cast<size_t>(other.length())); }

    UniStr operator+(const char* text) const;
    UniStr operator+(const UniStrAbstract& other) const;
    UniStr operator+(int value) const;
    UniStr operator+(unsigned value) const;

    static UniStr valueOf(int value);
    static UniStr valueOf(unsigned int value);

private:
    UniStr& appendBytes(const char* text, size_t length) {
        // Room in the block and not our own text: no call out of line.
        if (length < static_cast<size_t>(blockSize() - m_length) && !ownsPointer(text)) {
            std::memcpy(m_data + m_length, text, length);
            const int newLength = m_length + static_cast<int>(length);
            if (newLength >= m_capacity) m_capacity = newLength + 1;
            setLengthRaw(newLength);
            return *this;
        }
        return appendSlow(text, length);
    }
    UniStr& appendSlow(const char* text, size_t length);
};
