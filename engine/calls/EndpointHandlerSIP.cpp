/*
 * Drives the SIP handler. configureProtocol turns the core's settings into the endpoint config;
 * createEndpoint and destroyEndpoint own a TlcEndpointSIP behind m_lock; and registerEndpoint
 * attaches a fresh TlcRegClientLocalSIP to it. Registration events come back through
 * onRegistrationEvent, which turns PXS event texts into return codes (-2, -1, 1, 2, 3 or 0) that
 * the failure and unregistration hooks switch on. In PXS mode those hooks reprovision through the
 * core before posting a SIP init event, and a redirect is tracked by m_redirectActive,
 * m_stickToRedirected and the base's pending flag. Repeated final failures widen a randomised
 * retry window, and a separate reinit timer, present only in PXS mode, drives reprovisioning on
 * its own.
 */
#include "engine/calls/EndpointHandlerSIP.h"

#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "base/streams/UniBody.h"
#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"
#include "base/threads/UniTimer.h"
#include "engine/core/EngineEvents.h"
#include "engine/core/VorlixApplication.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "engine/core/VorlixCoreEv.h"
#include "sip/SIPManager.h"
#include "sip/TlcEndpointSIP.h"
#include "sip/TlcRegClientLocalSIP.h"
#include "telephony/call/TlcCall.h"

namespace {

// Drops a SIP call's dialog without a BYE (the registrar connection that
// carried it is gone).
constexpr int kDropWithoutSignalling = 28;

// Returns the address in host byte order, or 0 when the text is not a dotted IPv4 address.
uint32_t ipv4(const UniStr& text) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return 0;
    return ntohl(a.s_addr);
}

// A log line that also goes to the standard output.
void printLine(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

EndpointHandlerSIP::EndpointHandlerSIP(VorlixCore* core) : EndpointHandler(core, KIND_SIP) {
    // The reinit timer exists only in PXS mode; every method that uses it checks for null first.
    if (core->isPXSMode()) {
        m_reinitTimer = new UniTimer("SIP Ep Reinit Timer", kReinitTimerMs, 0);
        m_reinitTimer->addListener(this);
    }
    setLogger(UniLogger::getLogger("EndpointHandlerSIP"));
    getLogger()->info("Creating EndpointHandlerSIP");
}

EndpointHandlerSIP::~EndpointHandlerSIP() {
    getLogger()->info("Destroying EndpointHandlerSIP");
    // The listener is removed and the timer stopped and waited for before deletion, and
    // m_reinitTimer is cleared first, so onTimer's pointer check no longer matches a timer about
    // to be freed.
    if (UniTimer* t = m_reinitTimer) {
        t->removeListener(this);
        t->stopAndWait();
        m_reinitTimer = nullptr;
        delete t;
    }
    uninit();
}

int EndpointHandlerSIP::getProtocol() const { return TLC_PROTOCOL_SIP; }

TlcEndpoint* EndpointHandlerSIP::getEndpoint() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_endpoint;
}

bool EndpointHandlerSIP::isPXSMode() const { return getCore()->isPXSMode(); }

void EndpointHandlerSIP::postInit(const char* text) { getCore()->postEvent(CORE_EV_INIT_ENDPOINT_SIP, text); }

bool EndpointHandlerSIP::onNewCall(TlcCall* call, CallApplicationParameters* params) {
    const int policy = getCore()->getCfgParams().sip_mediaEncryption;
    // Only policies 1 and 2 pass through; any other value becomes 0.
    call->setMediaEncryptionPolicy(policy == 1 || policy == 2 ? policy : 0);
    return EndpointHandler::onNewCall(call, params);
}

// ---------------------------------------------------------------- configuration

