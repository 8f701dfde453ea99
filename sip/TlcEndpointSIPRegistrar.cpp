// The SIP side of the registrar role: REGISTER of remote endpoints, the
// answers the registrar decides, their removal, and the check of requests
// that registered endpoints send.
#include <string>

#include "base/strings/TextCase.h"
#include "base/logging/UniLogger.h"
#include "net/sockets/NetUtils.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPManager.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPTransaction.h"
#include "sip/TlcEndpointSIP.h"
#include "sip/TlcGatekeeperRegistrationRequestSIP.h"
#include "sip/TlcRegClientRemoteSIP.h"
#include "telephony/call/TlcEpConfig.h"
#include "telephony/call/TlcGatekeeper.h"

namespace {

// The logger is looked up once, on first use; C++ initialises a function-local static only once,
// even when several threads arrive together.
UniLogger* registrarLog() {
    static UniLogger* log = UniLogger::getLogger("dudarodezozer.TlcEndpointSIP");
    return log;
}

// Seconds granted when neither the Expires field nor the first Contact gives a value; a REGISTER
// with neither is granted 3600.
constexpr int kDefaultExpiry = 3600;

// A Contact URI as the INVITE check compares it: no parameters or headers,
// and the scheme's default port when it has none.
URI comparableContact(URI uri) {
    uri.clearParameters();
    uri.clearHeaders();
    if (!uri.hasPort()) uri.setPort(uri.isSecure() ? 5061 : 5060);
    return uri;
}

bool isStar(const SIPHeaderField_Contact* contact) {
    // A null Contact counts as no "*".
    return contact && contact->getURI().scheme() == "*";
}

}  // namespace

