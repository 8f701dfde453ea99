/*
 * Tests the NTLM client code: the MD4, DES, UTF-16 and key helpers in NtlmCrypto and MsNtlmCodec,
 * the three response versions, and NtlmContext. The context decodes a base64 challenge, builds a
 * base64 authenticate message and signs text. Expected values come from fixed example inputs and
 * from independent OpenSSL computations, including MD4 and single DES from the legacy provider
 * when it loads. Helpers build challenge messages with chosen target information and split an
 * authenticate message into fields through its length/offset descriptors. Others redo the server's
 * NTLMv2 steps to recover the exported key and the expected signature from what the client sent.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/strings/Base64.h"
#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "base/tests/support/LogCapture.h"
#include "net/sockets/Crc32.h"
#include "net/auth/MD5.h"
#include "net/auth/MsNtlmCodec.h"
#include "net/auth/NtlmContext.h"
#include "net/auth/NtlmCrypto.h"
#include "net/auth/Rc4.h"
#include "support/ntlm_support.h"

namespace {

using namespace ntlm_test;

uint64_t le64(const uint8_t* p) {
    uint64_t x = 0;
    // Little-endian read: starts at p[7], the most significant byte, and shifts each lower byte in
    // after it.
    for (int i = 7; i >= 0; --i) x = (x << 8) | p[i];
    return x;
}

// The worked example published with the NTLM protocol ([MS-NLMP] 4.2).
const Bytes kServerChallenge = unhex("0123456789abcdef");
// The challenges and the exported key are fixed so every response is reproducible; kPlaintext is
// the UTF-16LE text that is sealed and signed.
const Bytes kClientChallenge = unhex("aaaaaaaaaaaaaaaa");
const Bytes kRandomSessionKey = Bytes(16, 0x55);
const Bytes kPlaintext = utf16("Plaintext");
// MsvAvNbDomainName "Domain", MsvAvNbComputerName "Server", MsvAvEOL
const Bytes kExampleTargetInfo =
    unhex("02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000");

// OpenSSL's own MD4 and DES, from the legacy provider in a private library
// context: an independent computation to hold ours against.
class LegacyOpenSSL {
public:
    LegacyOpenSSL() {
        // Providers are loaded into a private library context, so the process-wide default context
        // stays as it is for the other tests. If the legacy provider fails to load, nothing is
        // fetched and available() is false.
        m_ctx = OSSL_LIB_CTX_new();
        m_legacy = OSSL_PROVIDER_load(m_ctx, "legacy");
        m_default = OSSL_PROVIDER_load(m_ctx, "default");
        if (m_legacy) {
            m_md4 = EVP_MD_fetch(m_ctx, "MD4", nullptr);
            m_des = EVP_CIPHER_fetch(m_ctx, "DES-ECB", nullptr);
        }
    }
    ~LegacyOpenSSL() {
        // Release runs in reverse order: fetched algorithms first, then the providers, then the
        // context.
        EVP_MD_free(m_md4);
        EVP_CIPHER_free(m_des);
        if (m_legacy) OSSL_PROVIDER_unload(m_legacy);
        if (m_default) OSSL_PROVIDER_unload(m_default);
        OSSL_LIB_CTX_free(m_ctx);
    }
    bool available() const { return m_md4 && m_des; }

    std::string md4(const Bytes& data) {
        uint8_t out[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), out, &len, m_md4, nullptr));
        return hex(out, len);
    }
    // Only callable when available() is true, since it needs the legacy DES-ECB cipher.
    std::string des(const uint8_t key[8], const uint8_t in[8]) { return ecb(m_des, key, in); }

    // Single DES is triple DES with three equal keys (default provider).
    static std::string desAsTripleDes(const uint8_t key[8], const uint8_t in[8]) {
        // Encrypt-decrypt-encrypt with three equal keys reduces to one DES encryption. This check
        // therefore needs only the default provider and works even when the legacy provider is
        // absent.
        uint8_t k3[24];
        for (int i = 0; i < 3; ++i) std::memcpy(k3 + 8 * i, key, 8);
        return ecb(EVP_des_ede3_ecb(), k3, in);
    }

private:
    static std::string ecb(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t in[8]) {
        // Encrypts exactly one 8-byte block in ECB mode with padding off, so the update writes 8
        // bytes and no final call is needed.
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        uint8_t out[16];
        int n = 0;
        EXPECT_EQ(1, EVP_EncryptInit_ex(c, cipher, nullptr, key, nullptr));
        EVP_CIPHER_CTX_set_padding(c, 0);
        EXPECT_EQ(1, EVP_EncryptUpdate(c, out, &n, in, 8));
        EVP_CIPHER_CTX_free(c);
        return hex(out, 8);
    }

    OSSL_LIB_CTX* m_ctx = nullptr;
    OSSL_PROVIDER* m_legacy = nullptr;
    OSSL_PROVIDER* m_default = nullptr;
    EVP_MD* m_md4 = nullptr;
    EVP_CIPHER* m_des = nullptr;
};

// A challenge message (type 2): target information at offset 56 unless the
// descriptor is overridden.
Bytes makeChallenge(const Bytes& serverChallenge, const Bytes& targetInfo, uint8_t type = 2) {
    // Layout: the 8-byte signature with its zero at 0, the type at 8, the flags at 20 and the
    // server challenge at 24 to 31. The target-information length is written twice, at 40 and 42,
    // with its offset at 44, or 0 when there is none. The example's 36-byte list makes a 92-byte
    // message.
    Bytes m(56, 0);
    std::memcpy(m.data(), "NTLMSSP", 8);
    putLe32(m, 8, type);
    putLe32(m, 20, 0x62898215);
    std::memcpy(m.data() + 24, serverChallenge.data(), 8);
    putLe16(m, 40, static_cast<uint32_t>(targetInfo.size()));
    putLe16(m, 42, static_cast<uint32_t>(targetInfo.size()));
    putLe32(m, 44, targetInfo.empty() ? 0 : 56);
    m.insert(m.end(), targetInfo.begin(), targetInfo.end());
    return m;
}

// Base64 text, the form in which the context accepts a challenge.
UniStr base64(const Bytes& b) { return EncoderBase64().encode(b.data(), static_cast<int>(b.size())); }


// A target-information pair: 16-bit id, 16-bit value length, then the value, all little-endian.
Bytes avPair(uint16_t id, const Bytes& value) {
    Bytes p(4);
    putLe16(p, 0, id);
    putLe16(p, 2, static_cast<uint32_t>(value.size()));
    p.insert(p.end(), value.begin(), value.end());
    return p;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The fields of an authenticate message (type 3).
struct AuthMessage {
    // raw owns the whole message; every other field is a copy cut out of it.
    Bytes raw;
    Bytes lm, nt, domain, user, workstation, sessionKey;
    uint32_t domainOffset = 0, userOffset = 0;
    uint32_t flags = 0;

    explicit AuthMessage(Bytes message) : raw(std::move(message)) {
        EXPECT_GE(raw.size(), 72u);
        // Under 72 bytes, the test fails and every field stays empty. Otherwise the six
        // descriptors sit 8 bytes apart from 12 to 52, the flags are at 60, and the domain and
        // user offsets are kept for layout checks.
        if (raw.size() < 72) return;
        EXPECT_EQ(0, std::memcmp(raw.data(), "NTLMSSP", 8));
        EXPECT_EQ(3u, le32(raw, 8));
        lm = field(12);
        nt = field(20);
        domain = field(28);
        user = field(36);
        workstation = field(44);
        sessionKey = field(52);
        domainOffset = le32(raw, 32);
        userOffset = le32(raw, 40);
        flags = le32(raw, 60);
    }
    Bytes field(size_t at) const {
        // Each descriptor holds a 16-bit length, a 16-bit maximum that must equal it, and a 32-bit
        // offset. A field reaching past the message fails the check and yields an empty result
        // instead of reading out of bounds.
        uint32_t length = le16(raw, at), offset = le32(raw, at + 4);
        EXPECT_EQ(length, le16(raw, at + 2));
        EXPECT_LE(offset + length, raw.size());
        if (offset + length > raw.size()) return {};
        return Bytes(raw.begin() + offset, raw.begin() + offset + length);
    }
};

AuthMessage buildRequest(const Bytes& challenge, int* version = nullptr, bool allowVersion1 = false,
                         const char* user = "User", const char* domain = "Domain", const char* password = "Password") {
    // version is left at -1 unless the call sets it to the codec version it chose. The workstation
    // is always COMPUTER, and an empty token fails here and again as a too-short message.
    int v = -1;
    UniStr token = NtlmContext::getNtlmAuthenticationRequestBase64(
        v, kRandomSessionKey.data(), UniStr(domain), UniStr("COMPUTER"), UniStr(user), UniStr(password),
        base64(challenge), kClientChallenge.data(), allowVersion1);
    if (version) *version = v;
    EXPECT_FALSE(token.isEmpty());
    return AuthMessage(unbase64(token));
}

std::string md5Hex(const Bytes& data) {
    uint8_t out[16];
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
    return hex(out, 16);
}

// Reference HMAC-MD5 from OpenSSL, sized to the len it reports.
Bytes hmacMd5(const Bytes& key, const Bytes& data) {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out, &len);
    return Bytes(out, out + len);
}

}  // namespace

// ------------------------------------------------------------ primitives

TEST(NtlmCryptoTest, Md4Rfc1320SuiteAndOpenSSL) {
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& c : cases) {
        uint8_t out[16];
        // strlen gives each text's byte count, so the empty case hashes nothing.
        NtlmCrypto::md4(c.input, std::strlen(c.input), out);
        EXPECT_EQ(c.digest, hex(out, 16)) << c.input;
    }

    LegacyOpenSSL openssl;
    // Random inputs need OpenSSL's MD4, which only the legacy provider offers; without it the rest
    // of the test is skipped after the fixed digests have run.
    if (!openssl.available()) GTEST_SKIP() << "OpenSSL legacy provider not available";
    std::mt19937 rng(1320);
    for (size_t n : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        Bytes data(n);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        uint8_t out[16];
        NtlmCrypto::md4(data.data(), n, out);
        EXPECT_EQ(openssl.md4(data), hex(out, 16)) << n;
    }
}

TEST(NtlmCryptoTest, DesMatchesKnownVectorAndOpenSSL) {
    // A fixed key, plaintext block and ciphertext block for single DES.
    const Bytes key = unhex("133457799bbcdff1"), plain = unhex("0123456789abcdef");
    uint8_t out[8];
    NtlmCrypto::desEncryptBlock(key.data(), plain.data(), out);
    EXPECT_EQ("85e813540f0ab405", hex(out, 8));

    LegacyOpenSSL openssl;
    std::mt19937 rng(46);
    for (int i = 0; i < 200; ++i) {
        uint8_t k[8], in[8];
        for (auto& b : k) b = static_cast<uint8_t>(rng());
        for (auto& b : in) b = static_cast<uint8_t>(rng());
        NtlmCrypto::desEncryptBlock(k, in, out);
        // Every random block is checked against triple DES with equal keys, which always runs;
        // direct single DES is compared as well when the legacy provider loaded.
        EXPECT_EQ(LegacyOpenSSL::desAsTripleDes(k, in), hex(out, 8));
        if (openssl.available()) {
            EXPECT_EQ(openssl.des(k, in), hex(out, 8));
        }
    }
}

TEST(NtlmCryptoTest, DesKeyHasOddParityAndSpreadsSevenBits) {
    const Bytes in = unhex("ffffffffffffff");
    uint8_t key[8];
    // Seven input bytes (56 bits) are spread over eight, 7 bits at the top of each byte, with the
    // low bit set for odd parity. All ones gives 0xfe per byte, which already has seven ones, and
    // all zeros gives 0x01.
    MsNtlmCodec::makeDesKey(in.data(), key);
    EXPECT_EQ("fefefefefefefefe", hex(key, 8));
    const Bytes zero(7, 0);
    MsNtlmCodec::makeDesKey(zero.data(), key);
    EXPECT_EQ("0101010101010101", hex(key, 8));
    const Bytes mixed = unhex("0123456789abcd");
    MsNtlmCodec::makeDesKey(mixed.data(), key);
    for (uint8_t b : key) EXPECT_EQ(1, __builtin_popcount(b) & 1);
    // The top seven bits of each byte are the 56 bits in order.
    uint64_t bits = 0;
    // Removing each parity bit and joining the 7-bit groups must give back the 56 input bits in
    // order.
    for (uint8_t b : key) bits = (bits << 7) | (b >> 1);
    EXPECT_EQ(0x0123456789abcdULL, bits);
}

TEST(NtlmCryptoTest, Utf16LittleEndianFromUtf8) {
    const struct {
        std::string utf8;
        const char* utf16;
    } cases[] = {
        {"Ab", "41006200"},
        {"\xc3\xa9", "e900"},                      // é
        {"\xe2\x82\xac", "ac20"},                  // €
        {"\xf0\x9f\x98\x80", "3dd800de"},          // U+1F600 as a surrogate pair
        {"a\xff" "b", "6100ff006200"},             // a stray byte counts as Latin-1
        {"\xc3", "c300"},                          // cut sequence
        {"\xc0\xaf", "c000af00"},                  // overlong form
        {"\xed\xa0\x80", "ed00a0008000"},          // encoded surrogate
    };
    // Valid UTF-8 becomes UTF-16 code units in little-endian order, with code points above U+FFFF
    // as surrogate pairs. A cut, overlong, surrogate-encoding or stray byte instead becomes one
    // Latin-1 character of the same value.
    for (const auto& c : cases) EXPECT_EQ(c.utf16, hex(NtlmCrypto::toUtf16le(c.utf8))) << c.utf16;

    EXPECT_EQ(hex(utf16("USER@EXAMPLE.COM")), hex(NtlmCrypto::toUtf16leUpper("user@Example.com")));
    // müller, ÿ, ą, ł, σ/ς, д, ё
    EXPECT_EQ("4d00dc004c004c0045005200", hex(NtlmCrypto::toUtf16leUpper("m\xc3\xbcller")));
    EXPECT_EQ("7801", hex(NtlmCrypto::toUtf16leUpper("\xc3\xbf")));
    EXPECT_EQ("04014101", hex(NtlmCrypto::toUtf16leUpper("\xc4\x85\xc5\x82")));
    EXPECT_EQ("a303a303", hex(NtlmCrypto::toUtf16leUpper("\xcf\x83\xcf\x82")));
    EXPECT_EQ("14040104", hex(NtlmCrypto::toUtf16leUpper("\xd0\xb4\xd1\x91")));
}

// ----------------------------------------------- the published examples

TEST(NtlmExampleTest, Version1HashesResponsesAndKey) {
    uint8_t lmHash[16], ntHash[16], sessionBaseKey[16];
    MsNtlmCodec::lmHash("Password", lmHash);
    MsNtlmCodec::ntHash("Password", ntHash);
    // The version 1 session base key is MD4 of the NT hash.
    NtlmCrypto::md4(ntHash, 16, sessionBaseKey);
    EXPECT_EQ("e52cac67419a9a224a3b108f3fa6cb6d", hex(lmHash, 16));
    EXPECT_EQ("a4f49c406510bdcab6824ee7c30fd852", hex(ntHash, 16));
    EXPECT_EQ("d87262b0cde4b1cb7499becccdf10784", hex(sessionBaseKey, 16));

    auto codec = MsNtlmCodec::create(MsNtlmCodec::VERSION_1);
    // Fixed inputs throughout, with empty target information, so the responses and the encrypted
    // session key can be compared with fixed values.
    AuthMessage m(codec->getAuthReq(kRandomSessionKey.data(), "Domain", "COMPUTER", "User", "Password",
                                    kServerChallenge.data(), kClientChallenge.data(), 0, {}));
    EXPECT_EQ("98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13", hex(m.lm));
    EXPECT_EQ("67c43011f30298a2ad35ece64f16331c44bdbed927841f94", hex(m.nt));
    EXPECT_EQ("518822b1b3f350c8958682ecbb3e3cb7", hex(m.sessionKey));
    EXPECT_EQ(0x60008255u, m.flags);
}

TEST(NtlmExampleTest, Version1SealAndSignature) {
    // Sealing and signing share one RC4 handle keyed with the exported key.
    Rc4State handle;
    handle.setKey(kRandomSessionKey.data(), 16);
    Bytes sealed(kPlaintext.size());
    // Sealing runs first on the shared handle. The signature then continues the key stream from
    // where sealing stopped, so swapping the two calls changes both outputs.
    handle.crypt(kPlaintext.data(), sealed.data(), sealed.size());
    EXPECT_EQ("56fe04d861f9319af0d7238a2e3b4d457fb8", hex(sealed));
    uint8_t signature[16];
    MsNtlmCodec::signWithHandle(handle, 0, 0, kPlaintext.data(), kPlaintext.size(), signature);
    EXPECT_EQ("010000000000000009dcd1df2e459d36", hex(signature, 16));
}

TEST(NtlmExampleTest, Version1ExtendedSessionSecurity) {
    auto codec = MsNtlmCodec::create(MsNtlmCodec::VERSION_1_EXTENDED);
    AuthMessage m(codec->getAuthReq(kRandomSessionKey.data(), "Domain", "COMPUTER", "User", "Password",
                                    kServerChallenge.data(), kClientChallenge.data(), 0, {}));
    // With extended session security the LM field carries the client challenge followed by 16 zero
    // bytes, 24 bytes in all.
    EXPECT_EQ("aaaaaaaaaaaaaaaa00000000000000000000000000000000", hex(m.lm));
    EXPECT_EQ("7537f803ae367128ca458204bde7caf81e97ed2683267232", hex(m.nt));
    // The key-exchange key of the example encrypts the exported key.
    Bytes expected(16);
    const Bytes kxkey = unhex("eb93429a8bd952f8b89c55b87f475edc");
    // The session key field must be the exported key RC4-encrypted under the key-exchange key.
    Rc4State::apply(kxkey.data(), 16, kRandomSessionKey.data(), expected.data(), 16);
    EXPECT_EQ(hex(expected), hex(m.sessionKey));
    EXPECT_EQ(0x62988255u, m.flags);
}

TEST(NtlmExampleTest, Version2ResponsesKeyAndSignature) {
    uint8_t ntowf[16];
    // Arguments in order: password, user, domain.
    MsNtlmV2Codec::ntowfV2("Password", "User", "Domain", ntowf);
    EXPECT_EQ("0c868a403bfd7a93a3001ef22ef02e3f", hex(ntowf, 16));

    auto codec = MsNtlmCodec::create(MsNtlmCodec::VERSION_2);
    AuthMessage m(codec->getAuthReq(kRandomSessionKey.data(), "Domain", "COMPUTER", "User", "Password",
                                    kServerChallenge.data(), kClientChallenge.data(), 0, kExampleTargetInfo));
    // LMv2: a 16-byte proof followed by the 8-byte client challenge.
    EXPECT_EQ("86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa", hex(m.lm));
    ASSERT_EQ(kExampleTargetInfo.size() + 48, m.nt.size());
    EXPECT_EQ("68cd0ab851e51c96aabc927bebef6a1c", hex(m.nt.data(), 16));
    // After the 16-byte proof comes the blob. It holds an 8-byte header, an 8-byte time stamp
    // (zeros in this call), the client challenge, 4 zero bytes, the target information and 4
    // closing zero bytes. Its total is therefore the information's length plus 48.
    EXPECT_EQ("0101000000000000" "0000000000000000" "aaaaaaaaaaaaaaaa" "00000000" + hex(kExampleTargetInfo) + "00000000",
              hex(m.nt.data() + 16, m.nt.size() - 16));
    EXPECT_EQ("c5dad2544fc9799094ce1ce90bc9d03e", hex(m.sessionKey));
    EXPECT_EQ(0x62988255u, m.flags);
    // The 8 bytes after the flags, from offset 64, must be the fixed value shown.
    EXPECT_EQ("0501280a0000000f", hex(m.raw.data() + 64, 8));

    // Connection-style sealing and signing with the client's sealing key.
    uint8_t signKey[16], sealKey[16];
    MsNtlmCodecNtlmV1WithExtendedSecurity::signingKey(kRandomSessionKey.data(), signKey);
    MsNtlmCodecNtlmV1WithExtendedSecurity::sealingKey(kRandomSessionKey.data(), sealKey);
    Rc4State handle;
    // Version 2 uses separate derived keys. The RC4 handle is keyed with the sealing key, sealing
    // runs first, and the signature continues that handle's stream using the signing key.
    handle.setKey(sealKey, 16);
    Bytes sealed(kPlaintext.size());
    handle.crypt(kPlaintext.data(), sealed.data(), sealed.size());
    EXPECT_EQ("54e50165bf1936dc996020c1811b0f06fb5f", hex(sealed));
    uint8_t signature[16];
    MsNtlmCodecNtlmV1WithExtendedSecurity::signWithHandle(handle, signKey, 0, kPlaintext.data(), kPlaintext.size(),
                                                          signature);
    EXPECT_EQ("010000007fb38ec5c55d497600000000", hex(signature, 16));
}

// The constants enter with their byte counts: 8 for the LM text, 59 (with
// the terminating zero) for both magic texts.
TEST(NtlmExampleTest, KeyDerivationConstants) {
    uint8_t key[16];
    MsNtlmCodecNtlmV1WithExtendedSecurity::signingKey(kRandomSessionKey.data(), key);
    Bytes input = kRandomSessionKey;
    const char sign[] = "session key to client-to-server signing key magic constant";
    // sizeof counts the closing zero, so MD5 runs over 16 key bytes plus 59, which is 75 bytes.
    ASSERT_EQ(59u, sizeof(sign));
    input.insert(input.end(), sign, sign + sizeof(sign));
    EXPECT_EQ(md5Hex(input), hex(key, 16));

    MsNtlmCodecNtlmV1WithExtendedSecurity::sealingKey(kRandomSessionKey.data(), key);
    input = kRandomSessionKey;
    const char seal[] = "session key to client-to-server sealing key magic constant";
    ASSERT_EQ(59u, sizeof(seal));
    input.insert(input.end(), seal, seal + sizeof(seal));
    EXPECT_EQ(md5Hex(input), hex(key, 16));

    // LM hash halves: DES of "KGS!@#$%" under the key from each 7 bytes.
    uint8_t lm[16], desKey[8];
    MsNtlmCodec::lmHash("secret", lm);
    // The password, upper-cased and zero-padded to 14 bytes; its first 7 bytes make the DES key
    // for the first half of the LM hash.
    const uint8_t padded[14] = {'S', 'E', 'C', 'R', 'E', 'T'};
    MsNtlmCodec::makeDesKey(padded, desKey);
    EXPECT_EQ(LegacyOpenSSL::desAsTripleDes(desKey, reinterpret_cast<const uint8_t*>("KGS!@#$%")), hex(lm, 8));
}

TEST(NtlmExampleTest, LmHashUsesFirstFourteenCharacters) {
    uint8_t a[16], b[16], c[16];
    MsNtlmCodec::lmHash("abcdefghijklmnopqrst", a);
    MsNtlmCodec::lmHash("ABCDEFGHIJKLMN", b);
    MsNtlmCodec::lmHash("ABCDEFGHIJKLMX", c);
    // Only the first 14 characters count after upper-casing: the 20-letter lowercase text hashes
    // like its first 14 letters in capitals, and changing the 14th changes the hash.
    EXPECT_EQ(hex(b, 16), hex(a, 16));
    EXPECT_NE(hex(c, 16), hex(a, 16));
}

// ----------------------------------------------------- request building

TEST(NtlmRequestTest, RefusesWhatIsNotAChallenge) {
    Bytes good = makeChallenge(kServerChallenge, kExampleTargetInfo);
    Bytes negotiate = good;
    negotiate[8] = 1;
    const UniStr texts[] = {
        UniStr(""), UniStr("not base64 at all!"), base64(Bytes(good.begin(), good.begin() + 23)),
        // Type byte present but the server challenge (bytes 24..31) cut off.
        base64(Bytes(good.begin(), good.begin() + 24)), base64(Bytes(good.begin(), good.begin() + 31)),
        base64(negotiate), base64(makeChallenge(kServerChallenge, {}, 3)),
    };
    // Each input must give an empty token and leave version at its earlier value 7. The inputs are
    // empty text, non-base64 text, messages cut before byte 32, a type 1 message and a type 3
    // message.
    for (const auto& text : texts) {
        int version = 7;
        UniStr token = NtlmContext::getNtlmAuthenticationRequestBase64(
            version, kRandomSessionKey.data(), UniStr("D"), UniStr("W"), UniStr("U"), UniStr("P"), text, nullptr);
        EXPECT_TRUE(token.isEmpty()) << text.c_str();
        EXPECT_EQ(7, version);
    }
    // 32 bytes, up to the end of the server challenge, are enough: no target
    // information, an NTLMv2 answer.
    int version = -1;
    UniStr token = NtlmContext::getNtlmAuthenticationRequestBase64(
        version, kRandomSessionKey.data(), UniStr("D"), UniStr("W"), UniStr("U"), UniStr("P"),
        base64(Bytes(good.begin(), good.begin() + 32)), nullptr);
    EXPECT_FALSE(token.isEmpty());
    EXPECT_EQ(MsNtlmCodec::VERSION_2, version);
}

TEST(NtlmRequestTest, NoTargetInformationStaysVersion2UnlessVersion1IsAllowed) {
    int version = -1;
    // Without target information the default answer is still NTLMv2, with a bare 48-byte blob and
    // no list.
    AuthMessage v2 = buildRequest(makeChallenge(kServerChallenge, {}), &version);
    EXPECT_EQ(MsNtlmCodec::VERSION_2, version);
    EXPECT_EQ(48u, v2.nt.size());
    EXPECT_EQ("86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa", hex(v2.lm));  // LMv2
    EXPECT_EQ(0x62988255u, v2.flags);

    // Only with allowVersion1 does a challenge without information fall back to version 1. Its
    // responses then match the version 1 example, and the flags are checked as raw bytes at 60.
    AuthMessage v1 = buildRequest(makeChallenge(kServerChallenge, {}), &version, true);
    EXPECT_EQ(MsNtlmCodec::VERSION_1, version);
    EXPECT_EQ("98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13", hex(v1.lm));
    EXPECT_EQ("67c43011f30298a2ad35ece64f16331c44bdbed927841f94", hex(v1.nt));
    EXPECT_EQ("55820060", hex(v1.raw.data() + 60, 4));

    // With target information the setting changes nothing.
    AuthMessage withInfo = buildRequest(makeChallenge(kServerChallenge, kExampleTargetInfo), &version, true);
    EXPECT_EQ(MsNtlmCodec::VERSION_2, version);
    EXPECT_EQ(kExampleTargetInfo.size() + 48, withInfo.nt.size());
}

TEST(NtlmRequestTest, ServerTimestampReplacesLocalTimeAndZeroesLm) {
    const Bytes stamp = unhex("0090d336b734d701");
    Bytes info = concat({avPair(2, utf16("Domain")), avPair(7, stamp), avPair(0, {})});
    // A time-stamp pair (id 7, 8 bytes) replaces the local time at response offset 24 and turns
    // the LM response into 24 zeros. The list is copied at offset 44: 16 proof, 8 header, 8 time,
    // 8 challenge, 4 zero bytes.
    AuthMessage m = buildRequest(makeChallenge(kServerChallenge, info));
    EXPECT_EQ(Bytes(24, 0), m.lm);
    ASSERT_EQ(info.size() + 48, m.nt.size());
    EXPECT_EQ(hex(stamp), hex(m.nt.data() + 24, 8));
    EXPECT_EQ(hex(info), hex(m.nt.data() + 44, info.size()));

    // Without the pair: LMv2, and the local time as a Windows file time.
    uint64_t before = NtlmContext::fileTimeNow();
    AuthMessage local = buildRequest(makeChallenge(kServerChallenge, kExampleTargetInfo));
    uint64_t after = NtlmContext::fileTimeNow();
    EXPECT_EQ("86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa", hex(local.lm));
    // Two reads of the same clock bracket the build, so the stamp in the blob must lie between
    // them.
    uint64_t t = le64(local.nt.data() + 24);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    // 2020-01-01 in 100 ns units since 1601, as a sanity bound on the unit.
    EXPECT_GT(t, 132223104000000000ULL);
}

// Target information that is malformed must neither crash nor be trusted.
TEST(NtlmRequestTest, MalformedTargetInformation) {
    // Descriptor pointing past the end: treated as absent.
    Bytes outside = makeChallenge(kServerChallenge, kExampleTargetInfo);
    // Cut to 60 bytes, the descriptor still claims 36 bytes at offset 56, past the end, so the
    // response is the bare 48 bytes.
    outside.resize(60);
    AuthMessage a = buildRequest(outside);
    EXPECT_EQ(48u, a.nt.size());
    Bytes farOffset = makeChallenge(kServerChallenge, kExampleTargetInfo);
    // An offset near the 32-bit maximum, where offset plus length would wrap, is also treated as
    // absent.
    putLe32(farOffset, 44, 0xFFFFFFF0u);
    EXPECT_EQ(48u, buildRequest(farOffset).nt.size());

    // No terminator, and a pair whose length runs past the list: the list is
    // copied as sent, no time stamp is taken from beyond it.
    Bytes unterminated = avPair(2, utf16("Domain"));
    AuthMessage b = buildRequest(makeChallenge(kServerChallenge, unterminated));
    EXPECT_EQ(unterminated.size() + 48, b.nt.size());
    // A nonzero LM response shows that no time stamp was taken, so LMv2 was sent.
    EXPECT_NE(Bytes(24, 0), b.lm);

    Bytes overrun = avPair(2, utf16("Domain"));
    Bytes stampPair = avPair(7, Bytes(8, 0x11));
    // The id 7 header claims 8 bytes but only 6 follow, so the pair runs past the list's end.
    overrun.insert(overrun.end(), stampPair.begin(), stampPair.end() - 2);  // cut short
    AuthMessage c = buildRequest(makeChallenge(kServerChallenge, overrun));
    EXPECT_EQ(overrun.size() + 48, c.nt.size());
    EXPECT_NE(Bytes(24, 0), c.lm);

    // A time-stamp pair of the wrong length is not read.
    Bytes shortStamp = concat({avPair(7, Bytes(4, 0x22)), avPair(0, {})});
    AuthMessage d = buildRequest(makeChallenge(kServerChallenge, shortStamp));
    EXPECT_NE(Bytes(24, 0), d.lm);
}

TEST(NtlmRequestTest, LayoutNamesAndEmptyDomain) {
    AuthMessage m = buildRequest(makeChallenge(kServerChallenge, kExampleTargetInfo), nullptr, false, "user",
                                 "Domain");
    // Names upper-cased on the wire, in payload order from offset 72.
    EXPECT_EQ(utf16("DOMAIN"), m.domain);
    EXPECT_EQ(utf16("USER"), m.user);
    EXPECT_EQ(utf16("COMPUTER"), m.workstation);
    EXPECT_EQ(72u, m.domainOffset);
    EXPECT_EQ(72u + 12, m.userOffset);
    // The payload runs domain, user, workstation, LM, NT, session key, each offset equal to the
    // previous one plus that field's size. The message ends with the 16-byte session key, and
    // DOMAIN's 12 bytes put the user at 84.
    EXPECT_EQ(le32(m.raw, 16), le32(m.raw, 48) + m.workstation.size());
    EXPECT_EQ(le32(m.raw, 24), le32(m.raw, 16) + m.lm.size());
    EXPECT_EQ(le32(m.raw, 56), le32(m.raw, 24) + m.nt.size());
    EXPECT_EQ(m.raw.size(), le32(m.raw, 56) + 16u);
    // ... while NTOWFv2 took the domain as given (the published proof).
    uint8_t nt[16];
    MsNtlmCodec::ntHash("Password", nt);
    Bytes blob(m.nt.begin() + 16, m.nt.end());
    Bytes asGiven = hmacMd5(Bytes(nt, nt + 16), concat({utf16("USER"), utf16("Domain")}));
    Bytes upper = hmacMd5(Bytes(nt, nt + 16), concat({utf16("USER"), utf16("DOMAIN")}));
    // The proof is HMAC-MD5 of server challenge plus blob under NTOWFv2. Only the key built with
    // the domain as given, not the upper-cased one, reproduces it.
    EXPECT_EQ(hex(hmacMd5(asGiven, concat({kServerChallenge, blob}))), hex(m.nt.data(), 16));
    EXPECT_NE(hex(hmacMd5(upper, concat({kServerChallenge, blob}))), hex(m.nt.data(), 16));

    AuthMessage empty = buildRequest(makeChallenge(kServerChallenge, kExampleTargetInfo), nullptr, false,
                                     "alice@example.com", "");
    // An empty domain takes no payload bytes, so the user starts at 72 as well; a user in
    // name@domain form is sent whole and upper-cased.
    EXPECT_EQ(0u, empty.domain.size());
    EXPECT_EQ(72u, empty.domainOffset);
    EXPECT_EQ(72u, empty.userOffset);
    EXPECT_EQ(utf16("ALICE@EXAMPLE.COM"), empty.user);
}

TEST(NtlmRequestTest, NonAsciiCredentials) {
    const char* password = "P\xc3\xa4ssw\xc3\xb6rd";  // Pässwörd
    uint8_t nt[16];
    MsNtlmCodec::ntHash(password, nt);
    Bytes unicode = utf16("Password");
    // ä and ö are single UTF-16 code units; their low bytes are patched into the ASCII text at
    // bytes 2 and 10, and the high bytes stay zero.
    unicode[2] = 0xe4;   // ä
    unicode[10] = 0xf6;  // ö
    uint8_t expected[16];
    NtlmCrypto::md4(unicode.data(), unicode.size(), expected);
    EXPECT_EQ(hex(expected, 16), hex(nt, 16));
    LegacyOpenSSL openssl;
    if (openssl.available()) {
        EXPECT_EQ(openssl.md4(unicode), hex(nt, 16));
    }

    // NTOWFv2 over the upper-cased user MÜLLER and the domain as given.
    AuthMessage m = buildRequest(makeChallenge(kServerChallenge, kExampleTargetInfo), nullptr, false,
                                 "m\xc3\xbcller", "Dom\xc3\xa4ne", password);
    Bytes userUpper = utf16("MULLER");
    userUpper[2] = 0xdc;
    EXPECT_EQ(userUpper, m.user);
    Bytes domain = utf16("Domane");
    domain[6] = 0xe4;
    // The expected proof is rebuilt from the primitives, with the user upper-cased and the domain
    // as given.
    Bytes ntowf = hmacMd5(Bytes(nt, nt + 16), concat({userUpper, domain}));
    Bytes blob(m.nt.begin() + 16, m.nt.end());
    Bytes proof = hmacMd5(ntowf, concat({kServerChallenge, blob}));
    EXPECT_EQ(hex(proof), hex(m.nt.data(), 16));
}

TEST(NtlmRequestTest, OversizedMessageIsRefused) {
    int version = 0;
    std::string hugeUser(40000, 'u');
    // 40000 characters are 80000 UTF-16 bytes, more than a 16-bit descriptor length can hold; the
    // builder must return an empty token.
    UniStr token = NtlmContext::getNtlmAuthenticationRequestBase64(
        version, kRandomSessionKey.data(), UniStr("D"), UniStr("W"), UniStr(hugeUser.c_str()), UniStr("P"),
        base64(makeChallenge(kServerChallenge, kExampleTargetInfo)), nullptr);
    EXPECT_TRUE(token.isEmpty());
}

// --------------------------------------------------------------- context

namespace {

// The server's side of an NTLMv2 exchange, from the primitives checked
// above against the published example: recovers the exported session key.
Bytes serverExportedKey(const AuthMessage& m, const std::string& password, const std::string& user,
                        const std::string& domain) {
    // The proof is first checked against HMAC-MD5 of challenge plus blob. The key-exchange key is
    // HMAC-MD5 of the proof under NTOWFv2, and RC4 under it turns the session key field back into
    // the exported key.
    uint8_t ntowf[16];
    MsNtlmV2Codec::ntowfV2(password, user, domain, ntowf);
    Bytes proof(m.nt.begin(), m.nt.begin() + 16);
    Bytes blob(m.nt.begin() + 16, m.nt.end());
    EXPECT_EQ(hex(hmacMd5(Bytes(ntowf, ntowf + 16), concat({kServerChallenge, blob}))), hex(proof));
    Bytes kxkey = hmacMd5(Bytes(ntowf, ntowf + 16), proof);
    Bytes key(16);
    Rc4State::apply(kxkey.data(), 16, m.sessionKey.data(), key.data(), 16);
    return key;
}

std::string expectedSignature(const Bytes& exportedKey, uint32_t seq, const std::string& text) {
    // Builds the signature for number seq as the server would. It derives the signing and sealing
    // keys, forms a per-message RC4 key as MD5 of the sealing key followed by seq, and takes
    // HMAC-MD5 of seq and text. The first 8 MAC bytes are encrypted and framed as version,
    // checksum, seq, so seq 1 ends in 01000000.
    auto md5 = [](const Bytes& b) { return unhex(md5Hex(b)); };
    const char signMagic[] = "session key to client-to-server signing key magic constant";
    const char sealMagic[] = "session key to client-to-server sealing key magic constant";
    Bytes signKey = md5(concat({exportedKey, Bytes(signMagic, signMagic + sizeof(signMagic))}));
    Bytes sealKey = md5(concat({exportedKey, Bytes(sealMagic, sealMagic + sizeof(sealMagic))}));
    Bytes seqBytes(4);
    putLe32(seqBytes, 0, seq);
    Bytes messageKey = md5(concat({sealKey, seqBytes}));
    Bytes mac = hmacMd5(signKey, concat({seqBytes, Bytes(text.begin(), text.end())}));
    Bytes checksum(8);
    Rc4State::apply(messageKey.data(), 16, mac.data(), checksum.data(), 8);
    return "01000000" + hex(checksum) + hex(seqBytes);
}

}  // namespace

TEST(NtlmContextTest, AssociationSignsWithExportedKeyAndAdvancingSequence) {
    NtlmContext context(UniStr("host"), UniStr("host"), UniStr("alice"), UniStr("s3cret!"));
    context.setPrincipal(UniStr("alice@example.com"));
    // A new context starts at version 2, sequence number 1 and state 1.
    EXPECT_EQ(MsNtlmCodec::VERSION_2, context.getVersion());
    EXPECT_EQ(1u, context.getSequenceNumber());
    EXPECT_EQ(1, context.getState());

    context.setState(5);
    // A failed build keeps the state set just before it and produces no token.
    EXPECT_FALSE(context.buildRequest(UniStr("garbage")));
    EXPECT_TRUE(context.getToken().isEmpty());
    EXPECT_EQ(5, context.getState());

    const UniStr challenge = base64(makeChallenge(kServerChallenge, kExampleTargetInfo));
    ASSERT_TRUE(context.buildRequest(challenge));
    // A successful build sets the state back to 1.
    EXPECT_EQ(1, context.getState());
    UniStr first = context.getToken();
    AuthMessage m1(unbase64(first));
    // The principal replaces the user name on the wire and is upper-cased, with an empty domain.
    EXPECT_EQ(0u, m1.domain.size());
    EXPECT_EQ(utf16("ALICE@EXAMPLE.COM"), m1.user);
    EXPECT_EQ(utf16("HOST"), m1.workstation);

    // A bad challenge later keeps the token.
    context.setState(3);
    EXPECT_FALSE(context.buildRequest(UniStr("AAAA")));
    EXPECT_EQ(first, context.getToken());
    EXPECT_EQ(3, context.getState());

    // A new challenge: a new random client challenge, the same exported key.
    ASSERT_TRUE(context.buildRequest(challenge));
    AuthMessage m2(unbase64(context.getToken()));
    // Bytes 32 to 39 of the NT response are the blob's client challenge, which must differ between
    // the two builds.
    EXPECT_NE(hex(m1.nt.data() + 32, 8), hex(m2.nt.data() + 32, 8));
    // The server recovers the key using the principal as user and an empty domain; both messages
    // must carry the same exported key.
    Bytes key1 = serverExportedKey(m1, "s3cret!", "alice@example.com", "");
    Bytes key2 = serverExportedKey(m2, "s3cret!", "alice@example.com", "");
    EXPECT_EQ(key1, key2);
    EXPECT_NE(Bytes(16, 0), key1);

    // Signatures: verifiable by the server, each with the next number.
    const std::string text = "<NTLM><1234><1><SIP Communications Service>";
    // GetSignature signs with the current number and then advances it: numbers 1 and 2 are used,
    // leaving 3.
    UniStr sig1 = context.GetSignature(UniStr(text.c_str()));
    EXPECT_EQ(2u, context.getSequenceNumber());
    UniStr sig2 = context.GetSignature(UniStr(text.c_str()));
    EXPECT_EQ(3u, context.getSequenceNumber());
    EXPECT_EQ(expectedSignature(key1, 1, text), std::string(sig1.c_str()));
    EXPECT_EQ(expectedSignature(key1, 2, text), std::string(sig2.c_str()));
    EXPECT_NE(sig1, sig2);
    // nextSequenceNumber advances the counter and returns the new value, 3 to 4.
    EXPECT_EQ(4u, context.nextSequenceNumber());
}

TEST(NtlmContextTest, FreshContextsDrawFreshKeys) {
    const UniStr challenge = base64(makeChallenge(kServerChallenge, kExampleTargetInfo));
    Bytes keys[2];
    for (auto& key : keys) {
        NtlmContext context(UniStr(""), UniStr("host"), UniStr("bob"), UniStr("pw"));
        // A separate context on each pass, so the two exported keys come from separate draws.
        ASSERT_TRUE(context.buildRequest(challenge));
        key = serverExportedKey(AuthMessage(unbase64(context.getToken())), "pw", "bob", "");
    }
    EXPECT_NE(keys[0], keys[1]);
}

TEST(NtlmContextTest, NothingSecretIsLogged) {
    // Captures both of the context's log channels for the whole test.
    LoggersCapture capture({"libbrantenet.Ntlm", "raderudiravuv.Ntlm"});
    const std::string password = "Hunter2Password";
    NtlmContext context(UniStr("host"), UniStr("host"), UniStr("carol"), UniStr(password.c_str()));
    // Allowing version 1 lets the challenge without information produce a 24-byte NT response,
    // which the log reports by size.
    context.setAllowVersion1(true);
    ASSERT_TRUE(context.buildRequest(base64(makeChallenge(kServerChallenge, {}))));
    AuthMessage v1(unbase64(context.getToken()));
    ASSERT_TRUE(context.buildRequest(base64(makeChallenge(kServerChallenge, kExampleTargetInfo))));
    AuthMessage v2(unbase64(context.getToken()));
    context.GetSignature(UniStr("text"));

    std::string log = capture.all();
    EXPECT_NE(std::string::npos, log.find("using NTLM version 0"));
    EXPECT_NE(std::string::npos, log.find("using NTLM version 2"));
    EXPECT_NE(std::string::npos, log.find("ntResp size: 24"));
    EXPECT_EQ(std::string::npos, log.find(password));
    uint8_t nt[16];
    MsNtlmCodec::ntHash(password, nt);
    // Each secret is searched for in two forms: its first 8 bytes as plain hex, and the same bytes
    // as comma-separated hex pairs (24 characters).
    auto hexAndList = [&](const Bytes& b) {
        std::string plain = hex(b);
        std::string list;
        for (size_t i = 0; i < b.size(); ++i) list += plain.substr(2 * i, 2) + ",";
        return std::vector<std::string>{plain.substr(0, 16), list.substr(0, 24)};
    };
    for (const Bytes& secret : {Bytes(nt, nt + 16), v1.lm, v1.nt, v2.lm, v2.nt, v2.sessionKey})
        for (const std::string& form : hexAndList(secret)) EXPECT_EQ(std::string::npos, log.find(form)) << form;
}
