// Presence, instant and server messages of the SIP manager, and the
// subscription look-ups of the transaction outcomes.
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/strings/TextCase.h"
#include "base/streams/UniBody.h"
#include "base/logging/UniLogger.h"
#include "base/logging/UniRedact.h"
#include "net/uri/URI.h"
#include "sdp/TlcCallSDP.h"
#include "sip/SIPDialog.h"
#include "sip/SIPHeaderField.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPManager.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPTransaction.h"
#include "sip/TlcRegClientLocalSIP.h"
#include "sip/TlcRegClientRemoteSIP.h"
#include "sip/TlcSubscriptionSIP.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcGatekeeper.h"
#include "telephony/call/TlcInstantMsg.h"
#include "telephony/call/TlcRegClient.h"

namespace {

// Event-package prefix, matched without regard to case in onIncomingPublish; any PUBLISH whose
// event starts with it must pass the call or server check there, or it is refused with 403.
constexpr std::string_view kEnginePackages = "x-vorlix-";

// Returns the Event header's value as text, or an empty string when the message carries no Event
// header, so callers can compare it without a null check.
std::string eventOf(SIPMessage* message) {
    UniRef<SIPHeaderField> field(message->getField(SIP_HDR_EVENT));
    return field ? std::string(field->getValue().view()) : std::string();
}

std::string dottedSource(const SIPMessage* message) {
    const uint32_t a = message->remoteAddress;
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%d", (a >> 24) & 0xff, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff,
                  message->remotePort);
    return text;
}

// Letters, digits and "*-._" stay; every other byte is %XX.
std::string urlEncode(std::string_view text) {
    // Each non-kept byte splits into its high and low four bits, each looked up here; for example
    // "a b" becomes "a%20b".
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The transfer status a sipfrag body reports ("SIP/2.0 180 Ringing"):
// provisional answers other than ringing are progress, 2xx a connected
// transfer, 3xx to 6xx a failed one; -1 for a body that is no status line.
int transferStatusOfSipfrag(std::string_view body, std::string& reason) {
    while (!body.empty() && (body.front() == ' ' || body.front() == '\r' || body.front() == '\n')) body.remove_prefix(1);
    // Example: "\r\nSIP/2.0 180 Ringing\r\n" loses its leading whitespace, reads code 180, sets
    // reason to "Ringing" and returns RINGBACK; "SIP/2.0 18" is too short and gives -1.
    constexpr std::string_view kVersion = "SIP/2.0 ";
    if (body.size() < kVersion.size() + 3 || !textcase::startsWithIgnoreCase(body, kVersion)) return -1;
    int code = 0;
    for (size_t i = kVersion.size(); i < kVersion.size() + 3; ++i) {
        if (body[i] < '0' || body[i] > '9') return -1;
        code = code * 10 + (body[i] - '0');
    }
    // A fourth digit or other character right after the three-digit code, as in "SIP/2.0 1800",
    // means the code is not exactly three digits, so the body is rejected.
    if (body.size() > kVersion.size() + 3 && body[kVersion.size() + 3] != ' ' &&
        body[kVersion.size() + 3] != '\r' && body[kVersion.size() + 3] != '\n')
        return -1;
    std::string_view phrase = body.substr(kVersion.size() + 3);
    phrase = phrase.substr(0, phrase.find_first_of("\r\n"));
    while (!phrase.empty() && phrase.front() == ' ') phrase.remove_prefix(1);
    reason.assign(phrase);
    // Ringing (18x) is tested before the wider 1xx range, so 183 counts as ringback and only 100
    // to 179 and 190 to 199 count as proceeding. Codes of 700 and up fall through to -1.
    if (code >= 180 && code < 200) return TlcCall::CALLTRANSFERSTATUS_RINGBACK;
    if (code >= 100 && code < 200) return TlcCall::CALLTRANSFERSTATUS_PROCEEDING;
    if (code >= 200 && code < 300) return TlcCall::CALLTRANSFERSTATUS_CONNECTED;
    if (code >= 300 && code < 700) return TlcCall::CALLTRANSFERSTATUS_FAILED;
    return -1;
}

// key=value lines (CR and LF both end a line); a later key replaces an
// earlier one in its place.
std::vector<std::pair<std::string, std::string>> readPairs(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t at = 0;
    // The loop runs while at is at most the size, so the last line is read even without a trailing
    // line break; at moves one past each break and passes the size after the last line.
    while (at <= body.size()) {
        size_t end = body.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view line = body.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        const size_t eq = line.find('=');
        std::string key(line.substr(0, eq));
        std::string value(eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1));
        bool replaced = false;
        for (auto& pair : pairs) {
            if (pair.first == key) {
                pair.second = value;
                replaced = true;
                break;
            }
        }
        if (!replaced) pairs.emplace_back(std::move(key), std::move(value));
    }
    return pairs;
}

