#include "rtp/SrtpProcessor.h"

#include <strings.h>

#include "base/UniStrBuf.h"

namespace {

struct SuiteName {
    int bit;
    const char* name;
};

// SDES names, in bit order.
constexpr SuiteName kSuites[] = {
    {CRYPTO_SUITE_NONE, "NONE"},
    {CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, "AES_CM_128_HMAC_SHA1_80"},
    {CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, "AES_CM_128_HMAC_SHA1_32"},
    {CRYPTO_SUITE_F8_128_HMAC_SHA1_80, "F8_128_HMAC_SHA1_80"},
    {CRYPTO_SUITE_SEED_CTR_128_HMAC_SHA1_80, "SEED_CTR_128_HMAC_SHA1_80"},
    {CRYPTO_SUITE_SEED_128_CCM_80, "SEED_128_CCM_80"},
    {CRYPTO_SUITE_SEED_128_GCM_96, "SEED_128_GCM_96"},
    {CRYPTO_SUITE_AES_192_CM_HMAC_SHA1_80, "AES_192_CM_HMAC_SHA1_80"},
    {CRYPTO_SUITE_AES_192_CM_HMAC_SHA1_32, "AES_192_CM_HMAC_SHA1_32"},
    {CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_80, "AES_256_CM_HMAC_SHA1_80"},
    {CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_32, "AES_256_CM_HMAC_SHA1_32"},
    {CRYPTO_SUITE_AES_CBC_128, "AES_CBC_128"},
    {CRYPTO_SUITE_AES_CBC_192, "AES_CBC_192"},
    {CRYPTO_SUITE_AES_CBC_256, "AES_CBC_256"},
};

// DTLS-SRTP protection profile names.
constexpr SuiteName kDtlsProfiles[] = {
    {CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, "SRTP_AES128_CM_SHA1_80"},
    {CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, "SRTP_AES128_CM_SHA1_32"},
    {CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_80, "SRTP_AES256_CM_SHA1_80"},
    {CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_32, "SRTP_AES256_CM_SHA1_32"},
};

}  // namespace

int SrtpProcessor::getCryptoSuite(const char* name) {
    if (name == nullptr) return CRYPTO_SUITE_UNKNOWN;
    for (const SuiteName& s : kSuites)
        if (strcasecmp(name, s.name) == 0) return s.bit;
    for (const SuiteName& s : kDtlsProfiles)
        if (strcasecmp(name, s.name) == 0) return s.bit;
    return CRYPTO_SUITE_UNKNOWN;
}

const char* SrtpProcessor::getCryptoSuiteName(int suite) {
    if (suite == CRYPTO_SUITE_UNKNOWN) return "UNKNOWN";
    for (const SuiteName& s : kSuites)
        if (s.bit == suite) return s.name;
    return "?";
}

UniStr SrtpProcessor::getCryptoSuitesText(int mask) {
    if (mask == 0) return UniStr("UNKNOWN");
    UniStrBuf out;
    for (int bit = 0; bit < 31; ++bit) {
        if ((mask & (1 << bit)) == 0) continue;
        if (!out.isEmpty()) out.append(',');
        out.append(getCryptoSuiteName(1 << bit));
    }
    if (mask < 0) {
        if (!out.isEmpty()) out.append(',');
        out.append("?");
    }
    return UniStr(out);
}
