/*
 * Defines an RTSP handler that refuses every endpoint operation: getEndpoint, createEndpoint,
 * destroyEndpoint and registerEndpoint all log kDisabled and return null or false. Only the
 * unregistration and retry hooks act, by posting CORE_EV_INIT_ENDPOINT_RTSP to the core. A final
 * failure is reported as an endpoint event with the last verbose text.
 */
#include "engine/calls/EndpointHandlerRTSP.h"

#include "base/logging/UniLogger.h"
#include "engine/core/EngineEvents.h"
#include "engine/core/VorlixCore.h"
#include "engine/core/VorlixCoreEv.h"
#include "telephony/call/TlcEndpoint.h"

namespace {
// Shared text of every refusal log line.
constexpr const char* kDisabled = "RTSP endpoint disabled.";
}

EndpointHandlerRTSP::EndpointHandlerRTSP(VorlixCore* core) : EndpointHandler(core, KIND_RTSP) {
    setLogger(UniLogger::getLogger("EndpointHandlerRTSP"));
    getLogger()->info("Creating EndpointHandlerRTSP");
}

EndpointHandlerRTSP::~EndpointHandlerRTSP() {
    getLogger()->info("Destroying EndpointHandlerRTSP");
    uninit();
}

int EndpointHandlerRTSP::getProtocol() const { return TLC_PROTOCOL_RTSP; }

TlcEndpoint* EndpointHandlerRTSP::getEndpoint() {
    getLogger()->error(kDisabled);
    return nullptr;
}

bool EndpointHandlerRTSP::createEndpoint() {
    getLogger()->error(kDisabled);
    return false;
}

bool EndpointHandlerRTSP::destroyEndpoint() {
    getLogger()->error(kDisabled);
    return false;
}

bool EndpointHandlerRTSP::registerEndpoint() {
    getLogger()->error(kDisabled);
    return false;
}

void EndpointHandlerRTSP::redirectRegistration(const std::string&, int) {
    getLogger()->error("Registration redirect not supported.");
}

void EndpointHandlerRTSP::onUnregistered(int) { getCore()->postEvent(CORE_EV_INIT_ENDPOINT_RTSP, ""); }

// No retry timer is armed; only the event is reported.
void EndpointHandlerRTSP::onFinalRegistrationFailure(int) {
    reportEndpointEvent(EP_STATUS_FINAL_REGISTRATION_FAILURE, EP_SUBTYPE_NONE, nullptr, getLastVerbose());
}

void EndpointHandlerRTSP::onRetryTimer() {
    getLogger()->debug("Registration Timer fired");
    getCore()->postEvent(CORE_EV_INIT_ENDPOINT_RTSP, "");
}