// Walks the statuses from PRESENCE_OPEN to PRESENCE_CLOSED as consecutive integers and compares
// their names without regard to case; an unknown name gives PRESENCE_NONE.
int presenceStatusOf(std::string_view name) {
    for (int status = TlcSubscription::PRESENCE_OPEN; status <= TlcSubscription::PRESENCE_CLOSED; ++status)
        if (textcase::equalsIgnoreCase(name, TlcSubscription::getPresenceStatusName(status))) return status;
    return TlcSubscription::PRESENCE_NONE;
}

// Same name look-up for Subscription-State reasons, from REASON_SUBSCRIBED to REASON_NORESOURCE;
// an unknown name gives REASON_NONE.
int reasonOf(std::string_view name) {
    for (int reason = TlcSubscription::REASON_SUBSCRIBED; reason <= TlcSubscription::REASON_NORESOURCE; ++reason)
        if (textcase::equalsIgnoreCase(name, TlcSubscription::getReasonName(reason))) return reason;
    return TlcSubscription::REASON_NONE;
}

// Same request, or the copy of it that went out with the transaction.
bool isSameRequest(SIPRequest* a, SIPRequest* b) {
    if (!a || !b) return false;
    if (a == b) return true;
    // Two distinct objects count as the same request when method, CSeq number, Call-ID and From
    // tag all agree.
    return a->getMethod() == b->getMethod() && a->getCSeqNumber() == b->getCSeqNumber() &&
           a->getCallID().view() == b->getCallID().view() && a->getFromTag().view() == b->getFromTag().view();
}

}  // namespace

// --- Incoming PUBLISH, MESSAGE and NOTIFY. ---

void SIPManager::processIncomingMessage(SIPTransaction* transaction, SIPRequest* request) {
    onIncomingInstantMessage(transaction, request);
}

int SIPManager::processIncomingPublish(SIPTransaction* transaction, SIPRequest* request) {
    return onIncomingPublish(transaction, request);
}

// Decides whether a request came from the registrar or outbound proxy of the configuration; a null
// request counts as not from it.
bool SIPManager::isFromConfiguredServer(SIPRequest* request) {
    if (!request) return false;
    uint32_t address = request->remoteAddress;
    int port = request->remotePort;
    // For a request that arrived over a connection, an unknown connection id fails the check, and
    // the connection's own peer address and port replace the ones on the message.
    if (request->connectionId >= 0) {
        UniRef<SIPRFC2616Connection> connection = getConnectionById(request->connectionId);
        if (!connection) return false;
        // The connection registration keeps open to the management server.
        DSocketTCPClient* registrar = getRegistrarSocket();
        // When a registrar socket exists, the answer depends only on whether this connection uses
        // that socket; port and address are not checked.
        if (registrar) return connection->getSocket() == registrar;
        address = connection->getRemoteIP();
        port = connection->getRemotePort();
    }
    // Otherwise the port must be the registrar's or the outbound proxy's, each only while that
    // server is enabled, and isConfiguredServer must also accept the address.
    const bool registrarPort = m_config.registrarEnabled && port == getRegistrarPort();
    const bool proxyPort = m_config.outboundProxyEnabled && port == getOutboundProxyPort();
    return (registrarPort || proxyPort) && isConfiguredServer(address, port, request->connectionId);
}

