#pragma once

#include "base/UniStr.h"

// Crypto-suite bits: one bit per suite, a set of suites is a mask.
enum SrtpCryptoSuite : int {
    CRYPTO_SUITE_UNKNOWN = 0,
    CRYPTO_SUITE_NONE = 1,
    CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80 = 2,
    CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32 = 4,
    CRYPTO_SUITE_F8_128_HMAC_SHA1_80 = 8,
    CRYPTO_SUITE_SEED_CTR_128_HMAC_SHA1_80 = 16,
    CRYPTO_SUITE_SEED_128_CCM_80 = 32,
    CRYPTO_SUITE_SEED_128_GCM_96 = 64,
    CRYPTO_SUITE_AES_192_CM_HMAC_SHA1_80 = 128,
    CRYPTO_SUITE_AES_192_CM_HMAC_SHA1_32 = 256,
    CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_80 = 512,
    CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_32 = 1024,
    CRYPTO_SUITE_AES_CBC_128 = 2048,
    CRYPTO_SUITE_AES_CBC_192 = 4096,
    CRYPTO_SUITE_AES_CBC_256 = 8192,
};

// The per-session SRTP stage. So far only the suite names, which SDP
// crypto lines, DTLS profiles and logs share.
class SrtpProcessor {
public:
    // Bit of an SDES suite name, of a DTLS-SRTP profile name or of "NONE",
    // ignoring case; 0 when unknown.
    static int getCryptoSuite(const char* name);
    // "UNKNOWN" for 0, "?" for a value that is not one known bit.
    static const char* getCryptoSuiteName(int suite);
    // Names of the set bits, lowest first, joined by ","; "UNKNOWN" for 0.
    static UniStr getCryptoSuitesText(int mask);
};
