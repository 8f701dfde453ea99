// The core's side of the broadcast mode's local HTTP API and SNMP manager:
// the server's life and what the core reports to the SNMP manager.
#include <cstdio>
#include <string>

#include "base/core/UniRef.h"
#include "engine/calls/CallHandler.h"
#include "engine/core/EngineEvents.h"
#include "engine/httpapi/SnmpManager.h"
#include "engine/core/VorlixCore.h"
#include "engine/httpapi/VorlixHttpAPIServer.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcEndpoint.h"

// A copy of the shared pointer is returned under the lock. A caller can use it even if the server
// is stopped meanwhile.
std::shared_ptr<VorlixHttpAPIServer> VorlixCore::getHttpAPIServer() const {
    std::lock_guard<std::mutex> g(m_httpApiLock);
    return m_httpApi;
}

void VorlixCore::startHttpAPIServer() {
    // Outside broadcast mode, or with a server already present, nothing is created.
    if (m_product.mode() != ProductInfo::MODE_BROADCAST || getHttpAPIServer()) return;
    auto server = std::make_shared<VorlixHttpAPIServer>(this);
    std::lock_guard<std::mutex> g(m_httpApiLock);
    m_httpApi = std::move(server);
}

void VorlixCore::stopHttpAPIServer() {
    std::shared_ptr<VorlixHttpAPIServer> server;
    {
        std::lock_guard<std::mutex> g(m_httpApiLock);
        // The server is detached under the lock and its reference dropped outside it. It is
        // destroyed when the last holder lets go.
        server.swap(m_httpApi);
    }
    // A worker or call thread still holding it lets it go last.
    server.reset();
}

void VorlixCore::reportEndpointStatus(int endpointType, int regStatus) {
    std::shared_ptr<VorlixHttpAPIServer> server = getHttpAPIServer();
    // Without a server or an SNMP manager, the status is dropped.
    if (server && server->getSnmpManager()) server->getSnmpManager()->onEndpointStatusChanged(endpointType, regStatus);
}

void VorlixCore::sendCallTrap(int event, int detail, TlcCall* call) {
    // Only connected and disconnected states of a known call produce a trap.
    if (!call || (event != CALL_EVENT_STATE_CONNECTED && event != CALL_EVENT_STATE_DISCONNECTED)) return;
    std::shared_ptr<VorlixHttpAPIServer> server = getHttpAPIServer();
    SnmpManager* snmp = server ? server->getSnmpManager() : nullptr;
    if (!snmp) return;

    char id[32];
    // The call's address, printed with %p, is the call id. The connection trap and the failure
    // trap of the same call share it.
    std::snprintf(id, sizeof id, "%p", static_cast<const void*>(call));
    TlcEndpoint* ep = call->getEndpoint();
    const UniStr endpoint(ep ? ep->getSignalingProtocolName() : "?");
    UniStr product, version;
    if (UniRef<CallHandler> h = CallHandler::ofCall(call)) {
        product = h->getRemoteProductId();
        version = h->getRemoteVersionId();
    }
    // The terminal text is "product version", or just the version when no product id is known.
    std::string terminal(product.view());
    if (!terminal.empty()) terminal += " ";
    terminal += std::string(version.view());
    const UniStr remote(call->getRemoteURI()), local(call->getLocalURI());
    if (event == CALL_EVENT_STATE_CONNECTED)
        snmp->sendCallConnectionTrap(UniStr(id), endpoint, UniStr(terminal), remote, local);
    else
        snmp->sendCallFailureTrap(UniStr(getCallEventDetailName(detail)), UniStr(id), endpoint, UniStr(terminal),
                                  remote, local);
}