// Handles a PUBLISH and returns the SIP status code to answer with; a null request is answered
// 200.
int SIPManager::onIncomingPublish(SIPTransaction* transaction, SIPRequest* request) {
    if (!request) return 200;
    const std::string event = eventOf(request);

    if (textcase::startsWithIgnoreCase(event, kEnginePackages)) {
        // A dialog that is terminated is treated like no dialog, so its PUBLISH needs the
        // configured-server check instead.
        UniRef<SIPDialog> dialog = findDialogForMessage(request, SIDE_REQUEST);
        UniRef<TlcCallSDP> call = dialog && !dialog->isTerminated() ? dialog->getCall() : nullptr;
        bool allowed;
        // Inside a live call only the im and conferencing packages are allowed; any other engine
        // package there, the presence and server packages included, is refused.
        if (call)
            allowed = textcase::equalsIgnoreCase(event, "x-vorlix-im") ||
                      textcase::equalsIgnoreCase(event, "x-vorlix-conferencing");
        else
            allowed = isFromConfiguredServer(request);
        if (!allowed) {
            m_log->warn("Refusing PUBLISH of event \"%s\" from %s: %s.", event.c_str(), dottedSource(request).c_str(),
                        call ? "server event inside a call" : "not from the registrar or proxy");
            return 403;
        }
    }

    if (textcase::equalsIgnoreCase(event, "x-vorlix-presence")) {
        // Read and nothing more: the presence of the server is not used.
        if (request->hasBody()) (void)readPairs(request->getBodyText().view());
        return 200;
    }
    if (textcase::equalsIgnoreCase(event, "x-vorlix-server")) {
        if (!request->hasBody()) return 200;
        const auto pairs = readPairs(request->getBodyText().view());
        std::string text;
        // Pairs are joined with "; " for the log line, each passed through redaction first.
        for (const auto& [key, value] : pairs) {
            if (!text.empty()) text += "; ";
            // A pair naming a secret is logged without its value.
            text += UniRedact::redactPairs(key + "=" + value).c_str();
        }
        m_log->info("Received server message: \"%s\"", text.c_str());
        std::string command, reason;
        // Keys are unique after readPairs, so the value seen here is the last one the body gave
        // for cmd or reason.
        for (const auto& [key, value] : pairs) {
            if (key == "cmd") command = value;
            if (key == "reason") reason = value;
        }
        // UNREGISTER, in any case, marks as unregistered the local registration client found by
        // the request's To URI, passing the server's reason. Nothing happens when no client
        // matches or no endpoint is set.
        if (!command.empty() && textcase::equalsIgnoreCase(command, "UNREGISTER") && m_endpoint) {
            UniRef<TlcRegClientLocal> client =
                m_endpoint->lookupRegClient(std::string(request->getToURI().toString().view()));
            if (client) m_endpoint->handle_setRegStatus(client.get(), TlcRegClient::UNREGISTERED, reason);
        }
        return 200;
    }

    // Any other package goes to the engine core with its call and source.
    UniRef<TlcCall> call = transaction ? findCallForTransaction(transaction) : nullptr;
    if (!call) {
        if (UniRef<SIPDialog> dialog = findDialogForMessage(request, SIDE_REQUEST))
            call = UniRef<TlcCall>::retain(dialog->getCall().get());
    }
    std::string source = dottedSource(request);
    TlcGatekeeper* registrar = m_endpoint ? m_endpoint->getGatekeeper() : nullptr;
    // For a request on a connection, a remote registered client that needs no authentication and
    // uses the same connection replaces the source with its alias plus ";x-deviceId=" and its
    // URL-encoded Call-ID. The first such client wins.
    if (registrar && request->connectionId >= 0) {
        if (UniRef<SIPRFC2616Connection> connection = getConnectionById(request->connectionId)) {
            UniRef<TlcGatekeeper::RemoteEndpointList> clients = registrar->findRemoteEndpoints(m_endpoint);
            for (const UniRef<TlcRegClientRemote>& client : clients ? clients->items
                                                                   : std::vector<UniRef<TlcRegClientRemote>>()) {
                auto* sip = dynamic_cast<TlcRegClientRemoteSIP*>(client.get());
                if (!sip || !sip->needsNoAuthentication() || sip->getConnectionID() != connection->getConnectionId())
                    continue;
                source = sip->getAlias() + ";x-deviceId=" + urlEncode(sip->getCallID());
                break;
            }
        }
    }
    // Without an endpoint nothing is delivered, yet the request is still answered 200.
    if (m_endpoint) {
        const UniBody body = request->getBody();
        m_endpoint->notifyInstantMessage(source, event, body.contentType.c_str(), std::string(body.content.view()),
                                         call.get());
    }
    return 200;
}

