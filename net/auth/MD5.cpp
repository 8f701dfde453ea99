/*
 * Computes MD5 digests incrementally and builds HMAC-MD5 on top of them. An MD5 context keeps four
 * chaining words, a 64-bit bit count split into two 32-bit words, and a 64-byte buffer for a
 * partial block. update fills the buffer and runs transform on each complete block; final pads the
 * message, appends the bit count and writes the state out as little-endian bytes. HMAC_MD5 owns
 * one MD5 context and both key pads: init starts the inner hash, update feeds it, and final reuses
 * the same context for the outer hash over the inner digest.
 */
#include "net/auth/MD5.h"

#include <strings.h>

#include <bit>
#include <cstring>

namespace {

// Rotates left by n bits. transform passes only constant shifts from 4 to 23, so neither shift
// count reaches 32.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Bitwise mixing functions, one for each of the four 16-step rounds in transform.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One step adds the mixed value, the message word and the constant to a, rotates the sum, then
// adds b. Callers rotate the arguments among the four variables, so each step updates a different
// one.
#define MD5_STEP(f, a, b, c, d, x, s, ac) \
    do {                                  \
        (a) += f((b), (c), (d)) + (x) + (uint32_t)(ac); \
        (a) = rotl((a), (s)) + (b);       \
    } while (0)

// Key material passes through these buffers (HMAC pads).
void secureZero(void* p, size_t n) { explicit_bzero(p, n); }

}  // namespace

// Loads the fixed starting chaining words and clears the bit count. The buffer needs no clearing
// because the count decides how much of it is valid.
void MD5::init() {
    m_state[0] = 0x67452301u;
    m_state[1] = 0xefcdab89u;
    m_state[2] = 0x98badcfeu;
    m_state[3] = 0x10325476u;
    m_count[0] = m_count[1] = 0;
}

void MD5::update(const void* data, size_t length) {
    const uint8_t* input = static_cast<const uint8_t*>(data);
    // Bytes already waiting in the buffer: the bit count divided by 8, modulo 64.
    size_t index = (m_count[0] >> 3) & 0x3F;

    // Adds length*8 to the 64-bit count. The low word wraps and the comparison detects the carry;
    // length >> 29 supplies the bits of length*8 that fall above bit 31. For length 2^30, the low
    // word gains 0 and the high word gains 2, which is 2^33 bits.
    uint32_t bits = static_cast<uint32_t>(length << 3);
    m_count[0] += bits;
    if (m_count[0] < bits) m_count[1]++;
    m_count[1] += static_cast<uint32_t>(static_cast<uint64_t>(length) >> 29);

    // Example: 10 bytes buffered and length 100. partLength is 54, so 54 bytes complete the buffer
    // and one transform runs. The loop test 54+63 < 100 fails, so the last 46 bytes are copied to
    // the start of the buffer.
    size_t partLength = BLOCK_SIZE - index;
    size_t i = 0;
    if (length >= partLength) {
        std::memcpy(m_buffer + index, input, partLength);
        transform(m_buffer);
        for (i = partLength; i + BLOCK_SIZE - 1 < length; i += BLOCK_SIZE) transform(input + i);
        index = 0;
    }
    // Keeps the tail that is shorter than a block. When the first branch did not run, it is
    // appended after the bytes already buffered.
    if (length > i) std::memcpy(m_buffer + index, input + i, length - i);
}

