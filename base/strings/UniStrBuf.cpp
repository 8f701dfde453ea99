/*
 * Implements the growable builder on top of the inline-or-heap storage shared through
 * UniStrAbstract. Every append funnels into appendBytes, which copies in place when the block has
 * room and the source lies outside it; all other cases go to appendSlow, which calls ensure to
 * round the needed size to a multiple of the granularity before copying. m_granularity and m_mask
 * are always set together, by setGranularity and by the moves, because ensure and appendBytes
 * depend on both. Edits that shift the text (insert, remove, replace) first copy any argument that
 * points into the buffer, because growth or shifting could overwrite it or move it.
 */
#include "base/strings/UniStrBuf.h"

#include <bit>
#include <charconv>
#include <cstddef>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int DEFAULT_GRANULARITY = 128;
constexpr int MAX_GRANULARITY = 1 << 30;

// Clamps to 1 through 2^30 and rounds up to a power of two, so that -g works as a mask. For
// example, 100 gives 128, 300 gives 512, and 0 or a negative value gives 128.
int roundGranularity(int g) {
    if (g <= 0) return DEFAULT_GRANULARITY;
    if (g >= MAX_GRANULARITY) return MAX_GRANULARITY;
    return static_cast<int>(std::bit_ceil(static_cast<unsigned>(g)));
}

// Only ASCII is handled: 'A' through 'Z' shift by 32 to 'a' through 'z', and every other byte,
// high bytes included, passes unchanged.
inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

UniStrBuf::UniStrBuf(int granularity) { setGranularity(granularity); }

UniStrBuf::UniStrBuf(const char* text) {
    setGranularity(DEFAULT_GRANULARITY);
    append(text);
}

UniStrBuf::UniStrBuf(const UniStr& other) : UniStrBuf(static_cast<const UniStrAbstract&>(other)) {}

UniStrBuf::UniStrBuf(const UniStrAbstract& other) {
    // The granularity is sized so the copy fits in one step. A 200-byte source gives
    // roundGranularity(201) = 256; a 50-byte source gives 64, which is raised to the 128 floor.
    int g = other.length() >= MAX_GRANULARITY ? MAX_GRANULARITY : roundGranularity(other.length() + 1);
    setGranularity(g < DEFAULT_GRANULARITY ? DEFAULT_GRANULARITY : g);
    append(other);
}

UniStrBuf::UniStrBuf(const UniStrBuf& other) : UniStrAbstract() {
    setGranularity(other.m_granularity);
    append(other);
}

UniStrBuf::UniStrBuf(UniStrBuf&& other) noexcept
    : UniStrAbstract(), m_granularity(other.m_granularity), m_mask(other.m_mask) {
    moveFrom(other);
}

UniStrBuf& UniStrBuf::operator=(const UniStrBuf& other) {
    return *this = static_cast<const UniStrAbstract&>(other);
}

UniStrBuf& UniStrBuf::operator=(const UniStr& other) {
    return *this = static_cast<const UniStrAbstract&>(other);
}

UniStrBuf& UniStrBuf::operator=(const UniStrAbstract& other) {
    if (this != &other) {
        // Unlike assign, this resets the granularity to 128, and setGranularity also empties the
        // text before the append.
        setGranularity(DEFAULT_GRANULARITY);
        append(other);
    }
    return *this;
}

UniStrBuf& UniStrBuf::operator=(const char* text) {
    // setGranularity writes a NUL at the start of our text, so a pointer into our own storage is
    // copied out first and assigned through the copy.
    if (text != nullptr && ownsPointer(text)) {
        UniStr copy(text);
        return *this = copy;
    }
    setGranularity(DEFAULT_GRANULARITY);
    append(text);
    return *this;
}

UniStrBuf& UniStrBuf::operator=(UniStrBuf&& other) noexcept {
    if (this != &other) {
        m_granularity = other.m_granularity;
        m_mask = other.m_mask;
        moveFrom(other);
    }
    return *this;
}

UniStr* UniStrBuf::clone() const { return new UniStr(*this); }