// Collects sender, recipient, source and body of a MESSAGE request, but the result only reaches
// the debug log.
void SIPManager::onIncomingInstantMessage(SIPTransaction*, SIPRequest* request) {
    if (!request) return;
    TlcInstantMsg message;
    message.sender = request->getFromURI().toString(true).c_str();
    message.recipient = request->getToURI().toString(true).c_str();
    message.source = dottedSource(request);
    message.body = request->getBody();
    // No listener takes MESSAGE requests: the engine's own messages travel
    // as PUBLISH.
    if (m_log->isDebugEnabled())
        m_log->debug("Instant message from %s (%s) not passed on.", message.sender.c_str(), message.source.c_str());
}

// Handles a NOTIFY and returns the status to answer with. Only a subscription this side holds as
// subscriber is accepted; anything else, or no match, gives 501.
int SIPManager::onIncomingNotify(SIPTransaction*, SIPRequest* request) {
    UniRef<TlcSubscriptionSIP> subscription = findSubscriptionForMessage(request);
    if (!subscription || subscription->getRole() != TlcSubscription::ROLE_SUBSCRIBER) return 501;

    std::string state;
    // Defaults: expires -1 when the Subscription-State header or its parameter is missing, and
    // REASON_NONE when no reason is given.
    int expires = -1;
    int reason = TlcSubscription::REASON_NONE;
    if (UniRef<SIPHeaderField> field{request->getField(SIP_HDR_SUBSCRIPTION_STATE)}) {
        state = field->getValue().c_str();
        int i = field->findParam("expires");
        if (i >= 0) expires = std::atoi(field->getParamValue(i).c_str());
        i = field->findParam("reason");
        if (i >= 0) reason = reasonOf(field->getParamValue(i).view());
    }
    if (subscription->getEvent() == "presence" && request->hasBody()) {
        UniStr status, note;
        SIPTransaction::parsePresenceStatus(request->getBodyText(), status, note);
        // An unknown presence status name leaves the subscription's presence unchanged.
        const int code = presenceStatusOf(status.view());
        if (code != TlcSubscription::PRESENCE_NONE) subscription->setPresence(code, note.c_str());
    }
    if (subscription->getEvent() == "refer" && request->hasBody()) {
        // The progress of a transfer this call asked the peer for.
        std::string reason;
        const int status = transferStatusOfSipfrag(request->getBodyText().view(), reason);
        // The subscription's own dialog is preferred; the request's dialog is the fallback for
        // finding the call being transferred.
        UniRef<SIPDialog> dialog = subscription->getDialog();
        if (!dialog) dialog = findDialogForMessage(request, SIDE_REQUEST);
        UniRef<TlcCallSDP> call = dialog ? dialog->getCall() : UniRef<TlcCallSDP>();
        // The call is told only about a readable sipfrag whose status differs from the one it
        // already holds, so repeated NOTIFYs with the same status cause no repeat events.
        if (status >= 0 && call && call->getRemoteTransferStatus() != status)
            call->onRemoteTransferStatusChanged(status, reason);
    }
    if (textcase::equalsIgnoreCase(state, "active")) {
        // Example: "active;expires=600" grants 600 seconds; "active" with no expires falls back to
        // the requested duration, and if that is not positive either, nothing is updated.
        const int granted = expires > 0 ? expires : subscription->getRequestedDuration();
        if (granted > 0) subscription->onSubStateActive(static_cast<unsigned>(granted));
    } else if (textcase::equalsIgnoreCase(state, "terminated")) {
        subscription->markTerminated(reason);
    }
    return 200;
}

