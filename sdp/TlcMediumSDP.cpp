/*
 * Drives the SDP side of one medium: DTLS-SRTP through a negotiator whose role follows the a=setup
 * lines, and SDES keys (RFC 4568) through offer/answer, installed into the medium's RTP session.
 * m_dtlsLock guards the negotiator, the setup role and the certificate. m_localCrypto holds our
 * candidates, with the one last agreed moved to the front. m_remoteCrypto keeps the usable lines
 * of a remote offer until the local answer uses them, so processSdes must see the remote offer
 * before the local answer. m_rxContext and m_txContext hold digests of the installed keys, so the
 * same line is not installed twice.
 */
#include "sdp/TlcMediumSDP.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"
#include "rtp/RtpSession.h"
#include "rtp/SrtpProcessor.h"
#include "sdp/SDPDescSession.h"
#include "sdp/SDPFieldA_crypto.h"
#include "sdp/TlcCallSDP.h"
#include "telephony/call/TlcCall.h"

namespace {

// Entry i names the profile bit 1 << i. "UDP" is listed at indexes 3 and 7, so a name lookup of
// "UDP" always gives 1 << 3.
constexpr const char* kProfileNames[] = {"TCP",     "TCP/RTP/AVP",      "TCP/RTP/SAVP", "UDP",
                                         "RTP/AVP", "RTP/SAVP",         "UDP/TLS/RTP/SAVP",
                                         "UDP",     "RTP/AVPF",         "RTP/SAVPF",    "UDP/TLS/RTP/SAVPF"};
// Indexed by setup role 1–4; slot 0 is a placeholder that the lookups never return.
constexpr const char* kSetupNames[] = {"", "active", "passive", "actpass", "holdconn"};
constexpr const char* kHashNames[] = {"SHA-1", "SHA-224", "SHA-256", "SHA-384", "SHA-512", "MD5", "MD2"};

// Hash ids 2–8 map to the table from its first entry, so id 4 gives "SHA-256"; any other id gives
// an empty name.
const char* hashName(int hash) { return hash >= 2 && hash <= 8 ? kHashNames[hash - 2] : ""; }

// What a key description is compared by: its SHA-256, so the key itself
// is never kept in a second place.
std::string digestOf(const std::string& text) {
    // Returns an empty string when hashing fails; applyCrypto never takes an empty digest as a
    // match.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr) != 1) return std::string();
    return std::string(reinterpret_cast<const char*>(md), n);
}

int keyLengthOfSuite(int suite) {
    switch (suite) {
    case CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80:
    case CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32: return TlcMediumSDP::kKeySaltLength;
    case CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_80:
    case CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_32: return TlcMediumSDP::kKeySaltLength256;
    // -1 never equals a parsed key length, so a line with an unknown suite never passes the length
    // checks.
    default: return -1;
    }
}

// A line whose first inline key fits its suite and which leaves encryption
// and authentication on.
bool isUsableCrypto(const SDPFieldA_crypto* line) {
    // Any line that turns off SRTP encryption, SRTCP encryption or SRTP authentication is refused
    // before its keys are read.
    if (!line || !line->isParsed() || (line->getSessionFlags() & (SDPCRYPTO_UNENCRYPTED_SRTP | SDPCRYPTO_UNENCRYPTED_SRTCP |
                                                                   SDPCRYPTO_UNAUTHENTICATED_SRTP)))
        return false;
    // Only the first "inline" key parameter is judged; the loop returns after it, whatever the
    // result.
    for (int i = 0; i < line->getKeyParamCount(); ++i) {
        UniStr method, info;
        if (!line->getKeyParam(i, method, info) || !method.equalsIgnoreCase("inline")) continue;
        uint8_t key[SDPFieldA_crypto::kMaxKeyLength];
        int length = sizeof key;
        const bool ok = SDPFieldA_crypto::parseInlineKeyInfo(info, key, &length) &&
                        length == keyLengthOfSuite(line->getSuiteBit());
        // The key buffer is wiped whether or not the check passed.
        OPENSSL_cleanse(key, sizeof key);
        return ok;
    }
    return false;
}

// The session's suite, with "nothing installed" counted as NONE.
int suiteOrNone(int suite) { return suite == 0 ? CRYPTO_SUITE_NONE : suite; }

constexpr int kUnsafeSessionFlags =
    SDPCRYPTO_UNENCRYPTED_SRTP | SDPCRYPTO_UNENCRYPTED_SRTCP | SDPCRYPTO_UNAUTHENTICATED_SRTP;

}  // namespace