void UniStrBuf::assign(const UniStrAbstract& other) {
    if (this == &other) return;
    // The granularity and capacity are kept; only the length drops to zero before the append.
    setLengthRaw(0);
    append(other);
}

void UniStrBuf::setGranularity(int granularity) {
    int g = roundGranularity(granularity);
    m_granularity = g;
    // In two's complement, -g has the low bits clear. For g 128 the mask ends in binary 1000 0000,
    // so ANDing with it rounds down to a multiple of 128.
    m_mask = -g;
    // This only grows: a capacity already at g or above is kept, while grow(g - 1) makes a smaller
    // one exactly g.
    if (g - 1 >= m_capacity) grow(g - 1);
    setLengthRaw(0);
}

bool UniStrBuf::ensure(int newLength) {
    // Rejects sizes for which newLength + g + 1 would overflow int.
    if (newLength < 0 || newLength > INT_MAX - m_granularity - 1) return false;
    // Rounds newLength + g + 1 down to a multiple of g. With g 128, newLength 200 gives 329 & -128
    // = 256, 126 gives 128, and 127 gives 256.
    int required = (newLength + m_granularity + 1) & m_mask;
    if (required <= m_capacity) return true;
    // The capacity follows the granularity; the block beneath grows by half
    // again, so a long build does not move its text every step.
    int64_t reserve = static_cast<int64_t>(blockSize()) + blockSize() / 2;
    if (reserve > INT_MAX) reserve = INT_MAX;
    // grow(required - 1) reports a capacity of exactly required, while the reserve asks for a
    // block of 1.5 times the current one beneath it.
    return grow(required - 1, static_cast<int>(reserve));
}

int UniStrBuf::appendSlow(const char* text, size_t bytes) {
    // Empty input, or a length that would push the total past INT_MAX - 1, leaves the text
    // unchanged and returns the current length.
    if (bytes == 0) return m_length;
    if (bytes > static_cast<size_t>(INT_MAX - 1 - m_length)) return m_length;
    const int length = static_cast<int>(bytes);
    int newLength = m_length + length;
    // A source inside our own block is kept as an offset, because ensure may move the text to a
    // new block; the pointer is then rebuilt from the new m_data.
    if (ownsPointer(text)) {
        std::ptrdiff_t offset = text - m_data;
        if (!ensure(newLength)) return m_length;
        text = m_data + offset;
    } else if (!ensure(newLength)) {
        return m_length;
    }
    // memmove is used because a source taken from our own text may overlap the destination.
    std::memmove(m_data + m_length, text, static_cast<size_t>(length));
    setLengthRaw(newLength);
    return m_length;
}

int UniStrBuf::append(std::string_view text) {
    // Empty input returns 0 rather than the length. A size of INT_MAX or more cannot be passed as
    // an int, so it appends nothing.
    if (text.empty()) return 0;
    if (text.size() >= static_cast<size_t>(INT_MAX)) return m_length;
    // The forwarded call still stops at the first NUL inside the view.
    return append(text.data(), static_cast<int>(text.size()));
}


// Numbers go through a small stack buffer; every format fits.
#define UNISTRBUF_APPEND_NUMBER(fmt, value)                          \
    do {                                                             \
        char text[64];                                               \
        int n = std::snprintf(text, sizeof text, fmt, value);        \
        return n <= 0 ? m_length : appendBytes(text, static_cast<size_t>(n)); \
    } while (0)

// These give zero-padded lowercase hex of fixed width: 255 gives "000000ff", "00ff" and "ff" from
// the three, while wider values keep all their digits.
int UniStrBuf::appendHex32(unsigned value) { UNISTRBUF_APPEND_NUMBER("%08x", value); }
int UniStrBuf::appendHex16(unsigned value) { UNISTRBUF_APPEND_NUMBER("%04x", value); }
int UniStrBuf::appendHex8(unsigned value) { UNISTRBUF_APPEND_NUMBER("%02x", value); }
int UniStrBuf::appendPointer(const void* p) { UNISTRBUF_APPEND_NUMBER("%p", p); }