// The checks run in a fixed order: the registrar role is present, the target is ours, the address
// of record is valid, no Contact is opaque, and "*" is used correctly. Only then are the expiry
// and the client worked out. Each early exit sends exactly one answer and returns. A positive
// expiry is handed to the gatekeeper, which answers later through sendRegistrationResponse; an
// expiry of 0 is answered here.
void TlcEndpointSIP::onRegisterRequest(SIPTransaction* transaction, SIPRequest* request) {
    SIPManager* manager = getSIPManager();
    if (!manager || !transaction || !request) return;
    // Builds the response through buildRegistrationResponse and sends it for the request; when no
    // response could be built, nothing is sent.
    auto answer = [&](int code, TlcRegClientRemote* client = nullptr, int expires = -1,
                      const SIPHeaderFieldList& fields = SIPHeaderFieldList()) {
        UniRef<SIPResponse> response(buildRegistrationResponse(client, request, code, expires, fields));
        if (response) manager->sendResponse(response.get(), request);
    };
    TlcGatekeeper* gatekeeper = getGatekeeper();
    const TlcEpConfig* config = getConfig();
    // Without a gatekeeper or configuration the registrar role is off, so every REGISTER gets 403.
    if (!gatekeeper || !config) {
        answer(403);
        return;
    }

    // The Request-URI must name this registrar. An address is compared only
    // when the host is written as one: a stranger's name never costs a
    // DNS look-up.
    const URI target = request->getRequestURI();
    const std::string host = target.host();
    // The configured SIP domain is matched without regard to ASCII case; an empty domain never
    // matches.
    bool ours = !config->sipDomain.empty() && textcase::equalsIgnoreCase(host, config->sipDomain.c_str());
    if (!ours && NetUtils::isIPv4Address(host.c_str())) {
        const uint32_t ip = NetUtils::parseIPv4Address(host.c_str());
        ours = ip != 0 && (ip == config->bindAddress || ip == config->natAddress);
    }
    if (!ours) {
        answer(403);
        return;
    }

    // An address of record or binding of a scheme we do not serve names
    // nobody this registrar can reach.
    const URI aor = request->getToURI();
    // An invalid To URI names no address of record, so the answer is 404.
    if (!aor.isValid()) {
        answer(404);
        return;
    }
    // This pass runs before the "*" rules, so a request with an opaque Contact gets 400 whatever
    // else it holds.
    for (int i = request->findField(SIP_HDR_CONTACT); i >= 0; i = request->findField(SIP_HDR_CONTACT, i + 1)) {
        UniRef<SIPHeaderField> field(request->getFieldAt(i));
        auto* contact = dynamic_cast<SIPHeaderField_Contact*>(field.get());
        if (contact && contact->getURI().isOpaque()) {
            answer(400);
            return;
        }
    }
    // The alias has the same form that TlcGatekeeperRegistrationRequestSIP::getAlias produces (the
    // To URI without parameters), so the lookups below compare like with like.
    const std::string alias(aor.toStringWithoutParameters().view());

    // Contacts: "*" only alone and without a lasting expiry.
    const int contacts = request->countFields(SIP_HDR_CONTACT);
    bool star = false;
    bool lasting = false;
    UniRef<SIPHeaderField_Contact> first;
    for (int i = request->findField(SIP_HDR_CONTACT); i >= 0; i = request->findField(SIP_HDR_CONTACT, i + 1)) {
        UniRef<SIPHeaderField> field(request->getFieldAt(i));
        auto* contact = dynamic_cast<SIPHeaderField_Contact*>(field.get());
        if (!contact) continue;
        // retain keeps the first Contact alive after the field reference of this iteration is
        // released.
        if (!first) first = UniRef<SIPHeaderField_Contact>::retain(contact);
        star = star || isStar(contact);
        // A negative getExpires is treated as "no expires parameter", so only 1 or more counts as
        // lasting.
        lasting = lasting || contact->getExpires() >= 1;
    }
    // Example: "Contact: *" alone passes, while "Contact: *;expires=60", or "*" together with a
    // second Contact, gets 400.
    if (star && (contacts > 1 || lasting)) {
        answer(400);
        return;
    }

    // The granted expiry: Expires (3600 without), lowered by the first
    // Contact's own.
    int expiry = kDefaultExpiry;
    UniRef<SIPHeaderField> expiresField(request->getField(SIP_HDR_EXPIRES));
    // A negative or non-integer Expires field is ignored, which keeps 3600.
    if (auto* number = dynamic_cast<SIPHeaderField_integer*>(expiresField.get()); number && number->getNumber() >= 0)
        expiry = number->getNumber();
    // Only the first Contact can lower the expiry. Example: Expires 600 with first Contact
    // expires=120 gives 120; with expires=900 it stays 600.
    if (first && first->getExpires() >= 0 && first->getExpires() < expiry) expiry = first->getExpires();

    // The binding is empty when the REGISTER has no Contact.
    const std::string binding = first ? std::string(first->getURI().toString(false).view()) : std::string();
    const std::string callId(request->getCallID().view());
    UniRef<TlcRegClientRemote> client;
    // "*" names no binding, so the client is matched on Call-ID and alias only.
    if (star) {
        // "*" names no binding: it removes what this Call-ID registered.
        UniRef<TlcGatekeeper::RemoteEndpointList> list = gatekeeper->findRemoteEndpoints(this);
        for (const UniRef<TlcRegClientRemote>& c : list->items)
            if (c->getCallID() == callId && c->getAlias() == alias) {
                client = c;
                break;
            }
    } else {
        // This lookup may also unregister stale entries that have the same binding under another
        // Call-ID.
        client = findRemoteEndpoint(callId, binding, alias);
    }
    // Removing something unknown changes nothing: the answer is 200 without a Contact.
    if (!client && expiry == 0) {
        answer(200);
        return;
    }

    UniRef<TlcGatekeeperRegistrationRequestSIP> registration;
    if (client) {
        registrarLog()->debug("%s: Found remote endpoint for CallID=%s.", getName().c_str(), callId.c_str());
    } else {
        registrarLog()->debug("%s: Creating remote endpoint for CallID=%s.", getName().c_str(), callId.c_str());
        // The token header alone never waives authentication: anyone can
        // write it.
        UniRef<TlcRegClientRemoteSIP> created(new TlcRegClientRemoteSIP(this, m_registrarAuth.get()));
        registration = UniRef<TlcGatekeeperRegistrationRequestSIP>(
            new TlcGatekeeperRegistrationRequestSIP(created.get(), request));
        created->setRequest(registration.get());
        client = created;
        gatekeeper->remoteEndpointCreated(callId);
    }

    // A positive expiry is decided by the gatekeeper; no response is sent here, and the
    // gatekeeper's decision later reaches sendRegistrationResponse.
    if (expiry > 0) {
        auto* sipClient = dynamic_cast<TlcRegClientRemoteSIP*>(client.get());
        // A found client that is not a SIP client cannot carry the request, so the answer is 500.
        if (!sipClient) {
            answer(500);
            return;
        }
        // An existing client gets a fresh registration request for this REGISTER, so the later
        // answer goes to this message and not to an older one.
        if (!registration) {
            registration = UniRef<TlcGatekeeperRegistrationRequestSIP>(
                new TlcGatekeeperRegistrationRequestSIP(sipClient, request));
            client->setRequest(registration.get());
        }
        // The granted expiry is stored before the hand-off, so the gatekeeper sees it when it
        // decides.
        registration->setGrantedExpiry(expiry);
        // Its time-out reaches the registrar from now on.
        registration->setGatekeeper(gatekeeper);
        gatekeeper->remoteEndpointRegistrationRequest(client.get());
        return;
    }
    // An endpoint that proved its secret must prove it for its removal too:
    // anyone who saw its Call-ID could otherwise end its registration.
    auto* sipClient = dynamic_cast<TlcRegClientRemoteSIP*>(client.get());
    if (sipClient && !sipClient->needsNoAuthentication() && sipClient->hasAcceptedSecret()) {
        SIPHeaderFieldList fields;
        // A null secret is passed; on failure the challenge fields go into the answer, and no
        // client is passed, so the answer carries no Contact.
        const int code = sipClient->authenticate(request, nullptr, &fields);
        if (code != 200) {
            answer(code, nullptr, -1, fields);
            return;
        }
    }
    // Reason REMOTE makes unregisterRemoteEndpoint return false, so the connection stays open for
    // the 200 below.
    gatekeeper->remoteEndpointUnregistrationRequest(client.get(), TlcRegClient::UNREGISTRATION_REASON_REMOTE);
    // Expires 0 places the binding in the Contact with expires=0, confirming the removal.
    answer(200, client.get(), 0);
}

