// The SRTP stage against independent references: RFC 3711's key derivation
// and packet transform rebuilt with OpenSSL, libsrtp's replay and tag
// checks, the error mask and the AES-CBC payload cipher.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/tests/support/LogCapture.h"
#include "rtp/PacketRtcpRR.h"
#include "rtp/PacketRtp.h"
#include "rtp/RtcpCompound.h"
#include "rtp/RtpStats.h"
#include "rtp/SrtpProcessor.h"
#include "rtp/tests/support/RtpSamples.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two hex digits make one byte; a trailing odd digit is ignored.
Bytes hex(const std::string& h) {
    Bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// Uppercase, to match the expected strings below.
std::string toHex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// AES-128 in counter mode from a 16-byte IV.
Bytes aesCtr(const Bytes& key, const Bytes& iv, const Bytes& in) {
    // CTR mode keeps the output the same length as the input and needs no final call; encrypting
    // zeros yields the bare keystream.
    Bytes out(in.size());
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(c, EVP_aes_128_ctr(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(c);
    return out;
}

// RFC 3711 4.3.1 with a key derivation rate of 0: label 0 cipher key, 1
// auth key, 2 salt.
Bytes derive(const Bytes& masterKey, const Bytes& masterSalt, int label, size_t length) {
    // The 14-byte salt fills IV bytes 0 to 13, bytes 14 and 15 are the block counter, and the
    // label is XORed into byte 7. With a rate of 0 no packet index is mixed in. Example: label 2
    // flips bit 1 of salt byte 7.
    Bytes iv(16, 0);
    std::memcpy(iv.data(), masterSalt.data(), 14);
    iv[7] ^= static_cast<uint8_t>(label);
    return aesCtr(masterKey, iv, Bytes(length, 0));
}

const Bytes kMasterKey = hex("E1D1A04BBDFB00F95C07463AF37BB78B");
const Bytes kMasterSalt = hex("0EC675AD498AFEEBB6960B3AABE6");

// Key then salt, 30 bytes, the layout makePolicy takes for the 128-bit suites.
Bytes masterMaterial() {
    Bytes k = kMasterKey;
    k.insert(k.end(), kMasterSalt.begin(), kMasterSalt.end());
    return k;
}

Bytes rtpPacket(uint16_t sn, uint32_t ts, uint32_t ssrc, int payload, int pt = 96) {
    return sampleRtp(sn, ts, ssrc, pt, payload, static_cast<uint8_t>(sn * 7 + 1));
}

// stats is declared first, so it exists before p is constructed with its address.
struct Proc {
    RtpStats stats;
    SrtpProcessor p{nullptr, &stats};
};

// A sender and a receiver keyed alike.
void keyPair(Proc& tx, Proc& rx, int suite, const Bytes& key, int params = 0) {
    SrtpContext c = nullptr;
    SrtpSuiteDescriptor* d = nullptr;
    ASSERT_TRUE(SrtpProcessor::makePolicy(suite, true, params, key.data(), static_cast<int>(key.size()), &c, &d));
    ASSERT_TRUE(tx.p.setEncryptContext(c, d));
    ASSERT_TRUE(SrtpProcessor::makePolicy(suite, false, params, key.data(), static_cast<int>(key.size()), &c, &d));
    ASSERT_TRUE(rx.p.setDecryptContext(c, d));
}

// Reserves kMaxTrailer bytes after the packet for the tag. protectRtp turns len from the plain
// length into the protected length, and the buffer is trimmed to it.
int protect(SrtpProcessor& p, Bytes& b) {
    const size_t n = b.size();
    b.resize(n + SrtpProcessor::kMaxTrailer);
    int len = static_cast<int>(n);
    const int rc = p.protectRtp(b.data(), len, static_cast<int>(b.size()));
    b.resize(static_cast<size_t>(len));
    return rc;
}

// Unprotect works in place; len shrinks by the tag and the vector follows it.
int unprotect(SrtpProcessor& p, Bytes& b) {
    int len = static_cast<int>(b.size());
    const int rc = p.unprotectRtp(b.data(), len);
    b.resize(static_cast<size_t>(len));
    return rc;
}

}  // namespace

TEST(SrtpReference, KeyDerivationAndKeystreamMatchTheRfc) {
    // B.2: the AES-CM keystream.
    const Bytes ks = aesCtr(hex("2B7E151628AED2A6ABF7158809CF4F3C"), hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000"),
                            Bytes(48, 0));
    // A wrong IV layout in aesCtr or derive fails here before the packet test below can.
    EXPECT_EQ(toHex(ks.data(), 48),
              "E03EAD0935C95E80E166B16DD92B4EB4D23513162B02D0F72A43A2FE4A5F97AB41E95B3BB0A2E8DD477901E4FCA894C0");
    // B.3: the session keys.
    EXPECT_EQ(toHex(derive(kMasterKey, kMasterSalt, 0, 16).data(), 16), "C68F6A88ABBDE30D49907B1B13300BA6");
    EXPECT_EQ(toHex(derive(kMasterKey, kMasterSalt, 2, 14).data(), 14), "30B2A1B3BB5D65E6AEDD841258F6");
    EXPECT_EQ(toHex(derive(kMasterKey, kMasterSalt, 1, 20).data(), 20), "CEE518CD1F5209C74600F8D3EB46D8F445A83CD5");
}

TEST(SrtpReference, ProtectedPacketEqualsTheRfcTransformByteForByte) {
    const Bytes cipherKey = derive(kMasterKey, kMasterSalt, 0, 16);
    const Bytes salt = derive(kMasterKey, kMasterSalt, 2, 14);
    const Bytes authKey = derive(kMasterKey, kMasterSalt, 1, 20);
    Proc tx, rx;
    // The processors get only the master key and salt; the expected bytes are built separately
    // from the keys derived above.
    keyPair(tx, rx, CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, masterMaterial());
    for (uint16_t sn : {uint16_t(1), uint16_t(2), uint16_t(700)}) {
        const uint32_t ssrc = 0xCAFEBABE;
        const Bytes plain = rtpPacket(sn, 1000u * sn, ssrc, 160);
        // Expected: payload XOR keystream from IV = salt ^ SSRC ^ index,
        // then HMAC-SHA1 over the packet and the roll-over counter, 80 bits.
        Bytes iv(16, 0);
        std::memcpy(iv.data(), salt.data(), 14);
        // The SSRC goes into IV bytes 4 to 7 and the packet index into bytes 12 and 13; with
        // roll-over counter 0 the index is just the sequence number. Example: sn 700 = 0x02BC XORs
        // 0x02 into byte 12 and 0xBC into byte 13.
        for (int i = 0; i < 4; ++i) iv[static_cast<size_t>(4 + i)] ^= static_cast<uint8_t>(ssrc >> (24 - 8 * i));
        iv[12] ^= static_cast<uint8_t>(sn >> 8);
        iv[13] ^= static_cast<uint8_t>(sn);
        // The 12-byte header stays in clear; only the payload is encrypted.
        Bytes expected(plain.begin(), plain.begin() + 12);
        const Bytes enc = aesCtr(cipherKey, iv, Bytes(plain.begin() + 12, plain.end()));
        expected.insert(expected.end(), enc.begin(), enc.end());
        Bytes authed = expected;
        // Four zero bytes are the roll-over counter, added for authentication only and never sent.
        authed.insert(authed.end(), {0, 0, 0, 0});
        uint8_t mac[20];
        unsigned macLen = 0;
        HMAC(EVP_sha1(), authKey.data(), 20, authed.data(), authed.size(), mac, &macLen);
        // The first 10 bytes of the HMAC form the 80-bit tag.
        expected.insert(expected.end(), mac, mac + 10);

        Bytes ours = plain;
        ASSERT_EQ(protect(tx.p, ours), 0);
        EXPECT_EQ(toHex(ours.data(), ours.size()), toHex(expected.data(), expected.size())) << sn;
        // Opening the reference bytes checks the receive side against the same transform.
        ASSERT_EQ(unprotect(rx.p, expected), 0);
        EXPECT_EQ(expected, plain);
    }
    EXPECT_EQ(tx.stats.srtpProtected, 3);
    EXPECT_EQ(rx.stats.srtpUnprotected, 3);
}

TEST(SrtpProcessor, EverySuiteRoundTripsAndOnlyRightKeyLengthsMakeContexts) {
    // Key lengths are 30 = 16-byte key + 14-byte salt and 46 = 32 + 14; tags are 10 or 4 bytes.
    // The four failing cases are a short key, a 128-bit key for AES-256, F8 and AES-CBC.
    struct Case {
        int suite;
        int keyLength;
        int tag;
        bool made;
    } cases[] = {
        {CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 30, 10, true}, {CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, 30, 4, true},
        {CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_80, 46, 10, true}, {CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_32, 46, 4, true},
        {CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 29, 0, false}, {CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_80, 30, 0, false},
        {CRYPTO_SUITE_F8_128_HMAC_SHA1_80, 30, 0, false},     {CRYPTO_SUITE_AES_CBC_128, 16, 0, false},
    };
    for (const Case& c : cases) {
        Bytes key(static_cast<size_t>(c.keyLength));
        for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 3 + 1);
        // ctx starts non-null so the check below shows that a failed makePolicy resets it to null.
        SrtpContext ctx = reinterpret_cast<SrtpContext>(1);
        SrtpSuiteDescriptor* d = nullptr;
        const bool made = SrtpProcessor::makePolicy(c.suite, true, 0, key.data(), c.keyLength, &ctx, &d);
        EXPECT_EQ(made, c.made) << c.suite << "/" << c.keyLength;
        if (!made) {
            EXPECT_EQ(ctx, nullptr);
            EXPECT_EQ(d, nullptr);
            continue;
        }
        EXPECT_STREQ(d->name.c_str(), SrtpProcessor::getCryptoSuiteName(c.suite));
        // This context was only inspected, so it is released here; keyPair then makes fresh ones.
        SrtpProcessor::releasePolicy(ctx, d);
        Proc tx, rx;
        keyPair(tx, rx, c.suite, key);
        EXPECT_EQ(tx.p.getEncryptSuite(), c.suite);
        EXPECT_EQ(rx.p.getDecryptSuite(), c.suite);
        const Bytes plain = rtpPacket(9, 90, 0x1111, 200);
        Bytes b = plain;
        ASSERT_EQ(protect(tx.p, b), 0);
        EXPECT_EQ(b.size(), plain.size() + static_cast<size_t>(c.tag)) << c.suite;
        // b.begin() + 212 stops at the end of the 200-byte payload, before the tag.
        EXPECT_NE(Bytes(b.begin() + 12, b.begin() + 212), Bytes(plain.begin() + 12, plain.end()));
        ASSERT_EQ(unprotect(rx.p, b), 0) << c.suite;
        EXPECT_EQ(b, plain);
    }
}

TEST(SrtpProcessor, SessionParametersRemoveServices) {
    const Bytes key = masterMaterial();
    struct Case {
        // Each flag removes one service: UNENCRYPTED leaves the payload readable but keeps the
        // 10-byte tag, UNAUTHENTICATED encrypts without a tag, and UNENCRYPTED_SRTCP changes
        // nothing for RTP.
        int params;
        bool encrypted;
        int tag;
    } cases[] = {{0, true, 10},
                 {SrtpProcessor::PARAM_UNENCRYPTED_SRTP, false, 10},
                 {SrtpProcessor::PARAM_UNAUTHENTICATED_SRTP, true, 0},
                 {SrtpProcessor::PARAM_UNENCRYPTED_SRTP | SrtpProcessor::PARAM_UNAUTHENTICATED_SRTP, false, 0},
                 {SrtpProcessor::PARAM_UNENCRYPTED_SRTCP, true, 10}};
    for (const Case& c : cases) {
        Proc tx, rx;
        keyPair(tx, rx, CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, key, c.params);
        const Bytes plain = rtpPacket(5, 50, 0x2222, 64);
        Bytes b = plain;
        ASSERT_EQ(protect(tx.p, b), 0);
        EXPECT_EQ(b.size(), plain.size() + static_cast<size_t>(c.tag)) << c.params;
        // Payload bytes after the 12-byte header differ only when encryption is on.
        EXPECT_EQ(std::memcmp(b.data() + 12, plain.data() + 12, 64) != 0, c.encrypted) << c.params;
        ASSERT_EQ(unprotect(rx.p, b), 0);
        EXPECT_EQ(b, plain) << c.params;
    }
}

TEST(SrtpProcessor, ReplayIsADuplicateAndForgeryIsRestored) {
    Proc tx, rx;
    keyPair(tx, rx, CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, masterMaterial());
    Bytes b = rtpPacket(100, 1, 0x3333, 100);
    ASSERT_EQ(protect(tx.p, b), 0);
    Bytes again = b;
    ASSERT_EQ(unprotect(rx.p, b), 0);
    // A second copy of an accepted packet is a duplicate, counted apart from undecipherable
    // packets.
    EXPECT_EQ(unprotect(rx.p, again), SrtpProcessor::CRYPTO_RES_ERR_DUPLICATE);
    EXPECT_EQ(rx.stats.duplicateSrtpDiscarded, 1);
    EXPECT_EQ(rx.stats.undecipherableSrtpDiscarded, 0);

    Bytes forged = rtpPacket(101, 2, 0x3333, 100);
    ASSERT_EQ(protect(tx.p, forged), 0);
    // Flipping one bit of payload byte 8, at offset 20, breaks the tag; the failed unprotect must
    // leave the buffer as it arrived.
    forged[20] ^= 1;
    const Bytes sent = forged;
    EXPECT_EQ(unprotect(rx.p, forged), SrtpProcessor::CRYPTO_RES_ERR_INTERNAL);
    EXPECT_EQ(forged, sent);  // bytes restored
    EXPECT_EQ(rx.stats.undecipherableSrtpDiscarded, 1);
    EXPECT_EQ(rx.p.getLastError(SrtpProcessor::OP_UNPROTECT_RTP), 7);  // libsrtp's auth failure
}

TEST(SrtpProcessor, RtcpFailingAuthenticationIsUndecipherableAndRestored) {
    Proc tx, rx;
    keyPair(tx, rx, CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, masterMaterial());
    uint8_t buf[512];
    PacketRtcpSR sr(buf, sizeof buf);
    int n = RtcpCompound::writeReport(sr, 0x4444, "peer");
    const Bytes plain(buf, buf + n);
    ASSERT_EQ(tx.p.protectRtcp(buf, n, sizeof buf), 0);
    EXPECT_EQ(n, static_cast<int>(plain.size()) + 4 + 10);  // index and tag
    Bytes good(buf, buf + n), bad = good;
    // One flipped bit makes authentication fail.
    bad[10] ^= 0x40;
    int len = static_cast<int>(bad.size());
    EXPECT_EQ(rx.p.unprotectRtcp(bad.data(), len), SrtpProcessor::CRYPTO_RES_ERR_INTERNAL);
    EXPECT_EQ(bad[10], static_cast<uint8_t>(good[10] ^ 0x40));  // what came in, not a decryption
    EXPECT_EQ(rx.stats.undecipherableSrtcpDiscarded, 1);
    len = static_cast<int>(good.size());
    ASSERT_EQ(rx.p.unprotectRtcp(good.data(), len), 0);
    EXPECT_EQ(Bytes(good.begin(), good.begin() + len), plain);
    // buf still holds the protected report, so this replays the SRTCP index that good just used;
    // len equals n, the plain size plus 14.
    len = static_cast<int>(plain.size()) + 14;
    Bytes replay(buf, buf + n);
    EXPECT_EQ(rx.p.unprotectRtcp(replay.data(), len), SrtpProcessor::CRYPTO_RES_ERR_DUPLICATE);
    EXPECT_EQ(rx.stats.duplicateSrtcpDiscarded, 1);
    // Only the good copy counts as unprotected.
    EXPECT_EQ(rx.stats.srtcpUnprotected, 1);
}

TEST(SrtpProcessor, WithoutKeysNothingPassesAndTheMaskTracksOutcomes) {
    Proc pr;
    Bytes b = rtpPacket(1, 1, 1, 20);
    int len = static_cast<int>(b.size());
    // The error mask changes with each operation's outcome. The test pins its value before any
    // call, after the first failure, and after all four operations failed and RTP protect then
    // succeeded.
    EXPECT_EQ(pr.p.getErrorMask(), 0xC0C0);
    EXPECT_EQ(pr.p.protectRtp(b.data(), len, len), SrtpProcessor::CRYPTO_RES_ERR_MISSING_KEYS);
    EXPECT_EQ(pr.p.getErrorMask(), 0xC042);
    EXPECT_EQ(pr.p.unprotectRtp(b.data(), len), SrtpProcessor::CRYPTO_RES_ERR_MISSING_KEYS);
    // With no context, each of the other three operations also fails with
    // CRYPTO_RES_ERR_MISSING_KEYS.
    EXPECT_EQ(pr.p.protectRtcp(b.data(), len, len), SrtpProcessor::CRYPTO_RES_ERR_MISSING_KEYS);
    EXPECT_EQ(pr.p.unprotectRtcp(b.data(), len), SrtpProcessor::CRYPTO_RES_ERR_MISSING_KEYS);
    EXPECT_EQ(pr.p.getEncryptSuite(), 0);
    EXPECT_EQ(pr.p.getDecryptSuite(), 0);
    EXPECT_EQ(std::string(pr.p.describeProfiles().c_str()), "SRTP Profile encrypt: [invalid] decrypt: [invalid]");

    SrtpContext c = nullptr;
    SrtpSuiteDescriptor* d = nullptr;
    const Bytes key = masterMaterial();
    // An encrypt context from the master material now lets RTP protect succeed.
    ASSERT_TRUE(SrtpProcessor::makePolicy(2, true, 0, key.data(), 30, &c, &d));
    pr.p.setEncryptContext(c, d);
    EXPECT_EQ(protect(pr.p, b), 0);
    // Each operation failed first; RTP protect then recovered.
    EXPECT_EQ(pr.p.getErrorMask(), 0x0309);
    EXPECT_EQ(std::string(pr.p.describeProfiles().c_str()),
              "SRTP Profile encrypt: [\"AES_CM_128_HMAC_SHA1_80\" id:1] decrypt: [invalid]");
    // A context without a descriptor is stored but reported.
    ASSERT_TRUE(SrtpProcessor::makePolicy(2, false, 0, key.data(), 30, &c, &d));
    // Only the descriptor d is released, so c is offered alone and setDecryptContext returns
    // false.
    SrtpProcessor::releasePolicy(nullptr, d);
    EXPECT_FALSE(pr.p.setDecryptContext(c, nullptr));
}

TEST(SrtpProcessor, MaskBitsFollowEachOperation) {
    // operation, outcomes in order, mask afterwards
    struct Case {
        bool rtcp, protect;
        std::vector<bool> outcomes;
        int mask;
    } cases[] = {
        {false, true, {false, true}, 0xC048},  {false, true, {true, false}, 0xC040 | 0x20},
        {false, false, {false}, 0xC081},        {true, false, {false, true}, 0x84C0},
        {true, true, {true}, 0x40C0},           {false, false, {true, false, false}, 0xC090},
    };
    const Bytes key = masterMaterial();
    for (const Case& c : cases) {
        // keyPair gives pr its encrypt keys, and pr then gets its own decrypt context, so both
        // directions start keyed.
        Proc pr, peer;
        keyPair(pr, peer, 2, key);
        SrtpContext dc = nullptr;
        SrtpSuiteDescriptor* dd = nullptr;
        ASSERT_TRUE(SrtpProcessor::makePolicy(2, false, 0, key.data(), 30, &dc, &dd));
        pr.p.setDecryptContext(dc, dd);
        // RTP sequence numbers rise from 1, so a later successful unprotect is not a replay.
        uint16_t sn = 1;
        for (bool ok : c.outcomes) {
            Bytes b;
            if (c.rtcp) {
                uint8_t buf[256];
                PacketRtcpSR sr(buf, sizeof buf);
                b.assign(buf, buf + RtcpCompound::writeReport(sr, 9, "x"));
            } else {
                b = rtpPacket(sn++, 1, 9, 40);
            }
            if (c.protect) {
                const size_t n = b.size();
                // A protect that should succeed gets 200 spare bytes. A failing one gets none, and
                // its encrypt context is cleared so that it fails on missing keys.
                b.resize(ok ? n + 200 : n);
                int len = static_cast<int>(n);
                if (!ok) pr.p.setEncryptContext(nullptr, nullptr);  // no keys: a failure
                const int rc = c.rtcp ? pr.p.protectRtcp(b.data(), len, static_cast<int>(b.size()))
                                      : pr.p.protectRtp(b.data(), len, static_cast<int>(b.size()));
                EXPECT_EQ(rc == 0, ok);
                // Keys are restored after a failure so a later outcome in the same case can
                // succeed.
                if (!ok) keyPair(pr, peer, 2, key);
            } else {
                // Our own protected packet unprotects; a plain one does not.
                if (ok) {
                    // A separate processor s with the same key protects the packet that pr then
                    // unprotects.
                    Proc s;
                    SrtpContext ec = nullptr;
                    SrtpSuiteDescriptor* ed = nullptr;
                    ASSERT_TRUE(SrtpProcessor::makePolicy(2, true, 0, key.data(), 30, &ec, &ed));
                    s.p.setEncryptContext(ec, ed);
                    const size_t n = b.size();
                    b.resize(n + 200);
                    int len = static_cast<int>(n);
                    ASSERT_EQ(c.rtcp ? s.p.protectRtcp(b.data(), len, static_cast<int>(b.size()))
                                     : s.p.protectRtp(b.data(), len, static_cast<int>(b.size())),
                              0);
                    b.resize(static_cast<size_t>(len));
                }
                int len = static_cast<int>(b.size());
                const int rc = c.rtcp ? pr.p.unprotectRtcp(b.data(), len) : pr.p.unprotectRtp(b.data(), len);
                EXPECT_EQ(rc == 0, ok);
            }
        }
        // The expected mask reflects the whole sequence of outcomes and is printed in hex on
        // mismatch.
        EXPECT_EQ(pr.p.getErrorMask(), c.mask) << std::hex << c.mask;
    }
}

TEST(SrtpProcessor, LibraryInitialisedOnceAndUndecipherableCountReportedAtTheEnd) {
    LogCapture log("davizavadadiz.SrtpProcessor");
    {
        RtpStats st;
        // Both processors share st; the count set before they leave scope is what their
        // destruction reports.
        SrtpProcessor a(nullptr, &st), b(nullptr, &st);
        st.undecipherableSrtpDiscarded = 3;
    }
    int inits = 0;
    for (const auto& l : log.appender().lines()) inits += l.find("SRTP initialized.") != std::string::npos;
    EXPECT_LE(inits, 1);  // none when an earlier test of this process came first
    // The report gives the count of 3.
    EXPECT_TRUE(log.appender().contains("ERROR|: Failed to decrypt 3 SRTP packets."));
}

// ---------------------------------------------------------------- payload cipher

namespace {
const Bytes kCbcKey = hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");

// The key length follows the suite: 16, 24 or 32 bytes of kCbcKey for AES-CBC 128, 192 and 256.
// With the default pt of −1, packets of payload type 96 pass through the context in the tests
// below.
PayloadCipherContext* cipher(int suite, int dir, int pt = -1) {
    const int len = suite == CRYPTO_SUITE_AES_CBC_128 ? 16 : suite == CRYPTO_SUITE_AES_CBC_192 ? 24 : 32;
    return new PayloadCipherContext(suite, kCbcKey.data(), len, dir, pt);
}

// CBC over whole blocks with OpenSSL directly.
Bytes cbc(const EVP_CIPHER* c, const Bytes& iv, const Bytes& in, bool enc) {
    Bytes out(in.size() + 32);
    EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(x, c, nullptr, kCbcKey.data(), iv.data(), enc ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(x, 0);
    int a = 0, b = 0;
    EVP_CipherUpdate(x, out.data(), &a, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(x, out.data() + a, &b);
    EVP_CIPHER_CTX_free(x);
    out.resize(static_cast<size_t>(a + b));
    return out;
}

// The IV repeats the two sequence-number bytes and four timestamp bytes and is cut to 16: sn
// 0x1234 and ts 0x89ABCDEF give 12 34 89 AB CD EF 12 34 89 AB CD EF 12 34 89 AB.
Bytes ivOf(uint16_t sn, uint32_t ts) {
    Bytes iv;
    while (iv.size() < 16)
        for (uint8_t b : {uint8_t(sn >> 8), uint8_t(sn), uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8),
                          uint8_t(ts)})
            iv.push_back(b);
    iv.resize(16);
    return iv;
}
}  // namespace

TEST(PayloadCipher, EncryptPadsToTheKeyLengthAndDecryptRestores) {
    // Payloads are padded up to a multiple of the key length in bytes: 100 with 16 gives 112, 100
    // with 32 gives 128, 1 with 32 gives 32 and 40 with 24 gives 48, while 96 with 16 needs none.
    struct Case {
        int suite;
        int payload;
        int padded;
    } cases[] = {{CRYPTO_SUITE_AES_CBC_128, 100, 112}, {CRYPTO_SUITE_AES_CBC_128, 96, 96},
                 {CRYPTO_SUITE_AES_CBC_256, 100, 128}, {CRYPTO_SUITE_AES_CBC_256, 1, 32},
                 {CRYPTO_SUITE_AES_CBC_192, 40, 48}};
    for (const Case& c : cases) {
        std::unique_ptr<PayloadCipherContext> enc(cipher(c.suite, PayloadCipherContext::DIR_ENCRYPT, 97));
        std::unique_ptr<PayloadCipherContext> dec(cipher(c.suite, PayloadCipherContext::DIR_DECRYPT, 97));
        ASSERT_TRUE(enc->isValid());
        const Bytes plain = rtpPacket(0x1234, 0x89ABCDEF, 7, c.payload, 97);
        Bytes b = plain;
        b.resize(b.size() + 64);
        int len = static_cast<int>(plain.size());
        // A context bound to payload type 95 refuses a packet of type 97.
        std::unique_ptr<PayloadCipherContext> wrongPt(cipher(c.suite, PayloadCipherContext::DIR_ENCRYPT, 95));
        EXPECT_FALSE(SrtpProcessor::applyPayloadCipher(wrongPt.get(), b.data(), len, static_cast<int>(b.size())));
        ASSERT_TRUE(SrtpProcessor::applyPayloadCipher(enc.get(), b.data(), len, static_cast<int>(b.size())))
            << c.suite << "/" << c.payload;
        // The new length is the 12-byte header plus the padded payload: 12 + 112 = 124 in the
        // first case.
        ASSERT_EQ(len, 12 + c.padded);
        // The RTP padding bit 0x20 in byte 0 is set only when padding was added.
        EXPECT_EQ((b[0] & 0x20) != 0, c.padded != c.payload);
        // Independent check: OpenSSL CBC with the header IV gives back the
        // payload and the padding count.
        const EVP_CIPHER* e = c.suite == CRYPTO_SUITE_AES_CBC_128   ? EVP_aes_128_cbc()
                              : c.suite == CRYPTO_SUITE_AES_CBC_192 ? EVP_aes_192_cbc()
                                                                    : EVP_aes_256_cbc();
        const Bytes clear = cbc(e, ivOf(0x1234, 0x89ABCDEF), Bytes(b.begin() + 12, b.begin() + len), false);
        EXPECT_EQ(Bytes(clear.begin(), clear.begin() + c.payload), Bytes(plain.begin() + 12, plain.end()));
        if (c.padded != c.payload) {
            // The last decrypted byte is the padding count: 12 when 100 is padded to 112.
            EXPECT_EQ(clear.back(), c.padded - c.payload);
        }
        ASSERT_TRUE(SrtpProcessor::applyPayloadCipher(dec.get(), b.data(), len, static_cast<int>(b.size())));
        EXPECT_EQ(len, static_cast<int>(plain.size()));
        EXPECT_EQ(Bytes(b.begin() + 12, b.begin() + len), Bytes(plain.begin() + 12, plain.end()));
        // Decryption removes the padding and clears the bit again.
        EXPECT_EQ(b[0] & 0x20, 0);
    }
}

TEST(PayloadCipher, StolenCiphertextLastByteDecrypts) {
    // 33 bytes = two whole blocks and one byte: CBC with ciphertext stealing,
    // built here by hand.
    const Bytes plain = rtpPacket(77, 5000, 3, 33, 96);
    const Bytes p(plain.begin() + 12, plain.end());
    const Bytes iv = ivOf(77, 5000);
    Bytes padded = p;
    // Zero-padding to 48 bytes gives the three whole blocks CBC needs to build the stolen form by
    // hand.
    padded.resize(48, 0);
    const Bytes c = cbc(EVP_aes_128_cbc(), iv, padded, true);  // C1 C2 C3
    // Sent: C1, C3, then the first byte of C2.
    Bytes sent(plain.begin(), plain.begin() + 12);
    sent.insert(sent.end(), c.begin(), c.begin() + 16);
    sent.insert(sent.end(), c.begin() + 32, c.begin() + 48);
    sent.push_back(c[16]);
    std::unique_ptr<PayloadCipherContext> dec(cipher(CRYPTO_SUITE_AES_CBC_128, PayloadCipherContext::DIR_DECRYPT));
    int len = static_cast<int>(sent.size());
    // The packet length also serves as the buffer size, because decryption here does not grow the
    // packet.
    ASSERT_TRUE(SrtpProcessor::applyPayloadCipher(dec.get(), sent.data(), len, len));
    EXPECT_EQ(len, static_cast<int>(plain.size()));
    EXPECT_EQ(Bytes(sent.begin() + 12, sent.end()), p);
    // A payload that does not end on one stolen byte cannot be rebuilt.
    Bytes odd = rtpPacket(77, 5000, 3, 34, 96);
    len = static_cast<int>(odd.size());
    // 34 bytes is two blocks and two bytes, which is not the one-stolen-byte form.
    EXPECT_FALSE(SrtpProcessor::applyPayloadCipher(dec.get(), odd.data(), len, len));
}

TEST(PayloadCipher, PendingDecryptContextTakesOverWithItsPayloadType) {
    RtpStats st;
    SrtpProcessor pr(nullptr, &st);
    std::unique_ptr<PayloadCipherContext> encA(cipher(CRYPTO_SUITE_AES_CBC_128, PayloadCipherContext::DIR_ENCRYPT));
    // The new sender uses AES-256 and payload type 98.
    std::unique_ptr<PayloadCipherContext> encB(cipher(CRYPTO_SUITE_AES_CBC_256, PayloadCipherContext::DIR_ENCRYPT, 98));
    std::unique_ptr<PayloadCipherContext> wrongWay(cipher(CRYPTO_SUITE_AES_CBC_128, PayloadCipherContext::DIR_DECRYPT));
    // A decrypt-direction context cannot serve as the encrypt cipher.
    EXPECT_FALSE(pr.setEncryptCipher(wrongWay.get()));
    ASSERT_TRUE(pr.setDecryptCipher(cipher(CRYPTO_SUITE_AES_CBC_128, PayloadCipherContext::DIR_DECRYPT)));
    // The second decrypt cipher waits as pending; the active cipher stays AES-128 until a packet
    // of payload type 98 arrives.
    ASSERT_TRUE(pr.setDecryptCipher(cipher(CRYPTO_SUITE_AES_CBC_256, PayloadCipherContext::DIR_DECRYPT, 98)));
    EXPECT_EQ(pr.getDecryptSuite(), CRYPTO_SUITE_AES_CBC_128);
    auto roundTrip = [&](PayloadCipherContext* e, uint16_t sn, int pt) {
        const Bytes plain = rtpPacket(sn, sn, 1, 40, pt);
        Bytes b = plain;
        b.resize(b.size() + 64);
        int len = static_cast<int>(plain.size());
        EXPECT_TRUE(SrtpProcessor::applyPayloadCipher(e, b.data(), len, static_cast<int>(b.size())));
        b.resize(static_cast<size_t>(len));
        // unprotect decrypts in place, with the active cipher or, on a matching payload type, with
        // the pending one, which then becomes active.
        EXPECT_EQ(unprotect(pr, b), 0) << sn;
        return b == plain;
    };
    EXPECT_TRUE(roundTrip(encA.get(), 1, 96));
    EXPECT_TRUE(roundTrip(encB.get(), 2, 98));  // the pending context took over
    EXPECT_EQ(pr.getDecryptSuite(), CRYPTO_SUITE_AES_CBC_256);
    EXPECT_EQ(st.srtpUnprotected, 2);
    // A payload that is no whole number of blocks is refused and restored.
    Bytes odd = rtpPacket(3, 3, 1, 40, 98);
    const Bytes sent = odd;
    EXPECT_EQ(unprotect(pr, odd), SrtpProcessor::CRYPTO_RES_ERR_INTERNAL);
    EXPECT_EQ(odd, sent);
    // The refused packet counts as undecipherable.
    EXPECT_EQ(st.undecipherableSrtpDiscarded, 1);
    // RTCP passes unchanged while a payload cipher decrypts.
    uint8_t buf[128];
    PacketRtcpSR sr(buf, sizeof buf);
    int n = RtcpCompound::writeReport(sr, 1, "x");
    EXPECT_EQ(pr.unprotectRtcp(buf, n), 0);
    // Passing nullptr removes the decrypt cipher and leaves no decrypt suite.
    ASSERT_TRUE(pr.setDecryptCipher(nullptr));
    EXPECT_EQ(pr.getDecryptSuite(), 0);
    // An encrypt cipher: RTP through it, RTCP refused.
    ASSERT_TRUE(pr.setEncryptCipher(cipher(CRYPTO_SUITE_AES_CBC_128, PayloadCipherContext::DIR_ENCRYPT)));
    EXPECT_EQ(pr.getEncryptSuite(), CRYPTO_SUITE_AES_CBC_128);
    n = RtcpCompound::writeReport(sr, 1, "x");
    EXPECT_EQ(pr.protectRtcp(buf, n, sizeof buf), SrtpProcessor::CRYPTO_RES_ERR_INTERNAL);
}