#undef UNISTRBUF_APPEND_NUMBER

int UniStrBuf::append(double value) {
    // "%f" of a huge value runs to hundreds of digits.
    return appendFormatUncapped("%f", value);
}

int UniStrBuf::appendIPv4(unsigned address) {
    char text[16];
    int n = std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xffu,
                          (address >> 16) & 0xffu, (address >> 8) & 0xffu, address & 0xffu);
    return appendBytes(text, static_cast<size_t>(n));
}

int UniStrBuf::appendFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = appendFormatV(format, args);
    va_end(args);
    return result;
}

int UniStrBuf::appendFormatV(const char* format, va_list args) {
    if (format == nullptr) return 0;
    char text[FORMAT_LIMIT + 1];
    // vsnprintf stops at FORMAT_LIMIT bytes plus the NUL, so longer output is cut without notice,
    // and an encoding error returns the length unchanged.
    if (std::vsnprintf(text, sizeof text, format, args) < 0) return m_length;
    // Empty output appends nothing and returns 0 through append(const char*).
    return append(text);
}

int UniStrBuf::appendFormatUncapped(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = appendFormatUncappedV(format, args);
    va_end(args);
    return result;
}

int UniStrBuf::appendFormatUncappedV(const char* format, va_list args) {
    if (format == nullptr) return m_length;
    // Format into a separate buffer: the arguments may point into our text.
    char text[FORMAT_LIMIT + 1];
    // vsnprintf consumes args, so a copy is kept for a second pass in case the output does not fit
    // the stack buffer.
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(text, sizeof text, format, args);
    if (n < 0) {
        va_end(again);
        return m_length;
    }
    // n excludes the NUL, so an n of 4094 or less means the output fitted completely.
    if (n < static_cast<int>(sizeof text)) {
        va_end(again);
        append(text);
        return m_length;
    }
    // Exactly n + 1 bytes are allocated; if the allocation fails, nothing is appended.
    std::unique_ptr<char[]> big(new (std::nothrow) char[static_cast<size_t>(n) + 1]);
    if (!big) {
        va_end(again);
        return m_length;
    }
    std::vsnprintf(big.get(), static_cast<size_t>(n) + 1, format, again);
    va_end(again);
    append(big.get());
    return m_length;
}

bool UniStrBuf::insert(const char* text, int position) {
    // position may equal the length, which appends at the end.
    if (text == nullptr || position < 0 || position > m_length) return false;
    size_t n = std::strlen(text);
    if (n == 0 || n >= static_cast<size_t>(INT_MAX)) return false;
    // ensure may move the text and the memmove shifts it, so a source in our own storage is copied
    // first.
    if (ownsPointer(text)) {
        UniStr copy(text);
        return insert(copy.c_str(), position);
    }
    int length = static_cast<int>(n);
    if (length > INT_MAX - 1 - m_length || !ensure(m_length + length)) return false;
    // The tail moves together with its NUL. Inserting "cd" at 2 into "abef" shifts "ef" and the
    // NUL to position 4, then "cd" fills the gap, giving "abcdef".
    std::memmove(m_data + position + length, m_data + position, static_cast<size_t>(m_length - position) + 1);
    std::memcpy(m_data + position, text, n);
    m_length += length;
    return true;
}

bool UniStrBuf::insert(const UniStrAbstract& text, int position) {
    // Only self-insertion is caught here; other text that points into our storage is handled by
    // the char pointer overload.
    if (&text == this) {
        UniStr copy(text);
        return insert(copy.c_str(), position);
    }
    return insert(text.c_str(), position);
}

void UniStrBuf::remove(int position, int count) {
    // count is clipped to the tail: remove(1, 10) on "abcdef" removes five bytes and leaves "a".
    // The +1 in the move carries the NUL along.
    if (position < 0 || position >= m_length || count <= 0) return;
    if (count > m_length - position) count = m_length - position;
    std::memmove(m_data + position, m_data + position + count,
                 static_cast<size_t>(m_length - position - count) + 1);
    m_length -= count;
}