UniRef<TlcRegClientRemote> TlcEndpointSIP::findRemoteEndpoint(const std::string& callId, const std::string& binding,
                                                               const std::string& alias) {
    TlcGatekeeper* gatekeeper = getGatekeeper();
    if (!gatekeeper) return nullptr;
    UniRef<TlcGatekeeper::RemoteEndpointList> list = gatekeeper->findRemoteEndpoints(this);
    for (const UniRef<TlcRegClientRemote>& client : list->items)
        if (client->getCallID() == callId && client->getBinding() == binding && client->getAlias() == alias)
            return client;
    // The same binding under another Call-ID: the remote restarted.
    for (const UniRef<TlcRegClientRemote>& client : list->items)
        if (client->getBinding() == binding && client->getAlias() == alias)
            gatekeeper->remoteEndpointUnregistrationRequest(client.get(), TlcRegClient::UNREGISTRATION_REASON_EXPIRED);
    return nullptr;
}

SIPResponse* TlcEndpointSIP::buildRegistrationResponse(TlcRegClientRemote* client, SIPRequest* request, int code,
                                                       int expires, const SIPHeaderFieldList& headers) {
    SIPManager* manager = getSIPManager();
    // Null means no response; callers then send nothing.
    if (!manager || !request) return nullptr;
    SIPResponse* response = manager->createResponseFor(request, code);
    if (!response) return nullptr;
    if (client) {
        // The binding is parsed with "sip" as the default scheme.
        UniRef<SIPHeaderField_Contact> contact(new SIPHeaderField_Contact(UniStr(), URI(client->getBinding().c_str(), "sip")));
        // The expiry is added only to success answers and only when it is 0 or more; a 401 never
        // carries one.
        if (code < 300 && expires >= 0) contact->setExpires(expires);
        response->addField(contact.get());
    }
    // Null entries in the list are skipped.
    for (const UniRef<SIPHeaderField>& field : headers)
        if (field) response->addField(field.get());
    return response;
}

