#include "sip/TlcEndpointSIP.h"

#include "base/UniBody.h"
#include "base/UniLogger.h"
#include "sip/SIPManager.h"
#include "sip/SIPMessage.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPTransaction.h"
#include "telephony/TlcCall.h"
#include "telephony/TlcSubscription.h"

namespace {
UniLogger* endpointLog() {
    static UniLogger* log = UniLogger::getLogger("dudarodezozer.TlcEndpointSIP");
    return log;
}
}  // namespace

// The endpoint's SIP manager: the hooks where the stack meets calls and the
// registrar role.
class TlcEndpointSIP::Manager : public SIPManager {
public:
    Manager(TlcEndpointSIP* endpoint, const TlcEpConfig& config) : SIPManager(endpoint, config), m_owner(endpoint) {}

    void onRegisterRequest(SIPTransaction* transaction, SIPRequest* request) override {
        m_owner->onRegisterRequest(transaction, request);
    }
    void onConnectionClosed(SIPRFC2616Connection* connection) override { m_owner->onConnectionDropped(connection); }

private:
    TlcEndpointSIP* m_owner;
};

TlcEndpointSIP::TlcEndpointSIP() : TlcEndpoint(TLC_PROTOCOL_SIP) { endpointLog(); }

TlcEndpointSIP::~TlcEndpointSIP() {
    // The endpoint threads run this object's operations: stop them while whole.
    if (!isUninitializing() && getConfig()) uninitialize();
    if (m_manager) {
        m_manager->stopSignaling();
        m_manager.reset();
    }
}

SIPManager* TlcEndpointSIP::getSIPManager() const { return m_manager.get(); }

bool TlcEndpointSIP::registerClient(TlcRegClientLocal*) { return false; }
bool TlcEndpointSIP::unregisterClient(TlcRegClientLocal*) { return false; }
UniRef<TlcRegClientLocal> TlcEndpointSIP::findRegClient(const std::string&) { return nullptr; }
uint32_t TlcEndpointSIP::resolveAddress(const std::string&) { return 0; }
TlcCall* TlcEndpointSIP::createCall(ReferencedObject*, TlcCall*, TlcCall*, int, int, int) { return nullptr; }
bool TlcEndpointSIP::attachDialog(TlcCall*, ReferencedObject*) { return true; }
bool TlcEndpointSIP::setCallDestination(TlcCall*, const std::string&, const std::string&, const std::string&,
                                        const std::string&) {
    return false;
}
UniRef<TlcSubscription> TlcEndpointSIP::createSubscription(int, const std::string&, const std::string&,
                                                           const std::string&) {
    return nullptr;
}
int TlcEndpointSIP::initializeProtocol(int, const TlcEpConfig&) {
    if (m_manager) return -1;
    m_manager = std::make_unique<Manager>(this, *getConfig());
    m_manager->setTiming(m_timing);
    return m_manager->openSignalingSockets();
}
void TlcEndpointSIP::uninitializeProtocol() {
    if (!m_manager) return;
    m_manager->stopSignaling();
    m_manager.reset();
}
void TlcEndpointSIP::changeLocalPresenceStatusProtocol(TlcRegClientLocal*, int, const std::string&) {}
bool TlcEndpointSIP::sendRegistrationResponse(TlcRegClientRemote*, ReferencedObject*, int) { return false; }
bool TlcEndpointSIP::unregisterRemoteEndpoint(TlcRegClientRemote*, int) { return false; }
std::string TlcEndpointSIP::normalizeAddress(const std::string& text) { return text; }
bool TlcEndpointSIP::sendPublishProtocol(const std::string&, const std::string&, const UniBody&, TlcCall*) {
    return false;
}
void TlcEndpointSIP::handleProtocolCommand(TlcMethodContext&) {}
URI TlcEndpointSIP::makeURI(const std::string& text) { return URI(text.c_str(), "sip"); }
void TlcEndpointSIP::onNewSIPMessage(SIPMessage*) {}
void TlcEndpointSIP::onTransactionTimerExpired(SIPTransaction*, int, int) {}
void TlcEndpointSIP::onRegisterRequest(SIPTransaction* transaction, SIPRequest* request) {
    UniRef<SIPResponse> response(m_manager->createResponseFor(request, 403));
    transaction->sendResponse(request, response.get());
}
UniRef<TlcRegClientRemote> TlcEndpointSIP::findRemoteEndpoint(const std::string&, const std::string&,
                                                               const std::string&) {
    return nullptr;
}
void TlcEndpointSIP::onConnectionDropped(SIPRFC2616Connection*) {}
SIPResponse* TlcEndpointSIP::buildRegistrationResponse(TlcRegClientRemote*, SIPRequest* request, int code, int) {
    return m_manager ? m_manager->createResponseFor(request, code) : nullptr;
}
