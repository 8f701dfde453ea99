#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "sip/SIPAuthServer.h"
#include "telephony/call/TlcRegClient.h"

class SIPAuthServerConfig;
class SIPRFC2616Connection;
class SIPRequest;
class TlcGatekeeperRegistrationRequestSIP;

// A remote endpoint registered with this engine's registrar role over SIP.
// Its identity is read from the REGISTER it last sent (held through its
// current request); it remembers the stream connection it registered on
// and, when the registrar authenticates, its Digest server state and the
// secret last accepted.
//
// Locks: m_requestLock orders request changes (the base's own mutex, taken
// inside it, guards the held request); m_authLock the Digest state and the
// secret. The connection's idle-removal exemption is changed after they are
// released.
class TlcRegClientRemoteSIP : public TlcRegClientRemote {
public:
    // Without a configuration the endpoint needs no authentication (it is
    // known by its connection).
    TlcRegClientRemoteSIP(TlcEndpoint* endpoint, SIPAuthServerConfig* digest);
    ~TlcRegClientRemoteSIP() override;

    // The base text and ", binding[...]".
    std::string toString() const override;
    // Holds the request; when the REGISTER's connection changes, the
    // exemption from idle removal moves to the new connection.
    void setRequest(TlcGatekeeperRegistrationRequest* request) override;

    bool needsNoAuthentication() const override { return !m_digest; }
    // The first Contact's URI.
    std::string getBinding() const override;
    // The To URI without parameters.
    std::string getAlias() const override;
    TlcAliasList getAliases() const override;
    // X-Brantel-PXS-Token.
    std::string getToken() const override;
    // The user part of the To URI.
    std::string getUserName() const override;
    std::string getExtraText() const override { return std::string(); }
    // User-Agent.
    std::string getProductID() const override;
    std::string getConnectionAddress() const override;
    // 0 without request.
    int getConnectionPort() const override;
    std::string getProtocolName() const override { return "SIP"; }
    std::string getCallID() const override;

    // The REGISTER's stream connection, with a reference; null over UDP.
    UniRef<SIPRFC2616Connection> getConnection() const;
    // The REGISTER's connection id; -1 without one.
    int getConnectionID() const;
    int getPreviousConnectionID() const;
    // The held REGISTER, with a reference; null without one.
    UniRef<SIPRequest> getRegister() const;

    // A SIP status code, 200 when the request is accepted. With a secret
    // the check uses it (and keeps it on success, forgets the old one on
    // failure); without one it uses the secret last accepted. Challenge or
    // Authentication-Info fields go to challenges when given.
    int authenticate(SIPRequest* request, const UniStr* secret, SIPHeaderFieldList* challenges);

    // Whether a check with a secret succeeded and its secret is kept.
    bool hasAcceptedSecret() const;
    // The registrar's Digest configuration; null when none.
    SIPAuthServerConfig* getDigestConfig() const;

private:
    UniRef<TlcGatekeeperRegistrationRequestSIP> sipRequest() const;

    mutable std::mutex m_authLock;  // guards m_digest's state and m_password
    const std::unique_ptr<SIPAuthServerState> m_digest;
    UniStr m_password;
    mutable std::mutex m_requestLock;  // orders request changes; guards the id below
    int m_previousConnectionID = -1;
};