void MD5::final(uint8_t digest[DIGEST_SIZE]) {
    static const uint8_t padding[BLOCK_SIZE] = {0x80};
    uint8_t bits[8];
    // The bit count is encoded before padding because the two update calls below advance m_count.
    encode(bits, m_count, 8);

    size_t index = (m_count[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64 so that the 8 count bytes end a block. index 10 gives 46 bytes of
    // padding. index 60 gives 60 bytes, which is 120 in all, and the count then makes 128.
    size_t padLength = (index < 56) ? (56 - index) : (120 - index);
    update(padding, padLength);
    update(bits, 8);

    encode(digest, m_state, DIGEST_SIZE);
    // Wipes the whole context, state and count included, so init must run before the object is
    // used again.
    secureZero(this, sizeof(*this));
}

void MD5::digest(const void* data, size_t length, uint8_t out[DIGEST_SIZE]) {
    MD5 md5;
    md5.update(data, length);
    md5.final(out);
}

// Writes each word low byte first. 0x67452301 becomes 01 23 45 67. A byteCount that is not a
// multiple of 4 would still write whole words.
void MD5::encode(uint8_t* output, const uint32_t* words, size_t byteCount) {
    for (size_t i = 0, j = 0; j < byteCount; ++i, j += 4) {
        output[j] = static_cast<uint8_t>(words[i]);
        output[j + 1] = static_cast<uint8_t>(words[i] >> 8);
        output[j + 2] = static_cast<uint8_t>(words[i] >> 16);
        output[j + 3] = static_cast<uint8_t>(words[i] >> 24);
    }
}

void MD5::transform(const uint8_t block[BLOCK_SIZE]) {
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    uint32_t x[16];
    // The block is read as little-endian words. On a little-endian host a plain copy gives the
    // same values as the byte assembly below.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(x, block, sizeof(x));
    } else {
        for (int i = 0; i < 16; ++i) {
            x[i] = static_cast<uint32_t>(block[4 * i]) | (static_cast<uint32_t>(block[4 * i + 1]) << 8) |
                   (static_cast<uint32_t>(block[4 * i + 2]) << 16) |
                   (static_cast<uint32_t>(block[4 * i + 3]) << 24);
        }
    }

    // The argument patterns a,b,c,d then d,a,b,c then c,d,a,b then b,c,d,a cycle which variable a
    // step updates, so every four steps update each variable once.
    MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
    MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
    MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db);
    MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
    MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
    MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
    MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
    MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
    MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
    MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
    MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
    MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
    MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
    MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
    MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
    MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821);

    MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562);
    MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
    MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51);
    MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d);
    MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453);
    MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681);
    MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6);
    MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
    MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87);
    MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
    MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905);
    MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9);
    MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
    MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
    MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
    MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
    MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
    MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
    MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
    MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
    MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
    MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
    MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
    MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
    MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);

    MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
    MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
    MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
    MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
    MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
    MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
    MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
    MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
    MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
    MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
    MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
    MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);

    // Adds the working values back into the chaining state, so each block's output depends on all
    // the blocks before it.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    explicit_bzero(x, sizeof(x));
}

#undef MD5_STEP

void HMAC_MD5::init(const void* key, size_t keyLength) {
    uint8_t keyBlock[MD5::BLOCK_SIZE] = {};
    // Keys longer than a block become their 16-byte digest and the rest of keyBlock stays zero.
    // Shorter keys are zero-padded, and an empty key gives an all-zero block.
    if (keyLength > MD5::BLOCK_SIZE) {
        // RFC 2104: longer keys are replaced by their digest.
        MD5::digest(key, keyLength, keyBlock);
    } else if (keyLength > 0) {
        std::memcpy(keyBlock, key, keyLength);
    }
    // Each pad is the key block XORed with its own constant byte. The outer pad is kept until
    // final.
    for (size_t i = 0; i < MD5::BLOCK_SIZE; ++i) {
        m_innerPad[i] = keyBlock[i] ^ 0x36;
        m_outerPad[i] = keyBlock[i] ^ 0x5c;
    }
    secureZero(keyBlock, sizeof(keyBlock));
    // Reinitialises m_md5 because a previous final wiped it. This lets one object compute several
    // codes in turn.
    m_md5.init();
    m_md5.update(m_innerPad, MD5::BLOCK_SIZE);
}

void HMAC_MD5::final(uint8_t out[MD5::DIGEST_SIZE]) {
    uint8_t inner[MD5::DIGEST_SIZE];
    m_md5.final(inner);
    // final wiped the context, so it is restarted for the outer hash over the outer pad and the
    // inner digest.
    m_md5.init();
    m_md5.update(m_outerPad, MD5::BLOCK_SIZE);
    m_md5.update(inner, MD5::DIGEST_SIZE);
    m_md5.final(out);
    secureZero(inner, sizeof(inner));
    // Both pads are wiped, so the next code needs init with the key again.
    secureZero(m_innerPad, sizeof(m_innerPad));
    secureZero(m_outerPad, sizeof(m_outerPad));
}

void HMAC_MD5::compute(const void* key, size_t keyLength, const void* data, size_t length,
                       uint8_t out[MD5::DIGEST_SIZE]) {
    HMAC_MD5 hmac;
    hmac.init(key, keyLength);
    hmac.update(data, length);
    hmac.final(out);
}
