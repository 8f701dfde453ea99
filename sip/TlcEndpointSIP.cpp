/*
 * Joins the SIP stack to the endpoint. The nested Manager overrides the stack's hooks and passes
 * REGISTER requests, closed connections, transaction lookups and new INVITEs on to the endpoint
 * and its calls. Registration, calls, subscriptions and PUBLISH all go through the manager, which
 * exists only from initializeProtocol until uninitializeProtocol or the destructor. While it is
 * missing, these operations return false or null. Messages and transaction timers from the stack
 * are posted as commands, and handleProtocolCommand later runs them against the manager, checking
 * it again. makeURI turns plain text into a sip or sips URI and, with a registrar, moves a bare
 * host into the user part.
 */
#include "sip/TlcEndpointSIP.h"

#include <string_view>

#include "base/strings/TextCase.h"
#include "base/streams/UniBody.h"
#include "base/logging/UniLogger.h"
#include "net/sockets/NetUtils.h"
#include "sdp/TlcCallSDP.h"
#include "sip/SIPDialog.h"
#include "sip/SIPManager.h"
#include "sip/SIPMessage.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPTransaction.h"
#include "sip/TlcCallSIP.h"
#include "sip/TlcRegClientLocalSIP.h"
#include "sip/TlcSubscriptionSIP.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcRegClient.h"
#include "telephony/call/TlcSubscription.h"

namespace {

UniLogger* endpointLog() {
    // The function-local static is initialised once, even when several threads make the first
    // call.
    static UniLogger* log = UniLogger::getLogger("dudarodezozer.TlcEndpointSIP");
    return log;
}
// Looked up when the process starts, as every other category.
[[maybe_unused]] UniLogger* const kLogAtStart = endpointLog();

bool endsWithIgnoreCase(std::string_view text, std::string_view suffix) {
    // An empty suffix always matches. Example: "a.b.c" ends with "B.C".
    return text.size() >= suffix.size() && textcase::equalsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string withoutTelScheme(const std::string& text) {
    // Exactly four characters are dropped, in any case: "TEL:123" becomes "123". Other text is
    // returned unchanged.
    return textcase::startsWithIgnoreCase(text, "tel:") ? text.substr(4) : text;
}

}  // namespace

// The endpoint's SIP manager: the hooks where the stack meets the
// endpoint's calls and the registrar role.
class TlcEndpointSIP::Manager : public SIPManager {
public:
    Manager(TlcEndpointSIP* endpoint, const TlcEpConfig& config) : SIPManager(endpoint, config), m_owner(endpoint) {}