TlcMediumSDP::TlcMediumSDP(TlcCall* call, int type)
    : TlcMedium(call, type), m_sdpLog(getLogger()), m_label(getTypeName(type)) {
    // Options and certificate are taken from an SDP call only; under any other call they keep
    // their defaults.
    if (auto* sdpCall = dynamic_cast<TlcCallSDP*>(call)) {
        m_capNegOptions = sdpCall->getCapNegOptions();
        m_certificate = sdpCall->getCertificate();
    }
    // No reason means no log line; a negotiator is made only when the encryption policy asks for
    // it.
    initDtlsNegotiator(nullptr);
}

TlcMediumSDP::~TlcMediumSDP() {
    // Reset under the DTLS lock, which every DTLS callback also takes, so none of them can use the
    // negotiator while it goes away.
    std::lock_guard<std::recursive_mutex> g(m_dtlsLock);
    m_negotiator.reset();
}

const char* TlcMediumSDP::getProfileName(int profile) {
    // Exactly one bit must be set: 0x10 gives "RTP/AVP", while any combination of bits, or 0,
    // gives "UNKNOWN".
    for (int i = 0; i < 11; ++i)
        if (profile == (1 << i)) return kProfileNames[i];
    return "UNKNOWN";
}

int TlcMediumSDP::getProfileFromName(const char* name) {
    if (!name) return 0;
    // Names match without regard to case; a null or unknown name gives 0.
    for (int i = 0; i < 11; ++i)
        if (strcasecmp(name, kProfileNames[i]) == 0) return 1 << i;
    return 0;
}

const char* TlcMediumSDP::getSetupName(int role) { return role >= 1 && role <= 4 ? kSetupNames[role] : ""; }

int TlcMediumSDP::getSetupFromName(const char* name) {
    if (!name) return 0;
    // Setup names must match exactly, case included; 0 means none.
    for (int i = 1; i <= 4; ++i)
        if (strcmp(name, kSetupNames[i]) == 0) return i;
    return 0;
}

int TlcMediumSDP::getDtlsSetup() const {
    std::lock_guard<std::recursive_mutex> g(m_dtlsLock);
    return m_dtlsSetup;
}

bool TlcMediumSDP::isSecureSignalling() const {
    UniRef<TlcCall> call = getCall();
    auto* sdpCall = dynamic_cast<TlcCallSDP*>(call.get());
    // Secure signalling counts as off when the call is not an SDP call, while isSdesAllowed below
    // treats that case as allowed.
    return sdpCall && sdpCall->isSecureSignalling();
}

bool TlcMediumSDP::isSdesAllowed() const {
    UniRef<TlcCall> call = getCall();
    auto* sdpCall = dynamic_cast<TlcCallSDP*>(call.get());
    return !sdpCall || sdpCall->isSdesAllowed();
}

UniRef<SDPFieldA_crypto> TlcMediumSDP::getCandidate(int index) const {
    // A null reference for any index outside the candidate list.
    if (index < 0 || index >= static_cast<int>(m_localCrypto.size())) return nullptr;
    return m_localCrypto[index];
}

// --- DTLS-SRTP ---