void EndpointHandlerSIP::configureProtocol() {
    const VorlixCfgParams p = getCore()->getCfgParams();
    TlcEpConfig& c = epConfig();
    c.sipPort = p.sip_localport.toInt();
    c.e164 = "";
    c.anonymousIdentity = kAnonymousIdentity;
    c.useUDP = p.sip_useUDP;
    c.useTCP = p.sip_useTCP;
    c.useTLS = p.sip_useTLS;
    // The PXS keep-alive overrides the TCP keep-alive only when it is positive; otherwise the
    // config keeps its value.
    if (getCore()->getPXSKeepAlive() > 0) c.tcpKeepAliveTime = getCore()->getPXSKeepAlive();
    c.registrarEnabled = p.sip_useRegistrar;
    c.localAddress = p.sip_alias.c_str();
    c.authUserName = p.sip_authUsername.c_str();
    c.authPassword = p.sip_authPassword.c_str();
    c.registrarHost = p.sip_registrar.c_str();
    c.registrarPort = p.sip_customportRegistrar.toInt();
    c.registrarUseTls = p.sip_registrar_useTLS;
    c.outboundProxyEnabled = p.sip_useOutboundProxy;
    c.outboundProxyHost = p.sip_outboundProxy.c_str();
    c.outboundProxyPort = p.sip_customportProxy.toInt();
    c.forceRouting = p.sip_forceRouting;
    c.callEstablishmentTimeout = p.sip_callEstabTimeout.toInt();
    c.nonInviteTimeout = kNonInviteTimeoutS;
    c.outboundProxyUseTls = p.sip_outboundProxy_useTLS;
    c.rportEnabled = p.sip_enable_RFC3581_UAC;
    c.displayText = "";
    // TLS mode for the registration client starts off on each configuration and is handed to the
    // client in registerEndpoint.
    m_sipTlsMode = false;

    VorlixCfg* cfg = getCore()->getCfg();
    if (isPXSMode()) {
        // With no config, or an unparsable NAT address, the NAT address is 0.
        c.natAddress = cfg ? ipv4(cfg->getDefaultParams().ipNAT) : 0;
        c.mediaAddressCheck = true;
        c.registrationMargin = kPxsRegistrationMargin;
        // The redirect target replaces the registrar, and also the outbound proxy when one is
        // enabled, but only while a redirect is active and both host and port are usable.
        if (m_redirectActive && cfg) {
            const UniStr host = cfg->getRedirectHost();
            const int port = cfg->getRedirectPort();
            getLogger()->info("PXS redirect server \"%s:%d\"", host.c_str(), port);
            if (!host.isEmpty() && port > 0) {
                c.registrarHost = host.c_str();
                c.registrarPort = port;
                if (c.outboundProxyEnabled) {
                    c.outboundProxyHost = host.c_str();
                    c.outboundProxyPort = port;
                }
            } else {
                getLogger()->warn("Invalid PXS redirect server \"%s:%d\"", host.c_str(), port);
            }
        }
        c.tcpServerSocket = false;
        c.udpServerSocket = false;
        c.tlsServerSocket = false;
        getLogger()->info("  No SIP server sockets");
        c.pxsMode = true;
        // PXS mode returns here, so the server-socket choice below never applies to it.
        return;
    }
    c.mediaAddressCheck = false;
    c.pxsMode = false;
    c.tlsServerSocket = true;
    // TLS-only means TLS on with TCP and UDP both off: useTLS=1, useTCP=0, useUDP=0 disables the
    // TCP and UDP server sockets. Any other mix enables them. The TLS server socket is always
    // enabled outside PXS mode.
    if (!p.sip_useTLS || p.sip_useTCP || p.sip_useUDP) {
        c.tcpServerSocket = true;
        c.udpServerSocket = true;
    } else {
        getLogger()->info("  TLS only (no SIP TCP or UDP server sockets)");
        c.tcpServerSocket = false;
        c.udpServerSocket = false;
    }
}

// ---------------------------------------------------------------- endpoint

bool EndpointHandlerSIP::createEndpoint() {
    getLogger()->info("Creating SIP endpoint.");
    auto* ep = new TlcEndpointSIP();
    getLogger()->info("Initializing SIP endpoint.");
    // initialize must return 0 for createEndpoint to report success.
    const bool ok = ep->initialize(0, getEpConfig()) == 0;
    // Published only once initialised: callers may use it at once.
    std::lock_guard<std::mutex> g(m_lock);
    m_endpoint = ep;
    return ok;
}

