/*
 * Configures an H.323 handler from the core's settings without ever creating an endpoint:
 * createEndpoint returns false, so the parsed gatekeeper and gateway end up only in the endpoint
 * config and the log. configureProtocol runs parseHostAndPort twice, once for the gatekeeper into
 * the registrar fields and once for the gateway into the outbound proxy fields, and fills
 * credentials only when a gatekeeper is used. Registration and redirected-registration failures
 * funnel into onFinalRegistrationFailure, which reports the event and restarts the retry timer
 * with a random period. Each retry tick, redirect and unregistration posts
 * CORE_EV_INIT_ENDPOINT_H323 to the core.
 */
#include "engine/calls/EndpointHandlerH323.h"

#include <cstdlib>
#include <string>

#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"
#include "base/threads/UniTimer.h"
#include "engine/core/EngineEvents.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "engine/core/VorlixCoreEv.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcEndpoint.h"

EndpointHandlerH323::EndpointHandlerH323(VorlixCore* core) : EndpointHandler(core, KIND_H323) {
    setLogger(UniLogger::getLogger("EndpointHandlerH323"));
    getLogger()->info("Creating EndpointHandlerH323");
}

EndpointHandlerH323::~EndpointHandlerH323() {
    getLogger()->info("Destroying EndpointHandlerH323");
    uninit();
}

int EndpointHandlerH323::getProtocol() const { return TLC_PROTOCOL_H323; }

bool EndpointHandlerH323::onNewCall(TlcCall* call, CallApplicationParameters* params) {
    const int policy = getCore()->getCfgParams().h323_mediaEncryption;
    // Only policies 1 and 2 pass through; any other configured value, such as 3 or -1, becomes 0
    // before the base class handles the call.
    call->setMediaEncryptionPolicy(policy == 1 || policy == 2 ? policy : 0);
    return EndpointHandler::onNewCall(call, params);
}

void EndpointHandlerH323::parseHostAndPort(const char* label, bool enabled, const UniStr& text, UniStr& host,
                                           int32_t& port) {
    UniLogger* log = getLogger();
    log->info("%s is %s.", label, enabled ? "enabled" : "disabled");
    log->debug("%s configuration is \"%s\".", label, text.c_str());
    const std::string t = text.c_str();
    const size_t colon = t.find(':');
    bool portTaken = false;
    std::string h = t;
    // A colon at position 0 is not a split: ":1720" keeps the whole text as host and leaves port
    // unchanged.
    if (colon != std::string::npos && colon > 0) {
        h = t.substr(0, colon);
        const std::string digits = t.substr(colon + 1);
        // strtol stops at the first non-digit and yields 0 when there are no digits. "gk:1720x"
        // therefore takes 1720, while "gk:abc" reads as 0, fails the range check and is logged as
        // port 0.
        const long value = std::strtol(digits.c_str(), nullptr, 10);
        if (value >= 1 && value <= 65535) {
            port = static_cast<int32_t>(value);
            portTaken = true;
        } else {
            const std::string line = std::string("Configured ") + label + " port " + std::to_string(value) +
                                     " is invalid.";
            if (enabled)
                log->error("%s", line.c_str());
            else
                log->warn("%s", line.c_str());
        }
    }
    // The host is cut to the config text limit even when the port was rejected.
    if (h.size() > TlcEpConfig::Text::kMaxLength) h.resize(TlcEpConfig::Text::kMaxLength);
    host = h.c_str();
    log->info("%s host: %s", label, host.c_str());
    // The logged port is either the parsed one or whatever the caller passed in, which is then
    // marked as the default.
    log->info("%s port: %d%s.", label, static_cast<int>(port), portTaken ? "" : " (default)");
}