bool TlcMediumSDP::initDtlsNegotiator(const char* reason) {
    std::lock_guard<std::recursive_mutex> g(m_dtlsLock);
    const int policy = getEncryptionPolicy();
    // Returns false without doing anything when the policy is neither enabled nor required, or
    // when a negotiator already exists. The certificate is fetched first, but the negotiator is
    // still made if none could be found.
    if ((policy != POLICY_ENABLED && policy != POLICY_REQUIRED) || m_negotiator) return false;
    refreshCertificate();
    m_negotiator = UniRef<DtlsNegotiator>(new DtlsNegotiator(m_certificate.get(), this));
    if (reason) m_sdpLog->debug("%s: Initializing DTLS Negotiator = %s.", getName().c_str(), reason);
    return true;
}

void TlcMediumSDP::destroyDtlsNegotiator(const char* reason) {
    std::lock_guard<std::recursive_mutex> g(m_dtlsLock);
    if (!m_negotiator) return;
    m_sdpLog->debug("%s: Destroying DTLS Negotiator = %s.", getName().c_str(), reason ? reason : "");
    m_negotiator.reset();
    // SRTP and SRTCP are switched off only when no SDES key is installed in either direction, so
    // keys from RFC 4568 stay in use after DTLS is gone.
    if (m_rxContext.empty() && m_txContext.empty())
        if (UniRef<RtpSession> s = getSession()) {
            s->setSrtpActive(false);
            s->setSrtcpActive(false);
        }
}

bool TlcMediumSDP::hasDtlsNegotiator() const {
    std::lock_guard<std::recursive_mutex> g(m_dtlsLock);
    return static_cast<bool>(m_negotiator);
}

void TlcMediumSDP::startDtlsHandshake() {
    std::lock_guard<std::recursive_mutex> g(m_dtlsLock);
    if (m_negotiator) m_negotiator->startHandshake();
}

void TlcMediumSDP::refreshCertificate() {
    std::lock_guard<std::recursive_mutex> g(m_dtlsLock);
    // Once a certificate is held it is kept; only a medium made before the call had one asks the
    // call again.
    if (m_certificate) return;
    UniRef<TlcCall> call = getCall();
    if (auto* sdpCall = dynamic_cast<TlcCallSDP*>(call.get())) m_certificate = sdpCall->getCertificate();
}

std::string TlcMediumSDP::getLocalFingerprint() {
    // Fetched before the lock is taken here; the mutex is recursive, so refreshCertificate locking
    // it again is allowed. The result is the hash name, a space and the fingerprint, or empty when
    // there is no valid certificate.
    refreshCertificate();
    std::lock_guard<std::recursive_mutex> g(m_dtlsLock);
    if (!m_certificate || !m_certificate->isValid()) return std::string();
    return std::string(hashName(m_certificate->getFingerprintType())) + " " + m_certificate->getFingerprint().c_str();
}

int TlcMediumSDP::getLocalSetupRole() const {
    std::lock_guard<std::recursive_mutex> g(m_dtlsLock);
    // A provisional server role is still open and is advertised as actpass.
    if (!m_negotiator) return SDPSETUP_NONE;
    switch (m_negotiator->getRole()) {
    case DtlsNegotiator::ROLE_SERVER_PROVISIONAL: return SDPSETUP_ACTPASS;
    case DtlsNegotiator::ROLE_SERVER: return SDPSETUP_PASSIVE;
    case DtlsNegotiator::ROLE_CLIENT: return SDPSETUP_ACTIVE;
    default: return SDPSETUP_NONE;
    }
}

