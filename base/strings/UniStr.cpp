/*
 * Implements a string with small-buffer storage. Text sits in the inline array while shorter than
 * INLINE_SIZE, then in a malloc block held by m_heap; m_data points at whichever holds it.
 * m_capacity is the capacity the string reports and m_block the real size of the heap block, so
 * grow can raise the capacity inside a block without reallocating. Comparisons and most searches
 * run C string functions on m_data and stop at the first NUL. A failed allocation leaves the
 * string unchanged, or empty when it is being built, instead of throwing.
 */
#include "base/strings/UniStr.h"

#include <array>
#include <bit>
#include <cctype>
#include <cstddef>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline const char* orEmpty(const char* text) { return text ? text : ""; }

inline char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

// ---- UniStrAbstract -------------------------------------------------------

UniStrAbstract::UniStrAbstract() noexcept
    : Hashable(KIND_STRING), m_data(m_inline), m_length(0), m_heap(nullptr),
      m_capacity(INLINE_SIZE) {
    // The terminator makes m_data a valid empty C string from the start.
    m_inline[0] = '\0';
}

UniStrAbstract::UniStrAbstract(const UniStrAbstract& other) : UniStrAbstract() {
    // Only a heap text of INLINE_SIZE or more needs a block, which gets exactly length + 1 bytes,
    // not the source's reserve; a shorter heap text is copied inline.
    if (other.m_heap != nullptr && other.m_length >= INLINE_SIZE) {
        initText(other.m_data, other.m_length);
    } else {
        std::memcpy(m_inline, other.m_data, static_cast<size_t>(other.m_length));
        setLengthRaw(other.m_length);
    }
}

UniStrAbstract::~UniStrAbstract() { std::free(m_heap); }

// The source's block is taken over as is; an inline source is copied. Either way the source is
// left empty and inline, and this string's old block is freed first.
void UniStrAbstract::moveFrom(UniStrAbstract& other) noexcept {
    if (this == &other) return;
    std::free(m_heap);
    if (other.m_heap != nullptr) {
        m_heap = m_data = other.m_heap;
        m_capacity = other.m_capacity;
        m_block = other.m_block;
        m_length = other.m_length;
        other.m_heap = nullptr;
        other.m_block = 0;
        other.m_data = other.m_inline;
        other.m_capacity = INLINE_SIZE;
    } else {
        m_heap = nullptr;
        m_block = 0;
        m_data = m_inline;
        m_capacity = INLINE_SIZE;
        std::memcpy(m_inline, other.m_data, static_cast<size_t>(other.m_length));
        setLengthRaw(other.m_length);
    }
    other.setLengthRaw(0);
}

// A length equal to INLINE_SIZE already goes to the heap, since the inline array also needs room
// for the terminator.
void UniStrAbstract::initText(const char* text, int length) {
    // Only called on a fresh, inline string.
    if (length >= INLINE_SIZE) {
        char* block = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
        if (block == nullptr) return;  // stays empty
        m_heap = m_data = block;
        m_capacity = m_block = length + 1;
    }
    std::memcpy(m_data, text, static_cast<size_t>(length));
    setLengthRaw(length);
}

bool UniStrAbstract::grow(int size, int reserve) {
    // size is the wanted length, not bytes; INT_MAX is refused because size + 1 would overflow.
    if (size < m_length || size == INT_MAX) return false;
    // The block is reused when it already holds size + 1 bytes: only the reported capacity rises.
    if (m_heap != nullptr && size < m_block) {
        m_capacity = size + 1;
        return true;
    }
    size_t bytes = static_cast<size_t>(size) + 1;
    // Example: grow(120, 181) on an inline string allocates 181 bytes with capacity 121; a later
    // grow(150) then fits the block without moving.
    if (reserve > 0 && static_cast<size_t>(reserve) > bytes) bytes = static_cast<size_t>(reserve);
    if (m_heap != nullptr) {
        char* block = static_cast<char*>(std::realloc(m_heap, bytes));
        if (block == nullptr) return false;
        m_heap = m_data = block;
    } else {
        char* block = static_cast<char*>(std::malloc(bytes));
        if (block == nullptr) return false;
        // length + 1 bytes, so the terminator moves with the text.
        std::memcpy(block, m_inline, static_cast<size_t>(m_length) + 1);
        m_heap = m_data = block;
    }
    m_block = static_cast<int32_t>(bytes);
    m_capacity = size + 1;
    return true;
}

