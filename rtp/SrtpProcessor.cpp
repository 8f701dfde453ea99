/*
 * Maps crypto suite names and bit masks to text, runs an AES-CBC payload cipher over RTP payloads,
 * and wraps libsrtp contexts that protect and unprotect RTP and RTCP. makePolicy builds a libsrtp
 * context with its descriptor, which setEncryptContext and setDecryptContext then own. Each
 * protect or unprotect call prefers the libsrtp context and falls back to the payload cipher
 * contexts, which sit in an encrypt slot and in active and pending decrypt slots. One mutex guards
 * the contexts, ciphers, scratch buffers and error state. Statistics go through count, under the
 * optional statistics mutex.
 */
#include "rtp/SrtpProcessor.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include <openssl/evp.h>
#include <srtp2/crypto_types.h>
#include <srtp2/srtp.h>

#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"
#include "base/strings/UniStrBuf.h"
#include "rtp/PacketRtp.h"
#include "rtp/RtpSession.h"
#include "rtp/RtpStats.h"

namespace {

// Pairs a suite bit value with its text name; the tables below drive the lookups in both
// directions.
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

// Case-insensitive search of the SDES names first, then the DTLS-SRTP profile names. So
// "srtp_aes128_cm_sha1_80" and "AES_CM_128_HMAC_SHA1_80" give the same bit. A null or unmatched
// name gives CRYPTO_SUITE_UNKNOWN.
int SrtpProcessor::getCryptoSuite(const char* name) {
    if (name == nullptr) return CRYPTO_SUITE_UNKNOWN;
    for (const SuiteName& s : kSuites)
        if (strcasecmp(name, s.name) == 0) return s.bit;
    for (const SuiteName& s : kDtlsProfiles)
        if (strcasecmp(name, s.name) == 0) return s.bit;
    return CRYPTO_SUITE_UNKNOWN;
}

// Searches only the SDES table, so a DTLS profile name never comes back. A value with several bits
// set, or with none listed, gives "?".
const char* SrtpProcessor::getCryptoSuiteName(int suite) {
    if (suite == CRYPTO_SUITE_UNKNOWN) return "UNKNOWN";
    for (const SuiteName& s : kSuites)
        if (s.bit == suite) return s.name;
    return "?";
}

// Comma-joins the names of the set bits 0 to 30, lowest first; a bit with no table entry shows as
// "?". A negative mask (bit 31 set) adds a trailing "?", and 0 gives "UNKNOWN".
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

// Looks the result value up as an index into the table; only 0 to 6 have names, and anything else
// gives "?".
const char* SrtpProcessor::getResultName(int result) {
    static const char* const kNames[] = {
        "CRYPTO_RES_OK",           "CRYPTO_RES_ERR_UNSUPPORTED", "CRYPTO_RES_ERR_INTERNAL", "CRYPTO_RES_ERR_MISSING_KEYS",
        "CRYPTO_RES_ERR_BUF_OVERRUN", "CRYPTO_RES_ERR_AUTH_FAILED", "CRYPTO_RES_ERR_DUPLICATE",
    };
    return result >= 0 && result < 7 ? kNames[result] : "?";
}

// ---------------------------------------------------------------- payload cipher

namespace {

// Only the three AES-CBC suites have an OpenSSL cipher here. Null for any other suite leaves a
// PayloadCipherContext without a cipher.
const EVP_CIPHER* cbcCipher(int suite) {
    switch (suite) {
        case CRYPTO_SUITE_AES_CBC_128: return EVP_aes_128_cbc();
        case CRYPTO_SUITE_AES_CBC_192: return EVP_aes_192_cbc();
        case CRYPTO_SUITE_AES_CBC_256: return EVP_aes_256_cbc();
        default: return nullptr;
    }
}

// The unit the payload cipher pads to and fills its IV up to. A 0 makes applyPayloadCipher reject
// the suite.
int cbcBlockLength(int suite) {
    switch (suite) {
        case CRYPTO_SUITE_AES_CBC_128: return 16;
        case CRYPTO_SUITE_AES_CBC_192: return 24;
        case CRYPTO_SUITE_AES_CBC_256: return 32;
        default: return 0;
    }
}

// Runs the keyed context over in (n bytes) into out with a fresh IV; true
// only when every byte came out (whole cipher blocks).
bool cbcRun(EVP_CIPHER_CTX* ctx, const uint8_t* iv, const uint8_t* in, int n, uint8_t* out) {
    // Passing only the IV keeps the cipher, key and direction set in the constructor and restarts
    // the chaining, so each packet stands alone. With padding off, EVP_CipherFinal_ex fails on a
    // partial block, which is why callers pad or check lengths first.
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, -1) != 1) return false;
    int a = 0, b = 0;
    if (EVP_CipherUpdate(ctx, out, &a, in, n) != 1) return false;
    if (EVP_CipherFinal_ex(ctx, out + a, &b) != 1) return false;
    return a + b == n;
}

}  // namespace

