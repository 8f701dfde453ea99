#include "sip/TlcRegClientLocalSIP.h"

#include "net/AuthSSPI.h"

TlcRegClientLocalSIP::TlcRegClientLocalSIP(TlcEndpoint* endpoint) : TlcRegClientLocal(endpoint), m_instance(0) {}
TlcRegClientLocalSIP::~TlcRegClientLocalSIP() {
    if (m_security) m_security->release();
}
std::string TlcRegClientLocalSIP::toString() const { return TlcRegClientLocal::toString(); }
void TlcRegClientLocalSIP::onEvent(EvEvent*) {}
UniStr TlcRegClientLocalSIP::getUserName() const { return UniStr(); }
UniStr TlcRegClientLocalSIP::getDomain() const { return UniStr(); }
UniStr TlcRegClientLocalSIP::getUserDomain() const { return UniStr(); }
void TlcRegClientLocalSIP::setUserDomain(const UniStr&) {}
void TlcRegClientLocalSIP::setUserName(const UniStr&) {}
void TlcRegClientLocalSIP::setDomain(const UniStr&) {}
UniStr TlcRegClientLocalSIP::getAuthUserName() const { return UniStr(); }
void TlcRegClientLocalSIP::setAuthUserName(const UniStr&) {}
UniStr TlcRegClientLocalSIP::getCallID() const { return UniStr(); }
void TlcRegClientLocalSIP::setCallID(const UniStr&) {}
int TlcRegClientLocalSIP::nextCSeq() { return 0; }
int TlcRegClientLocalSIP::getCSeq() const { return 0; }
bool TlcRegClientLocalSIP::createSecurityAssociation(const UniStr&, const UniStr&, const UniStr&, const UniStr&,
                                                     const UniStr&, const UniStr&, const UniStr&) { return false; }
bool TlcRegClientLocalSIP::hasSecurityAssociation() const { return false; }
void TlcRegClientLocalSIP::setSecurityOpaque(const UniStr&) {}
UniStr TlcRegClientLocalSIP::getSecurityOpaque() const { return UniStr(); }
void TlcRegClientLocalSIP::setSecurityGssapiData(const UniStr&) {}
UniStr TlcRegClientLocalSIP::getSecurityGssapiData() const { return UniStr(); }
UniStr TlcRegClientLocalSIP::getSecurityScheme() const { return UniStr(); }
UniStr TlcRegClientLocalSIP::getSecurityRealm() const { return UniStr(); }
UniStr TlcRegClientLocalSIP::getSecurityTargetName() const { return UniStr(); }
uint32_t TlcRegClientLocalSIP::getSecuritySequenceNumber() const { return 0; }
void TlcRegClientLocalSIP::incrementSecuritySequenceNumber() {}
void TlcRegClientLocalSIP::setSecurityNegotiating(bool) {}
bool TlcRegClientLocalSIP::isSecurityNegotiating() const { return false; }
bool TlcRegClientLocalSIP::stepSecurityHandshake() { return false; }
UniStr TlcRegClientLocalSIP::getSignature(const std::string&, uint32_t) { return UniStr(); }
UniStr TlcRegClientLocalSIP::makeCrand() { return UniStr(); }