int TlcEndpointSIP::sendRegistrationResponse(TlcRegClientRemote* client, ReferencedObject* request,
                                             const TlcRegistrationDecision& decision) {
    SIPManager* manager = getSIPManager();
    // Only the request objects built in onRegisterRequest hold the message; any other object ends
    // in the error branch below.
    auto* registration = dynamic_cast<TlcGatekeeperRegistrationRequestSIP*>(request);
    UniRef<SIPRequest> message = registration ? registration->getMessage() : nullptr;
    if (!message || !manager) {
        registrarLog()->error("%s: Original registration request not found. Remote endpoint: %s. Registration "
                              "request: 0x%p.",
                              getName().c_str(), client ? client->toString().c_str() : "<NULL>",
                              static_cast<void*>(request));
        // Nothing is sent in this case.
        return 1;
    }
    auto* sipClient = dynamic_cast<TlcRegClientRemoteSIP*>(client);
    SIPHeaderFieldList headers;
    const UniStr secret(decision.secret.c_str());
    // 500 stays the code for a decision kind that the switch does not handle.
    int code = 500;
    switch (decision.kind) {
    case TlcRegistrationDecision::ACCEPT:
        code = 200;
        break;
    case TlcRegistrationDecision::ACCEPT_AFTER_CHECK:
        // The decision's secret is checked against the request's credentials; a client that is not
        // a SIP client gets 403. On success the connection is bound to the client, so
        // authenticateRegisteredSender lets later requests on it through without a new check.
        code = sipClient ? sipClient->authenticate(message.get(), &secret, &headers) : 403;
        if (code == 200) {
            UniRef<SIPRFC2616Connection> connection(message->getConnection());
            if (connection) connection->bindRegistration(sipClient, true);
        }
        break;
    case TlcRegistrationDecision::REJECT:
        code = 403;
        // For a credentials rejection the answer comes from authenticate, so it carries that
        // call's code and the challenge fields in place of a plain 403.
        if (decision.rejectReason == TlcRegistrationDecision::REJECT_REASON_CREDENTIALS && sipClient)
            code = sipClient->authenticate(message.get(), &secret, &headers);
        break;
    default:
        break;
    }
    // The granted expiry reaches the Contact only when the code is below 300.
    UniRef<SIPResponse> response(buildRegistrationResponse(client, message.get(), code, decision.grantedExpiry, headers));
    if (response) manager->sendResponse(response.get(), message.get());
    if (code == 200) return 2;
    return code == 401 || code == 407 ? 4 : 1;
}

bool TlcEndpointSIP::unregisterRemoteEndpoint(TlcRegClientRemote* client, int reason) {
    // Only clients known by their connection (needsNoAuthentication) are ended here, and never for
    // reason REMOTE, which onRegisterRequest has already answered.
    if (!client || reason == TlcRegClient::UNREGISTRATION_REASON_REMOTE || !client->needsNoAuthentication())
        return false;
    // Known by its connection: closing it is what ends the registration.
    auto* sipClient = dynamic_cast<TlcRegClientRemoteSIP*>(client);
    UniRef<SIPRFC2616Connection> connection = sipClient ? sipClient->getConnection() : nullptr;
    // When the client's current connection is gone, the connection with its previous ID is looked
    // up instead.
    if (!connection && sipClient && getSIPManager())
        connection = getSIPManager()->getConnectionById(sipClient->getPreviousConnectionID());
    const char* reasonName = TlcRegClient::getUnregistrationReasonName(reason);
    if (!connection) {
        registrarLog()->warn("%s: No connection found while unregistering %s with reason %s", getName().c_str(),
                             client->toString().c_str(), reasonName);
        return false;
    }
    // The registration is ended by closing the connection; no REGISTER answer is involved.
    connection->close();
    registrarLog()->debug("%s: Closed client connection while unregistering %s with reason %s", getName().c_str(),
                          client->toString().c_str(), reasonName);
    return true;
}