bool UniStrAbstract::setText(const void* bytes, int length) {
    if (length < 0 || (length > 0 && bytes == nullptr)) return false;
    if (length >= m_capacity) {
        // ownsPointer means the bytes lie inside this string's storage, which grow could move or
        // free.
        if (ownsPointer(bytes)) {
            // Cannot happen for a valid range of our own text; refuse.
            return false;
        }
        if (!grow(length)) return false;
    }
    // memmove: the bytes may be part of our own text.
    std::memmove(m_data, bytes, static_cast<size_t>(length));
    setLengthRaw(length);
    return true;
}

namespace {

// Sum of byte k times 33^k over the eight bytes of x (byte 0 first in
// memory), modulo 2^32, with the bytes read unsigned. Pairs, then pairs of
// pairs, are combined inside the word: no lane can overflow (255 * 34 fits
// 16 bits, 8670 * 1090 fits 32).
inline uint32_t weightedSum8(uint64_t x) {
    constexpr uint64_t bytes = 0x00FF00FF00FF00FFull, halves = 0x0000FFFF0000FFFFull;
    const uint64_t pairs = (x & bytes) + 33u * ((x >> 8) & bytes);
    const uint64_t quads = (pairs & halves) + 1089u * ((pairs >> 16) & halves);
    // The low half holds bytes 0 to 3 weighted 1, 33, 1089 and 35937; the high half, bytes 4 to 7,
    // is shifted up by 1185921, which is 33^4.
    return static_cast<uint32_t>(quads) + 1185921u * static_cast<uint32_t>(quads >> 32);
}

#if defined(__SSE2__)
// Sum of signed byte k times 33^k over sixteen bytes, modulo 2^32: bytes to
// 16 bits, then pairs and pairs of pairs by multiply-add (no lane exceeds
// 128 * 34 before the second step), then four words by their powers.
inline uint32_t weightedSum16(const char* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Unpacking each byte with itself and shifting right arithmetically by 8 sign-extends it to 16
    // bits.
    const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(x, x), 8);
    const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(x, x), 8);
    const __m128i pairWeights = _mm_set1_epi32((33 << 16) | 1);
    // madd gives b0 + 33 * b1 per 32-bit lane; the saturating pack loses nothing, since each lane
    // lies within ±128 * 34.
    const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(lo, pairWeights), _mm_madd_epi16(hi, pairWeights));
    const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32((1089 << 16) | 1));
    uint32_t q[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), quads);
    constexpr uint32_t p4 = 33u * 33u * 33u * 33u, p8 = p4 * p4, p12 = p8 * p4;
    // q[k] covers bytes 4k to 4k + 3, so it takes the weight 33^(4k).
    return q[0] + q[1] * p4 + q[2] * p8 + q[3] * p12;
}
#endif

inline uint32_t signedByte(const char* p, int i) {
    // Sign extension makes a byte 0xFF add 2^32 - 1, that is -1 modulo 2^32, as the signed char
    // form requires.
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(p[i])));
}

}  // namespace

