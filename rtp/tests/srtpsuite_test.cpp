/*
 * Checks SrtpProcessor's mapping between SRTP crypto suite names and single-bit values in both
 * directions, and the comma-joined text it builds for a mask of several bits. Unknown, truncated,
 * empty or null names map to 0.
 */
#include <gtest/gtest.h>

#include "rtp/SrtpProcessor.h"

// The lowercase rows check that case is ignored. The SRTP_-prefixed rows check the alternative
// spellings of the same bits. The truncated name and the empty string must both give 0.
TEST(SrtpSuite, NamesMapToBitsIgnoringCase) {
    struct Case {
        const char* name;
        int bit;
    } cases[] = {
        {"NONE", 1},
        {"AES_CM_128_HMAC_SHA1_80", 2},
        {"aes_cm_128_hmac_sha1_32", 4},
        {"F8_128_HMAC_SHA1_80", 8},
        {"SEED_128_GCM_96", 64},
        {"AES_256_CM_HMAC_SHA1_32", 1024},
        {"AES_CBC_256", 8192},
        {"SRTP_AES128_CM_SHA1_80", 2},
        {"srtp_aes256_cm_sha1_80", 512},
        {"AES_CM_128_HMAC_SHA1", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(SrtpProcessor::getCryptoSuite(c.name), c.bit) << c.name;
    EXPECT_EQ(SrtpProcessor::getCryptoSuite(nullptr), 0);
}

TEST(SrtpSuite, BitsNameTheirSuites) {
    EXPECT_STREQ(SrtpProcessor::getCryptoSuiteName(0), "UNKNOWN");
    EXPECT_STREQ(SrtpProcessor::getCryptoSuiteName(1), "NONE");
    EXPECT_STREQ(SrtpProcessor::getCryptoSuiteName(2), "AES_CM_128_HMAC_SHA1_80");
    EXPECT_STREQ(SrtpProcessor::getCryptoSuiteName(4096), "AES_CBC_192");
    // A value with two bits set, such as 6, or a bit above 8192 has no single name, so it reads
    // back as "?".
    EXPECT_STREQ(SrtpProcessor::getCryptoSuiteName(6), "?");
    EXPECT_STREQ(SrtpProcessor::getCryptoSuiteName(16384), "?");
    // Every named bit reads back from its own name.
    for (int bit = 1; bit <= 8192; bit <<= 1)
        EXPECT_EQ(SrtpProcessor::getCryptoSuite(SrtpProcessor::getCryptoSuiteName(bit)), bit);
}

TEST(SrtpSuite, MaskTextJoinsNamesLowestFirst) {
    EXPECT_STREQ(SrtpProcessor::getCryptoSuitesText(6).c_str(),
                 "AES_CM_128_HMAC_SHA1_80,AES_CM_128_HMAC_SHA1_32");
    EXPECT_STREQ(SrtpProcessor::getCryptoSuitesText(0).c_str(), "UNKNOWN");
    // An unnamed bit in a mask still takes its place in the list as "?" after the named ones.
    EXPECT_STREQ(SrtpProcessor::getCryptoSuitesText(1 | 16384).c_str(), "NONE,?");
}