    // Handling of the request is left entirely to the endpoint.
    void onRegisterRequest(SIPTransaction* transaction, SIPRequest* request) override {
        m_owner->onRegisterRequest(transaction, request);
    }
    void onConnectionClosed(SIPRFC2616Connection* connection) override {
        // The base manager handles the closed connection first, and only then is the endpoint
        // told.
        SIPManager::onConnectionClosed(connection);
        m_owner->onConnectionDropped(connection);
    }
    // The endpoint's call whose current client transaction this is.
    UniRef<TlcCall> findCallForTransaction(SIPTransaction* transaction) override {
        // A null transaction is answered before the scan. Calls that are not SIP calls are
        // skipped, and the first call whose transaction pointer is identical wins.
        if (!transaction) return nullptr;
        for (UniRef<TlcCall>& call : m_owner->getCalls()) {
            auto* sip = dynamic_cast<TlcCallSIP*>(call.get());
            if (sip && sip->getTransaction().get() == transaction) return call;
        }
        return nullptr;
    }
    // A new INVITE makes a dialog, which its call will own.
    UniRef<SIPDialog> createDialog(SIPRequest* request) override {
        // Only INVITE makes a dialog. Any other method, or a null request, gets null.
        if (!request || request->getMethod() != SIPMethodMask::INVITE) return nullptr;
        return UniRef<SIPDialog>(new SIPDialog(this, request, nullptr));
    }
    void processIncomingInvite(SIPTransaction*, SIPDialog* dialog, SIPRequest* invite) override {
        // The transaction argument is not used; the INVITE and its dialog go on to
        // onNewIncomingInvite.
        onNewIncomingInvite(invite, dialog);
    }

private:
    TlcEndpointSIP* m_owner;
};

TlcEndpointSIP::TlcEndpointSIP() : TlcEndpoint(TLC_PROTOCOL_SIP) {}

TlcEndpointSIP::~TlcEndpointSIP() {
    // The endpoint threads run this object's operations: stop them while whole.
    if (!isUninitializing() && getConfig()) uninitialize();
    // If uninitialize has already dropped the manager, this block does nothing. Otherwise
    // signalling stops before the manager is destroyed.
    if (m_manager) {
        m_manager->stopSignaling();
        m_manager.reset();
    }
}

SIPManager* TlcEndpointSIP::getSIPManager() const { return m_manager.get(); }

// --- Registration. ---

bool TlcEndpointSIP::registerClient(TlcRegClientLocal* client) {
    auto* sip = dynamic_cast<TlcRegClientLocalSIP*>(client);
    // Short-circuiting means a non-SIP client, or a missing manager, yields false without reaching
    // the manager.
    return sip && m_manager && m_manager->registerWithRegistrar(sip, false);
}

bool TlcEndpointSIP::unregisterClient(TlcRegClientLocal* client) {
    auto* sip = dynamic_cast<TlcRegClientLocalSIP*>(client);
    return sip && m_manager && m_manager->unregisterFromRegistrar(sip);
}

UniRef<TlcRegClientLocal> TlcEndpointSIP::findRegClient(const std::string& address) {
    // The address is parsed with "sip" as its default scheme. The user must equal the client's
    // user name, ignoring case, and the client's domain must end with the host. An empty host
    // therefore matches any domain, and the first client by index wins.
    const URI uri(address.c_str(), "sip");
    const UniStr user = uri.getUser();
    const UniStr host = uri.getHost();
    const int count = getRegClientCount();
    for (int i = 0; i < count; ++i) {
        UniRef<TlcRegClientLocal> local = getRegClient(i);
        auto* client = dynamic_cast<TlcRegClientLocalSIP*>(local.get());
        if (client && textcase::equalsIgnoreCase(client->getUserName().view(), user.view()) &&
            endsWithIgnoreCase(client->getDomain().view(), host.view()))
            return local;
    }
    return nullptr;
}

uint32_t TlcEndpointSIP::resolveAddress(const std::string& address) {
    const URI uri(address.c_str(), "sip");
    const UniStr host = uri.getHost();
    // An address without a host returns 0 without any lookup.
    return host.isEmpty() ? 0 : NetUtils::resolve(host.c_str());
}

void TlcEndpointSIP::changeLocalPresenceStatusProtocol(TlcRegClientLocal* client, int status,
                                                       const std::string& text) {
    auto* sip = dynamic_cast<TlcRegClientLocalSIP*>(client);
    if (sip && m_manager) m_manager->publishPresence(sip, status, text);
}

// --- Calls. ---

TlcCall* TlcEndpointSIP::createCall(ReferencedObject*, TlcCall*, TlcCall*, int, int, int) {
    // Without a manager no call is made, so the caller receives null.
    if (!m_manager) return nullptr;
    // An incoming call's dialog is bound by attachDialog, once the call is
    // whole.
    return new TlcCallSIP(this, m_manager.get());
}

bool TlcEndpointSIP::attachDialog(TlcCall* call, ReferencedObject* dialog) {
    auto* sip = dynamic_cast<TlcCallSIP*>(call);
    auto* sipDialog = dynamic_cast<SIPDialog*>(dialog);
    // The result is always true. A dialog is bound only when both casts succeed and the call has
    // none yet, so a second attach changes nothing and skips setSIPDialog's warning.
    if (sip && sipDialog && !sip->getSIPDialog()) sip->setSIPDialog(sipDialog);
    return true;
}

bool TlcEndpointSIP::setCallDestination(TlcCall* call, const std::string& destination,
                                        const std::string& localDisplay, const std::string& remoteDisplay,
                                        const std::string& callIdSuffix) {
    auto* sdpCall = dynamic_cast<TlcCallSDP*>(call);
    // The call must be an SDP call. A tel: prefix is stripped before makeURI so that it is not
    // read as a user part.
    if (!m_manager || !sdpCall) return false;
    const URI target = makeURI(withoutTelScheme(destination));
    return m_manager->sendInvite(UniStr(localDisplay), UniStr(remoteDisplay), target, sdpCall, UniStr(callIdSuffix));
}

UniRef<TlcSubscription> TlcEndpointSIP::createSubscription(int role, const std::string& localParty,
                                                           const std::string& remoteParty, const std::string& event) {
    if (!m_manager) return nullptr;
    const URI local(localParty.c_str(), "sip");
    const URI remote(remoteParty.c_str(), "sip");
    return UniRef<TlcSubscription>(new TlcSubscriptionSIP(m_manager.get(), role, local, remote, event, 0));
}

bool TlcEndpointSIP::sendPublishProtocol(const std::string& destination, const std::string& event,
                                         const UniBody& body, TlcCall* call) {
    if (!m_manager) return false;
    auto* sdpCall = dynamic_cast<TlcCallSDP*>(call);
    // A null call is allowed and sends the PUBLISH outside any call. A call of another kind is
    // refused.
    if (call && !sdpCall) return false;
    return m_manager->sendPublish(makeURI(destination), UniStr(event), &body, sdpCall);
}

// --- Addresses. ---

URI TlcEndpointSIP::makeURI(const std::string& text) {
    const TlcEpConfig* config = getConfig();
    std::string full = text;
    if (!textcase::startsWithIgnoreCase(text, "sip:") && !textcase::startsWithIgnoreCase(text, "sips:")) {
        // "sips:" is chosen only when TLS is the only transport enabled. Text that already has a
        // sip or sips scheme keeps it.
        const bool tlsOnly = config && config->useTLS && !config->useUDP && !config->useTCP;
        full = (tlsOnly ? "sips:" : "sip:") + text;
    }
    URI uri(full.c_str(), "sip");
    if (!config || !config->registrarEnabled) return uri;
    // The local URI's host: that of the local address, else the
    // registrar's (as the manager makes it for plain SIP). Read from the
    // configuration so that any thread may call this.
    const std::string local(config->localAddress.c_str());
    const size_t at = local.find('@');
    // A local address without '@' falls back to the configured registrar host.
    const std::string localHost = at != std::string::npos ? local.substr(at + 1) : std::string(config->registrarHost.c_str());
    // Example: "1234" with local address "user@host" parses as host 1234 with no user, and becomes
    // user 1234 at host "host". A URI that already names a user is left as it is.
    if (!localHost.empty() && uri.getUser().isEmpty()) {
        uri.setUser(uri.getHost().c_str());
        uri.setHost(localHost.c_str());
    }
    return uri;
}

std::string TlcEndpointSIP::normalizeAddress(const std::string& text) {
    // "tel:" would otherwise turn into a user part named "tel".
    return std::string(makeURI(withoutTelScheme(text)).toString(false).c_str());
}

// --- Protocol life. ---

int TlcEndpointSIP::initializeProtocol(int, const TlcEpConfig&) {
    // A second initialisation returns -1 and leaves the existing manager in place. The
    // configuration argument is not read; getConfig must return non-null here.
    if (m_manager) return -1;
    // The manager reads the endpoint's own copy of the configuration.
    const TlcEpConfig& config = *getConfig();
    m_manager = std::make_unique<Manager>(this, config);
    m_manager->setTiming(m_timing);
    if (getGatekeeper()) {
        // The registrar's realm: configured, else the SIP domain, else a
        // fixed name that the local address then tells apart.
        const char* realm = !config.registrarRealm.empty() ? config.registrarRealm.c_str()
                            : !config.sipDomain.empty()    ? config.sipDomain.c_str()
                                                           : kDefaultRegistrarRealm;
        // The pointer comparison holds only when the fixed fallback was chosen. Example: with no
        // realm and no domain set, the address flag is added even though registrarRealmWithAddress
        // is false.
        const bool withAddress = config.registrarRealmWithAddress || realm == kDefaultRegistrarRealm;
        uint32_t flags = SIPAuthServerConfig::QOP_AUTH;
        if (withAddress) flags |= SIPAuthServerConfig::REALM_WITH_ADDRESS;
        m_registrarAuth = UniRef<SIPAuthServerConfig>(new SIPAuthServerConfig(UniStr(realm), flags));
    }
    // The result of opening the sockets is the result of the initialisation.
    return m_manager->openSignalingSockets();
}

void TlcEndpointSIP::uninitializeProtocol() {
    if (!m_manager) return;
    // Signalling stops before the manager is destroyed, and the registrar credentials go with it.
    m_manager->stopSignaling();
    m_manager.reset();
    m_registrarAuth.reset();
}

void TlcEndpointSIP::onNewSIPMessage(SIPMessage* message) {
    if (!message) return;
    auto context = std::make_unique<TlcMethodContext>(TlcEndpointSIP_onNewSIPMessage);
    // The retained reference keeps the message alive until the command runs.
    context->object = UniRef<ReferencedObject>::retain(message);
    postCommand(std::move(context));
}

void TlcEndpointSIP::onTransactionTimerExpired(SIPTransaction* transaction, int timerId, int startCount) {
    if (!transaction) return;
    auto context = std::make_unique<TlcMethodContext>(TlcEndpointSIP_onTransactionTimerExpired);
    context->object = UniRef<ReferencedObject>::retain(transaction);
    // The timer id and start count travel in the first two integer slots, which
    // handleProtocolCommand reads back in the same order.
    context->ints[0] = timerId;
    context->ints[1] = startCount;
    postCommand(std::move(context));
}

void TlcEndpointSIP::handleProtocolCommand(TlcMethodContext& context) {
    // Once the manager is gone, every queued command is dropped, registration answers included.
    // Unknown ids are ignored.
    if (!m_manager) return;
    switch (context.id) {
        case TlcEndpointSIP_onNewSIPMessage:
            m_manager->handleIncomingMessage(context.objectAs<SIPMessage>());
            break;
        case TlcEndpointSIP_onTransactionTimerExpired:
            m_manager->handleTransactionTimer(context.objectAs<SIPTransaction>(), context.ints[0], context.ints[1]);
            break;
        case TlcGatekeeper_sendRegistrationResponse: {
            // The registrar's answer: client, its request, the decision.
            const auto* decision = context.arg<TlcRegistrationDecision>(0);
            // A context without a decision argument is answered with a default-constructed
            // decision.
            sendRegistrationResponse(context.objectAs<TlcRegClientRemote>(), context.object2.get(),
                                     decision ? *decision : TlcRegistrationDecision());
            break;
        }
        case TlcGatekeeper_unregisterRemoteEndpoint:
            unregisterRemoteEndpoint(context.objectAs<TlcRegClientRemote>(), context.ints[0]);
            break;
        case SIP_handleSIPDialogTimer:
            // A dialog that has no call yet times its 2xx here.
            if (auto* dialog = context.objectAs<SIPDialog>()) dialog->handleTimerEvent();
            break;
        default:
            break;
    }
}