uint32_t UniStrAbstract::hashBytes(const char* text, int length) noexcept {
    // h * 33 + b over the signed bytes, last byte first, eight bytes a step:
    // h * 33^8 plus the block's bytes weighted by powers of 33. A byte above
    // 0x7F counts 256 less than unsigned, corrected from its top bit. The
    // first length % 8 bytes come last, as one masked block.
    static constexpr auto kPow33 = [] {
        // Powers 33^0 to 33^8, wrapping modulo 2^32 from 33^7 on.
        std::array<uint32_t, 9> p{};
        p[0] = 1;
        for (size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * 33u;
        return p;
    }();
    constexpr uint64_t topBits = 0x8080808080808080ull;
    const auto blockSum = [](uint64_t x) {
        uint32_t sum = weightedSum8(x);
        // (x & topBits) >> 7 leaves 1 in each byte whose top bit is set; subtracting 256 times
        // their weighted sum turns those bytes signed. A lone 0xFF in byte 0 gives 255 - 256 = -1.
        if (x & topBits) sum -= 256u * weightedSum8((x & topBits) >> 7);
        return sum;
    };
    const auto load = [](const char* p) {
        uint64_t x;
        std::memcpy(&x, p, sizeof x);
        // Swapping on big-endian keeps the byte at the lowest address as the low byte, so byte k
        // always gets weight 33^k.
        if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
        return x;
    };
    uint32_t h = 5381;
    // Under eight bytes there is no full word to load, so the plain loop runs.
    if (length < 8) {
        for (int i = length - 1; i >= 0; --i) h = h * 33u + signedByte(text, i);
        return h;
    }
    int i = length;
#if defined(__SSE2__)
    constexpr uint32_t p16 = kPow33[8] * kPow33[8];
    // Sixteen bytes at a time from the end; the signed weighting is done in weightedSum16, so no
    // correction follows, and the rest goes through the eight-byte loop.
    while (i >= 16) {
        i -= 16;
        h = h * p16 + weightedSum16(text + i);
    }
#endif
    while (i >= 8) {
        i -= 8;
        h = h * kPow33[8] + blockSum(load(text + i));
    }
    if (i > 0) {
        // The head bytes are the low bytes of the first word.
        const uint64_t head = load(text) & ((uint64_t{1} << (8 * i)) - 1);
        h = h * kPow33[i] + blockSum(head);
    }
    return h;
}

bool UniStrAbstract::equals(const Hashable* other) const {
    if (other == nullptr || other->getKind() != KIND_STRING) return false;
    // The cast relies on KIND_STRING, checked just above.
    return std::strcmp(m_data, static_cast<const UniStrAbstract*>(other)->m_data) == 0;
}

bool UniStrAbstract::operator==(const UniStrAbstract& other) const {
    // Unequal lengths reject at once, before strcmp.
    return m_length == other.m_length && std::strcmp(m_data, other.m_data) == 0;
}

// A null text compares as the empty string.
bool UniStrAbstract::operator==(const char* text) const { return std::strcmp(m_data, orEmpty(text)) == 0; }

bool UniStrAbstract::operator!=(const UniStrAbstract& other) const {
    return m_length != other.m_length || std::strcmp(m_data, other.m_data) != 0;
}

bool UniStrAbstract::operator!=(const char* text) const { return std::strcmp(m_data, orEmpty(text)) != 0; }

bool UniStrAbstract::equals(const char* text) const { return std::strcmp(m_data, orEmpty(text)) == 0; }

bool UniStrAbstract::equalsIgnoreCase(const char* text) const {
    return strcasecmp(m_data, orEmpty(text)) == 0;
}

int UniStrAbstract::compareTo(const char* text) const { return std::strcmp(m_data, orEmpty(text)); }

int UniStrAbstract::compareToIgnoreCase(const char* text) const {
    return strcasecmp(m_data, orEmpty(text));
}

bool UniStrAbstract::startsWith(const char* prefix) const {
    // A null prefix counts as matched.
    if (prefix == nullptr) return true;
    size_t n = std::strlen(prefix);
    return static_cast<size_t>(m_length) >= n && std::memcmp(m_data, prefix, n) == 0;
}

bool UniStrAbstract::startsWith(const UniStr& prefix) const {
    return m_length >= prefix.m_length &&
           std::memcmp(m_data, prefix.m_data, static_cast<size_t>(prefix.m_length)) == 0;
}

bool UniStrAbstract::endsWith(const char* suffix) const {
    if (suffix == nullptr) return true;
    size_t n = std::strlen(suffix);
    // n is at most m_length, so the suffix start stays inside the text.
    return static_cast<size_t>(m_length) >= n && std::strcmp(m_data + m_length - n, suffix) == 0;
}

bool UniStrAbstract::endsWithIgnoreCase(const char* suffix) const {
    if (suffix == nullptr) return true;
    size_t n = std::strlen(suffix);
    return static_cast<size_t>(m_length) >= n && strcasecmp(m_data + m_length - n, suffix) == 0;
}

bool UniStrAbstract::endsWith(char c) const { return m_length >= 1 && m_data[m_length - 1] == c; }

int UniStrAbstract::indexOf(char c, int from) const {
    if (from < 0) from = 0;
    if (from >= m_length) return -1;
    // memchr covers the whole length, so unlike the text searches it finds a byte past an embedded
    // NUL.
    const void* p = std::memchr(m_data + from, c, static_cast<size_t>(m_length - from));
    return p ? static_cast<int>(static_cast<const char*>(p) - m_data) : -1;
}

int UniStrAbstract::lastIndexOf(char c, int from) const {
    // A from of 0 or less, or past the end, searches the whole string; an empty string gives from
    // -1 and returns -1.
    if (from <= 0 || from >= m_length) from = m_length - 1;
    for (int i = from; i >= 0; --i) {
        if (m_data[i] == c) return i;
    }
    return -1;
}

int UniStrAbstract::count(char c, int from) const {
    if (from < 0) from = 0;
    int n = 0;
    for (int i = from; i < m_length; ++i) {
        if (m_data[i] == c) ++n;
    }
    return n;
}

int UniStrAbstract::indexOf(const char* text, int from) const {
    if (text == nullptr) return -1;
    if (from < 0) from = 0;
    if (from >= m_length) return -1;
    // strstr stops at the first NUL; an empty text matches at from.
    const char* p = std::strstr(m_data + from, text);
    return p ? static_cast<int>(p - m_data) : -1;
}

int UniStrAbstract::indexOfAny(const char* chars, int from) const {
    if (chars == nullptr) return -1;
    if (from < 0) from = 0;
    if (from >= m_length) return -1;
    const char* p = std::strpbrk(m_data + from, chars);
    return p ? static_cast<int>(p - m_data) : -1;
}

int UniStrAbstract::lastIndexOf(const char* text, int from) const {
    if (text == nullptr) return -1;
    if (from <= 0 || from >= m_length) from = m_length - 1;
    int n = static_cast<int>(std::strlen(text));
    // Indices 0 to from are searchable, so a match must end at or before from: with from 5 and
    // "ab", the last start tried is 4.
    int searchable = from + 1;
    if (n > searchable) return -1;
    for (int p = searchable - n; p >= 0; --p) {
        if (std::memcmp(m_data + p, text, static_cast<size_t>(n)) == 0) return p;
    }
    return -1;
}

int UniStrAbstract::indexOfIgnoreCase(const char* text, int from) const {
    if (text == nullptr) return -1;
    if (from < 0) from = 0;
    int n = static_cast<int>(std::strlen(text));
    // Summed in 64 bits so that a large from cannot overflow.
    if (static_cast<int64_t>(from) + n > m_length) return -1;
    for (int p = from; p + n <= m_length; ++p) {
        int i = 0;
        while (i < n && upperAscii(m_data[p + i]) == upperAscii(text[i])) ++i;
        if (i == n) return p;
    }
    return -1;
}

// These stop at the first character they cannot read and give 0 when none can be read; no error is
// reported.
int UniStrAbstract::toInt() const { return std::atoi(m_data); }
long UniStrAbstract::toLong() const { return std::atol(m_data); }
unsigned long UniStrAbstract::toULong(int base) const { return std::strtoul(m_data, nullptr, base); }
int64_t UniStrAbstract::toINT64_T(int base) const { return std::strtoll(m_data, nullptr, base); }
uint64_t UniStrAbstract::hexToUINT64_T() const { return std::strtoull(m_data, nullptr, 16); }
double UniStrAbstract::toDouble() const { return std::atof(m_data); }

// "true" in any case, or a nonzero leading integer: "yes" gives false, "2x" gives true.
bool UniStrAbstract::toBool() const { return strcasecmp(m_data, "true") == 0 || std::atoi(m_data) != 0; }

uint64_t UniStrAbstract::parseHex() const {
    uint64_t value = 0;
    for (int i = 0; i < m_length; ++i) {
        char c = m_data[i];
        int digit;
        // Blanks and 'x' are skipped anywhere, so "0x1f" gives 0x1F; the first other non-hex
        // character ends the scan, and digits past sixteen push the oldest out.
        if (c == ' ' || c == 'x') continue;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        value = (value << 4) + static_cast<uint64_t>(digit);
    }
    return value;
}

bool UniStrAbstract::isNumeric() const {
    // An empty string counts as numeric; signs and points do not.
    for (int i = 0; i < m_length; ++i) {
        if (m_data[i] < '0' || m_data[i] > '9') return false;
    }
    return true;
}

UniStr UniStrAbstract::substring(int start, int count) const { return UniStr(*this, start, count); }

UniStr UniStrAbstract::trim() const {
    int start = 0;
    // Only spaces are removed, not tabs or line ends.
    int end = m_length;
    while (start < end && m_data[start] == ' ') ++start;
    while (end > start && m_data[end - 1] == ' ') --end;
    if (start == end) return UniStr();
    return UniStr(*this, start, end - start);
}

UniStr UniStrAbstract::trim(const char* chars) const {
    if (m_length == 0) return UniStr();
    // NUL is never stripped, since strchr would find the terminator of chars; a null chars strips
    // nothing.
    auto strip = [chars](char c) { return chars != nullptr && c != '\0' && std::strchr(chars, c) != nullptr; };
    int start = 0;
    int last = m_length - 1;
    while (start < last && strip(m_data[start])) ++start;
    while (last > start && strip(m_data[last])) --last;
    UniStr result;
    result.setText(m_data + start, last - start + 1);
    return result;
}

UniStr UniStrAbstract::toUpperCase() const {
    UniStr result(*this);
    // ASCII only: bytes above 0x7F are left as they are.
    for (int i = 0; i < result.m_length; ++i) result.m_data[i] = upperAscii(result.m_data[i]);
    return result;
}

UniStr UniStrAbstract::toLowerCase() const {
    UniStr result(*this);
    for (int i = 0; i < result.m_length; ++i) result.m_data[i] = lowerAscii(result.m_data[i]);
    return result;
}


// ---- UniStr ---------------------------------------------------------------

UniStr::UniStr(const char* text, int length) {
    // Null text, or a length of INT_MAX or more, leaves the string empty.
    if (text == nullptr) return;
    const size_t n = textLength(text, length);
    if (n >= static_cast<size_t>(INT_MAX)) return;
    initText(text, static_cast<int>(n));
}

UniStr::UniStr(std::string_view text) {
    if (text.empty() || text.size() >= static_cast<size_t>(INT_MAX)) return;
    // Cut at the first NUL so that the C string functions see the whole text.
    const void* nul = std::memchr(text.data(), '\0', text.size());
    size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text.data()) : text.size();
    initText(text.data(), static_cast<int>(n));
}

