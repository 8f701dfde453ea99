/*
 * Collects integer and floating-point helpers, byte-order conversions chosen at compile time from
 * the native endianness, a table-driven 16-bit CRC, bit mirroring and chroma de-interleaving. Both
 * lookup tables are built by constexpr functions at compile time.
 */
#include "base/system/UniMath.h"

#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// NaN maps to 0, and values beyond int range clamp to its limits before truncation towards zero,
// so no conversion is undefined.
int saturate(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= double(INT_MAX))
        return INT_MAX;
    if (v <= double(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

constexpr std::array<uint16_t, 256> makeCrcTable()
{
    std::array<uint16_t, 256> t{};
    // Each entry is the byte run through eight right shifts, xoring the constant whenever a 1 bit
    // falls out; the static_assert pins entry 1.
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0x8408u : c >> 1;
        t[i] = static_cast<uint16_t>(c);
    }
    return t;
}

constexpr std::array<uint8_t, 256> makeReverseTable()
{
    std::array<uint8_t, 256> t{};
    // Bit b moves to bit 7-b, so 0x01 becomes 0x80 and 0x03 becomes 0xC0.
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1u << b))
                r |= 0x80u >> b;
        t[i] = static_cast<uint8_t>(r);
    }
    return t;
}

constexpr auto kCrcTable = makeCrcTable();
constexpr auto kReverseTable = makeReverseTable();
static_assert(kCrcTable[1] == 0x1189);

constexpr bool kLittle = std::endian::native == std::endian::little;

}  // namespace

int UniMath::round(double x) noexcept
{
    return saturate(x + 0.5);
}

int UniMath::ceil(double x) noexcept
{
    return saturate(std::ceil(x));
}

int UniMath::countBits(uint32_t v) noexcept
{
    // Adds bits in parallel: first 2-bit sums, then 4-bit, then 8-bit, and the multiply gathers
    // the four byte sums in the top byte. For example, 0xFF gives 8.
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    return static_cast<int>((v * 0x01010101u) >> 24);
}

uint32_t UniMath::nextPowerOf2(uint32_t x) noexcept
{
    // Subtracting one first keeps exact powers of two: 8 becomes 7, smears to 7 and returns 8,
    // while 5 becomes 4, smears to 7 and also returns 8.
    x -= 1;
    x |= x >> 1;
    x |= x >> 2;
    x |= x >> 4;
    x |= x >> 8;
    x |= x >> 16;
    return x + 1;  // wraps to 0 for 0 and for x above 2^31
}

uint32_t UniMath::highestBit(uint32_t v) noexcept
{
    return v ? std::bit_floor(v) : 0;
}

uint32_t UniMath::lowestBit(uint32_t v) noexcept
{
    // ~v + 1 is the two's-complement negation, and v AND -v keeps only the lowest set bit, so 12
    // (1100) gives 4.
    return v & (~v + 1);
}

void UniMath::scale(double* values, int count, double factor) noexcept
{
    for (int i = 0; i < count; ++i)
        values[i] *= factor;
}

int64_t UniMath::dotProduct(const int16_t* a, const int16_t* b, int count) noexcept
{
    int64_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum += int32_t(a[i]) * int32_t(b[i]);
    return sum;
}

uint32_t hostToNet32(uint32_t v) noexcept
{
    if constexpr (kLittle)
        return __builtin_bswap32(v);
    else
        return v;
}

uint32_t netToHost32(uint32_t v) noexcept
{
    // A byte swap is its own inverse, so converting back is the same operation.
    return hostToNet32(v);
}

uint16_t hostToNet16(uint32_t v) noexcept
{
    if constexpr (kLittle)
        return __builtin_bswap16(static_cast<uint16_t>(v));
    else
        return static_cast<uint16_t>(v);
}

uint16_t netToHost16(uint32_t v) noexcept
{
    return hostToNet16(v);
}

uint32_t littleToHost32(uint32_t v) noexcept
{
    if constexpr (kLittle)
        return v;
    else
        return __builtin_bswap32(v);
}

uint16_t littleToHost16(uint32_t v) noexcept
{
    if constexpr (kLittle)
        return static_cast<uint16_t>(v);
    else
        return __builtin_bswap16(static_cast<uint16_t>(v));
}

uint16_t crc16(const uint8_t* data, int length) noexcept
{
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

void reverseBitsInBytes(uint8_t* dst, const uint8_t* src, int length) noexcept
{
    for (int i = 0; i < length; ++i)
        dst[i] = kReverseTable[src[i]];
}

void* uniMalloc(uint32_t size) noexcept
{
    return std::malloc(size);
}

void* uniRealloc(void* p, uint32_t size) noexcept
{
    return std::realloc(p, size);
}

void uniFree(void* p) noexcept
{
    std::free(p);
}

void* uniMemmove(void* dst, const void* src, uint32_t size) noexcept
{
    return std::memmove(dst, src, size);
}

void splitUVPlanes(uint8_t* first, uint8_t* second, const uint8_t* interleaved, int pairs) noexcept
{
    for (int i = 0; i < pairs; ++i) {
        first[i] = interleaved[2 * i];
        second[i] = interleaved[2 * i + 1];
    }
}

void splitUVPlanesReversed(uint8_t* first, uint8_t* second, const uint8_t* interleaved, int pairs) noexcept
{
    for (int i = 0; i < pairs; ++i) {
        // Output pair i comes from input pair pairs-1-i, so with three pairs first becomes u2, u1,
        // u0.
        const int s = pairs - 1 - i;
        first[i] = interleaved[2 * s];
        second[i] = interleaved[2 * s + 1];
    }
}