void TlcEndpointSIP::onConnectionDropped(SIPRFC2616Connection* connection) {
    TlcGatekeeper* gatekeeper = getGatekeeper();
    if (!connection || !gatekeeper) return;
    const int id = connection->getConnectionId();
    UniRef<TlcGatekeeper::RemoteEndpointList> list = gatekeeper->findRemoteEndpoints(this);
    for (const UniRef<TlcRegClientRemote>& client : list->items) {
        auto* sipClient = dynamic_cast<TlcRegClientRemoteSIP*>(client.get());
        // Clients are matched by connection ID; clients of other connections are untouched.
        if (!sipClient || sipClient->getConnectionID() != id) continue;
        // Only clients known by their connection lose their registration; the others stay
        // registered and are only logged.
        if (client->needsNoAuthentication()) {
            registrarLog()->warn("Unregistering remote endpoint %s (connection dropped).", client->toString().c_str());
            gatekeeper->remoteEndpointUnregistrationRequest(client.get(),
                                                            TlcRegClient::UNREGISTRATION_REASON_CONNECTION_LOST);
        } else {
            registrarLog()->info("Connection dropped for remote endpoint %s", client->toString().c_str());
        }
    }
}

int TlcEndpointSIP::authenticateRegisteredSender(SIPRequest* request, UniRef<TlcRegClientRemoteSIP>& sender,
                                                 SIPHeaderFieldList& challenges) {
    // The sender is reset first, so every return leaves either null or the sender that was found.
    sender = nullptr;
    TlcGatekeeper* gatekeeper = getGatekeeper();
    // Without a request, a gatekeeper or any registered endpoint there is nothing to check, so the
    // request passes with no sender.
    if (!request || !gatekeeper) return 200;
    UniRef<TlcGatekeeper::RemoteEndpointList> list = gatekeeper->findRemoteEndpoints(this);
    if (list->items.empty()) return 200;

    // On a stream connection: the endpoint known by that connection.
    if (request->connectionId >= 1) {
        for (const UniRef<TlcRegClientRemote>& client : list->items) {
            auto* sipClient = dynamic_cast<TlcRegClientRemoteSIP*>(client.get());
            if (sipClient && sipClient->needsNoAuthentication() &&
                sipClient->getConnectionID() == request->connectionId) {
                sender = UniRef<TlcRegClientRemoteSIP>::retain(sipClient);
                break;
            }
        }
    }
    // Otherwise the endpoint whose binding is the request's Contact.
    if (!sender) {
        // Both sides are normalised by comparableContact, so parameters and an omitted default
        // port do not prevent a match.
        const URI contact = comparableContact(request->getContactURI());
        for (const UniRef<TlcRegClientRemote>& client : list->items) {
            auto* sipClient = dynamic_cast<TlcRegClientRemoteSIP*>(client.get());
            const std::string binding = client->getBinding();
            if (!sipClient || !comparableContact(URI(binding.c_str(), "sip")).equals(contact)) continue;
            sender = UniRef<TlcRegClientRemoteSIP>::retain(sipClient);
            // Text for the log line only.
            const std::string from = std::string(NetUtils::formatIPv4Address(request->remoteAddress).view()) + ":" +
                                     std::to_string(request->remotePort);
            registrarLog()->info("Incoming INVITE %s received from %s, callID=[%s] is from remote endpoint %p "
                                 "[contact: %s].",
                                 request->getRequestURI().toString(false).c_str(), from.c_str(),
                                 request->getCallID().c_str(), static_cast<void*>(sipClient), binding.c_str());
            if (registrarLog()->isDebugEnabled())
                registrarLog()->debug("Remote endpoint %p details: %s", static_cast<void*>(sipClient),
                                      client->toString().c_str());
            break;
        }
    }
    // An unknown sender, or one known by its connection, passes without a check.
    if (!sender || sender->needsNoAuthentication()) return 200;

    UniRef<SIPRFC2616Connection> connection(request->getConnection());
    // A connection that already carries a bound registration passes without a new check.
    if (connection && connection->hasBoundRegistration()) return 200;
    const int code = sender->authenticate(request, nullptr, &challenges);
    // Binding on success lets the following requests on this connection skip the check.
    if (code == 200 && connection) connection->bindRegistration(sender.get(), true);
    return code;
}