// Leaves cipher null unless the suite is AES-CBC, a key is given and its length is exactly the
// cipher's key length. A null cipher makes applyPayloadCipher fail, except for SUITE_PASS. The
// zero IV is replaced for every packet by cbcRun. Padding is off because applyPayloadCipher writes
// and strips its own.
PayloadCipherContext::PayloadCipherContext(int suite, const uint8_t* key, int keyLength, int direction,
                                           int payloadType)
    : suite(suite), direction(direction), payloadType(payloadType) {
    const EVP_CIPHER* c = cbcCipher(suite);
    if (!c || !key || keyLength != EVP_CIPHER_get_key_length(c)) return;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return;
    const uint8_t zero[16] = {};
    if (EVP_CipherInit_ex(ctx, c, nullptr, key, zero, direction == DIR_ENCRYPT ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return;
    }
    cipher = ctx;
}

PayloadCipherContext::~PayloadCipherContext() { EVP_CIPHER_CTX_free(cipher); }

// Encrypts or decrypts, in place, the bytes after the RTP header and extension, and updates
// length. A context bound to a payload type (not -1) refuses packets of any other type. SUITE_PASS
// accepts a packet unchanged.
bool SrtpProcessor::applyPayloadCipher(PayloadCipherContext* pc, uint8_t* data, int& length, int capacity) {
    if (!pc || !data || length <= 0 || capacity < length) return false;
    PacketRtp rtp(data, capacity);
    rtp.length = length;
    if (rtp.parseHeader() < 0 || !rtp.isValid()) return false;
    if (pc->payloadType != -1 && pc->payloadType != rtp.payloadType) return false;
    if (pc->suite == PayloadCipherContext::SUITE_PASS) return true;
    const int L = cbcBlockLength(pc->suite);
    if (L == 0 || !pc->cipher) return false;
    const int headerLength = rtp.getHeaderLength() + rtp.extensionSize;
    const int n = length - headerLength;
    if (n < 0) return false;
    uint8_t iv[32];
    // The IV repeats the 2 sequence number bytes and the 4 timestamp bytes, most significant
    // first, cut at L. For L 16 the six bytes appear twice, then the first four once more. Both
    // sides derive it from the header, so no IV is sent.
    for (int i = 0; i < L; i += 6) {
        const uint8_t part[6] = {static_cast<uint8_t>(rtp.sequenceNumber >> 8), static_cast<uint8_t>(rtp.sequenceNumber),
                                 static_cast<uint8_t>(rtp.timestamp >> 24),      static_cast<uint8_t>(rtp.timestamp >> 16),
                                 static_cast<uint8_t>(rtp.timestamp >> 8),       static_cast<uint8_t>(rtp.timestamp)};
        std::memcpy(iv + i, part, static_cast<size_t>(std::min(6, L - i)));
    }
    uint8_t* payload = data + headerLength;
    if (pc->direction == PayloadCipherContext::DIR_ENCRYPT) {
        int d = 0;
        // A payload that is not whole units gets d bytes appended: random ones, then one final
        // byte holding d. It also gets the RTP padding bit so the receiver strips them. E.g. n 50
        // and L 16 give d 14, and 64 bytes are encrypted. This fails when capacity cannot hold
        // them.
        if (n % L != 0) {
            d = L - n % L;
            if (length + d > capacity) return false;
            if (d > 1) UniRand::getInstance()->nextBytes(payload + n, d - 1);
            payload[n + d - 1] = static_cast<uint8_t>(d);
            data[0] |= 0x20;
        }
        if (n + d > 0 && !cbcRun(pc->cipher, iv, payload, n + d, payload)) return false;
        // Rewrites the payload type field to the context's type, keeping the marker bit.
        if (pc->payloadType != -1) data[1] = static_cast<uint8_t>((data[1] & 0x80) | (pc->payloadType & 0x7F));
        length = headerLength + n + d;
        return true;
    }
    // A payload with the padding bit set must be whole units. Only an unpadded payload may end in
    // a partial one.
    if (!rtp.padding && n % L != 0) {
        // The last byte is stolen ciphertext: rebuild the swapped final
        // blocks, then the stream decrypts as plain CBC.
        if (n < L + 1) return false;
        // E.g. n 33 and L 16 give a 48-byte input: the first 16 bytes, then the final byte, then
        // 15 bytes of the decrypted block at 16..31, then that block itself. The first 33 bytes of
        // the result replace the payload, and length is unchanged.
        std::vector<uint8_t> in(static_cast<size_t>(n + L - 1)), out(in.size());
        const uint8_t* block = payload + n - 1 - L;
        const uint8_t zero[32] = {};
        uint8_t plain[32];
        // With a zero IV, cbcRun returns the block's plain decryption, whose bytes after the first
        // complete the rebuilt tail.
        if (!cbcRun(pc->cipher, zero, block, L, plain)) return false;
        std::memcpy(in.data(), payload, static_cast<size_t>(n - 1 - L));
        uint8_t* tail = in.data() + n - 1 - L;
        tail[0] = payload[n - 1];
        std::memcpy(tail + 1, plain + 1, static_cast<size_t>(L - 1));
        std::memcpy(tail + L, block, static_cast<size_t>(L));
        if (!cbcRun(pc->cipher, iv, in.data(), static_cast<int>(in.size()), out.data())) return false;
        std::memcpy(payload, out.data(), static_cast<size_t>(n));
        return true;
    }
    // A partial unit with the padding bit set cannot be decrypted and fails.
    if (n % L != 0) return false;
    if (n > 0 && !cbcRun(pc->cipher, iv, payload, n, payload)) return false;
    // After decryption the last byte is the count the sender wrote. A count of 0, or one beyond
    // the payload, is rejected. E.g. 64 bytes ending in 14 leave 50, and the padding bit is
    // cleared.
    if (rtp.padding) {
        const int count = n > 0 ? payload[n - 1] : 0;
        if (count == 0 || count > n) return false;
        length -= count;
        data[0] &= static_cast<uint8_t>(~0x20);
    }
    return true;
}

// ---------------------------------------------------------------- processor

namespace {

// Shared by every processor, so srtp_init runs once per process. g_initDone is set before the
// call, so a failed init is not retried.
std::mutex g_initMutex;
bool g_initDone = false;

// Ties a suite bit to the libsrtp profile number used here and to the master key plus salt length
// a key must have: 30 for AES-128, 46 for AES-256.
struct Profile {
    int suite;
    unsigned number;
    int keyLength;  // master key + salt
};
constexpr Profile kProfiles[] = {
    {CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 1, 30},
    {CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, 2, 30},
    {CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_80, 3, 46},
    {CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_32, 4, 46},
};

// Fills both crypto policies of a profile; false when the library refuses.
bool setProfile(unsigned number, srtp_crypto_policy_t* rtp, srtp_crypto_policy_t* rtcp) {
    // Profiles 1 and 2 come from libsrtp's profile table, and 3 and 4 from its AES-256 policy
    // setters. Any other number makes makePolicy fail.
    switch (number) {
        case 1:
        case 2:
            return srtp_crypto_policy_set_from_profile_for_rtp(rtp, static_cast<srtp_profile_t>(number)) ==
                       srtp_err_status_ok &&
                   srtp_crypto_policy_set_from_profile_for_rtcp(rtcp, static_cast<srtp_profile_t>(number)) ==
                       srtp_err_status_ok;
        case 3:
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(rtp);
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(rtcp);
            return true;
        case 4:
            // SRTCP keeps its 80-bit tag, as with the AES-128 profile.
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(rtp);
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(rtcp);
            return true;
        default: return false;
    }
}

// Clears confidentiality and/or authentication from one policy according to the session parameter
// flags; RTP and RTCP are handled separately.
void removeServices(srtp_crypto_policy_t* p, bool noConfidentiality, bool noAuthentication) {
    int s = p->sec_serv;
    if (noConfidentiality) s &= ~sec_serv_conf;
    if (noAuthentication) {
        // No tag at all: libsrtp strips the tag length unless the
        // authentication itself is null.
        s &= ~sec_serv_auth;
        p->auth_type = SRTP_NULL_AUTH;
        p->auth_key_len = 0;
        p->auth_tag_len = 0;
    }
    p->sec_serv = static_cast<srtp_sec_serv_t>(s);
}

}  // namespace

// stats and statsMutex may be null. count then skips the update or runs it without locking.
SrtpProcessor::SrtpProcessor(RtpSession* session, RtpStats* stats, std::mutex* statsMutex)
    : m_session(session),
      m_stats(stats),
      m_statsMutex(statsMutex),
      m_log(UniLogger::getLogger("davizavadadiz.SrtpProcessor")) {
    initLibrary();
}

void SrtpProcessor::initLibrary() {
    std::lock_guard<std::mutex> g(g_initMutex);
    if (g_initDone) return;
    g_initDone = true;
    const srtp_err_status_t rc = srtp_init();
    UniLogger* log = UniLogger::getLogger("davizavadadiz.SrtpProcessor");
    if (rc == srtp_err_status_ok)
        log->info("SRTP initialized.");
    else
        log->info("SRTP initialization failed with error %d.", static_cast<int>(rc));
}

// Logs once how many SRTP packets failed to decrypt, then frees both libsrtp contexts with their
// descriptors and all three payload ciphers. releasePolicy and delete both accept null.
SrtpProcessor::~SrtpProcessor() {
    int undecipherable = 0;
    if (m_stats) {
        if (m_statsMutex) {
            std::lock_guard<std::mutex> g(*m_statsMutex);
            undecipherable = m_stats->undecipherableSrtpDiscarded;
        } else {
            undecipherable = m_stats->undecipherableSrtpDiscarded;
        }
    }
    if (undecipherable != 0)
        m_log->error("%s: Failed to decrypt %d SRTP packets.", m_session ? m_session->toString().c_str() : "",
                     undecipherable);
    releasePolicy(m_protect, m_protectDesc);
    releasePolicy(m_unprotect, m_unprotectDesc);
    delete m_encryptCipher;
    delete m_decryptActive;
    delete m_decryptPending;
}

// Runs f on the statistics record, under the statistics mutex when one was given. Callers already
// hold m_mutex, so that lock is always taken first.
template <class F>
void SrtpProcessor::count(F f) {
    if (!m_stats) return;
    if (m_statsMutex) {
        std::lock_guard<std::mutex> g(*m_statsMutex);
        f(*m_stats);
    } else {
        f(*m_stats);
    }
}

// Builds a libsrtp context for one direction. On any failure it returns false with both outputs
// null. The suite must be one of the four profiles and keyLength exactly its length; e.g.
// AES_CM_128_HMAC_SHA1_80 needs 30 bytes. The caller owns the context and descriptor until it
// passes them to setEncryptContext or setDecryptContext.
bool SrtpProcessor::makePolicy(int suite, bool outbound, int sessionParams, const uint8_t* key, int keyLength,
                               SrtpContext* context, SrtpSuiteDescriptor** descriptor) {
    if (context) *context = nullptr;
    if (descriptor) *descriptor = nullptr;
    if (!context || !key) return false;
    initLibrary();  // contexts may be made before any processor exists
    const Profile* profile = nullptr;
    for (const Profile& p : kProfiles)
        if (p.suite == suite) profile = &p;
    if (!profile || keyLength != profile->keyLength) return false;
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    if (!setProfile(profile->number, &policy.rtp, &policy.rtcp)) return false;
    removeServices(&policy.rtp, sessionParams & PARAM_UNENCRYPTED_SRTP, sessionParams & PARAM_UNAUTHENTICATED_SRTP);
    removeServices(&policy.rtcp, sessionParams & PARAM_UNENCRYPTED_SRTCP, sessionParams & PARAM_UNAUTHENTICATED_SRTCP);
    // libsrtp reads the key through a non-const pointer but never writes it.
    uint8_t keyCopy[64];
    // keyLength is at most 46 after the profile check, so the copy fits the buffer. The copy is
    // wiped right after srtp_create, whether that succeeded or not.
    std::memcpy(keyCopy, key, static_cast<size_t>(keyLength));
    policy.key = keyCopy;
    // Any SSRC in the chosen direction, so one context serves every stream of the session.
    policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    // A 128-packet replay window: repeated or too-old packets come back from unprotect as
    // replay_fail or replay_old.
    policy.window_size = 128;
    policy.next = nullptr;
    srtp_t session = nullptr;
    const srtp_err_status_t rc = srtp_create(&session, &policy);
    OPENSSL_cleanse(keyCopy, sizeof keyCopy);
    if (rc != srtp_err_status_ok) return false;
    *context = session;
    if (descriptor) {
        auto* d = new SrtpSuiteDescriptor();
        d->name = UniStr(getCryptoSuiteName(suite));
        d->profile = profile->number;
        *descriptor = d;
    }
    return true;
}

void SrtpProcessor::releasePolicy(SrtpContext context, SrtpSuiteDescriptor* descriptor) {
    if (context) srtp_dealloc(context);
    delete descriptor;
}

// Takes over the context and descriptor and frees the previous pair. With a null descriptor, an
// empty one is stored, which describeProfiles shows as [invalid], and the call returns false. The
// context is installed either way.
bool SrtpProcessor::setEncryptContext(SrtpContext context, SrtpSuiteDescriptor* descriptor) {
    std::lock_guard<std::mutex> g(m_mutex);
    releasePolicy(m_protect, m_protectDesc);
    m_protect = context;
    m_protectDesc = descriptor ? descriptor : new SrtpSuiteDescriptor();
    return descriptor != nullptr;
}

bool SrtpProcessor::setDecryptContext(SrtpContext context, SrtpSuiteDescriptor* descriptor) {
    std::lock_guard<std::mutex> g(m_mutex);
    releasePolicy(m_unprotect, m_unprotectDesc);
    m_unprotect = context;
    m_unprotectDesc = descriptor ? descriptor : new SrtpSuiteDescriptor();
    return descriptor != nullptr;
}

// A decrypting or suite-0 cipher is refused and not taken, so the caller still owns it. Null
// removes the current cipher. On success the processor owns the cipher.
bool SrtpProcessor::setEncryptCipher(PayloadCipherContext* cipher) {
    if (cipher && (cipher->direction != PayloadCipherContext::DIR_ENCRYPT || cipher->suite == 0)) return false;
    std::lock_guard<std::mutex> g(m_mutex);
    delete m_encryptCipher;
    m_encryptCipher = cipher;
    return true;
}

// Null frees both slots. The first cipher becomes active at once. Later ones wait as pending,
// replacing and freeing an earlier pending, until unprotectRtp sees a packet of their payload
// type. A refused cipher stays with the caller.
bool SrtpProcessor::setDecryptCipher(PayloadCipherContext* cipher) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!cipher) {
        delete m_decryptActive;
        delete m_decryptPending;
        m_decryptActive = m_decryptPending = nullptr;
        return true;
    }
    if (cipher->direction != PayloadCipherContext::DIR_DECRYPT || cipher->suite == 0) return false;
    if (!m_decryptActive) {
        m_decryptActive = cipher;
    } else {
        delete m_decryptPending;
        m_decryptPending = cipher;
    }
    return true;
}