// --- Subscriptions. ---

bool SIPManager::sendSubscribe(TlcSubscriptionSIP* subscription, int expiry) {
    // Builds and sends a SUBSCRIBE for the subscription. An expiry of 0 turns it into an
    // unsubscribe. Returns false for a null subscription, a missing From field or a failed send.
    if (!subscription) return false;
    const URI target = subscription->getRemoteURI();
    UniRef<SIPRequest> request(new SIPRequest(this, SIPMethodMask::SUBSCRIBE, target));
    UniRef<SIPHeaderField_ToFrom> to(new SIPHeaderField_ToFrom(true, UniStr(), target));
    request->addField(to.get());
    // complete() is expected to supply the From field read back just below; the tag is generated
    // on that field after completion.
    request->complete();
    UniRef<SIPHeaderField> fromField(request->getField(SIP_HDR_FROM));
    auto* from = dynamic_cast<SIPHeaderField_ToFrom*>(fromField.get());
    if (!from) return false;
    from->generateTag();

    const std::string& eventName = subscription->getEvent();
    UniRef<SIPHeaderField_Event> event(new SIPHeaderField_Event(eventName.c_str()));
    const std::string id = subscription->getEventId();
    if (!id.empty()) event->setId(id.c_str());
    request->addField(event.get());

    UniRef<SIPHeaderField> accept(new SIPHeaderField(SIP_HDR_ACCEPT));
    // The Accept value depends on the event: presence and refer each have their own value, and any
    // other event gets an empty Accept header.
    accept->setValue(eventName == "presence" ? kPresenceAccept : eventName == "refer" ? kReferAccept : "");
    request->addField(accept.get());
    if (eventName == "presence") {
        UniRef<SIPHeaderField> supported(new SIPHeaderField(SIP_HDR_SUPPORTED));
        supported->setValue("com.microsoft.autoextend");
        request->addField(supported.get());
    }
    addContact(request.get(), getURITransportKind(target));
    addUserAgent(request.get());
    ensureExpires(request.get(), expiry);

    // The request is stored on the subscription before sending, so responses and a later identical
    // request can be matched against it in findSubscriptionForMessage.
    subscription->setRequest(request.get());
    // Sent inside the subscription's dialog when it has one, otherwise as a request outside any
    // dialog.
    if (UniRef<SIPDialog> dialog = subscription->getDialog()) return dialog->sendRequest(request.get()) >= 0;
    return sendRequest(request.get(), nullptr, nullptr) >= 0;
}

// Only a pending or active subscription can be ended; in any other state this returns false and
// sends nothing.
bool SIPManager::sendUnsubscribe(TlcSubscriptionSIP* subscription) {
    if (!subscription) return false;
    const int state = subscription->getState();
    if (state != TlcSubscription::STATE_PENDING && state != TlcSubscription::STATE_ACTIVE) return false;
    return sendSubscribe(subscription, 0);
}

