/*
 * Pins how SDPFieldA_crypto reads and writes RFC 4568 crypto lines: the tag, the suite, the key
 * parameters, and the session parameters, with the flags and FEC order derived from them.
 * parseInlineKeyInfo turns an inline key into key bytes, lifetime and MKI, while
 * buildInlineKeyInfo builds that text. Every line is written back exactly as read, even an
 * unusable one, until a setter changes it and the line is rebuilt from its fields. Unusable lines
 * still return an object, so the tests can read it back.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "rtp/SrtpProcessor.h"
#include "sdp/SDPFieldA_crypto.h"
#include "sdp/tests/support/SdpLine.h"

namespace {

// 30 bytes of key and salt in Base64 (RFC 4568's examples).
constexpr const char* kKey = "PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR";

std::string cryptoLine(const std::string& rest) { return "a=crypto:" + rest; }

}  // namespace

TEST(SDPCrypto, Rfc4568LinesParseIntoTheirFields) {
    bool ok = false;
    auto c = sdpLineAs<SDPFieldA_crypto>(
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32", 1, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(c->isParsed());
    EXPECT_EQ(c->getTag(), 1);
    EXPECT_STREQ(c->getSuite().c_str(), "AES_CM_128_HMAC_SHA1_80");
    EXPECT_EQ(c->getSuiteBit(), CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80);
    ASSERT_EQ(c->getKeyParamCount(), 1);
    UniStr method, info;
    ASSERT_TRUE(c->getKeyParam(0, method, info));
    EXPECT_STREQ(method.c_str(), "inline");
    EXPECT_STREQ(info.c_str(), "PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32");
    EXPECT_FALSE(c->getKeyParam(1, method, info));

    // keyLength goes in as the buffer's capacity and comes back as the decoded length: 40 Base64
    // characters decode to 30 bytes.
    uint8_t key[SDPFieldA_crypto::kMaxKeyLength];
    int keyLength = sizeof key;
    int64_t lifetime = 0;
    int mki = 0, mkiLength = 0;
    // "|2^20" becomes a lifetime of 1 << 20, and "|1:32" becomes MKI 1 with an MKI length of 32.
    ASSERT_TRUE(SDPFieldA_crypto::parseInlineKeyInfo(info, key, &keyLength, &lifetime, &mki, &mkiLength));
    EXPECT_EQ(keyLength, 30);
    EXPECT_EQ(lifetime, int64_t{1} << 20);
    EXPECT_EQ(mki, 1);
    EXPECT_EQ(mkiLength, 32);

    auto kdr = sdpLineAs<SDPFieldA_crypto>(
        "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj|2^20|1:32 KDR=23 "
        "UNENCRYPTED_SRTCP",
        1, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(kdr->getSessionParamCount(), 2);
    EXPECT_STREQ(kdr->getSessionParam(0).c_str(), "KDR=23");
    // KDR=23 counts as a session parameter but sets no flag, so only UNENCRYPTED_SRTCP shows in
    // the flags.
    EXPECT_EQ(kdr->getSessionFlags(), SDPCRYPTO_UNENCRYPTED_SRTCP);

    auto fec = sdpLineAs<SDPFieldA_crypto>(
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4 "
        "FEC_ORDER=FEC_SRTP",
        1, &ok);
    EXPECT_TRUE(ok);
    // FEC_ORDER is reported by getFecOrder and sets no session flag.
    EXPECT_EQ(fec->getFecOrder(), SDPCRYPTO_FEC_FEC_SRTP);
    EXPECT_EQ(fec->getSessionFlags(), 0);

    // Every line is written back as it came.
    for (const auto* line : {c.get(), kdr.get(), fec.get()}) {
        bool again = false;
        auto copy = sdpLineAs<SDPFieldA_crypto>(line->toString().c_str(), 1, &again);
        EXPECT_TRUE(again);
        EXPECT_STREQ(copy->toString().c_str(), line->toString().c_str());
    }
    EXPECT_STREQ(fec->toString().c_str(),
                 "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4 "
                 "FEC_ORDER=FEC_SRTP");
}

TEST(SDPCrypto, LineChecks) {
    const std::string key(kKey);
    const std::string key129(172, 'A');  // 129 bytes
    const std::string key128 = std::string(168, 'A') + "AA==";
    struct Case {
        std::string rest;
        bool ok;
        int64_t lifetime;
        int mki, mkiLength;
    } cases[] = {
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^20|1:4", true, 1 << 20, 1, 4},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^31", true, int64_t{1} << 31, -1, -1},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|1:4", true, -1, 1, 4},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|1000", true, 1000, -1, -1},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^63", true, INT64_MAX, -1, -1},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^20|1:128", true, 1 << 20, 1, 128},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key128, true, -1, -1, -1},
        {"7 aes_cm_128_hmac_sha1_80 inline:" + key, true, -1, -1, -1},
        {"1 AES_CM_128_HMAC_SHA1_80 x-other:anything", true, -1, -1, -1},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^64", false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|0", false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|99999999999999999999", false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^20|1:0", false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^20|1:129", false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^20|0:4", false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^20|1", false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^20|:4", false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|", false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:|2^20", false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key129, false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key.substr(0, 39) + "!", false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key.substr(0, 38), false, 0, 0, 0},
        {"x AES_CM_128_HMAC_SHA1_80 inline:" + key, false, 0, 0, 0},
        {"1000000000 AES_CM_128_HMAC_SHA1_80 inline:" + key, false, 0, 0, 0},
        {"1 AES_CM_999 inline:" + key, false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80", false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline" + key, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string line = cryptoLine(c.rest);
        // ok starts opposite to the expected result, which proves that the parse sets it.
        bool ok = !c.ok;
        auto f = sdpLineAs<SDPFieldA_crypto>(line.c_str(), 1, &ok);
        EXPECT_EQ(ok, c.ok) << line;
        EXPECT_EQ(f->isParsed(), c.ok) << line;
        // Every line, usable or not, is written back as it came.
        EXPECT_STREQ(f->toString().c_str(), line.c_str());
        if (!c.ok) continue;
        UniStr method, info;
        ASSERT_TRUE(f->getKeyParam(0, method, info));
        // Only an inline key has key info to decode.
        if (!(method == "inline")) continue;
        uint8_t buffer[SDPFieldA_crypto::kMaxKeyLength];
        int length = sizeof buffer;
        int64_t lifetime = 0;
        int mki = 0, mkiLength = 0;
        ASSERT_TRUE(SDPFieldA_crypto::parseInlineKeyInfo(info, buffer, &length, &lifetime, &mki, &mkiLength));
        EXPECT_EQ(lifetime, c.lifetime) << line;
        EXPECT_EQ(mki, c.mki) << line;
        EXPECT_EQ(mkiLength, c.mkiLength) << line;
    }
}

TEST(SDPCrypto, AFailedLineIsRebuiltOnceChanged) {
    bool ok = true;
    // The line fails on its key, so it is kept verbatim.
    auto c = sdpLineAs<SDPFieldA_crypto>("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:@@@@ KDR=1", 1, &ok);
    EXPECT_FALSE(ok);
    EXPECT_STREQ(c->toString().c_str(), "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:@@@@ KDR=1");
    // A setter makes the line rebuild from its parsed fields, and the KDR=1 parameter after the
    // bad key does not survive.
    c->setTag(5);
    EXPECT_STREQ(c->toString().c_str(), "a=crypto:5 AES_CM_128_HMAC_SHA1_80 inline:@@@@");
}

TEST(SDPCrypto, InlineKeyNeverOverrunsTheCallersBuffer) {
    // 30 bytes into a 16-byte buffer: refused, nothing written past it.
    uint8_t buffer[32];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    int length = 16;
    EXPECT_FALSE(SDPFieldA_crypto::parseInlineKeyInfo(UniStr(kKey), buffer, &length));
    // The refused parse leaves every byte from 16 onward untouched.
    for (int i = 16; i < 32; ++i) EXPECT_EQ(buffer[i], 0xEE);
    length = 30;
    EXPECT_TRUE(SDPFieldA_crypto::parseInlineKeyInfo(UniStr(kKey), buffer, &length));
    EXPECT_EQ(length, 30);
    // The key fills exactly bytes 0 to 29, and byte 30 keeps its fill value.
    EXPECT_EQ(buffer[30], 0xEE);
}

TEST(SDPCrypto, BuiltKeyInfoReadsBack) {
    uint8_t key[30];
    for (int i = 0; i < 30; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
    // 30 bytes make 40 Base64 characters. A lifetime of 31 with the power-of-two flag adds
    // "|2^31", for 45 characters in all.
    UniStr info = SDPFieldA_crypto::buildInlineKeyInfo(key, 30, 31, true, -1, 0);
    ASSERT_EQ(info.length(), 45);
    EXPECT_STREQ(info.c_str() + 40, "|2^31");
    uint8_t out[SDPFieldA_crypto::kMaxKeyLength];
    int length = sizeof out;
    int64_t lifetime = 0;
    int mki = 0;
    ASSERT_TRUE(SDPFieldA_crypto::parseInlineKeyInfo(info, out, &length, &lifetime, &mki));
    EXPECT_EQ(length, 30);
    EXPECT_EQ(0, memcmp(out, key, 30));
    EXPECT_EQ(lifetime, int64_t{1} << 31);
    EXPECT_EQ(mki, -1);

    // Without the flag, the lifetime is written in decimal, and MKI 2 of length 4 adds "|2:4".
    UniStr full = SDPFieldA_crypto::buildInlineKeyInfo(key, 30, 1048576, false, 2, 4);
    EXPECT_STREQ(full.c_str() + 40, "|1048576|2:4");

    SDPFieldA_crypto line(1);
    line.setTag(1);
    EXPECT_TRUE(line.setSuite(CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32));
    // setSuite refuses 6 and 0.
    EXPECT_FALSE(line.setSuite(6));
    EXPECT_FALSE(line.setSuite(0));
    // The first key parameter added gets index 0.
    EXPECT_EQ(line.addKeyParam("inline", info.c_str()), 0);
    line.setSessionFlags(SDPCRYPTO_UNENCRYPTED_SRTCP);
    bool ok = false;
    auto back = sdpLineAs<SDPFieldA_crypto>(line.toString().c_str(), 1, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back->getSuiteBit(), CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32);
    EXPECT_EQ(back->getSessionFlags(), SDPCRYPTO_UNENCRYPTED_SRTCP);
    // A crypto line never carries an acap prefix.
    line.setAcapIndex(2);
    EXPECT_EQ(line.getAcapIndex(), 0);
}

TEST(SDPCrypto, SessionFlagsAndFecOrder) {
    const std::string head = std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:") + kKey;
    auto c = sdpLineAs<SDPFieldA_crypto>((head + " UNENCRYPTED_SRTCP FEC_ORDER=SRTP_FEC").c_str(), 1);
    EXPECT_EQ(c->getSessionFlags(), 0x12);
    EXPECT_EQ(c->getFecOrder(), SDPCRYPTO_FEC_SRTP_FEC);
    // setSessionFlags rewrites the session parameters from the flags. Only UNENCRYPTED_SRTP
    // remains, and the FEC order falls back to NOT_GIVEN because it travels in the flags too.
    c->setSessionFlags(SDPCRYPTO_UNENCRYPTED_SRTP);
    ASSERT_EQ(c->getSessionParamCount(), 1);
    EXPECT_STREQ(c->getSessionParam(0).c_str(), "UNENCRYPTED_SRTP");
    EXPECT_EQ(c->getFecOrder(), SDPCRYPTO_FEC_NOT_GIVEN);

    // Duplicates go, the first occurrence stays where it was.
    auto dup = sdpLineAs<SDPFieldA_crypto>(
        (head + " unencrypted_srtp KDR=1 UNENCRYPTED_SRTP FEC_ORDER=FEC_SRTP FEC_ORDER=SRTP_FEC").c_str(), 1);
    // Flag names match without regard to case, so the upper-case UNENCRYPTED_SRTP is a duplicate
    // of the lower-case first one and goes, while the first keeps its place and spelling. KDR=1 is
    // kept, both FEC_ORDER entries become one SRTP_FEC entry, and the newly set
    // UNAUTHENTICATED_SRTP is appended.
    dup->setSessionFlags(SDPCRYPTO_UNENCRYPTED_SRTP | SDPCRYPTO_UNAUTHENTICATED_SRTP | SDPCRYPTO_FEC_ORDER_SRTP_FEC);
    EXPECT_EQ(dup->getSessionFlags(), 0x15);
    std::string params;
    for (int i = 0; i < dup->getSessionParamCount(); ++i) params += std::string(dup->getSessionParam(i).c_str()) + " ";
    EXPECT_EQ(params, "unencrypted_srtp KDR=1 FEC_ORDER=SRTP_FEC UNAUTHENTICATED_SRTP ");

    EXPECT_TRUE(dup->setFecOrder(SDPCRYPTO_FEC_FEC_SRTP));
    EXPECT_EQ(dup->getFecOrder(), SDPCRYPTO_FEC_FEC_SRTP);
    // An unknown value is refused, yet it still clears the order to NOT_GIVEN.
    EXPECT_FALSE(dup->setFecOrder(0));
    EXPECT_EQ(dup->getFecOrder(), SDPCRYPTO_FEC_NOT_GIVEN);
    EXPECT_TRUE(dup->setFecOrder(SDPCRYPTO_FEC_NOT_GIVEN));

    // An unknown FEC_ORDER value reads as UNRECOGNISED. The lower-case fec_order name is not read
    // as a FEC order at all.
    auto odd = sdpLineAs<SDPFieldA_crypto>((head + " FEC_ORDER=OTHER").c_str(), 1);
    EXPECT_EQ(odd->getFecOrder(), SDPCRYPTO_FEC_UNRECOGNISED);
    auto lower = sdpLineAs<SDPFieldA_crypto>((head + " fec_order=SRTP_FEC").c_str(), 1);
    EXPECT_EQ(lower->getFecOrder(), SDPCRYPTO_FEC_NOT_GIVEN);
}
