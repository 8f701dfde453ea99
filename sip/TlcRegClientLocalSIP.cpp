/*
 * Keeps a local SIP registration's state under two mutexes. The identity, Call-ID and CSeq sit
 * under one. The NTLM or Kerberos security association, with its opaque value, cnum and
 * negotiating flag, sits under the other. createSecurityAssociation replaces any existing
 * association and resets the opaque value, cnum to 1 and negotiating to true. The other security
 * accessors then read or step it, giving empty, 0 or false while none exists. When the client's
 * own timer fires, the endpoint is asked to register this client again.
 */
#include "sip/TlcRegClientLocalSIP.h"

#include <cstdio>

#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"
#include "net/auth/AuthSSPI.h"
#include "sip/SIPRandom.h"
#include "telephony/call/TlcEndpoint.h"

TlcRegClientLocalSIP::TlcRegClientLocalSIP(TlcEndpoint* endpoint)
    : TlcRegClientLocal(endpoint), m_instance(UniRand::getInstance()->nextInt(0, 0x7FFFFFFF)) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<void*>(this));
    m_epid = UniStr(text);
}

TlcRegClientLocalSIP::~TlcRegClientLocalSIP() {
    // The association is released here or when createSecurityAssociation replaces it, each time
    // under the security mutex.
    std::lock_guard<std::mutex> lock(m_securityMutex);
    if (m_security) m_security->release();
    m_security = nullptr;
}

std::string TlcRegClientLocalSIP::toString() const {
    std::string s = TlcRegClientLocal::toString();
    // The base text is built before the lock is taken, so only this class's fields are read under
    // it.
    std::lock_guard<std::mutex> lock(m_lock);
    s += ", username: ";
    s += m_userName.c_str();
    s += ", domain: ";
    s += m_domain.c_str();
    s += ", epid: ";
    s += m_epid.c_str();
    return s;
}

void TlcRegClientLocalSIP::onEvent(EvEvent* event) {
    // Events other than this client's own timer are ignored.
    if (!isOwnTimer(event)) return;
    UniLogger::getLogger("dudarodezozer.TlcEndpointSIP")
        ->info("%s: Registration timer expired for %s", toString().c_str(), getUserDomain().c_str());
    // Registration is reissued through the endpoint; without an endpoint nothing happens.
    if (TlcEndpoint* endpoint = getEndpoint()) endpoint->gkRegister(this);
}

UniStr TlcRegClientLocalSIP::getUserName() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_userName;
}

UniStr TlcRegClientLocalSIP::getDomain() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_domain;
}

UniStr TlcRegClientLocalSIP::getUserDomain() const {
    std::lock_guard<std::mutex> lock(m_lock);
    UniStr text(m_userName);
    text.append("@");
    text.append(m_domain);
    return text;
}

void TlcRegClientLocalSIP::setUserDomain(const UniStr& text) {
    const std::string_view v = text.view();
    // Split at the first '@': a@b@c gives user a and domain b@c. Without '@' the domain keeps its
    // previous value.
    const size_t at = v.find('@');
    std::lock_guard<std::mutex> lock(m_lock);
    if (at == std::string_view::npos) {
        m_userName = text;
        return;
    }
    m_userName = UniStr(v.substr(0, at));
    m_domain = UniStr(v.substr(at + 1));
}

void TlcRegClientLocalSIP::setUserName(const UniStr& user) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_userName = user;
}

void TlcRegClientLocalSIP::setDomain(const UniStr& domain) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_domain = domain;
}

UniStr TlcRegClientLocalSIP::getAuthUserName() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_authUserName;
}

void TlcRegClientLocalSIP::setAuthUserName(const UniStr& user) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_authUserName = user;
}

UniStr TlcRegClientLocalSIP::getCallID() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_callID;
}

void TlcRegClientLocalSIP::setCallID(const UniStr& callId) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_callID = callId;
}

int TlcRegClientLocalSIP::nextCSeq() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Post-increment: with the counter at its start of 1, the first call returns 1 and leaves 2.
    return m_cseq++;
}

int TlcRegClientLocalSIP::getCSeq() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cseq;
}

// --- The security association. ---

