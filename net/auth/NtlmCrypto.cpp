/*
 * Provides the MD4 hash, single-block DES encryption and UTF-8 to UTF-16LE conversion used by
 * NTLM, without outside libraries. md4 feeds whole 64-byte blocks to Md4::block, then one or two
 * padded tail blocks carrying the bit length. desEncryptBlock derives sixteen subkeys from the key
 * by rotations and permute, then runs sixteen Feistel rounds between two outer permutations.
 * toUtf16le decodes into UTF-16LE units, falling back to byte values for anything invalid, and
 * toUtf16leUpper upper-cases that output unit by unit with toUpper. Intermediate buffers and key
 * material are cleared with wipe.
 */
#include "net/auth/NtlmCrypto.h"

#include <cstring>

namespace {

// Rotates left by n; within this file it is called only from Md4::block, with shift counts from 3
// to 19.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// ---- MD4 ----

struct Md4 {
    // The chaining state; it carries across block calls, so blocks must be fed in message order.
    uint32_t h[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

    // Processes one 64-byte block: reads it as 16 little-endian words, runs three rounds of 16
    // steps, each round with its own mixing function, word order, shift set and added constant
    // (none in the first), and adds the result into h.
    void block(const uint8_t* p) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = uint32_t(p[4 * i]) | (uint32_t(p[4 * i + 1]) << 8) | (uint32_t(p[4 * i + 2]) << 16) |
                   (uint32_t(p[4 * i + 3]) << 24);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        auto F = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (~x1 & z); };
        auto G = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (x1 & z) | (y & z); };
        auto H = [](uint32_t x1, uint32_t y, uint32_t z) { return x1 ^ y ^ z; };

        static const int r1s[4] = {3, 7, 11, 19};
        for (int i = 0; i < 16; ++i) {
            uint32_t t = rotl(a + F(b, c, d) + x[i], r1s[i % 4]);
            // The new value goes to b and the others move down one place, so each step updates the
            // next register of the cycle a, d, c, b.
            a = d; d = c; c = b; b = t;
        }
        static const int r2k[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
        static const int r2s[4] = {3, 5, 9, 13};
        for (int i = 0; i < 16; ++i) {
            uint32_t t = rotl(a + G(b, c, d) + x[r2k[i]] + 0x5A827999u, r2s[i % 4]);
            a = d; d = c; c = b; b = t;
        }
        static const int r3k[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
        static const int r3s[4] = {3, 9, 11, 15};
        for (int i = 0; i < 16; ++i) {
            uint32_t t = rotl(a + H(b, c, d) + x[r3k[i]] + 0x6ED9EBA1u, r3s[i % 4]);
            a = d; d = c; c = b; b = t;
        }
        // Adding into h rather than replacing it chains this block to those before.
        h[0] += a; h[1] += b; h[2] += c; h[3] += d;
        // The decoded words are message data and are zeroed before returning.
        NtlmCrypto::wipe(x, sizeof(x));
    }
};

// ---- DES ----

const uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                         62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                         57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                         61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Like the table above, these tables list 1-based source bit positions counted from the most
// significant bit, the form permute reads; each table's length is the width of its output.
const uint8_t kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                         38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                         36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                         34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
const uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                        12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                        22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                        2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
const uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                          26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                          51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Number of one-bit left rotations applied to each 28-bit key half before each of the 16 rounds.
const uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Eight boxes of 64 four-bit values, each read by feistel at row * 16 + column.
const uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3, 14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3, 4,  9, 7,  2,  13, 12, 0, 5,  10, 3, 13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6, 9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1, 5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0, 5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7, 0,  9,  3,  4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0, 11, 1,  2,  12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5, 2,  12},
    {7,  13, 14, 3,  0, 6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8, 11, 5,  6,  15,
     0,  3,  4,  7,  2, 12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3, 14,
     5,  2,  8,  4,  3, 15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0, 11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2, 12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,  13, 0,  11, 7, 4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1, 4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7, 9,  5,  0,  15, 14, 2, 3,  12},
    {13, 2,  8, 4,  6,  15, 11, 1,  10, 9,  3,  14, 5, 0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5, 6,  11, 0,  14, 9,  2,  7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8, 2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9, 0,  3,  5,  6,  11}};