void EndpointHandlerH323::configureProtocol() {
    const VorlixCfgParams p = getCore()->getCfgParams();
    TlcEpConfig& c = epConfig();
    // This build has no RAS socket: the port is logged, not kept.
    int32_t registrarPort = kRasPort;
    c.registrarEnabled = p.useGatekeeper;
    getLogger()->debug("  Gatekeeper autodiscovery = %d", p.gatekeeperAutodiscovery ? 1 : 0);
    UniStr host;
    // registrarPort starts at kRasPort, so a gatekeeper text without a valid port leaves the
    // registrar on that port.
    parseHostAndPort("  Gatekeeper", p.useGatekeeper, p.gatekeeper, host, registrarPort);
    c.registrarHost = host.c_str();
    c.registrarPort = registrarPort;
    c.localAddress = p.h323Name.c_str();
    const int tunneling = p.tunnelingModeH245;
    getLogger()->debug("  Early H.245 %s, H.245 tunneling mode = %d", p.disableEarlyH245 ? "disabled" : "enabled",
                       tunneling >= 0 && tunneling <= 2 ? tunneling : 0);
    c.outboundProxyEnabled = p.useGateway;
    // The gateway's default port is whatever the proxy port already holds in the config.
    int32_t gatewayPort = c.outboundProxyPort;
    // host is reused and overwritten here; the gatekeeper host was already copied into the config
    // above.
    parseHostAndPort("  Gateway", p.useGateway, p.gateway, host, gatewayPort);
    c.outboundProxyHost = host.c_str();
    c.outboundProxyPort = gatewayPort;
    // Credentials are cleared first, so a configuration without a gatekeeper never keeps
    // credentials from an earlier one.
    c.authUserName = "";
    c.authPassword = "";
    if (c.registrarEnabled) {
        UniStr user, password;
        // Stored credentials win when they carry a user name; otherwise the configured H.323 ones
        // are used, even if they are empty.
        takeStoredCredentials(user, password);
        if (!user.isEmpty()) {
            getLogger()->info("Using saved username and password.");
        } else {
            user = p.h323_authUsername;
            password = p.h323_authPassword;
            getLogger()->info("Using user-provided username and password.");
        }
        c.authUserName = user.c_str();
        c.authPassword = password.c_str();
    }
}

bool EndpointHandlerH323::createEndpoint() {
    getLogger()->debug("Creating H323 endpoint unsupported on iOS...");
    return false;
}

void EndpointHandlerH323::redirectRegistration(const std::string&, int) {
    getLogger()->error("Registration redirect not supported.");
}

// Every first failure is treated as final here.
void EndpointHandlerH323::onRegistrationFailure(int code) { onFinalRegistrationFailure(code); }

void EndpointHandlerH323::onRegistrationRedirected(int) {
    // Re-guesses the local address before re-initialising through the core event queue.
    if (VorlixCfg* cfg = getCore()->getCfg()) cfg->GuessLocalAddress();
    getCore()->postEvent(CORE_EV_INIT_ENDPOINT_H323, "");
}

void EndpointHandlerH323::onRedirectedRegistrationFailure(int code) {
    getLogger()->error("Registration redirect not supported.");
    onFinalRegistrationFailure(code);
}

void EndpointHandlerH323::onUnregistered(int) { getCore()->postEvent(CORE_EV_INIT_ENDPOINT_H323, ""); }

void EndpointHandlerH323::onFinalRegistrationFailure(int) {
    // A new period between kRetryMinMs and kRetryMaxMs is drawn on each failure; unlike SIP, it
    // does not grow with repeated failures.
    const int period = UniRand::getInstance()->nextInt(kRetryMinMs, kRetryMaxMs);
    // setPeriod comes before restart, so the restarted timer uses the new period.
    getRetryTimer()->setPeriod(period);
    getLogger()->error("Final registration failure. Will retry in %d millis (num global successes %d).", period,
                       static_cast<int>(getNumGlobalSuccesses()));
    reportEndpointEvent(EP_STATUS_FINAL_REGISTRATION_FAILURE, EP_SUBTYPE_NONE, nullptr, getLastVerbose());
    getRetryTimer()->restart();
}

void EndpointHandlerH323::onRetryTimer() {
    getLogger()->debug("Registration Timer fired");
    const int status = getStatus();
    // Overlap is only logged; the init event is posted whatever the status.
    if (status == STATUS_REGISTERING || status == STATUS_REGISTERED || status == STATUS_UNREGISTERING)
        getLogger()->debug("Overlapping registrations: status is %s.", regClientStatusName(status));
    getCore()->postEvent(CORE_EV_INIT_ENDPOINT_H323, "");
}