// Prefers the libsrtp descriptor's suite, found by name. An empty name gives no match and falls
// back to the payload cipher's suite, or 0 when there is none.
int SrtpProcessor::getEncryptSuite() {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_protectDesc) {
        const int s = getCryptoSuite(m_protectDesc->name.c_str());
        if (s != 0) return s;
    }
    return m_encryptCipher ? m_encryptCipher->suite : 0;
}

int SrtpProcessor::getDecryptSuite() {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_unprotectDesc) {
        const int s = getCryptoSuite(m_unprotectDesc->name.c_str());
        if (s != 0) return s;
    }
    return m_decryptActive ? m_decryptActive->suite : 0;
}

// Tracks per-operation state in m_errorMask. op & 1 picks the bit within each group, and ops from
// OP_UNPROTECT_RTCP up use the second byte. Success turns failing into recovered, or else clears
// noResult. Failure turns noResult into failing, or sets failedAfter when not already failing.
// E.g. op 1 with shift 0 and 0x80 set: a failure turns 0x80 into 0x02.
void SrtpProcessor::noteResult(int op, bool ok) {
    const int failing = 1 << (op & 1), recovered = 4 << (op & 1), failedAfter = 0x10 << (op & 1),
              noResult = 0x40 << (op & 1);
    const int shift = op >= OP_UNPROTECT_RTCP ? 8 : 0;
    int m = m_errorMask;
    if (ok) {
        if (m & (failing << shift))
            m = (m & ~(failing << shift)) | (recovered << shift);
        else
            m &= ~(noResult << shift);
    } else if (m & (noResult << shift)) {
        m = (m & ~(noResult << shift)) | (failing << shift);
    } else if (!(m & (failing << shift))) {
        m |= failedAfter << shift;
    }
    m_errorMask = m;
}

