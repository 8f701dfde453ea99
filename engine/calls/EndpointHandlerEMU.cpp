/*
 * Runs the EMU protocol handler. It builds a TlcEndpointEmu over the core's recordings path and
 * keeps the pointer under m_lock; it has nothing to register with. Its registration hooks either
 * only log an error or turn a lost registration or a retry tick into a CORE_EV_INIT_ENDPOINT_EMU
 * event, so re-initialisation goes through the core's event queue rather than a direct call.
 */
#include "engine/calls/EndpointHandlerEMU.h"

#include "base/logging/UniLogger.h"
#include "engine/core/EngineEvents.h"
#include "engine/core/VorlixCore.h"
#include "engine/core/VorlixCoreEv.h"
#include "telephony/emu/TlcEndpointEmu.h"

EndpointHandlerEMU::EndpointHandlerEMU(VorlixCore* core) : EndpointHandler(core, KIND_EMU) {
    setLogger(UniLogger::getLogger("EndpointHandlerEMU"));
    getLogger()->info("Creating EndpointHandlerEMU");
}

EndpointHandlerEMU::~EndpointHandlerEMU() {
    getLogger()->info("Destroying EndpointHandlerEMU");
    uninit();
}

int EndpointHandlerEMU::getProtocol() const { return TLC_PROTOCOL_EMU; }

TlcEndpoint* EndpointHandlerEMU::getEndpoint() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_endpoint;
}

bool EndpointHandlerEMU::createEndpoint() {
    getLogger()->info("Creating EMU endpoint.");
    // The core's recordings path is the only thing handed to the endpoint at construction.
    auto* ep = new TlcEndpointEmu(getCore()->getPath(VorlixCore::PATH_RECORDINGS));
    getLogger()->info("Initializing EMU endpoint.");
    // initialize must return 0 for createEndpoint to report success.
    const bool ok = ep->initialize(0, getEpConfig()) == 0;
    // Published only once initialised: callers may use it at once.
    std::lock_guard<std::mutex> g(m_lock);
    m_endpoint = ep;
    return ok;
}

bool EndpointHandlerEMU::destroyEndpoint() {
    TlcEndpointEmu* ep;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The pointer is taken and cleared under the lock, then uninitialised and deleted outside
        // it, so getEndpoint callers see null from here on and do not wait on teardown.
        ep = m_endpoint;
        m_endpoint = nullptr;
    }
    if (ep) {
        ep->uninitialize();
        delete ep;
    }
    // Returns true even when there was no endpoint, so destroying twice still reports success.
    return true;
}

void EndpointHandlerEMU::redirectRegistration(const std::string&, int) {
    getLogger()->error("Registration redirect not supported.");
}

void EndpointHandlerEMU::onRegistrationFailure(int) { getLogger()->error("Registration failure not handled."); }

void EndpointHandlerEMU::onRegistrationRedirected(int) { getLogger()->error("Registration redirect not handled."); }

void EndpointHandlerEMU::onRedirectedRegistrationFailure(int) {
    getLogger()->error("Registration redirect failure not handled.");
}

// A lost registration re-initialises the endpoint through a core event.
void EndpointHandlerEMU::onUnregistered(int) { getCore()->postEvent(CORE_EV_INIT_ENDPOINT_EMU, ""); }

void EndpointHandlerEMU::onFinalRegistrationFailure(int) {
    // Only reports the failure with the last verbose text; no retry timer is armed here.
    reportEndpointEvent(EP_STATUS_FINAL_REGISTRATION_FAILURE, EP_SUBTYPE_NONE, nullptr, getLastVerbose());
}

void EndpointHandlerEMU::onRetryTimer() {
    getLogger()->debug("Registration Timer fired");
    getCore()->postEvent(CORE_EV_INIT_ENDPOINT_EMU, "");
}