void TlcMediumSDP::setRemoteDtlsSetup(int remoteRole, int hash, const char* fingerprint, bool update) {
    // Both log lines are written before the lock and even when there is no negotiator, in which
    // case nothing else happens.
    const std::string name = getName();
    const char* kind = update ? "updated" : "intial";
    m_sdpLog->debug("%s: Remote %s DTLS setup = %s.", name.c_str(), kind, getSetupName(remoteRole));
    m_sdpLog->debug("%s: Remote %s DTLS hash  = %s %s.", name.c_str(), kind, hashName(hash),
                    fingerprint ? fingerprint : "");
    std::lock_guard<std::recursive_mutex> g(m_dtlsLock);
    if (!m_negotiator) return;
    const int role = m_negotiator->getRole();
    switch (remoteRole) {
    // Our setup is the opposite of a definite remote role.
    case SDPSETUP_ACTIVE: m_dtlsSetup = SDPSETUP_PASSIVE; break;
    case SDPSETUP_PASSIVE: m_dtlsSetup = SDPSETUP_ACTIVE; break;
    // Against actpass, an update keeps the setup when it already agrees with the negotiator's
    // role. Otherwise we go passive while sending to where the peer's media come from, and active
    // while sending to the signalled address.
    case SDPSETUP_ACTPASS: {
        const bool matching = (m_dtlsSetup == SDPSETUP_PASSIVE && role == DtlsNegotiator::ROLE_SERVER) ||
                              (m_dtlsSetup == SDPSETUP_ACTIVE && role == DtlsNegotiator::ROLE_CLIENT);
        if (update && matching) break;
        if (update)
            m_sdpLog->warn("%s: Must re-negotiate DTLS, current SDP setup: %s (%d), DTLS mode: %s (%d).",
                           name.c_str(), getSetupName(m_dtlsSetup), m_dtlsSetup, DtlsNegotiator::getRoleName(role),
                           role);
        m_dtlsSetup = m_reflective.load() ? SDPSETUP_PASSIVE : SDPSETUP_ACTIVE;
        m_sdpLog->debug("%s: choosing DTLS mode %s", name.c_str(),
                        m_dtlsSetup == SDPSETUP_PASSIVE ? "SERVER (SDP setup: passive)." : "CLIENT (SDP setup: active).");
        break;
    }
    // An unknown or missing remote setup clears ours, and the negotiator's role is then left
    // unchanged below.
    default: m_dtlsSetup = SDPSETUP_NONE; break;
    }
    UniRef<RtpSession> session = getSession();
    // The negotiator runs once before the role and fingerprint change and once after, so it can
    // move on in both states.
    m_negotiator->negotiate(session.get());
    if (m_dtlsSetup == SDPSETUP_PASSIVE) m_negotiator->setRole(DtlsNegotiator::ROLE_SERVER);
    if (m_dtlsSetup == SDPSETUP_ACTIVE) m_negotiator->setRole(DtlsNegotiator::ROLE_CLIENT);
    m_negotiator->setRemoteFingerprint(hash, fingerprint ? fingerprint : "");
    m_negotiator->negotiate(session.get());
}

void TlcMediumSDP::onDtlsReceived(RtpSession*, const uint8_t* data, int length, uint32_t) { onDtlsData(data, length); }

void TlcMediumSDP::onDtlsData(const uint8_t* data, int length) {
    std::lock_guard<std::recursive_mutex> g(m_dtlsLock);
    if (!m_negotiator) return;
    UniRef<RtpSession> session = getSession();
    // The negotiator runs around each incoming DTLS packet, once before it is fed in and once
    // after.
    m_negotiator->negotiate(session.get());
    m_negotiator->onDtlsPacket(data, length);
    m_negotiator->negotiate(session.get());
}

void TlcMediumSDP::onDtlsStarted(int role) {
    m_sdpLog->debug("Starting DTLS negotiation (mode= %s).", DtlsNegotiator::getRoleName(role));
}

void TlcMediumSDP::onDtlsFailed(int role) {
    m_sdpLog->error("Encryption negotiation failed (DTLS, mode= %s).", DtlsNegotiator::getRoleName(role));
}