UniStr::UniStr(const UniStrAbstract& source, int start, int count) {
    if (start < 0 || start >= source.length()) return;
    int rest = source.length() - start;
    // Example: from "hello", start 1 with count 0 gives "ello"; with count 2, "el". A start out of
    // range gives an empty string.
    int n = (count <= 0 || count > rest) ? rest : count;
    initText(source.data() + start, n);
}

UniStr& UniStr::operator=(const UniStr& other) {
    if (this != &other) assign(other);
    return *this;
}

UniStr& UniStr::operator=(const UniStrAbstract& other) {
    if (this != &other) assign(other);
    return *this;
}

UniStr& UniStr::operator=(UniStr&& other) noexcept {
    moveFrom(other);
    return *this;
}

UniStr& UniStr::operator=(const char* text) {
    if (text == nullptr) {
        // Clearing keeps the current storage.
        setLengthRaw(0);
    } else {
        setText(text, static_cast<int>(std::strlen(text)));
    }
    return *this;
}

UniStr& UniStr::operator=(char c) {
    setText(&c, 1);
    return *this;
}

UniStr* UniStr::clone() const { return new UniStr(*this); }

void UniStr::assign(const UniStrAbstract& other) { setText(other.data(), other.length()); }

UniStr& UniStr::appendSlow(const char* text, size_t bytes) {
    // The limit keeps newLength + 1 within an int; appending nothing is a no-op.
    if (bytes == 0 || bytes > static_cast<size_t>(INT_MAX - 1 - m_length)) return *this;
    const int length = static_cast<int>(bytes);
    int newLength = m_length + length;
    if (newLength >= m_capacity) {
        // The reported capacity is exact; the block grows by half again so
        // that a string built piece by piece is not moved on every append.
        int64_t reserve = static_cast<int64_t>(newLength) + 1 + newLength / 2;
        if (reserve > INT_MAX) reserve = INT_MAX;
        if (ownsPointer(text)) {
            // Appending part of this string to itself: the source is re-based by offset after
            // grow, since realloc may move the block.
            std::ptrdiff_t offset = text - m_data;
            if (!grow(newLength, static_cast<int>(reserve))) return *this;
            text = m_data + offset;
        } else if (!grow(newLength, static_cast<int>(reserve))) {
            return *this;
        }
    }
    std::memmove(m_data + m_length, text, static_cast<size_t>(length));
    setLengthRaw(newLength);
    return *this;
}

UniStr UniStr::operator+(const char* text) const {
    UniStr result(*this);
    result.append(text);
    return result;
}

UniStr UniStr::operator+(const UniStrAbstract& other) const {
    UniStr result(*this);
    result.append(other);
    return result;
}

UniStr UniStr::operator+(int value) const { return *this + valueOf(value); }

UniStr UniStr::operator+(unsigned value) const { return *this + valueOf(value); }

UniStr UniStr::valueOf(int value) {
    // 16 bytes hold "-2147483648" and its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return UniStr(text);
}

UniStr UniStr::valueOf(unsigned int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    return UniStr(text);
}