bool EndpointHandlerSIP::destroyEndpoint() {
    if (m_reinitTimer) {
        getLogger()->info("Stopping reinitialization timer.");
        m_reinitTimer->stop();
    }
    TlcEndpointSIP* ep;
    {
        // The endpoint is swapped out under the lock and torn down outside it, so getEndpoint
        // returns null from here on without waiting for uninitialize.
        std::lock_guard<std::mutex> g(m_lock);
        ep = m_endpoint;
        m_endpoint = nullptr;
    }
    if (ep) {
        getLogger()->info("Uninitializing SIP endpoint.");
        ep->uninitialize();
        getLogger()->info("Destroying SIP endpoint.");
        delete ep;
    }
    return true;
}

bool EndpointHandlerSIP::registerEndpoint() {
    const TlcEpConfig& c = getEpConfig();
    // With no registrar nothing is registered, and that still counts as success.
    if (!c.registrarEnabled) return true;
    TlcEndpointSIP* ep;
    {
        std::lock_guard<std::mutex> g(m_lock);
        ep = m_endpoint;
    }
    // Without an endpoint, registration cannot start.
    if (!ep) return false;
    VorlixCfg* cfg = getCore()->getCfg();
    if (SIPManager* manager = ep->getSIPManager()) {
        const UniStr token = cfg ? cfg->getToken() : UniStr();
        // An empty token is not pushed, so the manager's token is left as it was.
        if (!token.isEmpty()) manager->setPxsToken(token);
        // Once the handler sticks to a redirected server, the manager is told so before
        // registering.
        if (m_stickToRedirected) manager->setPxsRedirected(true);
    }
    setRegClient(nullptr);
    UniRef<TlcRegClientLocalSIP> client(new TlcRegClientLocalSIP(ep));
    client->setDomain(c.registrarHost.c_str());
    client->setUserDomain(c.localAddress.c_str());
    client->setAuthUserName(c.authUserName.c_str());
    client->setSipTlsMode(m_sipTlsMode);
    getLogger()->info("Registering to registrar %s:%d [proxy %s:%d]", c.registrarHost.c_str(),
                      static_cast<int>(c.registrarPort), c.outboundProxyHost.c_str(),
                      static_cast<int>(c.outboundProxyPort));
    // The new client becomes the handler's client before gkRegister, so m_regClient already holds
    // it when its status callbacks arrive.
    setRegClient(client.get());
    ep->gkRegister(client.get());
    return true;
}

void EndpointHandlerSIP::setPXSToken(const UniStr& token) {
    std::lock_guard<std::mutex> g(m_lock);
    // The lock is held across the call, so destroyEndpoint cannot swap the endpoint out and delete
    // it meanwhile; with no endpoint nothing is set.
    if (m_endpoint) {
        if (SIPManager* manager = m_endpoint->getSIPManager()) manager->setPxsToken(token);
    }
}

UniStr EndpointHandlerSIP::getLocalAlias() const {
    std::lock_guard<std::mutex> g(m_lock);
    // An empty alias comes back when there is no endpoint or it has no config.
    const TlcEpConfig* c = m_endpoint ? m_endpoint->getConfig() : nullptr;
    return c ? UniStr(c->localAddress.c_str()) : UniStr();
}

bool EndpointHandlerSIP::sendPublish(const UniStr& destination, const UniStr& eventPackage,
                                     const UniStr& contentType, const UniStr& body) {
    TlcEndpoint* ep = getEndpoint();
    // Returns false only when there is no endpoint; true means the publish was handed to the
    // endpoint, not that it was answered.
    if (!ep) return false;
    ep->sendPublish(destination.c_str(), eventPackage.c_str(), UniBody(contentType, body), nullptr);
    return true;
}

// ---------------------------------------------------------------- registration events

