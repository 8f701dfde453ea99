#pragma once

#include <atomic>
#include <string>

#include "base/core/UniRef.h"
#include "telephony/call/TlcRegClient.h"

class SIPRequest;
class TlcRegClientRemoteSIP;

// One REGISTER of a remote endpoint as the registrar role sees it. Every
// answer is read from the REGISTER it holds.
class TlcGatekeeperRegistrationRequestSIP : public TlcGatekeeperRegistrationRequest {
public:
    TlcGatekeeperRegistrationRequestSIP(TlcRegClientRemoteSIP* client, SIPRequest* request);
    ~TlcGatekeeperRegistrationRequestSIP() override;

    // With a reference; null without one.
    UniRef<SIPRequest> getMessage() const { return m_message; }

    TlcAliasList getAliases() const override;
    // The To URI without parameters.
    std::string getAlias() const override;
    std::string getToken() const override;
    // "username" of the Digest credentials for the registrar's realm; empty
    // without Digest configuration or such credentials.
    std::string getUserName() const override;
    std::string getExtraText() const override { return std::string(); }
    std::string getProductID() const override;
    // The stream connection's remote address, else the message's.
    std::string getSourceAddress() const override;
    int getSourcePort() const override;
    // The first Contact's "expires" when 0 or more, else Expires, else -1.
    int getRequestedExpiry() const override;
    // AUTH_SCHEME_DIGEST, AUTH_SCHEME_OTHER, or AUTH_SCHEME_NONE without
    // credentials for the realm, Digest configuration or message.
    int getAuthenticationScheme() const override;

    // The expiry the SIP side grants (Expires, else 3600, lowered by the
    // first Contact's); what the registrar normally answers with. -1 unset.
    int getGrantedExpiry() const { return m_grantedExpiry.load(); }
    void setGrantedExpiry(int seconds) { m_grantedExpiry.store(seconds); }

private:
    const UniRef<SIPRequest> m_message;
    std::atomic<int> m_grantedExpiry{-1};
};