// Returns ERR_INTERNAL on any libsrtp error, with the status kept in m_lastError. Returns
// BUF_OVERRUN when the protected packet would not fit capacity. On success, data and length hold
// the protected packet.
int SrtpProcessor::runProtect(bool rtcp, uint8_t* data, int& length, int capacity) {
    // libsrtp may write a whole trailer (and the SRTCP index) past the
    // packet: without that room, work in a buffer that has it.
    const int room = SRTP_MAX_TRAILER_LEN + (rtcp ? 4 : 0);
    uint8_t* work = data;
    if (capacity - length < room) {
        m_scratch.resize(static_cast<size_t>(length + room));
        std::memcpy(m_scratch.data(), data, static_cast<size_t>(length));
        work = m_scratch.data();
    }
    int len = length;
    const srtp_err_status_t rc = rtcp ? srtp_protect_rtcp(m_protect, work, &len) : srtp_protect(m_protect, work, &len);
    m_lastError[rtcp ? OP_PROTECT_RTCP : OP_PROTECT_RTP] = static_cast<int>(rc);
    if (rc != srtp_err_status_ok) return CRYPTO_RES_ERR_INTERNAL;
    // Only the scratch path can reach this. The result is copied back only when it fits capacity.
    if (len > capacity) return CRYPTO_RES_ERR_BUF_OVERRUN;
    if (work != data) std::memcpy(data, work, static_cast<size_t>(len));
    length = len;
    return CRYPTO_RES_OK;
}