int UniStrBuf::truncate(int position) {
    // A negative position, or one at or past the end, leaves the text as it is.
    if (position >= 0 && position < m_length) setLengthRaw(position);
    return m_length;
}

bool UniStrBuf::setLength(int length) {
    if (length < 0) return false;
    // When the string is inline and the length is below 128, the inline buffer already holds it.
    // Only the length and its NUL are set, and bytes past the old end keep whatever they held.
    if (m_heap != nullptr || length >= INLINE_SIZE) {
        if (!ensure(length)) return false;
        if (length > m_length) std::memset(m_data + m_length, ' ', static_cast<size_t>(length - m_length));
    }
    setLengthRaw(length);
    return true;
}

void UniStrBuf::replace(char from, char to) {
    for (int i = 0; i < m_length; ++i) {
        if (m_data[i] == from) m_data[i] = to;
    }
}

int UniStrBuf::replaceBytes(const char* from, int fromLength, const char* to, int toLength, int start,
                            bool ignoreCase) {
    if (fromLength <= 0) return m_length;
    // Edits move our text; keep the patterns out of it.
    if (ownsPointer(from) || ownsPointer(to)) {
        // The copies end at the first NUL within the given lengths, so the recursive call works on
        // patterns outside the buffer.
        UniStr fromCopy(from, fromLength);
        UniStr toCopy(to, toLength);
        return replaceBytes(fromCopy.c_str(), fromCopy.length(), toCopy.c_str(), toCopy.length(), start,
                            ignoreCase);
    }
    int position = start < 0 ? 0 : start;
    // The first common bytes overwrite the match in place, and only the difference is removed or
    // inserted. Replacing "--" with "+" in "a--b" writes '+' over the first dash and removes the
    // second, giving "a+b".
    int common = toLength < fromLength ? toLength : fromLength;
    for (;;) {
        // The search reads from up to its NUL, so fromLength is expected to equal that length;
        // both replace overloads compute it with strlen.
        int found = ignoreCase ? indexOfIgnoreCase(from, position) : indexOf(from, position);
        if (found < 0) break;
        std::memcpy(m_data + found, to, static_cast<size_t>(common));
        if (toLength < fromLength) {
            remove(found + common, fromLength - common);
        } else if (toLength > fromLength) {
            // A failed insert stops the loop, and matches already replaced stay replaced.
            if (!insert(to + common, found + common)) break;
        }
        // The search resumes after the replacement, so inserted text is never searched again.
        // Replacing "a" with "aa" in "aa" gives "aaaa" and then ends.
        position = found + toLength;
    }
    return m_length;
}

int UniStrBuf::replace(const char* from, const char* to, int start) {
    if (from == nullptr) return m_length;
    // A null replacement deletes every match.
    if (to == nullptr) to = "";
    return replaceBytes(from, static_cast<int>(std::strlen(from)), to, static_cast<int>(std::strlen(to)), start,
                        false);
}

int UniStrBuf::replace(const UniStrAbstract& from, const UniStrAbstract& to, int start) {
    // The texts are passed through c_str, so each ends at its first NUL.
    return replace(from.c_str(), to.c_str(), start);
}

int UniStrBuf::replaceIgnoreCase(const UniStr& from, const UniStr& to, int start) {
    // Matching ignores ASCII case, but the replacement bytes go in exactly as given.
    return replaceBytes(from.c_str(), static_cast<int>(std::strlen(from.c_str())), to.c_str(),
                        static_cast<int>(std::strlen(to.c_str())), start, true);
}

void UniStrBuf::toLowerCase(int position, int count) {
    if (position < 0 || position >= m_length) return;
    // A count below 1, or one past the end, runs to the end; a position outside the text does
    // nothing.
    int end = (count < 1 || count > m_length - position) ? m_length : position + count;
    for (int i = position; i < end; ++i) m_data[i] = lowerAscii(m_data[i]);
}