int EndpointHandlerSIP::onRegistrationEvent(TlcRegClient*, int status, const UniStr& text) {
    std::string event, detail;
    // Event text such as "#PXS_DROP#..." decides the return code. A PXS_REDIRECT before any
    // success only marks a redirect as pending and falls through to the status check below.
    if (splitEventText(text.c_str(), event, detail)) {
        const bool pxs = isPXSMode();
        if (event == "PXS_REDIRECT") {
            if (getNumSuccessfulRegs() == 0) {
                getLogger()->info("Detected redirect from PXS.");
                setRedirectPending(true);
            }
        } else if (event == "PXS_DROP") {
            getLogger()->debug("Detected PXS_DROP event.");
            getLogger()->info("Stopping auto-registration timer.");
            getRetryTimer()->stop();
            // PXS_DROP and seizure stop the retry timer and skip the check below. Their negative
            // codes make onUnregistered and onFinalRegistrationFailure stop instead of retrying.
            return -1;
        } else if (event == "PXS_REGISTRATION_SEIZED") {
            getLogger()->debug("Detected PXS_REGISTRATION_SEIZED event: registration seized %s.", detail.c_str());
            getLogger()->info("Stopping auto-registration timer.");
            getRetryTimer()->stop();
            return -2;
        } else if (event == "PXS_SERVER_SHUTDOWN") {
            getLogger()->debug("Detected PXS_SERVER_SHUTDOWN event.");
            return 1;
        } else if (event == "REGSOCKET_CLOSED" && pxs) {
            getLogger()->debug("Detected PXS_SERVER_SHUTDOWN event (socket closed).");
            // In PXS mode a closed registration socket drops every call without signalling, then
            // reports a server shutdown.
            if (TlcEndpoint* ep = getEndpoint()) ep->dropAllCalls(kDropWithoutSignalling, std::string());
            return 1;
        } else if (event == "PXS_CONNECTION_RESET") {
            getLogger()->debug("Detected PXS_CONNECTION_RESET event (socket closed).");
            return 2;
        } else if (event == "TCP_CONNECT_FAILURE" && pxs) {
            getLogger()->info("Detected PXS_UNREACHABLE.");
            return 3;
        }
    }
    // A successful registration, or an unregistration with no registrar in use, ends the retry
    // cycle and resets the backoff count to 0.
    if (status == STATUS_REGISTERED || (status == STATUS_UNREGISTERED && !getEpConfig().registrarEnabled)) {
        getLogger()->info("Stopping auto-registration timer: status is %s.", regClientStatusName(status));
        getRetryTimer()->stop();
        m_registrationFailureCount = 0;
    }
    return 0;
}

void EndpointHandlerSIP::redirectRegistration(const std::string& host, int port) {
    getLogger()->info("Asked to redirect registration to: %s:%d", host.c_str(), port);
    // A redirect is ignored unless a PXS_REDIRECT event flagged it as pending; a second redirect
    // while one is active is treated as a loop.
    if (!isRedirectPending()) return;
    if (m_redirectActive) {
        getLogger()->warn("Redirection loop detected. Ignoring this registration redirection.");
        return;
    }
    if (port > 0 && !host.empty()) {
        // The target is stored in the config, where configureProtocol picks it up once
        // m_redirectActive is set.
        if (VorlixCfg* cfg = getCore()->getCfg()) cfg->setRedirect(host.c_str(), port);
        onRegistrationRedirected(0);
    } else {
        getLogger()->error("Invalid redirectHost or redirectPort.");
    }
}

// A non-zero result means provisioning failed; onTimer compares it with
// CORE_RESULT_ERR_PROV_AUTH_REQUIRED.
uint64_t EndpointHandlerSIP::provision(bool useRedirectServer) {
    return getCore()->performPXSProvisioning(useRedirectServer);
}

void EndpointHandlerSIP::onRegistrationFailure(int code) {
    // Outside PXS mode any redirect is abandoned and the normal retry backoff applies.
    if (!isPXSMode()) {
        resetRedirect();
        onFinalRegistrationFailure(code);
        return;
    }
    VorlixCfg* cfg = getCore()->getCfg();
    // A failure while the redirect host is the current PXS server counts as a redirected failure.
    // Otherwise code 3, a TCP connect failure, asks for a re-init with "needTunnel".
    if (m_redirectActive && cfg && cfg->getCurrentPXSServer() == cfg->getRedirectHost()) {
        onRedirectedRegistrationFailure(code);
    } else if (code == 3) {
        postInit("needTunnel");
    } else {
        onFinalRegistrationFailure(code);
    }
}