void TlcMediumSDP::onDtlsCompleted(int) {
    UniRef<RtpSession> s = getSession();
    // A session with no suite installed counts as NONE in both directions, so a missing session
    // shows up as NONE/NONE rather than as a mismatch.
    const int rx = suiteOrNone(s ? s->getDecryptSuite() : 0);
    const int tx = suiteOrNone(s ? s->getEncryptSuite() : 0);
    const std::string name = getName();
    if (rx != tx)
        m_sdpLog->error("%s: Encryption RX/TX mismatch, RX=%s TX=%s.", name.c_str(),
                        SrtpProcessor::getCryptoSuiteName(rx), SrtpProcessor::getCryptoSuiteName(tx));
    // Without a call the change has nowhere to go and is only logged.
    if (getCall())
        postCryptoSuiteChanged(rx, tx, SDPKX_DTLS_SRTP);
    else
        m_sdpLog->warn("%s: DTLS negotiation completed after call termination.", name.c_str());
}

void TlcMediumSDP::followPeerMedia(bool follow, const char* address) {
    // Repeated calls with the same value log nothing and leave the address context as it is.
    if (follow == m_followingPeer) return;
    m_followingPeer = follow;
    const std::string name = getName();
    if (follow)
        m_sdpLog->warn("%s: Remote media address \"%s\" cannot be used; sending where the peer's media come from.",
                       name.c_str(), address ? address : "");
    else
        m_sdpLog->info("%s: Remote media address %s is usable again; sending there.", name.c_str(),
                       address ? address : "");
    switchAddressContext(follow ? RtpSession::CTX_REFLECTIVE : RtpSession::CTX_SIGNALING);
}

int TlcMediumSDP::switchAddressContext(int context) {
    // Set before the base switch; setRemoteDtlsSetup reads it to choose between passive and active
    // against actpass.
    m_reflective = context == RtpSession::CTX_REFLECTIVE;
    return TlcMedium::switchAddressContext(context);
}

void TlcMediumSDP::setInputPayloadType(Capability* capability, int payloadType) {
    if (!capability) return;
    // Changed under the medium lock so readers of the medium's capabilities see either the old or
    // the new payload type.
    UniLockGuard<UniMutex> lock(getMediumLock());
    capability->setPayloadType(payloadType);
}

bool TlcMediumSDP::hasPendingChange() const {
    // Without an active proposal nothing is pending. With one, a set proposed direction that
    // differs from the current one counts, and so does a proposed input set that differs from the
    // current one; scheduleNegotiation sends a new description only for such a change.
    const uint32_t dir = getProposedDirection();
    if (hasActiveProposal()) {
        if (dir != TlcNegotiableMediumState::kDirUnset && dir != getDirection()) return true;
        UniRef<CapSet> proposed = getProposedInputCapSet();
        if (proposed && !proposed->equals(getCurrentInputCapSet().get(), 0)) return true;
    }
    return false;
}

// --- RFC 4568 ---

void TlcMediumSDP::clearSessionKeys() {
    // The digests are cleared along with the session keys, so the next applyCrypto installs its
    // key even when the line is unchanged.
    m_rxContext.clear();
    m_txContext.clear();
    if (UniRef<RtpSession> s = getSession()) {
        s->setKeyEncrypt(0, nullptr, 0, 0);
        s->setKeyDecrypt(0, nullptr, 0, 0);
    }
}

int TlcMediumSDP::sdesKind() const { return isSecureSignalling() ? SDPKX_SDES_TLS : SDPKX_SDES; }

bool TlcMediumSDP::makeCryptoCandidate(int suite) {
    // Only the two 128-bit suites are made here; 256-bit candidates are never created, though the
    // key check accepts them.
    if (suite != CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80 && suite != CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32) return false;
    uint8_t key[kKeySaltLength];
    if (!UniRand::secureBytes(key, sizeof key)) return false;
    // A medium index below 1 gives the line index 0. Tags count up from 1 in the order the
    // candidates are made.
    UniRef<SDPFieldA_crypto> line(new SDPFieldA_crypto(m_mediumIndex > 0 ? m_mediumIndex : 0));
    line->setTag(static_cast<int>(m_localCrypto.size()) + 1);
    line->setSuite(suite);
    const UniStr info = SDPFieldA_crypto::buildInlineKeyInfo(key, sizeof key, kCandidateLifetimeExponent, true, -1, 0);
    // The key exists in memory only long enough to be encoded into the line.
    OPENSSL_cleanse(key, sizeof key);
    line->addKeyParam(UniStr("inline"), info);
    m_localCrypto.push_back(line);
    return true;
}