// Without the client's SIP TLS mode, nothing is sent: the status and note are copied onto every
// subscription this side serves as notifier, those with note "offline" (any case) are terminated,
// and false is returned.
bool SIPManager::publishPresence(TlcRegClientLocalSIP* client, int status, const std::string& note) {
    if (!client) return false;
    if (!client->getSipTlsMode()) {
        if (!m_endpoint) return false;
        for (UniRef<TlcSubscription>& subscription : m_endpoint->getSubscriptions()) {
            if (subscription->getRole() != TlcSubscription::ROLE_NOTIFIER) continue;
            subscription->setPresence(status, note);
            if (textcase::equalsIgnoreCase(note, "offline")) subscription->terminate();
        }
        return false;
    }
    // Secure transport needs TLS enabled, and either neither TCP nor UDP enabled or the registrar
    // set to use TLS.
    const bool secure = m_useTLS && ((!m_useTCP && !m_useUDP) || m_config.registrarUseTls);
    const std::string ownText = std::string("sip:") + client->getUserName().c_str() + "@" + client->getDomain().c_str();
    const URI own(ownText.c_str(), "sip");
    URI target = own;
    if (secure) target.addParameter("transport", "tls");

    UniRef<SIPRequest> request(new SIPRequest(this, SIPMethodMask::SERVICE, target));
    UniRef<SIPHeaderField_ToFrom> to(new SIPHeaderField_ToFrom(true, UniStr(), target));
    request->addField(to.get());
    UniRef<SIPHeaderField_ToFrom> from(new SIPHeaderField_ToFrom(false, UniStr(), own));
    from->generateTag();
    request->addField(from.get());
    request->complete();
    addContact(request.get(), secure ? URI_KIND_SIP_TLS : URI_KIND_SIP);
    addUserAgent(request.get());
    // The document is built with the current publication version and only then is the version
    // advanced, so the next publication carries a higher number.
    const std::string document =
        buildRichPresence(own, client->getInstance(), client->getPublicationVersion(), status, note);
    client->nextPublicationVersion();
    request->setBody(UniBody(kRichPresenceType, UniStr(document.c_str())));
    return sendRequest(request.get(), nullptr, nullptr) >= 0;
}

// Builds the rich-presence XML: the same machine state is published three times, in containers 3,
// 0 and 2, each with the given instance and version.
std::string SIPManager::buildRichPresence(const URI& uri, int instance, int version, int status,
                                          const std::string&) {
    // The note has no place in a machine state.
    const int availability = status == TlcSubscription::PRESENCE_INUSE ? 6501
                             : status == TlcSubscription::PRESENCE_OPEN || status == TlcSubscription::PRESENCE_INACTIVE
                                 ? 3500
                                 : 18500;
    // Only the in-use status adds an activity element; the others leave the state with
    // availability alone.
    const char* activity = status == TlcSubscription::PRESENCE_INUSE ? "<activity token=\"on-the-phone\"/>" : "";
    std::string text = "<publish xmlns=\"http://schemas.microsoft.com/2006/09/sip/rich-presence\"><publications uri=\"";
    text += uri.toString().c_str();
    text += "\">";
    for (const char* container : {"3", "0", "2"}) {
        text += "<publication categoryName=\"state\" instance=\"" + std::to_string(instance) + "\" version=\"" +
                std::to_string(version) + "\" container=\"" + container + "\" expireType=\"endpoint\">";
        text += "<state xmlns=\"http://schemas.microsoft.com/2006/09/sip/state\" manual=\"false\" "
                "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"machineState\">";
        text += "<availability>" + std::to_string(availability) + "</availability>";
        text += activity;
        text += "</state></publication>";
    }
    text += "</publications></publish>";
    return text;
}

