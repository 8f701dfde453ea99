#pragma once

#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "base/strings/UniStr.h"

// Growable string builder. Capacity grows in multiples of the granularity
// (a power of two, 128 by default) to avoid frequent reallocations.
class UniStrBuf : public UniStrAbstract {
public:
    // Largest output of appendFormat; longer output is cut.
    static constexpr int FORMAT_LIMIT = 4094;

    // Granularity rounded up to a power of two; 0 gives 128.
    explicit UniStrBuf(int granularity = 128);
    UniStrBuf(const char* text);
    // Granularity: next power of two at or above length + 1, at least 128.
    UniStrBuf(const UniStr& other);
    UniStrBuf(const UniStrAbstract& other);
    UniStrBuf(const UniStrBuf& other);
    UniStrBuf(UniStrBuf&& other) noexcept;

    // All reset the granularity to 128.
    UniStrBuf& operator=(const UniStrBuf& other);
    UniStrBuf& operator=(const UniStr& other);
    UniStrBuf& operator=(const UniStrAbstract& other);
    UniStrBuf& operator=(const char* text);
    UniStrBuf& operator=(UniStrBuf&& other) noexcept;

    // The copy is a plain UniStr.
    UniStr* clone() const override;
    // Keeps the granularity.
    void assign(const UniStrAbstract& other) override;

    // Sets the granularity (0 gives 128, else the next power of two) and
    // empties the buffer.
    void setGranularity(int granularity);
    int getGranularity() const noexcept { return m_granularity; }

    // Appends return the new length; on allocation failure nothing is
    // appended and the unchanged length is returned. A null or empty text
    // appends nothing and returns 0 (not the length).
    // length 0 means up to the NUL; a NUL inside length ends the text.
    int append(const char* text, int length = 0) {
        if (text == nullptr) return 0;
        const size_t n = textLength(text, length);
        if (n == 0) return 0;
        return appendBytes(text, n);
    }
    int append(const UniStrAbstract& other) {
        if (other.isEmpty()) return 0;
        return appendBytes(other.data(), static_cast<size_t>(other.length()));
    }
    int append(std::string_view text);
    int append(char c) { return appendBytes(&c, 1); }
    int append(int value) { return appendDecimal(value); }
    int append(unsigned value) { return appendDecimal(value); }
    int append(long value) { return appendDecimal(value); }
    int append(long long value) { return appendDecimal(value); }
    int append(unsigned long long value) { return appendDecimal(value); }
    int append(unsigned long value) { return appendDecimal(value); }
    int append(double value);
    int appendHex32(unsigned value);
    int appendHex16(unsigned value);
    int appendHex8(unsigned value);
    int appendPointer(const void* p);
    // Host-order IPv4 address as dotted quad, most significant byte first.
    int appendIPv4(unsigned address);

    // printf-style, output cut to FORMAT_LIMIT bytes (for log texts). Returns
    // as append(const char*) does, so empty output gives 0.
    int appendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int appendFormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    // printf-style without a cap: protocol messages must never be cut.
    // Returns the new length.
    int appendFormatUncapped(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int appendFormatUncappedV(const char* format, va_list args)
        __attribute__((format(printf, 2, 0)));

    // False when position is out of range, the text is empty or the
    // allocation fails.
    bool insert(const char* text, int position);
    bool insert(const UniStrAbstract& text, int position);
    // Clipped at the end; nothing for a position out of range.
    void remove(int position, int count);
    // Cuts the text at position when below the length; returns the new length.
    int truncate(int position);
    // Reserves or cuts. Growing inside the heap block or to 128 bytes and
    // more fills the new positions with blanks; inline ones keep their bytes.
    bool setLength(int length);

    void replace(char from, char to);
    // Every occurrence at or after start, left to right; replaced text is
    // never searched again. Returns the final length.
    int replace(const char* from, const char* to, int start = 0);
    int replace(const UniStrAbstract& from, const UniStrAbstract& to, int start = 0);
    int replaceIgnoreCase(const UniStr& from, const UniStr& to, int start = 0);

    using UniStrAbstract::toLowerCase;
    // In place from position for count bytes (count below 1: to the end).
    void toLowerCase(int position, int count);

private:
    // Grows by the granularity rule to hold newLength bytes.
    bool ensure(int newLength);
    // Room within the block and not our own text: copied here, without a
    // call; everything else goes through appendSlow.
    int appendBytes(const char* text, size_t length) {
        if (length < static_cast<size_t>(blockSize() - m_length) && !ownsPointer(text)) {
            const int newLength = m_length + static_cast<int>(length);
            const int required = (newLength + m_granularity + 1) & m_mask;
            if (required <= blockSize()) {
                if (required > m_capacity) m_capacity = required;
                std::memcpy(m_data + m_length, text, length);
                setLengthRaw(newLength);
                return newLength;
            }
        }
        return appendSlow(text, length);
    }
    int appendSlow(const char* text, size_t length);
    // Decimal integers are written as "%d" would, without the printf
    // machinery: header building appends many of them.
    template <typename T>
    int appendDecimal(T value) {
        char text[24];
        auto result = std::to_chars(text, text + sizeof text, value);
        return appendBytes(text, static_cast<size_t>(result.ptr - text));
    }
    int replaceBytes(const char* from, int fromLength, const char* to, int toLength, int start,
                     bool ignoreCase);

    int32_t m_granularity;
    int32_t m_mask;
};