// The libsrtp context is used first, and the payload cipher only when none is set. Only the
// libsrtp path counts srtpProtected. Every outcome is noted in the error mask.
int SrtpProcessor::protectRtp(uint8_t* data, int& length, int capacity) {
    std::lock_guard<std::mutex> g(m_mutex);
    int result;
    if (m_protect) {
        result = runProtect(false, data, length, capacity);
        if (result == CRYPTO_RES_OK) count([](RtpStats& s) { ++s.srtpProtected; });
    } else if (m_encryptCipher) {
        result = applyPayloadCipher(m_encryptCipher, data, length, capacity) ? CRYPTO_RES_OK : CRYPTO_RES_ERR_INTERNAL;
    } else {
        result = CRYPTO_RES_ERR_MISSING_KEYS;
    }
    noteResult(OP_PROTECT_RTP, result == CRYPTO_RES_OK);
    return result;
}

int SrtpProcessor::unprotectRtp(uint8_t* data, int& length) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!data || length <= 0) return CRYPTO_RES_ERR_INTERNAL;
    // Keeps the received bytes so a failed decryption can hand the caller back the original
    // packet.
    m_copy.assign(data, data + length);
    int result;
    if (m_unprotect) {
        int len = length;
        const srtp_err_status_t rc = srtp_unprotect(m_unprotect, data, &len);
        m_lastError[OP_UNPROTECT_RTP] = static_cast<int>(rc);
        if (rc == srtp_err_status_ok) {
            if (len >= 0 && len <= length) {
                length = len;
                count([](RtpStats& s) { ++s.srtpUnprotected; });
                result = CRYPTO_RES_OK;
            } else {
                result = CRYPTO_RES_ERR_BUF_OVERRUN;
            }
        } else if (rc == srtp_err_status_replay_fail || rc == srtp_err_status_replay_old) {
            count([](RtpStats& s) { ++s.duplicateSrtpDiscarded; });
            result = CRYPTO_RES_ERR_DUPLICATE;
        } else {
            count([](RtpStats& s) { ++s.undecipherableSrtpDiscarded; });
            std::memcpy(data, m_copy.data(), m_copy.size());
            result = CRYPTO_RES_ERR_INTERNAL;
        }
    } else if (m_decryptActive || m_decryptPending) {
        // A pending cipher replaces the active one on the first packet of its payload type, or on
        // any packet when it is bound to none.
        if (m_decryptPending &&
            (m_decryptPending->payloadType == -1 ||
             m_decryptPending->payloadType == PacketRtp::peekPayloadType(data, length))) {
            delete m_decryptActive;
            m_decryptActive = m_decryptPending;
            m_decryptPending = nullptr;
        }
        // Passing length as capacity means decryption can only keep or shrink the packet.
        if (m_decryptActive && applyPayloadCipher(m_decryptActive, data, length, length)) {
            count([](RtpStats& s) { ++s.srtpUnprotected; });
            result = CRYPTO_RES_OK;
        } else {
            count([](RtpStats& s) { ++s.undecipherableSrtpDiscarded; });
            std::memcpy(data, m_copy.data(), m_copy.size());
            length = static_cast<int>(m_copy.size());
            result = CRYPTO_RES_ERR_INTERNAL;
        }
    } else {
        result = CRYPTO_RES_ERR_MISSING_KEYS;
    }
    noteResult(OP_UNPROTECT_RTP, result == CRYPTO_RES_OK);
    return result;
}

