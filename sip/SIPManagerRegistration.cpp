// Registration with the registrar: the REGISTER of a local client, the
// outcomes of its transaction and the status reports to the endpoint.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/strings/TextCase.h"
#include "base/logging/UniLogger.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/NetUtils.h"
#include "sip/SIPAuth.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPHeaderFieldVia.h"
#include "sip/SIPManager.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/TlcRegClientLocalSIP.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcEpConfig.h"
#include "telephony/call/TlcListeners.h"

namespace {

// Drives a local SIP client's registration with its registrar. registerWithRegistrar reports
// REGISTERING or UNREGISTERING, then sendRegister builds the REGISTER (Request-URI, address of
// record, a per-client Call-ID, the next CSeq, Expires and Contact) and passes it to sendRequest.
// The transaction's outcome comes back through onRegistrationSuccessful, onRegistrationRedirected
// or onRegistrationFailed, and each of them finds the client from the response's From URI. Every
// status change goes through reportRegistrationStatus, which hands it to the endpoint when there
// is one and, in PXS mode, drops the registrar socket unless the new status is REGISTERED.
constexpr int kAssumedExpires = 3600;

// The IPv4 addresses of a host text (host order); a dotted address is
// taken as it is.
std::vector<uint32_t> addressesOf(const char* host) {
    std::vector<uint32_t> out;
    // A null or empty host gives an empty list, so isConfiguredServer finds no match for it.
    if (!host || !*host) return out;
    in_addr a{};
    // A dotted literal skips DNS; ntohl is applied on both paths, so literal and resolved entries
    // share one byte order and compare directly.
    if (inet_pton(AF_INET, host, &a) == 1) {
        out.push_back(ntohl(a.s_addr));
        return out;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Asking for a single socket type stops getaddrinfo from returning each address once per
    // socket type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    // A failed lookup returns the empty list; list was never set, so there is nothing to free.
    if (getaddrinfo(host, nullptr, &hints, &list) != 0) return out;
    for (addrinfo* i = list; i; i = i->ai_next)
        out.push_back(ntohl(reinterpret_cast<sockaddr_in*>(i->ai_addr)->sin_addr.s_addr));
    freeaddrinfo(list);
    return out;
}

std::string systemHostName() {
    char name[256] = {};
    // The last byte is left out of the size, so the zero-filled buffer stays terminated even if
    // gethostname truncates the name. An error or an empty name gives "localhost".
    if (gethostname(name, sizeof name - 1) != 0 || !*name) return "localhost";
    return name;
}

// The local client a REGISTER response is for; logged when there is none.
UniRef<TlcRegClientLocalSIP> clientOfResponse(SIPManager* manager, SIPResponse* response, const char* what) {
    // The response's From is the address of record that sendRegister wrote, so matching its user
    // and host finds the client that sent the REGISTER.
    UniRef<TlcRegClientLocalSIP> client = manager->findLocalRegClient(response->getFromURI());
    if (!client)
        manager->getLogger()->error("Registration %s for client %s does not match any local client.", what,
                                    response->getFromURI().toString().c_str());
    return client;
}

}  // namespace

bool SIPManager::registerWithRegistrar(TlcRegClientLocalSIP* client, bool unregister) {
    m_log->debug("registerWithRegistrar(%s).", unregister ? "true" : "false");
    // A null client returns false without reporting any status.
    if (!client) return false;
    const int status = client->getStatus();
    // While a REGISTER or un-REGISTER is in flight, a second one is refused: the call returns
    // false and the status is left unchanged.
    if (status == TlcRegClient::REGISTERING || status == TlcRegClient::UNREGISTERING) return false;
    // The status is reported before sending, so a send failure inside sendRegister can replace it
    // with UNREGISTERED.
    reportRegistrationStatus(client, unregister ? TlcRegClient::UNREGISTERING : TlcRegClient::REGISTERING, 0,
                             UniStr());
    // An un-REGISTER always asks for zero seconds; a REGISTER asks for the client's configured
    // expiry.
    return sendRegister(client, unregister, unregister ? 0 : client->getRegisterExpires());
}

bool SIPManager::unregisterFromRegistrar(TlcRegClientLocalSIP* client) { return registerWithRegistrar(client, true); }

bool SIPManager::sendRegister(TlcRegClientLocalSIP* client, bool unregister, int expires) {
    // TLS is used when it is enabled and either it is the only transport (TCP and UDP both off) or
    // the registrar is configured for TLS. Example: TLS and UDP on with registrarUseTls false
    // gives plain sip.
    const bool tls = m_useTLS && ((!m_useTCP && !m_useUDP) || m_config.registrarUseTls);
    const bool tlsMode = client->getSipTlsMode();
    // In the client's TLS mode, TLS is requested through transport=tls on a sip URI instead of the
    // sips scheme.
    const char* scheme = tls && !tlsMode ? "sips" : "sip";
    const std::string domain(client->getDomain().view());
    const std::string user(client->getUserName().view());

    std::string target = std::string(scheme) + ":" + domain;
    const int registrarPort = getRegistrarPort();
    // The port is written only when it differs from the default for the transport: 5061 for TLS,
    // 5060 otherwise. Example: registrar port 5080 without TLS gives sip:domain:5080.
    if (registrarPort != (tls ? 5061 : 5060)) target += ":" + std::to_string(registrarPort);
    if (tls && tlsMode) target += ";transport=tls";
    const URI requestURI(target.c_str(), scheme);
    // The address of record is user@domain, or just the domain when the user name is empty; it is
    // used for To here and for From after complete().
    const std::string aorText = std::string(scheme) + ":" + (user.empty() ? "" : user + "@") + domain;
    const URI aor(aorText.c_str(), scheme);

    UniRef<SIPRequest> request(new SIPRequest(this, SIPMethodMask::REGISTER, requestURI));
    const UniStr localUser = getLocalUser(false);
    UniRef<SIPHeaderField_ToFrom> to(new SIPHeaderField_ToFrom(true, localUser, aor));
    request->addField(to.get());

    // One Call-ID for every REGISTER of the client.
    UniRef<SIPHeaderField_Call_ID> callId(new SIPHeaderField_Call_ID());
    callId->generate(nullptr, getCallIdHost().c_str());
    const UniStr stored = client->getCallID();
    // The first REGISTER stores its generated value on the client; later ones overwrite the fresh
    // value with the stored one.
    if (stored.isEmpty()) client->setCallID(callId->getValue());
    else callId->setValue(stored);
    request->addField(callId.get());

    UniRef<SIPHeaderField_CSeq> cseq(new SIPHeaderField_CSeq(SIPMethodMask::REGISTER));
    // nextCSeq comes from the client, so CSeq rises across all REGISTERs that share the Call-ID.
    cseq->setNumber(client->nextCSeq());
    request->addField(cseq.get());

    // The From and Via read next come from complete(). The From it adds is rewritten to the
    // address of record and given a new tag.
    request->complete();
    UniRef<SIPHeaderField> fromField(request->getField(SIP_HDR_FROM));
    if (auto* from = dynamic_cast<SIPHeaderField_ToFrom*>(fromField.get())) {
        from->setURI(aor);
        from->generateTag();
    }
    if (!unregister) {
        UniRef<SIPHeaderField_integer> field(
            new SIPHeaderField_integer(SIP_HDR_EXPIRES, expires > 0 ? expires : TlcRegClientLocalSIP::kDefaultExpires));
        request->addField(field.get());
    }

    UniStr contactHost;
    UniRef<SIPHeaderField> viaField(request->getField(SIP_HDR_VIA));
    // The Contact host is taken from the Via that complete() filled in, so both fields advertise
    // the same local address; without a Via the system host name is used.
    if (auto* via = dynamic_cast<SIPHeaderField_Via*>(viaField.get())) {
        contactHost = via->getHost();
    } else {
        m_log->error("registerWithRegistrar(): autocompleted request is missing Via Field.");
        contactHost = UniStr(systemHostName().c_str());
    }
    std::string contactText = std::string(scheme) + ":" + std::string(localUser.view()) + "@" +
                              std::string(contactHost.view()) + ":" +
                              std::to_string(tls ? getSignalingPortTLS() : getSignalingPort());
    URI contactURI(contactText.c_str(), scheme);
    // In TLS mode the URI gets transport=tls; otherwise addTransportParam adds a transport only
    // when exactly one transport is enabled.
    if (tls && tlsMode) contactURI.addParameter("transport", "tls");
    else addTransportParam(contactURI);
    UniRef<SIPHeaderField_Contact> contact(new SIPHeaderField_Contact(localUser, contactURI));
    if (!unregister) contact->setParam("methods", "\"INVITE,CANCEL,ACK,OPTIONS,INFO,BYE,MESSAGE,UPDATE,PUBLISH\"");
    if (tlsMode) contact->setParam("proxy", "replace");
    request->addField(contact.get());

    addUserAgent(request.get());
    // The REGISTER branch above added its own Expires, so only an un-REGISTER reaches here without
    // one, and it gets Expires 0.
    if (unregister) ensureExpires(request.get(), 0);
    const UniStr token = getPxsToken();
    // The token is read under m_registrationLock through getPxsToken; the header is added only
    // when the token is non-empty.
    if (!token.isEmpty()) {
        UniRef<SIPHeaderField_unknown> field(new SIPHeaderField_unknown(UniStr("X-Brantel-PXS-Token")));
        field->setValue(token);
        request->addField(field.get());
    }
    if (m_pxsRedirected) {
        // The redirected marker is a header with no value.
        UniRef<SIPHeaderField_unknown> field(new SIPHeaderField_unknown(UniStr("X-Brantel-PXS-Redirected")));
        request->addField(field.get());
    }
    // The client joins the endpoint's list before sending, so findLocalRegClient can match the
    // response to it.
    if (m_endpoint) m_endpoint->addRegClient(client);

    const int result = sendRequest(request.get());
    // A negative result means the request was not sent, and the client becomes UNREGISTERED with
    // that code; only the value -100 gets a fixed marker text.
    if (result < 0)
        reportRegistrationStatus(client, TlcRegClient::UNREGISTERED, result,
                                 UniStr(result == -100 ? "#TCP_CONNECT_FAILURE#" : ""));
    return result >= 0;
}

void SIPManager::reportRegistrationStatus(TlcRegClientLocal* client, int status, int code, const UniStr& text) {
    std::string reason(text.view());
    // Example: text "Forbidden" with code 403 gives "Forbidden [Code: 403]"; code 0 leaves the
    // text unchanged.
    if (code != 0) reason += " [Code: " + std::to_string(code) + "]";
    // In PXS mode any status other than REGISTERED forgets the registrar socket;
    // onRegistrationSuccessful sets it again.
    if (m_config.pxsMode && status != TlcRegClient::REGISTERED) setRegistrarSocket(nullptr);
    // With an endpoint, the endpoint applies the status; without one it is set directly on the
    // client, if there is one.
    if (m_endpoint) m_endpoint->handle_setRegStatus(client, status, reason);
    else if (client) client->setStatus(status);
}

UniRef<TlcRegClientLocalSIP> SIPManager::findLocalRegClient(const URI& uri) {
    // With no endpoint there is no client list, so nothing can match.
    if (!m_endpoint) return nullptr;
    const UniStr user = uri.getUser();
    const UniStr host = uri.getHost();
    const int count = m_endpoint->getRegClientCount();
    for (int i = 0; i < count; ++i) {
        UniRef<TlcRegClientLocal> local = m_endpoint->getRegClient(i);
        auto* client = dynamic_cast<TlcRegClientLocalSIP*>(local.get());
        // The user part must match exactly and the domain ignoring case. Clients that are not SIP
        // clients are skipped, and the first match is returned.
        if (client && client->getUserName().view() == user.view() &&
            textcase::equalsIgnoreCase(client->getDomain().view(), host.view()))
            return UniRef<TlcRegClientLocalSIP>::retain(client);
    }
    return nullptr;
}

void SIPManager::onRegistrationSuccessful(SIPResponse* response) {
    if (!response) return;
    UniRef<TlcRegClientLocalSIP> client = clientOfResponse(this, response, "response");
    if (!client) return;
    // The refresh timer is stopped first; each path below either starts it again or leaves the
    // client unregistered.
    client->stopTimer();
    // A 2xx to an un-REGISTER ends the client: it is reported UNREGISTERED and removed from the
    // endpoint.
    if (client->getStatus() == TlcRegClient::UNREGISTERING) {
        reportRegistrationStatus(client.get(), TlcRegClient::UNREGISTERED, 0, UniStr());
        if (m_endpoint) m_endpoint->removeRegClient(client.get());
        return;
    }
    // Our binding's expiry: the Contact that names us, else the first.
    UniRef<SIPHeaderField_Contact> chosen;
    const UniStr localUser = getLocalUser(false);
    // The first Contact is kept as a fallback. A Contact whose user is the local user, whose port
    // is either signaling port, and whose host IP is unset, the response's local address or the
    // NAT address replaces it and ends the loop.
    for (int i = response->findField(SIP_HDR_CONTACT); i >= 0; i = response->findField(SIP_HDR_CONTACT, i + 1)) {
        UniRef<SIPHeaderField> field(response->getFieldAt(i));
        auto* contact = dynamic_cast<SIPHeaderField_Contact*>(field.get());
        if (!contact) continue;
        if (!chosen) chosen = UniRef<SIPHeaderField_Contact>::retain(contact);
        const URI& uri = contact->uri();
        const int port = uri.getPort();
        if (uri.getUser().view() == localUser.view() &&
            (port == getSignalingPort() || port == getSignalingPortTLS()) &&
            (uri.getHostIP() == 0 || uri.getHostIP() == response->localAddress ||
             uri.getHostIP() == m_config.natAddress)) {
            chosen = UniRef<SIPHeaderField_Contact>::retain(contact);
            break;
        }
    }
    std::string expires;
    // A negative expires parameter counts as absent.
    if (chosen && chosen->getExpires() >= 0) expires = std::to_string(chosen->getExpires());
    // When the parameter is absent or zero, the Expires header is used. Example: Contact expires=0
    // with Expires: 1800 gives 1800.
    if (expires.empty() || std::atoi(expires.c_str()) == 0) {
        if (expires.empty())
            m_log->warn("onRegistrationSuccessful(): The registration expires parameter has not been found. Assuming "
                        "old RFC-2543 registrar.");
        else
            m_log->warn("onRegistrationSuccessful(): The registration expires parameter is 0. Checking if there is "
                        "an \"Expires\" header field.");
        UniRef<SIPHeaderField> header(response->getField(SIP_HDR_EXPIRES));
        if (header) expires = std::string(header->getValue().view());
    }
    if (expires.empty()) {
        m_log->warn("onRegistrationSuccessful(): The registration expires parameter has not been found. Assuming "
                    "3600 seconds.");
        expires = std::to_string(kAssumedExpires);
    }
    const int seconds = std::atoi(expires.c_str());
    // An expiry below one second, including header text that atoi reads as 0, leaves the client
    // UNREGISTERED with no timer.
    if (seconds < 1) {
        reportRegistrationStatus(client.get(), TlcRegClient::UNREGISTERED, 0, UniStr());
        return;
    }
    // The refresh comes before expiry by the configured margin, else by 5 s, else by 1 s, else at
    // expiry. Example: 3600 with margin 60 gives 3540; 4 with margin 60 gives -56, then -1, then
    // 3.
    int refresh = seconds - m_config.registrationMargin;
    if (refresh < 1) refresh = seconds - 5;
    if (refresh < 1) refresh = seconds - 1;
    if (refresh < 1) refresh = seconds;
    client->setSecurityNegotiating(false);
    client->startTimer(refresh);
    reportRegistrationStatus(client.get(), TlcRegClient::REGISTERED, 0, UniStr());
    m_log->info("onRegistrationSuccessful(): The registration will last %d seconds.", seconds);
    // In PXS mode, the TCP socket that carried this 2xx becomes the registrar socket until
    // reportRegistrationStatus reports any other status.
    if (m_config.pxsMode) {
        UniRef<SIPRFC2616Connection> connection = findConnectionById(response->connectionId);
        DSocketTCPClient* socket = connection ? connection->getSocket() : nullptr;
        if (socket) {
            setRegistrarSocket(socket);
            if (m_log->isDebugEnabled()) {
                uint32_t ip = socket->getRemoteIP();
                m_log->debug("Registrar socket is %p %s:%d.", static_cast<void*>(socket), dotted(ip).c_str(),
                             socket->getRemotePort());
            }
        }
    }
}

void SIPManager::onRegistrationRedirected(SIPResponse* response) {
    if (!response) return;
    UniRef<TlcRegClientLocalSIP> client = clientOfResponse(this, response, "redirection");
    if (!client) return;
    const int code = response->getStatusCode();
    // Every redirect ends the registration as UNREGISTERED; only 301 and 302 go on to look at a
    // new target.
    reportRegistrationStatus(client.get(), TlcRegClient::UNREGISTERED, code, response->getReasonPhrase());
    if (code != 301 && code != 302) return;
    UniRef<SIPHeaderField> field(response->getField(SIP_HDR_CONTACT));
    // Only the first Contact field is considered.
    auto* contact = dynamic_cast<SIPHeaderField_Contact*>(field.get());
    if (!contact) return;
    const URI& target = contact->uri();
    const std::string host(target.getHost().view());
    // A redirect moves the registration, and later the credentials, to
    // another server: only the registrar itself may do that.
    const std::string domain(client->getDomain().view());
    // The host is in the client's domain when it equals the domain or ends with a dot followed by
    // the domain, ignoring case. Example: for example.com, sip2.example.com passes but
    // notexample.com does not, because the character before the suffix must be a dot.
    const bool inDomain = textcase::equalsIgnoreCase(host, domain) ||
                          (host.size() > domain.size() + 1 && host[host.size() - domain.size() - 1] == '.' &&
                           textcase::equalsIgnoreCase(std::string_view(host).substr(host.size() - domain.size()),
                                                      domain));
    UniRef<SIPRFC2616Connection> connection = findConnectionById(response->connectionId);
    // Otherwise the redirect is accepted only when it arrived over a secure connection whose
    // remote address belongs to the configured registrar or outbound proxy.
    const bool verified = connection && connection->isSecure() &&
                          isConfiguredServer(connection->getRemoteIP(), connection->getRemotePort(),
                                             response->connectionId);
    if (!inDomain && !verified) {
        m_log->warn("Registration redirect to %s ignored: it does not come from the registrar of %s.", host.c_str(),
                    domain.c_str());
        return;
    }
    // Only the listener is told the host and port; this method sends nothing to the new target.
    if (TlcEndpointListener* listener = m_endpoint ? m_endpoint->getListener() : nullptr)
        listener->onRegistrationRedirect(host, target.getPort());
}

void SIPManager::onRegistrationFailed(SIPResponse* response) {
    if (!response) return;
    UniRef<TlcRegClientLocalSIP> client = clientOfResponse(this, response, "response");
    if (!client) return;
    const int code = response->getStatusCode();
    if (code == 423 && client->getStatus() == TlcRegClient::REGISTERING) {
        // The registrar wants a longer registration: ask once more for
        // what it names; a second refusal ends it.
        UniRef<SIPHeaderField> field(response->getField(SIP_HDR_MIN_EXPIRES));
        auto* minimum = dynamic_cast<SIPHeaderField_integer*>(field.get());
        // The client's expiry is raised before retrying, so a second 423 naming the same minimum
        // fails this test. Example: expiry 600 and Min-Expires 3600 retry with 3600; another 423
        // naming 3600 falls through. sendRegister is called directly because the status is still
        // REGISTERING, which registerWithRegistrar would refuse.
        if (minimum && minimum->getNumber() > client->getRegisterExpires()) {
            client->setRegisterExpires(minimum->getNumber());
            sendRegister(client.get(), false, minimum->getNumber());
            return;
        }
    }
    // Any other failure reports the code and reason phrase and removes the client from the
    // endpoint.
    reportRegistrationStatus(client.get(), TlcRegClient::UNREGISTERED, code, response->getReasonPhrase());
    if (m_endpoint) m_endpoint->removeRegClient(client.get());
}

void SIPManager::setPxsToken(const UniStr& token) {
    // The token is written here and read by sendRegister through getPxsToken, both under the same
    // lock.
    std::lock_guard<std::mutex> lock(m_registrationLock);
    m_pxsToken = token;
}

UniStr SIPManager::getPxsToken() {
    // The token is returned by value, so the caller can use it after the lock is released.
    std::lock_guard<std::mutex> lock(m_registrationLock);
    return m_pxsToken;
}

bool SIPManager::isConfiguredServer(uint32_t address, int port, int connectionId) {
    (void)port;
    (void)connectionId;
    // Address 0 never counts as a configured server.
    if (address == 0) return false;
    std::vector<const char*> hosts;
    // Only enabled servers with a non-empty host are checked. Each host is resolved again on every
    // call, and any of its IPv4 addresses counts as a match.
    if (m_config.registrarEnabled && !m_config.registrarHost.empty()) hosts.push_back(m_config.registrarHost.c_str());
    if (m_config.outboundProxyEnabled && !m_config.outboundProxyHost.empty())
        hosts.push_back(m_config.outboundProxyHost.c_str());
    for (const char* host : hosts)
        for (uint32_t a : addressesOf(host))
            if (a == address) return true;
    return false;
}
