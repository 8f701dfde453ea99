/*
 * Checks the MD5 digest, the HMAC-MD5 built on it, the RC4 key stream and the CRC-32 checksum.
 * Each is compared with fixed expected outputs and, where OpenSSL has the same algorithm, with
 * OpenSSL's result on random inputs. Small helpers turn a digest into hex text through the shared
 * test support. Random bytes come from a Mersenne Twister with a fixed seed, so every run feeds
 * the same data. Each test builds its own MD5, HMAC_MD5 or Rc4State, and no test depends on
 * another.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/sockets/Crc32.h"
#include "net/auth/MD5.h"
#include "net/auth/Rc4.h"
#include "support/ntlm_support.h"

namespace {

using ntlm_test::hex;
using ntlm_test::unhex;

// One-shot digest of n bytes through MD5::digest, returned as 32 hex characters so it can be
// compared directly with the expected strings.
std::string md5Hex(const void* data, size_t n) {
    uint8_t out[16];
    MD5::digest(data, n, out);
    return hex(out, 16);
}

// Hashes only the string's bytes, without a terminating zero, so the empty string hashes zero
// bytes.
std::string md5Hex(const std::string& s) { return md5Hex(s.data(), s.size()); }

// Reference digest from OpenSSL's EVP interface. A failed EVP call is recorded as a test failure,
// and only the len bytes written are converted, which is 16 for MD5.
std::string evpMd5Hex(const void* data, size_t n) {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EXPECT_EQ(1, EVP_Digest(data, n, out, &len, EVP_md5(), nullptr));
    return hex(out, len);
}

std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    // Each byte is the low 8 bits of one generator draw, so a given seed always yields the same
    // bytes.
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

}  // namespace

TEST(MD5Test, Rfc1321Suite) {
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // Each input is hashed in a single call; on failure the input is printed in quotes, so the
    // empty case shows as "".
    for (const auto& c : cases) EXPECT_EQ(c.digest, md5Hex(c.input)) << '"' << c.input << '"';
}

// Any split of the input gives the digest of the whole, around every padding
// boundary, and agrees with OpenSSL's MD5.
TEST(MD5Test, SplitFeedingMatchesOneCallAndOpenSSL) {
    std::mt19937 rng(1321);
    // The lengths sit around the 64-byte block. 55 is the longest tail whose padding byte and
    // 8-byte length still fit in one block, and 56 forces an extra block. 119/120 and 127 to 129
    // repeat those edges one block further, and 1000 and 4097 cover many blocks.
    for (size_t n : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 1000u, 4097u}) {
        std::vector<uint8_t> data = randomBytes(rng, n);
        std::string whole = md5Hex(data.data(), n);
        EXPECT_EQ(evpMd5Hex(data.data(), n), whole) << n;
        for (int trial = 0; trial < 8; ++trial) {
            MD5 md5;
            size_t pos = 0;
            while (pos < n) {
                // Pieces are 0 to 69 bytes, so zero-length updates occur and pieces cross block
                // boundaries. min keeps the last piece inside the data; for example, at pos 60 of
                // n 64 with a draw of 69, the piece is 4.
                size_t piece = std::min<size_t>(n - pos, rng() % 70);
                md5.update(data.data() + pos, piece);
                pos += piece;
            }
            uint8_t out[16];
            // The digest must equal the one-shot result however the input was split.
            md5.final(out);
            EXPECT_EQ(whole, hex(out, 16)) << n;
        }
    }
}

TEST(MD5Test, FinalWipesAndInitRestarts) {
    MD5 md5;
    md5.update("abc", 3);
    uint8_t out[16];
    md5.final(out);
    // Views the object as raw bytes: the test requires final to leave every byte zero, so no hash
    // state or buffered input outlives the digest.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&md5);
    EXPECT_TRUE(std::all_of(raw, raw + sizeof(md5), [](uint8_t b) { return b == 0; }));
    // After the wipe, init must bring the object back to a usable start state, shown by the fixed
    // digest of "abc" coming out again.
    md5.init();
    md5.update("abc", 3);
    md5.final(out);
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(out, 16));
}

TEST(HmacMD5Test, Rfc2202Cases) {
    const struct {
        std::vector<uint8_t> key;
        std::vector<uint8_t> data;
        const char* mac;
    } cases[] = {
        {std::vector<uint8_t>(16, 0x0b), unhex("4869205468657265") /* "Hi There" */, "9294727a3638bb1c13f48ef8158bfc9d"},
        {{'J', 'e', 'f', 'e'},
         std::vector<uint8_t>{'w', 'h', 'a', 't', ' ', 'd', 'o', ' ', 'y', 'a', ' ', 'w', 'a', 'n',
                              't', ' ', 'f', 'o', 'r', ' ', 'n', 'o', 't', 'h', 'i', 'n', 'g', '?'},
         "750c783e6ab0b503eaa86e310a5db738"},
        {std::vector<uint8_t>(16, 0xaa), std::vector<uint8_t>(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
        {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<uint8_t>(50, 0xcd),
         "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::vector<uint8_t>(16, 0x0c), unhex("546573742057697468205472756e636174696f6e"),
         "56461ef2342edc00f9bab995690efd4c"},
        {std::vector<uint8_t>(80, 0xaa),
         unhex("54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d20486173"
               "68204b6579204669727374"),
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::vector<uint8_t>(80, 0xaa),
         unhex("54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b657920616e64204c6172"
               "676572205468616e204f6e6520426c6f636b2d53697a652044617461"),
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const auto& c : cases) {
        uint8_t out[16];
        // One-shot form. The cases include a 25-byte key and two 80-byte keys, which are longer
        // than the 64-byte block.
        HMAC_MD5::compute(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
        EXPECT_EQ(c.mac, hex(out, 16)) << c.mac;
    }
}

TEST(HmacMD5Test, MatchesOpenSSLForKeyAndMessageLengths) {
    std::mt19937 rng(2104);
    // Key lengths 63, 64 and 65 straddle the 64-byte block, beyond which HMAC first hashes the
    // key. Lengths 0 and 200 cover an empty key and a multi-block key.
    for (size_t keyLength : {0u, 1u, 16u, 63u, 64u, 65u, 200u}) {
        for (size_t n : {0u, 3u, 64u, 300u}) {
            auto key = randomBytes(rng, keyLength);
            auto data = randomBytes(rng, n);
            uint8_t ours[16], theirs[EVP_MAX_MD_SIZE];
            unsigned len = 0;
            HMAC_MD5 h;
            h.init(key.data(), keyLength);
            // The message is fed in two halves through update; for n = 3 the halves are 1 and 2
            // bytes, and for n = 0 both are empty.
            h.update(data.data(), n / 2);
            h.update(data.data() + n / 2, n - n / 2);
            h.final(ours);
            // For a zero-length key a literal's address is passed, because data() of an empty
            // vector can be null. OpenSSL's HMAC returns null on failure, which stops this test.
            ASSERT_NE(nullptr, HMAC(EVP_md5(), keyLength ? key.data() : reinterpret_cast<const uint8_t*>(""), static_cast<int>(keyLength), data.data(), n, theirs, &len));
            EXPECT_EQ(hex(theirs, len), hex(ours, 16)) << keyLength << "/" << n;
        }
    }
}

TEST(Rc4Test, Rfc6229KeyStreams) {
    const struct {
        const char* key;
        size_t offset;
        const char* stream;
    } cases[] = {
        {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
        {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
        {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
        {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
        {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
    };
    for (const auto& c : cases) {
        auto key = unhex(c.key);
        // Encrypting zeros yields the bare key stream. offset + 16 bytes are produced so the 16
        // bytes at offset can be compared; offset 240, for example, gives a 256-byte buffer.
        std::vector<uint8_t> zeros(c.offset + 16, 0), out(c.offset + 16);
        Rc4State::apply(key.data(), key.size(), zeros.data(), out.data(), zeros.size());
        EXPECT_EQ(c.stream, hex(out.data() + c.offset, 16)) << c.key << "@" << c.offset;

        // The stream continues across calls of one state.
        Rc4State state;
        // One keyed state fed in 7-byte pieces, the last one shorter, must give the same bytes as
        // a single call, so crypt keeps its place in the stream between calls.
        state.setKey(key.data(), key.size());
        std::vector<uint8_t> piecewise(zeros.size());
        for (size_t pos = 0; pos < zeros.size(); pos += 7)
            state.crypt(zeros.data() + pos, piecewise.data() + pos, std::min<size_t>(7, zeros.size() - pos));
        EXPECT_EQ(out, piecewise);
    }
}

TEST(Rc4Test, UnkeyedStateDoesNothingAndInPlaceRoundTrips) {
    Rc4State state;
    EXPECT_FALSE(state.isKeyed());
    uint8_t buf[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
    // Without a key, crypt must leave the output untouched, so out still holds its 9s.
    state.crypt(buf, out, 4);
    EXPECT_EQ(9, out[0]);

    std::string text = "sign me";
    std::string work = text;
    // Input and output are the same buffer. Applying the same key a second time restores the text,
    // because RC4 XORs the data with a key stream.
    Rc4State::apply("key", 3, work.data(), work.data(), work.size());
    EXPECT_NE(text, work);
    Rc4State::apply("key", 3, work.data(), work.data(), work.size());
    EXPECT_EQ(text, work);
}

TEST(Crc32Test, CheckValueAndPieces) {
    // The nine digits give the fixed check value, and empty input gives 0.
    EXPECT_EQ(0xCBF43926u, Crc32::compute("123456789", 9));
    EXPECT_EQ(0u, Crc32::compute("", 0));
    // The third argument carries an earlier result forward, so "12345" followed by "6789" must
    // equal all nine digits hashed at once.
    uint32_t partial = Crc32::compute("12345", 5);
    EXPECT_EQ(0xCBF43926u, Crc32::compute("6789", 4, partial));
}
