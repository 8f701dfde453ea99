/*
 * Wraps one REGISTER request for the gatekeeper. It keeps a reference to the message and derives
 * from it the alias, token, user name, product, source address and port, requested expiry and
 * authentication scheme. The credential lookups use the Digest configuration of the owning
 * TlcRegClientRemoteSIP. TlcEndpointSIP::onRegisterRequest creates one per REGISTER it hands on,
 * and sendRegistrationResponse reads the stored message back to answer it. Each accessor copes
 * with a missing message, giving an empty string, 0, -1 or AUTH_SCHEME_NONE.
 */
#include "sip/TlcGatekeeperRegistrationRequestSIP.h"

#include "base/strings/TextCase.h"
#include "net/auth/AuthChallenge.h"
#include "net/sockets/NetUtils.h"
#include "sip/SIPAuthServer.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/SIPRequest.h"
#include "sip/TlcRegClientRemoteSIP.h"

namespace {

// The first Authorization or Proxy-Authorization whose realm is the
// registrar's for this request; null without configuration or such field.
UniRef<SIPHeaderField> registrarCredentials(SIPRequest* message, const SIPAuthServerConfig* config) {
    if (!message || !config) return nullptr;
    // The realm comes from the configuration for this request and is compared exactly, without
    // case folding.
    const UniStr realm = config->getRealm(message);
    // Authorization fields are searched before Proxy-Authorization fields, and the first field
    // with a matching realm wins; fields without a realm are skipped.
    for (int id : {SIP_HDR_AUTHORIZATION, SIP_HDR_PROXY_AUTHORIZATION}) {
        for (int i = message->findField(id); i >= 0; i = message->findField(id, i + 1)) {
            UniRef<SIPHeaderField> field(message->getFieldAt(i));
            if (!field) continue;
            const AuthChallenge parsed(field->getValueWithParams());
            if (parsed.hasParameter("realm") && parsed.getParameter("realm").view() == realm.view()) return field;
        }
    }
    return nullptr;
}

std::string fieldText(SIPRequest* message, int id) {
    if (!message) return std::string();
    UniRef<SIPHeaderField> field(message->getField(id));
    return field ? std::string(field->getValue().view()) : std::string();
}

}  // namespace

TlcGatekeeperRegistrationRequestSIP::TlcGatekeeperRegistrationRequestSIP(TlcRegClientRemoteSIP* client,
                                                                         SIPRequest* request)
    : TlcGatekeeperRegistrationRequest(client), m_message(UniRef<SIPRequest>::retain(request)) {}

TlcGatekeeperRegistrationRequestSIP::~TlcGatekeeperRegistrationRequestSIP() = default;

TlcAliasList TlcGatekeeperRegistrationRequestSIP::getAliases() const {
    TlcAliasList list;
    // Always exactly one alias, of kind SIP URI, even when its text is empty.
    list.add(TlcAlias(TLC_ALIAS_SIPURI, getAlias()));
    return list;
}

std::string TlcGatekeeperRegistrationRequestSIP::getAlias() const {
    if (!m_message) return std::string();
    // The same form that onRegisterRequest uses as the alias when it looks up clients.
    return std::string(m_message->getToURI().toStringWithoutParameters().view());
}

std::string TlcGatekeeperRegistrationRequestSIP::getToken() const {
    return fieldText(m_message.get(), SIP_HDR_X_BRANTEL_PXS_TOKEN);
}

std::string TlcGatekeeperRegistrationRequestSIP::getUserName() const {
    // The constructor takes only a TlcRegClientRemoteSIP, which is why this static_cast holds.
    auto* client = static_cast<TlcRegClientRemoteSIP*>(getClient());
    UniRef<SIPHeaderField> field =
        registrarCredentials(m_message.get(), client ? client->getDigestConfig() : nullptr);
    return field ? std::string(AuthChallenge(field->getValueWithParams()).getParameter("username").view())
                 : std::string();
}

std::string TlcGatekeeperRegistrationRequestSIP::getProductID() const {
    return fieldText(m_message.get(), SIP_HDR_USER_AGENT);
}

std::string TlcGatekeeperRegistrationRequestSIP::getSourceAddress() const {
    if (!m_message) return std::string();
    UniRef<SIPRFC2616Connection> connection(m_message->getConnection());
    // The connection's remote address takes precedence over the address recorded in the message.
    const uint32_t ip = connection ? connection->getRemoteIP() : m_message->remoteAddress;
    return std::string(NetUtils::formatIPv4Address(ip).view());
}

int TlcGatekeeperRegistrationRequestSIP::getSourcePort() const {
    if (!m_message) return 0;
    UniRef<SIPRFC2616Connection> connection(m_message->getConnection());
    return connection ? connection->getRemotePort() : m_message->remotePort;
}

// The first Contact's expires wins even when it is higher than the Expires field. Example: Contact
// expires=900 with Expires 600 gives 900 here, while onRegisterRequest grants 600. With neither
// value the result is -1.
int TlcGatekeeperRegistrationRequestSIP::getRequestedExpiry() const {
    if (!m_message) return -1;
    UniRef<SIPHeaderField> field(m_message->getField(SIP_HDR_CONTACT));
    auto* contact = dynamic_cast<SIPHeaderField_Contact*>(field.get());
    if (contact && contact->getExpires() >= 0) return contact->getExpires();
    UniRef<SIPHeaderField> expires(m_message->getField(SIP_HDR_EXPIRES));
    auto* number = dynamic_cast<SIPHeaderField_integer*>(expires.get());
    return number ? number->getNumber() : -1;
}

int TlcGatekeeperRegistrationRequestSIP::getAuthenticationScheme() const {
    auto* client = static_cast<TlcRegClientRemoteSIP*>(getClient());
    UniRef<SIPHeaderField> field =
        registrarCredentials(m_message.get(), client ? client->getDigestConfig() : nullptr);
    if (!field) return AUTH_SCHEME_NONE;
    // The scheme is compared to "DIGEST" without regard to case; any other scheme gives
    // AUTH_SCHEME_OTHER.
    return textcase::equalsIgnoreCase(AuthChallenge(field->getValueWithParams()).getScheme().view(), "DIGEST")
               ? AUTH_SCHEME_DIGEST
               : AUTH_SCHEME_OTHER;
}