// Bit n (1-based, from the most significant bit of a width-bit value).
inline uint64_t bit(uint64_t v, int n, int width) { return (v >> (width - n)) & 1u; }

// Builds the output most significant bit first: output bit i is input bit table[i] of an
// inWidth-bit value. With table {2, 1} and the 2-bit input 0b10, the output is 0b01.
uint64_t permute(uint64_t in, int inWidth, const uint8_t* table, int outWidth) {
    uint64_t out = 0;
    for (int i = 0; i < outWidth; ++i) out = (out << 1) | bit(in, table[i], inWidth);
    return out;
}

// Expands the 32-bit half to 48 bits, mixes in the round subkey, passes each 6-bit group, highest
// first, through its box and permutes the 32 result bits. A group's outer bits pick the row and
// its middle four the column: 0b100101 gives row 3, column 2.
uint32_t feistel(uint32_t r, uint64_t subkey) {
    uint64_t x = permute(r, 32, kE, 48) ^ subkey;
    uint32_t s = 0;
    for (int box = 0; box < 8; ++box) {
        unsigned six = static_cast<unsigned>((x >> (42 - 6 * box)) & 0x3F);
        unsigned row = ((six >> 4) & 2) | (six & 1);
        unsigned col = (six >> 1) & 0xF;
        s = (s << 4) | kS[box][row * 16 + col];
    }
    return static_cast<uint32_t>(permute(s, 32, kP, 32));
}

// ---- Upper case ----

uint16_t upperLatinExtA(uint16_t c) {
    // Pairs (upper, lower) at even/odd code points, with two shifted runs.
    if ((c >= 0x0100 && c <= 0x0137) || (c >= 0x014A && c <= 0x0177)) return (c & 1) ? c - 1 : c;
    // Example: 0x0101 gives 0x0100 by the first rule and 0x013A gives 0x0139 by the second;
    // 0x0138, 0x0149 and 0x017F fall through unchanged.
    if ((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E)) return (c & 1) ? c : c - 1;
    return c;
}

}  // namespace

// Writing through a volatile pointer means the compiler may not drop these stores as dead, even
// just before the buffer goes out of scope.
void NtlmCrypto::wipe(void* p, size_t n) {
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    while (n--) *v++ = 0;
}

// Hashes whole 64-byte blocks straight from the input, then pads the remainder in a local buffer.
void NtlmCrypto::md4(const void* data, size_t length, uint8_t out[16]) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    Md4 md;
    size_t full = length / 64 * 64;
    for (size_t i = 0; i < full; i += 64) md.block(p + i);

    uint8_t tail[128] = {};
    size_t rest = length - full;
    if (rest) std::memcpy(tail, p + full, rest);
    // The 0x80 marker follows the data; the rest of tail is already zero.
    tail[rest] = 0x80;
    // The 8-byte bit count must fit after the marker: a remainder under 56 bytes needs one block,
    // else two. With 60 bytes left the marker goes at 60 and the count 480 at bytes 120 to 127; a
    // 64-byte input leaves rest 0 and one block holding the marker and the count 512.
    size_t tailLength = rest < 56 ? 64 : 128;
    uint64_t bits = static_cast<uint64_t>(length) * 8;
    // The bit count is stored little-endian.
    for (int i = 0; i < 8; ++i) tail[tailLength - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
    md.block(tail);
    if (tailLength == 128) md.block(tail + 64);

    // The digest is the four state words, each written low byte first.
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(md.h[i] >> (8 * b));
    wipe(tail, sizeof(tail));
    wipe(md.h, sizeof(md.h));
}

