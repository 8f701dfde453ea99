// Security-context side of AuthSSPI (schemes "NTLM" and "Kerberos"): no TLS,
// an NTLM association whose tokens answer the server's challenges.
#include <cstring>

#include "net/auth/AuthSSPI.h"
#include "net/auth/NtlmContext.h"

bool AuthSSPI::ntlmCreate() {
    const UniStr& user = m_texts[3];
    const UniStr& realm = m_texts[4];
    m_ntlm = new NtlmContext(UniStr("host"), UniStr("host"), user, m_texts[5]);
    // The association authenticates user@realm; without a realm the bare name.
    UniStr principal(user);
    if (!realm.isEmpty()) principal.append("@").append(realm);
    m_ntlm->setPrincipal(principal);
    m_ntlm->setRealm(m_texts[0]);
    m_ntlm->setTargetName(m_texts[2]);
    m_ntlm->clearToken();
    return true;
}

void AuthSSPI::ntlmDestroy() {
    delete m_ntlm;
    m_ntlm = nullptr;
}

// Runs under the session lock.
bool AuthSSPI::ntlmHandshake() {
    if (!m_ntlm) {
        // Kerberos has no implementation here.
        m_lastError = AUTH_ERR_UNSUPPORTED_PACKAGE;
        return false;
    }
    // Before the server's challenge there is nothing to answer: the token
    // stays as it is (empty on a new association).
    if (m_opaque.trim().isEmpty()) return true;
    m_ntlm->setPeerName(m_expectedPeerName);
    if (!m_ntlm->buildRequest(m_opaque)) {
        m_logger->warn("NTLM handshake: the challenge is not a usable challenge message");
        m_lastError = AUTH_ERR_BUILD_CONTEXT;
        return false;
    }
    return true;
}

UniStr AuthSSPI::getToken() {
    UniMutexLock guard(m_sessionLock);
    return m_ntlm ? m_ntlm->getToken() : UniStr();
}

namespace {
constexpr int kSignatureLength = 32;  // 16 bytes as hex digits
}  // namespace

int AuthSSPI::sign(const void* data, int length, void* output, int outputSize) {
    UniMutexLock guard(m_sessionLock);
    if (!m_ntlm) return AUTH_ERR_UNIMPLEMENTED;
    // Refuse before signing, so a refused call does not use up a sequence number.
    if (length < 0 || (length > 0 && !data) || !output || outputSize < kSignatureLength) return AUTH_ERR_SIGN;
    const int result = sign(data, length, m_ntlm->getSequenceNumber(), output, outputSize);
    if (result == kSignatureLength) m_ntlm->nextSequenceNumber();
    return result;
}

int AuthSSPI::sign(const void* data, int length, uint32_t sequenceNumber, void* output, int outputSize) {
    UniMutexLock guard(m_sessionLock);
    if (!m_ntlm) return AUTH_ERR_UNIMPLEMENTED;
    if (length < 0 || (length > 0 && !data) || !output || outputSize < kSignatureLength) return AUTH_ERR_SIGN;
    UniStr text;
    if (length > 0) text.setText(data, length);
    UniStr signature = m_ntlm->GetSignature(text, sequenceNumber);
    if (signature.length() != kSignatureLength) return AUTH_ERR_SIGN;
    std::memcpy(output, signature.data(), kSignatureLength);
    if (outputSize > kSignatureLength) static_cast<char*>(output)[kSignatureLength] = 0;
    return kSignatureLength;
}

uint32_t AuthSSPI::getSequenceNumber() {
    UniMutexLock guard(m_sessionLock);
    return m_ntlm ? m_ntlm->getSequenceNumber() : 0;
}

uint32_t AuthSSPI::nextSequenceNumber() {
    UniMutexLock guard(m_sessionLock);
    return m_ntlm ? m_ntlm->nextSequenceNumber() : 0;
}

void AuthSSPI::setState(int value) {
    UniMutexLock guard(m_sessionLock);
    if (m_ntlm) m_ntlm->setState(value);
}

int AuthSSPI::getState() {
    UniMutexLock guard(m_sessionLock);
    return m_ntlm ? m_ntlm->getState() : 0;
}