bool TlcRegClientLocalSIP::createSecurityAssociation(const UniStr& scheme, const UniStr& realm, const UniStr& text2,
                                                     const UniStr& targetName, const UniStr& userName,
                                                     const UniStr& domain, const UniStr& password) {
    // The scheme is matched ignoring case, and the AuthSSPI is created before the lock with the
    // canonical spelling.
    const bool ntlm = scheme.equalsIgnoreCase("NTLM");
    if (!ntlm && !scheme.equalsIgnoreCase("Kerberos")) return false;
    // The token session knows the schemes by their own spelling.
    auto* security = new AuthSSPI(AuthSSPI::ROLE_CLIENT, ntlm ? "NTLM" : "Kerberos", realm.c_str(), text2.c_str(),
                                  targetName.c_str(), userName.c_str(), domain.c_str(), password.c_str());
    std::lock_guard<std::mutex> lock(m_securityMutex);
    // The previous association is released under the lock before replacement. Opaque empty, cnum 1
    // and negotiating true then start the new handshake.
    if (m_security) m_security->release();
    m_security = security;
    m_opaque = UniStr();
    m_cnum = 1;
    m_negotiating = true;
    return true;
}

bool TlcRegClientLocalSIP::hasSecurityAssociation() const {
    std::lock_guard<std::mutex> lock(m_securityMutex);
    return m_security != nullptr;
}

void TlcRegClientLocalSIP::setSecurityOpaque(const UniStr& opaque) {
    std::lock_guard<std::mutex> lock(m_securityMutex);
    // Ignored without an association; getSecurityOpaque also reads empty then.
    if (m_security) m_opaque = opaque;
}

UniStr TlcRegClientLocalSIP::getSecurityOpaque() const {
    std::lock_guard<std::mutex> lock(m_securityMutex);
    return m_security ? m_opaque : UniStr();
}

void TlcRegClientLocalSIP::setSecurityGssapiData(const UniStr& data) {
    // The token session takes the challenge's token as its "opaque" input;
    // the association's own opaque value is kept here.
    std::lock_guard<std::mutex> lock(m_securityMutex);
    if (m_security) m_security->setOpaque(data.c_str());
}

UniStr TlcRegClientLocalSIP::getSecurityGssapiData() const {
    std::lock_guard<std::mutex> lock(m_securityMutex);
    return m_security ? m_security->getToken() : UniStr();
}

UniStr TlcRegClientLocalSIP::getSecurityScheme() const {
    std::lock_guard<std::mutex> lock(m_securityMutex);
    return m_security ? m_security->getScheme() : UniStr();
}

UniStr TlcRegClientLocalSIP::getSecurityRealm() const {
    std::lock_guard<std::mutex> lock(m_securityMutex);
    return m_security ? m_security->getHost() : UniStr();
}

UniStr TlcRegClientLocalSIP::getSecurityTargetName() const {
    std::lock_guard<std::mutex> lock(m_securityMutex);
    return m_security ? m_security->getText3() : UniStr();
}

uint32_t TlcRegClientLocalSIP::getSecuritySequenceNumber() const {
    std::lock_guard<std::mutex> lock(m_securityMutex);
    // cnum reads 0 only without an association; after creation it starts at 1 and each increment
    // adds one.
    return m_security ? m_cnum : 0;
}

void TlcRegClientLocalSIP::incrementSecuritySequenceNumber() {
    std::lock_guard<std::mutex> lock(m_securityMutex);
    if (m_security) ++m_cnum;
}

void TlcRegClientLocalSIP::setSecurityNegotiating(bool on) {
    std::lock_guard<std::mutex> lock(m_securityMutex);
    if (m_security) m_negotiating = on;
}

bool TlcRegClientLocalSIP::isSecurityNegotiating() const {
    std::lock_guard<std::mutex> lock(m_securityMutex);
    return m_security && m_negotiating;
}

bool TlcRegClientLocalSIP::stepSecurityHandshake() {
    std::lock_guard<std::mutex> lock(m_securityMutex);
    if (!m_security) return false;
    // The handshake is given no socket; tokens travel through the gssapi-data setter and getter
    // instead.
    return m_security->handshake(static_cast<DSocket*>(nullptr));
}

UniStr TlcRegClientLocalSIP::getSignature(const std::string& data, uint32_t sequenceNumber) {
    std::lock_guard<std::mutex> lock(m_securityMutex);
    if (!m_security) return UniStr();
    // Longer input is cut to kMaxSignedBytes: a 1500-byte message is signed over its first 1024
    // bytes only.
    const int length = static_cast<int>(data.size() < kMaxSignedBytes ? data.size() : kMaxSignedBytes);
    char output[40] = {};
    // The zero-filled buffer makes the result a terminated text; a sign result of 0 or less gives
    // empty text.
    if (m_security->sign(data.data(), length, sequenceNumber, output, sizeof output) <= 0) return UniStr();
    return UniStr(output);
}

UniStr TlcRegClientLocalSIP::makeCrand() { return getRandomHexString(4); }