int SrtpProcessor::protectRtcp(uint8_t* data, int& length, int capacity) {
    std::lock_guard<std::mutex> g(m_mutex);
    int result;
    if (m_protect) {
        result = runProtect(true, data, length, capacity);
        if (result == CRYPTO_RES_OK) count([](RtpStats& s) { ++s.srtcpProtected; });
    } else {
        // The payload cipher does not cover RTCP.
        result = m_encryptCipher ? CRYPTO_RES_ERR_INTERNAL : CRYPTO_RES_ERR_MISSING_KEYS;
    }
    noteResult(OP_PROTECT_RTCP, result == CRYPTO_RES_OK);
    return result;
}

int SrtpProcessor::unprotectRtcp(uint8_t* data, int& length) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!data || length <= 0) return CRYPTO_RES_ERR_INTERNAL;
    int result;
    if (m_unprotect) {
        m_copy.assign(data, data + length);
        int len = length;
        const srtp_err_status_t rc = srtp_unprotect_rtcp(m_unprotect, data, &len);
        m_lastError[OP_UNPROTECT_RTCP] = static_cast<int>(rc);
        if (rc == srtp_err_status_ok && len >= 0 && len <= length) {
            length = len;
            count([](RtpStats& s) { ++s.srtcpUnprotected; });
            result = CRYPTO_RES_OK;
        } else if (rc == srtp_err_status_ok) {
            result = CRYPTO_RES_ERR_BUF_OVERRUN;
        } else if (rc == srtp_err_status_replay_fail || rc == srtp_err_status_replay_old) {
            count([](RtpStats& s) { ++s.duplicateSrtcpDiscarded; });
            result = CRYPTO_RES_ERR_DUPLICATE;
        } else {
            // A failed tag included: an unauthenticated report is never used.
            count([](RtpStats& s) { ++s.undecipherableSrtcpDiscarded; });
            std::memcpy(data, m_copy.data(), m_copy.size());
            result = CRYPTO_RES_ERR_INTERNAL;
        }
    } else if (m_decryptActive || m_decryptPending) {
        count([](RtpStats& s) { ++s.srtcpUnprotected; });
        result = CRYPTO_RES_OK;
    } else {
        result = CRYPTO_RES_ERR_MISSING_KEYS;
    }
    noteResult(OP_UNPROTECT_RTCP, result == CRYPTO_RES_OK);
    return result;
}

// Gives e.g. SRTP Profile encrypt: ["AES_CM_128_HMAC_SHA1_80" id:1] decrypt: [invalid] when no
// decrypt context is set.
UniStr SrtpProcessor::describeProfiles() {
    std::lock_guard<std::mutex> g(m_mutex);
    auto one = [](const SrtpSuiteDescriptor* d) {
        if (!d || d->name.isEmpty()) return std::string("[invalid]");
        char buf[128];
        snprintf(buf, sizeof buf, "[\"%s\" id:%u]", d->name.c_str(), d->profile);
        return std::string(buf);
    };
    const std::string text = "SRTP Profile encrypt: " + one(m_protectDesc) + " decrypt: " + one(m_unprotectDesc);
    return UniStr(text.c_str());
}

int SrtpProcessor::getErrorMask() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_errorMask;
}

// The libsrtp status of the last call of operation 0 to 3; any other value gives 0.
int SrtpProcessor::getLastError(int operation) {
    std::lock_guard<std::mutex> g(m_mutex);
    return operation >= 0 && operation < 4 ? m_lastError[operation] : 0;
}