// Key and block are read as big-endian 64-bit values, so key[0] holds bits 1 to 8 as permute
// counts them.
void NtlmCrypto::desEncryptBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]) {
    uint64_t k = 0, block = 0;
    for (int i = 0; i < 8; ++i) {
        k = (k << 8) | key[i];
        block = (block << 8) | in[i];
    }

    // The 56 bits from the key permutation split into two 28-bit halves, c from the upper part and
    // d from the lower.
    uint64_t cd = permute(k, 64, kPC1, 56);
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
    uint64_t subkeys[16];
    // Each round rotates both halves left by kShifts[round] within 28 bits and selects 48 bits of
    // the joined 56 as that round's subkey; the rotations add up across rounds.
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < kShifts[round]; ++s) {
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        subkeys[round] = permute((static_cast<uint64_t>(c) << 28) | d, 56, kPC2, 48);
    }

    uint64_t ip = permute(block, 64, kIP, 64);
    uint32_t l = static_cast<uint32_t>(ip >> 32);
    uint32_t r = static_cast<uint32_t>(ip);
    // Each round's new right half is the old left XOR feistel of the old right under that round's
    // subkey.
    for (int round = 0; round < 16; ++round) {
        uint32_t next = l ^ feistel(r, subkeys[round]);
        l = r;
        r = next;
    }
    // The halves enter the final permutation swapped, r above l, undoing the exchange of the last
    // round.
    uint64_t result = permute((static_cast<uint64_t>(r) << 32) | l, 64, kFP, 64);
    // Output is written big-endian, matching how the input was read.
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(result);
        result >>= 8;
    }
    wipe(subkeys, sizeof(subkeys));
    k = cd = 0;
}

// Decodes sequences led by C2-DF, E0-EF and F0-F4 with their continuation bytes. Every other byte,
// ASCII included, takes the invalid path, which emits the byte value as one unit; for ASCII that
// is the right code point.
std::vector<uint8_t> NtlmCrypto::toUtf16le(std::string_view utf8) {
    std::vector<uint8_t> out;
    // Each input byte yields at most two output bytes (a four-byte sequence gives a four-byte
    // surrogate pair), so this reserve is enough.
    out.reserve(utf8.size() * 2);
    auto put = [&out](uint32_t u) {
        out.push_back(static_cast<uint8_t>(u));
        out.push_back(static_cast<uint8_t>(u >> 8));
    };
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        uint8_t b = s[i];
        uint32_t cp = b;
        size_t len = 1;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
        }
        // A sequence cut off by the end of the input is invalid: its lead byte is emitted alone.
        bool valid = len > 1 && i + len <= n;
        for (size_t k = 1; valid && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) valid = false;
            else cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (valid && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                      (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        // Only the lead byte is consumed, so a bad sequence's continuation bytes are retried as
        // lead bytes and come out as their own values.
        if (!valid) {
            put(b);
            ++i;
            continue;
        }
        // Code points above U+FFFF become surrogate pairs: U+1F600 gives 0xD83D, then 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 | (cp >> 10));
            put(0xDC00 | (cp & 0x3FF));
        } else {
            put(cp);
        }
        i += len;
    }
    return out;
}

// Maps lower-case ASCII, Latin-1 and Latin Extended-A letters and the listed Greek and Cyrillic
// ranges to upper case; every other unit comes back unchanged.
uint16_t NtlmCrypto::toUpper(uint16_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
    if (c < 0x100) {
        // 0xF7 is skipped inside the shifted range; 0xFF and 0xB5 map outside Latin-1, to 0x0178
        // and 0x039C.
        if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
        if (c == 0xFF) return 0x0178;
        if (c == 0xB5) return 0x039C;
        return c;
    }
    if (c < 0x180) return upperLatinExtA(c);
    if (c >= 0x03B1 && c <= 0x03C9 && c != 0x03C2) return c - 0x20;  // Greek
    if (c == 0x03C2) return 0x03A3;                                   // final sigma
    if (c >= 0x0430 && c <= 0x044F) return c - 0x20;                  // Cyrillic
    // This range maps down by 0x50: 0x0451 gives 0x0401.
    if (c >= 0x0450 && c <= 0x045F) return c - 0x50;
    return c;
}

// Upper-cases the converted output in place; surrogate halves are skipped, so characters above
// U+FFFF pass through unchanged.
std::vector<uint8_t> NtlmCrypto::toUtf16leUpper(std::string_view utf8) {
    std::vector<uint8_t> out = toUtf16le(utf8);
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
        uint16_t c = static_cast<uint16_t>(out[i] | (out[i + 1] << 8));
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        uint16_t u = toUpper(c);
        out[i] = static_cast<uint8_t>(u);
        out[i + 1] = static_cast<uint8_t>(u >> 8);
    }
    return out;
}