// Finds the subscription a message belongs to; the first match among the endpoint's SIP
// subscriptions wins.
UniRef<TlcSubscriptionSIP> SIPManager::findSubscriptionForMessage(SIPMessage* message) {
    if (!message || !m_endpoint) return nullptr;
    const bool request = message->isRequest();
    const int method = request ? message->getMethod() : 0;
    // Among requests only SUBSCRIBE, REFER and NOTIFY can belong to a subscription; any other
    // method gives null at once.
    if (request && method != SIPMethodMask::SUBSCRIBE && method != SIPMethodMask::REFER &&
        method != SIPMethodMask::NOTIFY)
        return nullptr;
    for (UniRef<TlcSubscription>& base : m_endpoint->getSubscriptions()) {
        auto* subscription = dynamic_cast<TlcSubscriptionSIP*>(base.get());
        if (!subscription) continue;
        bool match;
        if (!request) {
            match = subscription->isResponseToRequest(static_cast<SIPResponse*>(message));
        } else if (method == SIPMethodMask::NOTIFY) {
            match = subscription->isOwnNotify(static_cast<SIPRequest*>(message));
        } else if (subscription->getRole() == TlcSubscription::ROLE_NOTIFIER) {
            match = subscriptionMatchesRequest(subscription, static_cast<SIPRequest*>(message));
        } else {
            match = isSameRequest(subscription->getRequest().get(), static_cast<SIPRequest*>(message));
        }
        if (match) return UniRef<TlcSubscriptionSIP>::retain(subscription);
    }
    return nullptr;
}

// Matches when the event agrees without regard to case and the request's dialog is the very dialog
// the subscription holds; no dialog means no match.
bool SIPManager::subscriptionMatchesRequest(TlcSubscriptionSIP* subscription, SIPRequest* request) {
    if (!subscription || !request) return false;
    if (!textcase::equalsIgnoreCase(eventOf(request), subscription->getEvent())) return false;
    UniRef<SIPDialog> dialog = findDialogForMessage(request, SIDE_REQUEST);
    return dialog && dialog.get() == subscription->getDialog().get();
}

// --- Instant messages sent outside a dialog. ---

SIPManager::PendingMessage::PendingMessage(SIPTransaction* transaction) : m_transaction(transaction) {
    // The record holds a reference on its transaction for as long as it lives, released in the
    // destructor.
    if (m_transaction) m_transaction->addRef();
}

SIPManager::PendingMessage::~PendingMessage() {
    if (m_transaction) m_transaction->release();
}

void SIPManager::addPendingMessage(PendingMessage* record) {
    if (!record) return;
    // The list's reference to the record is taken before it is added, and the cleanup is woken
    // while the mutex is still held.
    record->addRef();
    std::lock_guard<UniMutex> lock(m_messageMutex);
    m_pendingMessages.push_back(record);
    wakeCleanup();
}

int SIPManager::getPendingMessageCount() {
    std::lock_guard<UniMutex> lock(m_messageMutex);
    return static_cast<int>(m_pendingMessages.size());
}

void SIPManager::markMessageFinished(PendingMessage* record) {
    // The flag is atomic, so it can be set without the message mutex; the record stays in the
    // list.
    if (record) record->m_finished.store(true);
}

// Every pending record of that transaction is flagged as finished, not just the first.
void SIPManager::onInstantMessageFinished(SIPTransaction* transaction) {
    std::lock_guard<UniMutex> lock(m_messageMutex);
    for (PendingMessage* record : m_pendingMessages)
        if (record->getTransaction() == transaction) markMessageFinished(record);
}

// --- The subscription look-ups of the transaction outcomes. ---

UniRef<TlcSubscription> SIPManager::findSubscription(SIPRequest* request) {
    // Wraps the SIP subscription found for the request in a reference of the base type; null when
    // none matches.
    UniRef<TlcSubscriptionSIP> subscription = findSubscriptionForMessage(request);
    return UniRef<TlcSubscription>::retain(subscription.get());
}

UniRef<SIPDialog> SIPManager::getSubscriptionDialog(TlcSubscription* subscription) {
    // A subscription that is not a SIP one has no dialog here, so null is returned.
    auto* sip = dynamic_cast<TlcSubscriptionSIP*>(subscription);
    return sip ? sip->getDialog() : nullptr;
}

void SIPManager::setSubscriptionDialog(TlcSubscription* subscription, SIPDialog* dialog) {
    // Setting a dialog on a subscription that is not a SIP one is silently ignored.
    if (auto* sip = dynamic_cast<TlcSubscriptionSIP*>(subscription)) sip->setDialog(dialog);
}