void EndpointHandlerSIP::onRegistrationRedirected(int code) {
    // The flags are set before provisioning, so the next configureProtocol targets the redirect
    // server.
    m_redirectActive = true;
    m_stickToRedirected = true;
    setRedirectPending(false);
    VorlixCfg* cfg = getCore()->getCfg();
    if (!isPXSMode()) {
        if (cfg) cfg->GuessLocalAddress();
        postInit("");
        return;
    }
    // Provisioning with the redirect server succeeds on 0. If the current PXS server is still not
    // the redirect host, the original server is kept, and the init still proceeds as already
    // provisioned.
    if (provision(true) == 0) {
        if (cfg && !(cfg->getCurrentPXSServer() == cfg->getRedirectHost()))
            getLogger()->warn("Redirect PXS server cannot be contacted. Sticking to original PXS server.");
        postInit("alreadyProvisioned");
    } else {
        onFinalRegistrationFailure(code);
    }
}

void EndpointHandlerSIP::onRedirectedRegistrationFailure(int code) {
    getLogger()->error("Redirected registration failure.");
    if (!isPXSMode()) return;
    if (provision(false) == 0) {
        // resetRedirect clears m_stickToRedirected, so it is set again after the reset; the next
        // registerEndpoint then marks the manager as redirected.
        resetRedirect();
        getLogger()->info("Sticking to redirected PXS server.");
        m_stickToRedirected = true;
        postInit("");
    } else {
        onFinalRegistrationFailure(code);
    }
}

void EndpointHandlerSIP::onUnregistered(int code) {
    if (!isPXSMode()) {
        postInit("");
        return;
    }
    // Forced logout (-1) and seizure (-2) end here, with no re-init and no retry.
    if (code == -1 || code == -2) return;
    // A server shutdown with no active calls re-inits after a random delay; with calls active, it
    // falls through to reprovisioning. A connection reset (2) re-inits in about a second.
    if (code == 1 && getCallCount() == 0) {
        getCore()->postEvent(CORE_EV_INIT_ENDPOINT_SIP_AFTER_RANDOM_DELAY, "");
    } else if (code == 2) {
        getCore()->postEvent(CORE_EV_REINIT_ENDPOINT_SIP_IN_1000MS, "");
    } else if (provision(false) == 0) {
        resetRedirect();
        postInit("alreadyProvisioned");
    } else {
        onFinalRegistrationFailure(code);
    }
}

// The window grows with the square of n: n=1 gives [5000, 10000], n=2 gives [20000, 30000] and n=3
// gives [45000, 67500] ms. While lo is at most 10000 the window is 5000 ms wide; above that it is
// lo/2 wide.
void EndpointHandlerSIP::backoffWindow(uint32_t n, int& lo, int& hi) {
    const int sq = static_cast<int>(n * n);
    lo = sq * 5000;
    hi = lo <= 10000 ? lo + 5000 : lo + sq * 2500;
}

void EndpointHandlerSIP::onFinalRegistrationFailure(int code) {
    // Codes -1 and -2 are final: the event is reported but no retry is scheduled.
    if (code == -1 || code == -2) {
        getLogger()->error("Final registration failure due to %s. Exiting.",
                           code == -1 ? "forced logout" : "registration seizure");
        reportEndpointEvent(EP_STATUS_FINAL_REGISTRATION_FAILURE, EP_SUBTYPE_NONE, nullptr, getLastVerbose());
        return;
    }
    const uint32_t before = m_registrationFailureCount.load();
    // The count climbs by one per failure and stays at kMaxFailureCount once it gets there, which
    // caps the backoff window; from then on the log adds " or greater".
    const uint32_t n = before < kMaxFailureCount - 1 ? before + 1 : kMaxFailureCount;
    m_registrationFailureCount = n;
    int lo, hi;
    backoffWindow(n, lo, hi);
    const int period = UniRand::getInstance()->nextInt(lo, hi);
    getRetryTimer()->setPeriod(period);
    char line[256];
    std::snprintf(line, sizeof line,
                  "Final registration failure #%d%s. Will retry in RAND [%5d, %5d] = %d millis (num global "
                  "successes %d).",
                  static_cast<int>(n), before >= kMaxFailureCount - 1 ? " or greater" : "", lo, hi, period,
                  static_cast<int>(getNumGlobalSuccesses()));
    getLogger()->error("%s", line);
    // The line also goes to standard output, flushed at once.
    printLine(line);
    // The event is reported before the timer restarts with the new period.
    reportEndpointEvent(EP_STATUS_FINAL_REGISTRATION_FAILURE, EP_SUBTYPE_NONE, nullptr, getLastVerbose());
    getRetryTimer()->restart();
}

