#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/strings/UniStr.h"

struct srtp_ctx_t_;
struct evp_cipher_ctx_st;
class RtpSession;
class RtpStats;
class UniLogger;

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

// A libsrtp session (context) as the processor and its callers pass it.
using SrtpContext = srtp_ctx_t_*;

// What a context protects with: the suite's name and the profile number
// (1, 2 AES-128; 3, 4 AES-256, 80- and 32-bit tags).
struct SrtpSuiteDescriptor {
    UniStr name;
    unsigned profile = 0;
};

// An AES-CBC payload cipher, already keyed. Carries no authentication, so
// nothing offers it; it exists for peers that set it up by other means.
class PayloadCipherContext {
public:
    static constexpr int DIR_DECRYPT = 0;
    static constexpr int DIR_ENCRYPT = 1;
    static constexpr int SUITE_PASS = 1;

    // Keys an AES-CBC cipher of the suite's length (16, 24 or 32 bytes);
    // isValid is false when the suite or key length does not fit.
    PayloadCipherContext(int suite, const uint8_t* key, int keyLength, int direction, int payloadType);
    ~PayloadCipherContext();
    PayloadCipherContext(const PayloadCipherContext&) = delete;
    PayloadCipherContext& operator=(const PayloadCipherContext&) = delete;

    bool isValid() const { return suite == SUITE_PASS || cipher != nullptr; }

    int suite;
    evp_cipher_ctx_st* cipher = nullptr;
    int direction;
    int payloadType;  // -1: any
};

// The per-session SRTP stage: libsrtp contexts for protecting and
// unprotecting, their counters in the session's statistics, an error mask
// printed at close, and the optional payload cipher. One mutex serialises
// every operation, so the sending worker, the receiving workers and key
// changes never meet inside libsrtp.
//
// A packet that fails to unprotect (other than a replay) gets its original
// bytes back, so the caller can still look at it.
class SrtpProcessor {
public:
    enum Result {
        CRYPTO_RES_OK = 0,
        CRYPTO_RES_ERR_UNSUPPORTED = 1,
        CRYPTO_RES_ERR_INTERNAL = 2,
        CRYPTO_RES_ERR_MISSING_KEYS = 3,
        CRYPTO_RES_ERR_BUF_OVERRUN = 4,
        CRYPTO_RES_ERR_AUTH_FAILED = 5,
        CRYPTO_RES_ERR_DUPLICATE = 6,
    };
    // Bits of the error mask; four per operation.
    static constexpr int kMaskInitial = 0xC0C0;
    enum Operation { OP_UNPROTECT_RTP = 0, OP_PROTECT_RTP = 1, OP_UNPROTECT_RTCP = 2, OP_PROTECT_RTCP = 3 };
    // Largest growth of a packet by protection (tag and SRTCP index).
    static constexpr int kMaxTrailer = 148;
    // Session-parameter flags of makePolicy.
    static constexpr int PARAM_UNENCRYPTED_SRTP = 1;
    static constexpr int PARAM_UNENCRYPTED_SRTCP = 2;
    static constexpr int PARAM_UNAUTHENTICATED_SRTP = 4;
    static constexpr int PARAM_UNAUTHENTICATED_SRTCP = 8;

    // session (for the log name) may be null; counters go to stats, under
    // statsMutex when one is given. The first processor initialises libsrtp.
    SrtpProcessor(RtpSession* session, RtpStats* stats, std::mutex* statsMutex = nullptr);
    ~SrtpProcessor();
    SrtpProcessor(const SrtpProcessor&) = delete;
    SrtpProcessor& operator=(const SrtpProcessor&) = delete;

    // Bit of an SDES suite name, of a DTLS-SRTP profile name or of "NONE",
    // ignoring case; 0 when unknown.
    static int getCryptoSuite(const char* name);
    // "UNKNOWN" for 0, "?" for a value that is not one known bit.
    static const char* getCryptoSuiteName(int suite);
    // Names of the set bits, lowest first, joined by ","; "UNKNOWN" for 0.
    static UniStr getCryptoSuitesText(int mask);
    static const char* getResultName(int result);

    // A context for suite 2, 4, 512 or 1024 from key (master key followed by
    // master salt: 30 bytes for AES-128, 46 for AES-256). outbound: protects
    // any local SSRC, else unprotects any remote one. False (nothing made)
    // for another suite, a wrong key length or a library refusal.
    static bool makePolicy(int suite, bool outbound, int sessionParams, const uint8_t* key, int keyLength,
                           SrtpContext* context, SrtpSuiteDescriptor** descriptor);
    // Frees either or both.
    static void releasePolicy(SrtpContext context, SrtpSuiteDescriptor* descriptor);

    // Take ownership, freeing what they replace. A context without a
    // descriptor stores an empty one and reports false.
    bool setEncryptContext(SrtpContext context, SrtpSuiteDescriptor* descriptor);
    bool setDecryptContext(SrtpContext context, SrtpSuiteDescriptor* descriptor);
    // Null or an encrypt-direction context with a suite; takes ownership
    // when it returns true.
    bool setEncryptCipher(PayloadCipherContext* cipher);
    // Null clears both decrypt ciphers; otherwise the context becomes the
    // active one, or the pending one when one is active. Takes ownership
    // when it returns true.
    bool setDecryptCipher(PayloadCipherContext* cipher);
    // Suite bits; 0 when nothing is installed.
    int getEncryptSuite();
    int getDecryptSuite();

    // Results as in Result; the packet changes in place. capacity bounds
    // the protected length.
    int protectRtp(uint8_t* data, int& length, int capacity);
    int unprotectRtp(uint8_t* data, int& length);
    int protectRtcp(uint8_t* data, int& length, int capacity);
    int unprotectRtcp(uint8_t* data, int& length);

    // "SRTP Profile encrypt: [\"name\" id:n] decrypt: [invalid]" form.
    UniStr describeProfiles();
    int getErrorMask();
    // libsrtp's status of the last call of an operation (0 when none).
    int getLastError(int operation);

    // The payload cipher over one RTP packet (exposed for its tests).
    static bool applyPayloadCipher(PayloadCipherContext* cipher, uint8_t* data, int& length, int capacity);

    // libsrtp's one-time set-up; "SRTP initialized." once per process. The
    // RTP endpoint asks for it when it is made, so no call's set-up waits
    // for it. Any thread.
    static void initLibrary();

private:
    void noteResult(int operation, bool ok);
    // srtp_protect or srtp_protect_rtcp with room for the trailer.
    int runProtect(bool rtcp, uint8_t* data, int& length, int capacity);
    template <class F>
    void count(F f);

    RtpSession* m_session;
    RtpStats* m_stats;
    std::mutex* m_statsMutex;
    UniLogger* m_log;
    std::mutex m_mutex;
    SrtpContext m_protect = nullptr;
    SrtpSuiteDescriptor* m_protectDesc = nullptr;
    SrtpContext m_unprotect = nullptr;
    SrtpSuiteDescriptor* m_unprotectDesc = nullptr;
    PayloadCipherContext* m_encryptCipher = nullptr;
    PayloadCipherContext* m_decryptActive = nullptr;
    PayloadCipherContext* m_decryptPending = nullptr;
    int m_lastError[4] = {0, 0, 0, 0};
    std::vector<uint8_t> m_copy;     // the packet before unprotect
    std::vector<uint8_t> m_scratch;  // protect room when the caller's buffer has none
    int m_errorMask = kMaskInitial;
};