bool TlcMediumSDP::applyCrypto(const SDPFieldA_crypto* crypto, bool encrypt, int flags) {
    if (!crypto) return false;
    const std::string name = getName();
    const char* what = encrypt ? "Encryption" : "Decryption";
    const int suite = SrtpProcessor::getCryptoSuite(crypto->getSuite().c_str());
    // The caller's flags and the line's own session flags are merged, and the merged value decides
    // whether the key may be used and goes into the policy.
    const int allFlags = flags | crypto->getSessionFlags();
    for (int i = 0; i < crypto->getKeyParamCount(); ++i) {
        UniStr method, info;
        if (!crypto->getKeyParam(i, method, info) || !method.equalsIgnoreCase("inline")) continue;
        uint8_t key[SDPFieldA_crypto::kMaxKeyLength];
        int keyLength = sizeof key;
        int64_t lifetime = -1;
        int mki = -1, mkiLength = -1;
        // Only the first "inline" parameter is used; one that fails to parse fails the whole line.
        if (!SDPFieldA_crypto::parseInlineKeyInfo(info, key, &keyLength, &lifetime, &mki, &mkiLength)) return false;
        // A key of another length than the suite's, or a line that turns
        // off encryption or authentication, is never installed.
        if (keyLength != keyLengthOfSuite(suite) || (allFlags & kUnsafeSessionFlags)) {
            OPENSSL_cleanse(key, sizeof key);
            m_sdpLog->warn("%s: SRTP RFC-4568: %s key of the line is not usable.", name.c_str(), what);
            return false;
        }
        // The digest covers the key and every parameter used to install it, including the merged
        // flags. The same line with the same flags gives the same digest and is skipped, while a
        // change in the key, lifetime, MKI or flags installs it again.
        std::string text = AuthCertificate::toHexString(key, keyLength).c_str();
        text += "|" + std::to_string(keyLength) + "|" + std::to_string(lifetime) + "|" + std::to_string(mki) + "|" +
                std::to_string(mkiLength) + "|" + std::to_string(allFlags);
        const std::string digest = digestOf(text);
        OPENSSL_cleanse(text.data(), text.size());
        std::string& current = encrypt ? m_txContext : m_rxContext;
        // The digest is compared only with the context of the direction being set.
        if (!current.empty() && digest == current) {
            OPENSSL_cleanse(key, sizeof key);
            m_sdpLog->debug("%s: SRTP RFC-4568: %s contex hasn't changed, do nothing.", name.c_str(), what);
            return true;
        }
        m_sdpLog->info("%s: SRTP RFC-4568: %s contex has changed, reinitializing.", name.c_str(), what);
        SrtpContext context = nullptr;
        SrtpSuiteDescriptor* descriptor = nullptr;
        bool ok = SrtpProcessor::makePolicy(suite, encrypt, allFlags, key, keyLength, &context, &descriptor);
        OPENSSL_cleanse(key, sizeof key);
        UniRef<RtpSession> s = getSession();
        if (ok && s) {
            ok = encrypt ? s->setKeyEncrypt(context, descriptor, true) : s->setKeyDecrypt(context, descriptor, true);
        } else if (ok) {
            SrtpProcessor::releasePolicy(context, descriptor);
            ok = false;
        }
        // A failure clears the digest of this direction, so a later call with the same line tries
        // again.
        current = ok ? digest : std::string();
        return ok;
    }
    return false;
}