// ---------------------------------------------------------------- timers

void EndpointHandlerSIP::onRetryTimer() {
    getLogger()->info("Auto registration Timer fired.");
    const int status = getStatus();
    if (status == STATUS_REGISTERING || status == STATUS_REGISTERED || status == STATUS_UNREGISTERING)
        getLogger()->debug("Overlapping registrations: status is %s.", regClientStatusName(status));
    // Outside PXS mode a tick simply re-inits. In PXS mode it reprovisions first, and a failed
    // provisioning counts as another final failure, which widens the backoff.
    if (!isPXSMode()) {
        postInit("");
        return;
    }
    if (provision(false) == 0) {
        resetRedirect();
        postInit("alreadyProvisioned");
    } else {
        onFinalRegistrationFailure(0);
    }
}

void EndpointHandlerSIP::onTimer(EvEventProducer* producer) {
    // Only reinit timer ticks are handled here.
    if (!m_reinitTimer || producer != m_reinitTimer) return;
    getLogger()->info("Reinitialization Timer fired.");
    const uint64_t result = provision(false);
    // On success, any redirect is cleared and a plain init event is posted.
    if (result == 0) {
        resetRedirect();
        postInit("");
        return;
    }
    VorlixCore* core = getCore();
    VorlixCfg* cfg = core->getCfg();
    const UniStr error = cfg ? cfg->getProvisioningError() : UniStr();
    const ProductInfo& product = core->getProductInfo();
    // No application is notified while the core is stopping; the credential branches below still
    // return without retrying.
    VorlixApplication* app = core->isStopping() ? nullptr : core->getApplication();
    // Credential errors end the cycle: they are passed to the application and no retry is
    // scheduled.
    if (result == CORE_RESULT_ERR_PROV_AUTH_REQUIRED) {
        if (app)
            app->onPXSCredentialsInvalid(product.isTidewellServer(), product.hasUserDefinedServers(), error.toInt(),
                                         cfg ? cfg->getPasswordRecoveryURL() : UniStr(), UniStr(), UniStr());
        return;
    }
    if (error == UniStr("HTTP_PROXY_INVALID_CREDENTIALS")) {
        getLogger()->debug("Invalid Credentials, No Point Retrying so Report Error to GUI");
        if (app) app->onPXSServerConnectionFailure(product.isTidewellServer(), product.hasUserDefinedServers(),
                                                   error.toInt());
        return;
    }
    // Any other provisioning failure enters the normal backoff.
    onFinalRegistrationFailure(0);
}

void EndpointHandlerSIP::startReinitTimer() {
    if (!m_reinitTimer) return;
    // Starting the reinit timer resets the backoff count, so the next final failure starts again
    // at n=1.
    m_registrationFailureCount = 0;
    // The period is drawn between kReinitMinMs and kReinitMaxMs.
    const int period = UniRand::getInstance()->nextInt(kReinitMinMs, kReinitMaxMs);
    m_reinitTimer->setPeriod(period);
    char line[200];
    std::snprintf(line, sizeof line,
                  "Starting reinitialization timer: Endpoint will be reinitialized in RAND [%d, %d] = %d millis.",
                  kReinitMinMs, kReinitMaxMs, period);
    getLogger()->info("%s", line);
    printLine(line);
    m_reinitTimer->restart();
}

void EndpointHandlerSIP::startReinitTimerIn(int32_t ms) {
    if (!m_reinitTimer) return;
    // Unlike startReinitTimer, this leaves the failure count alone.
    m_reinitTimer->setPeriod(ms);
    getLogger()->info("Starting reinitialization timer: Endpoint will be reinitialized in %d millis.",
                      static_cast<int>(ms));
    m_reinitTimer->restart();
}

void EndpointHandlerSIP::resetRedirect() {
    getLogger()->info("Redirect procedure reset.");
    m_redirectActive = false;
    m_stickToRedirected = false;
    setRedirectPending(false);
    // The stored redirect target is cleared as well; configureProtocol does not read it while
    // m_redirectActive is false.
    if (VorlixCfg* cfg = getCore()->getCfg()) cfg->setRedirect(UniStr(), 0);
}
