#pragma once

#include <cstddef>
#include <cstdint>

// MD5 message digest (RFC 1321). A plain context held on the stack:
// init, any number of update calls, final. final wipes the context, so a
// second digest needs init again.
class MD5 {
public:
    static constexpr size_t DIGEST_SIZE = 16;
    static constexpr size_t BLOCK_SIZE = 64;

    MD5() { init(); }

    void init();
    void update(const void* data, size_t length);
    void final(uint8_t digest[DIGEST_SIZE]);

    // One-shot digest of a byte block.
    static void digest(const void* data, size_t length, uint8_t out[DIGEST_SIZE]);

    // The compression function on one 64-byte block.
    void transform(const uint8_t block[BLOCK_SIZE]);
    // Writes 32-bit words as little-endian bytes; byteCount is a multiple of 4.
    static void encode(uint8_t* output, const uint32_t* words, size_t byteCount);

private:
    uint32_t m_state[4];
    uint32_t m_count[2];  // message bits, low word first
    uint8_t m_buffer[BLOCK_SIZE];
};

// HMAC-MD5 (RFC 2104): init with the key, feed the message through update,
// final gives the 16-byte code.
class HMAC_MD5 {
public:
    void init(const void* key, size_t keyLength);
    void update(const void* data, size_t length) { m_md5.update(data, length); }
    void final(uint8_t out[MD5::DIGEST_SIZE]);

    // One-shot code of a message.
    static void compute(const void* key, size_t keyLength, const void* data, size_t length,
                        uint8_t out[MD5::DIGEST_SIZE]);

private:
    MD5 m_md5;
    uint8_t m_innerPad[MD5::BLOCK_SIZE];
    uint8_t m_outerPad[MD5::BLOCK_SIZE];
};
