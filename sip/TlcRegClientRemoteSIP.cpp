/*
 * Represents a remote endpoint registered with the local registrar, reading each attribute from
 * the REGISTER held by its current TlcGatekeeperRegistrationRequestSIP. setRequest swaps that
 * request under the request lock and records the previous connection id. It then adjusts the SIP
 * manager's idle-timeout policy for the old and new connections, and unbinds the old connection
 * from this client. With Digest configuration, authenticate checks requests against it and
 * remembers a secret only after a 200.
 */
#include "sip/TlcRegClientRemoteSIP.h"

#include "sip/SIPManager.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/SIPRequest.h"
#include "sip/TlcEndpointSIP.h"
#include "sip/TlcGatekeeperRegistrationRequestSIP.h"

TlcRegClientRemoteSIP::TlcRegClientRemoteSIP(TlcEndpoint* endpoint, SIPAuthServerConfig* digest)
    : TlcRegClientRemote(endpoint), m_digest(digest ? std::make_unique<SIPAuthServerState>(digest) : nullptr) {}

TlcRegClientRemoteSIP::~TlcRegClientRemoteSIP() = default;

UniRef<TlcGatekeeperRegistrationRequestSIP> TlcRegClientRemoteSIP::sipRequest() const {
    UniRef<TlcGatekeeperRegistrationRequest> request = getRequest();
    // A request of another class gives null, so every reader below then returns its empty value.
    return UniRef<TlcGatekeeperRegistrationRequestSIP>::retain(
        dynamic_cast<TlcGatekeeperRegistrationRequestSIP*>(request.get()));
}

UniRef<SIPRequest> TlcRegClientRemoteSIP::getRegister() const {
    UniRef<TlcGatekeeperRegistrationRequestSIP> request = sipRequest();
    return request ? request->getMessage() : nullptr;
}

std::string TlcRegClientRemoteSIP::toString() const {
    return TlcRegClientRemote::toString() + ", binding[" + getBinding() + "]";
}

void TlcRegClientRemoteSIP::setRequest(TlcGatekeeperRegistrationRequest* request) {
    int oldId = -1;
    int newId = -1;
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        // Both connection ids are read before the base class swaps the request.
        if (UniRef<SIPRequest> old = getRegister()) oldId = old->connectionId;
        auto* sip = dynamic_cast<TlcGatekeeperRegistrationRequestSIP*>(request);
        if (UniRef<SIPRequest> message = sip ? sip->getMessage() : nullptr) newId = message->connectionId;
        // The previous id is recorded only when the new REGISTER has a connection: moving from
        // connection 5 to 7 stores 5, while a new REGISTER without one keeps the earlier record.
        if (newId >= 0) m_previousConnectionID = oldId;
        TlcRegClientRemote::setRequest(request);
    }
    // The same id on both sides, including -1 for both, needs no policy or binding change.
    if (oldId == newId) return;
    auto* endpoint = dynamic_cast<TlcEndpointSIP*>(getEndpoint());
    SIPManager* manager = endpoint ? endpoint->getSIPManager() : nullptr;
    if (!manager) return;
    // A registered endpoint's connection is not closed for being idle.
    if (oldId > 0) {
        // The old connection gets the true policy back, as opposed to false for the new one below.
        manager->setLRUTimeoutPolicy(oldId, true);
        // The old connection no longer speaks for this endpoint.
        UniRef<SIPRFC2616Connection> old = manager->getConnectionById(oldId);
        // Unbinds only while the old connection is still bound to this client, leaving one taken
        // over by another registration alone.
        if (old && old->getBoundRegistration() == this) old->bindRegistration(this, false);
    }
    if (newId > 0) manager->setLRUTimeoutPolicy(newId, false);
}

std::string TlcRegClientRemoteSIP::getBinding() const {
    UniRef<SIPRequest> message = getRegister();
    // The Contact URI rendered with toString(false); empty without a REGISTER.
    return message ? std::string(message->getContactURI().toString(false).view()) : std::string();
}

std::string TlcRegClientRemoteSIP::getAlias() const {
    UniRef<TlcGatekeeperRegistrationRequestSIP> request = sipRequest();
    return request ? request->getAlias() : std::string();
}

TlcAliasList TlcRegClientRemoteSIP::getAliases() const {
    TlcAliasList list;
    // Always exactly one SIP URI alias, even when getAlias is empty.
    list.add(TlcAlias(TLC_ALIAS_SIPURI, getAlias()));
    return list;
}

std::string TlcRegClientRemoteSIP::getToken() const {
    UniRef<TlcGatekeeperRegistrationRequestSIP> request = sipRequest();
    return request ? request->getToken() : std::string();
}

std::string TlcRegClientRemoteSIP::getUserName() const {
    UniRef<SIPRequest> message = getRegister();
    // The user part of the To URI of the held REGISTER.
    return message ? std::string(message->getToURI().getUser().view()) : std::string();
}

std::string TlcRegClientRemoteSIP::getProductID() const {
    UniRef<TlcGatekeeperRegistrationRequestSIP> request = sipRequest();
    return request ? request->getProductID() : std::string();
}

std::string TlcRegClientRemoteSIP::getConnectionAddress() const {
    UniRef<TlcGatekeeperRegistrationRequestSIP> request = sipRequest();
    return request ? request->getSourceAddress() : std::string();
}

int TlcRegClientRemoteSIP::getConnectionPort() const {
    UniRef<TlcGatekeeperRegistrationRequestSIP> request = sipRequest();
    return request ? request->getSourcePort() : 0;
}

std::string TlcRegClientRemoteSIP::getCallID() const {
    UniRef<SIPRequest> message = getRegister();
    return message ? std::string(message->getCallID().view()) : std::string();
}

UniRef<SIPRFC2616Connection> TlcRegClientRemoteSIP::getConnection() const {
    UniRef<SIPRequest> message = getRegister();
    return message ? UniRef<SIPRFC2616Connection>(message->getConnection()) : nullptr;
}

int TlcRegClientRemoteSIP::getConnectionID() const {
    UniRef<SIPRequest> message = getRegister();
    return message ? message->connectionId : -1;
}

int TlcRegClientRemoteSIP::getPreviousConnectionID() const {
    std::lock_guard<std::mutex> lock(m_requestLock);
    return m_previousConnectionID;
}

bool TlcRegClientRemoteSIP::hasAcceptedSecret() const {
    std::lock_guard<std::mutex> lock(m_authLock);
    return !m_password.isEmpty();
}

SIPAuthServerConfig* TlcRegClientRemoteSIP::getDigestConfig() const {
    return m_digest ? m_digest->getConfig() : nullptr;
}

int TlcRegClientRemoteSIP::authenticate(SIPRequest* request, const UniStr* secret, SIPHeaderFieldList* challenges) {
    // Without Digest state every request passes with 200, and no secret is stored.
    if (!m_digest) return 200;
    std::lock_guard<std::mutex> lock(m_authLock);
    // With no secret given, the request is checked against the last accepted secret.
    if (!secret) return m_digest->authenticate(request, m_password, challenges);
    const int code = m_digest->authenticate(request, *secret, challenges);
    // Any non-200 result clears the stored secret, so hasAcceptedSecret reads false until a later
    // 200.
    m_password = code == 200 ? *secret : UniStr();
    return code;
}