void TlcMediumSDP::reportSdesResult(int rxBefore, int txBefore) {
    UniRef<RtpSession> s = getSession();
    const int rx = suiteOrNone(s ? s->getDecryptSuite() : 0);
    const int tx = suiteOrNone(s ? s->getEncryptSuite() : 0);
    const int kind = sdesKind();
    // Listeners hear of a change when either suite moved or the key exchange kind differs from the
    // current one, for example after going from DTLS to SDES with the same suite.
    if (rx != rxBefore || tx != txBefore || getKeyExchangeKind() != kind) onCryptoSuiteChanged(rx, tx, kind);
}

bool TlcMediumSDP::processSdes(SDPDescSession* description, int flags) {
    // Nothing is done, and false returned, unless SDES is among the capability negotiation options
    // and the call allows it.
    if (!description || !(m_capNegOptions & SDPCAPNEG_SDES) || !isSdesAllowed()) return false;
    const std::string name = getName();
    UniRef<RtpSession> s = getSession();
    int rxBefore = CRYPTO_SUITE_NONE, txBefore = CRYPTO_SUITE_NONE;
    // The suites before are read only for answers, the only cases that report a result.
    if (flags & SDPDESC_ANSWER) {
        rxBefore = suiteOrNone(s ? s->getDecryptSuite() : 0);
        txBefore = suiteOrNone(s ? s->getEncryptSuite() : 0);
    }
    const bool local = (flags & SDPDESC_LOCAL) != 0;
    // A local offer sends every candidate, making one 80-bit candidate first if there are none. It
    // returns false if any line could not be added, but keeps adding the rest.
    if (local && (flags & SDPDESC_OFFER)) {
        if (m_localCrypto.empty()) makeCryptoCandidate(CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80);
        bool all = !m_localCrypto.empty();
        for (const UniRef<SDPFieldA_crypto>& c : m_localCrypto) {
            UniRef<SDPFieldA_crypto> copy(static_cast<SDPFieldA_crypto*>(c->clone()));
            copy->setMediaIndex(m_mediumIndex);
            all = description->addField(copy.get()) && all;
        }
        return all;
    }
    if (local && (flags & SDPDESC_ANSWER)) {
        // A local answer walks the offer's usable lines in their order and takes the first one
        // that has a local candidate of the same nonzero suite and whose keys both install.
        // Example: the offer lists tag 1 with the 32-bit tag suite, then tag 2 with the 80-bit
        // one; local candidates are [80, 32], so the 32-bit candidate (index 1) answers with tag
        // 1.
        if (m_localCrypto.empty()) {
            makeCryptoCandidate(CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80);
            makeCryptoCandidate(CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32);
        }
        bool done = false;
        for (size_t r = 0; r < m_remoteCrypto.size() && !done; ++r) {
            const SDPFieldA_crypto* remote = m_remoteCrypto[r].get();
            const int suite = remote->getSuiteBit();
            for (size_t c = 0; c < m_localCrypto.size() && !done; ++c) {
                if (m_localCrypto[c]->getSuiteBit() != suite || suite == 0) continue;
                UniRef<SDPFieldA_crypto> copy(static_cast<SDPFieldA_crypto*>(m_localCrypto[c]->clone()));
                copy->setTag(remote->getTag());
                // The answer copy takes the offer's tag and adds the offer's session flags to its
                // own, so both directions are installed under the same restrictions.
                copy->setSessionFlags(copy->getSessionFlags() | remote->getSessionFlags());
                copy->setMediaIndex(m_mediumIndex);
                // The remote key is installed for decryption and our copy for encryption; if
                // either fails, the next pair is tried. A pair that fails only on encryption keeps
                // its installed decryption key until a later pair succeeds or clearSessionKeys
                // runs.
                if (!applyCrypto(remote, false, 0) || !applyCrypto(copy.get(), true, 0)) continue;
                // The candidate used is moved to the front, keeping the others in order; in the
                // example above [80, 32] becomes [32, 80].
                std::rotate(m_localCrypto.begin(), m_localCrypto.begin() + static_cast<long>(c),
                            m_localCrypto.begin() + static_cast<long>(c) + 1);
                description->addField(copy.get());
                done = true;
            }
        }
        // The offer's lines are used only once, whether or not one matched.
        m_remoteCrypto.clear();
        // Without a match no key from this exchange stays installed.
        if (!done) {
            clearSessionKeys();
            return false;
        }
        reportSdesResult(rxBefore, txBefore);
        return true;
    }
    if (flags & SDPDESC_OFFER) {
        m_remoteCrypto.clear();
        // A remote offer only collects the usable crypto lines of this medium's section, in their
        // order; keys are installed when the local answer is built. The result is true only if at
        // least one line is usable.
        for (int i = description->findCryptoAttribute(m_mediumIndex); i >= 0;
             i = description->findCryptoAttribute(m_mediumIndex, i + 1))
            if (UniRef<SDPField> f(description->getFieldAt(i)); isUsableCrypto(dynamic_cast<SDPFieldA_crypto*>(f.get())))
                m_remoteCrypto.push_back(UniRef<SDPFieldA_crypto>::retain(static_cast<SDPFieldA_crypto*>(f.get())));
        return !m_remoteCrypto.empty();
    }
    // Remote answer.
    const UniRef<SDPField> firstLine(description->getFieldAt(description->findCryptoAttribute(m_mediumIndex)));
    auto* remote = dynamic_cast<SDPFieldA_crypto*>(firstLine.get());
    if (!remote) return false;
    // A candidate with the same suite and tag is preferred; failing that, the first one with the
    // same nonzero suite is used. Example: candidates [80 tag 1, 32 tag 2]; an answer with the
    // 32-bit suite and tag 2 matches index 1 exactly, while one with tag 5 falls back to index 1
    // and logs a warning.
    int chosen = -1;
    for (size_t c = 0; c < m_localCrypto.size() && chosen < 0; ++c)
        if (m_localCrypto[c]->getSuiteBit() == remote->getSuiteBit() && m_localCrypto[c]->getTag() == remote->getTag())
            chosen = static_cast<int>(c);
    const bool exact = chosen >= 0;
    for (size_t c = 0; c < m_localCrypto.size() && chosen < 0; ++c)
        if (m_localCrypto[c]->getSuiteBit() == remote->getSuiteBit() && remote->getSuiteBit() != 0)
            chosen = static_cast<int>(c);
    if (chosen < 0) {
        m_sdpLog->warn("%s: Incorrect crypto attribute in remote RFC-4568 answer.", name.c_str());
        clearSessionKeys();
        return false;
    }
    if (exact)
        m_sdpLog->info("%s: Found RFC-4568 candidate matching remote SDP answer. Using candidate %d.", name.c_str(),
                       chosen);
    else
        m_sdpLog->warn("%s: Cannot find RFC-4568 candidate matching remote SDP answer. Forcing candidate %d.",
                       name.c_str(), chosen);
    // Both directions are installed with the merged session flags of the chosen candidate and the
    // answer.
    const int united = m_localCrypto[chosen]->getSessionFlags() | remote->getSessionFlags();
    if (!applyCrypto(remote, false, united) || !applyCrypto(m_localCrypto[chosen].get(), true, united)) {
        m_sdpLog->warn("%s: Cannot apply RFC-4568 encryption of candidate %d.", name.c_str(), chosen);
        clearSessionKeys();
        return false;
    }
    // The agreed candidate moves to the front, as it does in a local answer.
    std::rotate(m_localCrypto.begin(), m_localCrypto.begin() + chosen, m_localCrypto.begin() + chosen + 1);
    reportSdesResult(rxBefore, txBefore);
    return true;
}
