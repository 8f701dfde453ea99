/*
 * Manages a telephony endpoint of one protocol kind. init() clears any previous state, builds the
 * endpoint configuration from the core's parameters, and creates and registers the endpoint.
 * uninit() reverses this and releases any waiting credentials request. makeCall() validates and
 * rewrites the dial string, records the call in the placing list under m_placingLock, and hands it
 * to the endpoint. onNewCall() then allocates a line and removes the placing record through
 * endPlacing(). dropPlacingCalls() lets a line drop calls still being placed, and onEvent() routes
 * the two timers' ticks.
 */
#include "engine/calls/EndpointHandler.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/events/EvEvent.h"
#include "base/streams/UniBody.h"
#include "engine/core/ApplicationStateEndpointHandlerWrapper.h"
#include "base/logging/UniLogger.h"
#include "base/threads/UniTimer.h"
#include "engine/calls/CallApplicationParameters.h"
#include "engine/calls/CallHandler.h"
#include "engine/core/EngineEvents.h"
#include "engine/calls/LinesManager.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "net/sockets/NetUtils.h"
#include "net/uri/Url.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcEndpoint.h"

namespace {

// An IPv4 text in host byte order; 0 when it is not one.
uint32_t ipv4(const UniStr& text) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return 0;
    return ntohl(a.s_addr);
}

std::string dotted(uint32_t ip) { return NetUtils::formatIPv4Address(ip).c_str(); }

// Compares with tolower; the cast to unsigned char keeps tolower defined for negative char values.
bool startsWithIgnoreCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

bool endsWithIgnoreCase(const std::string& s, const std::string& suffix) {
    // An empty suffix is reported as no match.
    if (suffix.empty() || s.size() < suffix.size()) return false;
    return startsWithIgnoreCase(s.substr(s.size() - suffix.size()), suffix);
}

// Only digits, '#', '*' and ','.
bool isDialNumber(const std::string& s) {
    if (s.empty()) return false;
    // Example: "123#45" and "555,,12" qualify, while "+4930" does not because '+' is not allowed.
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == '#' || c == '*' || c == ',';
    });
}

}  // namespace

EndpointHandler::EndpointHandler(VorlixCore* core, int32_t kind)
    : m_core(core),
      m_kind(kind),
      m_logger(UniLogger::getLogger("EndpointHandler")),
      m_retryTimer(new UniTimer("Retry Registration Timer", kRetryTimerMs, 0)),
      m_subscriptionTimer(new UniTimer("Sip_SubscriptionTimer", kSubscriptionTimerMs, 1)) {
    // Both timers report to this handler; onEvent() tells them apart by producer.
    m_retryTimer->addListener(this);
    m_subscriptionTimer->addListener(this);
    m_appStateWrapper = new ApplicationStateEndpointHandlerWrapper(this);
}

EndpointHandler::~EndpointHandler() {
    delete m_appStateWrapper;
    // Each timer loses its listener and is stopped and waited for before deletion, so no tick
    // reaches a handler being destroyed.
    for (UniTimer* t : {m_retryTimer, m_subscriptionTimer}) {
        t->removeListener(this);
        t->stopAndWait();
        delete t;
    }
    // Signals the credentials event so that any request still waiting on it is released.
    m_credentialsAnswered.signal();
}

// Unknown protocols give kind 0; protocolOfKind() is the reverse mapping.
int32_t EndpointHandler::endpointKind(int protocol) {
    switch (protocol) {
        case TLC_PROTOCOL_H323: return KIND_H323;
        case TLC_PROTOCOL_SIP: return KIND_SIP;
        case TLC_PROTOCOL_RTSP: return KIND_RTSP;
        case TLC_PROTOCOL_EMU: return KIND_EMU;
        default: return 0;
    }
}

int EndpointHandler::getProtocol() const { return protocolOfKind(m_kind); }

int EndpointHandler::protocolOfKind(int kind) {
    switch (kind) {
        case KIND_H323: return TLC_PROTOCOL_H323;
        case KIND_SIP: return TLC_PROTOCOL_SIP;
        case KIND_RTSP: return TLC_PROTOCOL_RTSP;
        case KIND_EMU: return TLC_PROTOCOL_EMU;
        default: return 0;
    }
}

const char* EndpointHandler::protocolName(int protocol) {
    switch (protocol) {
        case TLC_PROTOCOL_H323: return "H.323";
        case TLC_PROTOCOL_H324M: return "H.324M";
        case TLC_PROTOCOL_SIP: return "SIP";
        case TLC_PROTOCOL_RTSP: return "RTSP";
        case TLC_PROTOCOL_EMU: return "EMU";
        default: return "?";
    }
}

const char* EndpointHandler::regClientStatusName(int status) {
    // Indexes 0 to 4 map to names, and any other value gives UNKNOWN.
    static const char* const kNames[] = {"CREATED", "REGISTERING", "REGISTERED", "UNREGISTERING", "UNREGISTERED"};
    return status >= 0 && status <= 4 ? kNames[status] : "UNKNOWN";
}

// ---------------------------------------------------------------- life

bool EndpointHandler::init() {
    // init() starts with uninit(), so a second call reinitializes instead of keeping the old
    // endpoint.
    uninit();
    m_logger->info("Initializing endpoint");
    m_stopping = false;
    m_numSuccessfulRegs = 0;
    m_appRegStatus = STATUS_UNREGISTERED;
    configure();
    createEndpoint();
    // A failed endpoint is only logged; registration is still attempted and its result returned.
    if (TlcEndpoint* ep = getEndpoint())
        ep->setListener(this);
    else
        m_logger->error("Endpoint initialization failed");
    const bool result = registerEndpoint();
    // Without a registrar nothing else would report the endpoint: its
    // status event says it can place calls.
    if (result && getEndpoint() && !m_epConfig.registrarEnabled)
        reportEndpointEvent(EP_STATUS_NOT_REGISTERED, EP_SUBTYPE_NONE, nullptr, UniStr());
    refreshPresenceSubscriptions();
    if (!m_appStateWrapper->registerCallbacks())
        m_logger->warn("ApplicationStateEndpointHandlerWrapper initialization failed");
    return result;
}

bool EndpointHandler::uninit() {
    if (!m_appStateWrapper->unregisterCallbacks())
        m_logger->warn("ApplicationStateEndpointHandlerWrapper uninitialization failed");
    m_logger->info("Stopping auto-registration timer.");
    m_retryTimer->stopAndWait();
    m_subscriptionTimer->stopAndWait();
    m_stopping = true;
    // After this increment the count is 1 when no credentials request holds it; the check below
    // treats 2 as one waiting request.
    const int32_t count = ++m_credentialsWaitCount;
    if (count != 1) {
        // A credentials request is waiting for the application: end it.
        if (count != 2) m_logger->error("Unexpected wait count %d of credentials requests.", count);
        m_credentialsAnswered.signal();
    }
    // Pending credentials and placing records are cleared before the endpoint is destroyed; the
    // wait count goes back to 0 for the next init().
    clearCredentials();
    forgetPlacingCalls();
    destroyEndpoint();
    m_regClient.reset();
    m_credentialsWaitCount = 0;
    m_core->notifyEndpointEvent(EP_STATUS_UNINITIALIZED, 0, endpointKind(getProtocol()), nullptr, UniStr());
    return true;
}

void EndpointHandler::configure() {
    // The parameters are copied once, so the whole configuration comes from one snapshot.
    const VorlixCfgParams p = m_core->getCfgParams();
    VorlixCfg* cfg = m_core->getCfg();
    m_logger->info("Configuring endpoint:");
    TlcEpConfig& c = m_epConfig;
    if (!p.overrideProductID.isEmpty())
        c.productName = p.overrideProductID.c_str();
    else
        c.productName = m_core->isPXSMode() ? "Brantel Vorlix" : "Dornvale Softphone";
    c.productVersion = (std::string(VorlixCore::kVersion) + " (" + kProductVersionOs + ")").c_str();
    int lines = m_core->getNumLines();
    // A non-positive line count from the core falls back to the configuration's count when a
    // configuration exists.
    if (lines <= 0 && cfg) lines = cfg->getNumberOfLines();
    c.maxCalls = lines;
    m_logger->info(" Max calls = %d", c.maxCalls);
    c.e164 = p.e164.c_str();
    // Each bitrate is capped by its maximum. Example: rateUL 2048000 with maxRateUL 1024000 gives
    // 1024000.
    c.maxBitrateTx = std::min(p.rateUL, p.maxRateUL);
    c.maxBitrateRx = std::min(p.rateDL, p.maxRateDL);
    c.rtpPortMax = p.rtpPortHigh.toInt();
    c.rtpPortMin = p.rtpPortLow.toInt();
    c.callControlPortMax = p.callControlPortHigh.toInt();
    c.callControlPortMin = p.callControlPortLow.toInt();
    c.diffServ = static_cast<uint8_t>(p.diffserv.toInt());
    c.bindAddress = ipv4(p.ipLocal);
    // Without a configuration the NAT address is 0 and the three server timeouts keep the values
    // already in m_epConfig.
    c.natAddress = cfg ? cfg->getNatAddress() : 0;
    c.localIpAddresses[0] = ipv4(p.ipLocal);
    if (cfg) {
        const VorlixCfg::ServerData s = cfg->getServerData();
        c.signalingKeepAlive = s.signalingKeepAliveTimeout;
        c.mediaUdpTimeout = s.mediaUdpTimeout;
        c.mediaKeepAliveInterval = s.udpKeepAliveInterval;
    }
    m_logger->info("  Bitrates = [RX:%u bps, TX:%u bps]", static_cast<unsigned>(c.maxBitrateRx),
                   static_cast<unsigned>(c.maxBitrateTx));
    m_logger->info("  RTP port range = [%d..%d]", c.rtpPortMin, c.rtpPortMax);
    m_logger->info("  Call Control port range = [%d..%d]", c.callControlPortMin, c.callControlPortMax);
    m_logger->info("  DiffServ = %d", static_cast<int>(c.diffServ));
    m_logger->info("  Bind IP = %s", dotted(c.bindAddress).c_str());
    m_logger->info("  NAT IP = %s", dotted(c.natAddress).c_str());
    m_logger->info("  Signaling keepalive timeout = %d s", c.signalingKeepAlive);
    m_logger->info("  Media UDP timeout = %d s", c.mediaUdpTimeout);
    m_logger->info("  Media UDP keepalive send interval = %d s", c.mediaKeepAliveInterval);
    // Protocol-specific settings are applied after the common ones.
    configureProtocol();
    // m_e164 is written under m_verboseLock, the lock getE164() reads it under.
    std::lock_guard<std::mutex> g(m_verboseLock);
    m_e164 = c.e164.c_str();
}

UniStr EndpointHandler::getE164() const {
    std::lock_guard<std::mutex> g(m_verboseLock);
    return m_e164;
}

// ---------------------------------------------------------------- calls

int EndpointHandler::makeCall(int line, const UniStr& dialString, const UniStr& callerDisplay,
                              const UniStr& calledDisplay, const UniStr& context,
                              const CallApplicationParameters* limits) {
    // An empty dial string is rejected before the endpoint is even checked.
    if (dialString.isEmpty()) return MAKECALL_EMPTY_DIAL_STRING;
    TlcEndpoint* endpoint = getEndpoint();
    if (!endpoint) return MAKECALL_NO_ENDPOINT;
    m_logger->info("Outgoing call to \"%s\"", dialString.c_str());
    const VorlixCfgParams p = m_core->getCfgParams();
    const std::string dial = dialString.c_str();
    const bool pxsV3 = m_core->isPXSv3Server();

    std::string encoded = dial;
    if (pxsV3) {
        const std::string alias = p.sip_alias.c_str();
        const size_t at = alias.find('@');
        if (at != std::string::npos) {
            const std::string domain = alias.substr(at);
            const std::string withPort = domain + ":" + p.sip_customportRegistrar.c_str();
            if (endsWithIgnoreCase(encoded, domain))
                encoded.resize(encoded.size() - domain.size());
            else if (endsWithIgnoreCase(encoded, withPort))
                encoded.resize(encoded.size() - withPort.size());
        }
        encoded = Url::encode(UniStr(encoded)).c_str();
    }

    // The dial kind picks the permission: an IPv4 address needs enableCallIP, a pure dial number
    // enableCallE164, and anything else enableCallH323Name. The address test uses the encoded
    // string, the number test the user's string.
    if (NetUtils::isIPv4Address(encoded.c_str())) {
        if (!p.enableCallIP) return MAKECALL_IP_NOT_ALLOWED;
    } else if (isDialNumber(dial)) {
        if (!p.enableCallE164) return MAKECALL_E164_NOT_ALLOWED;
    } else if (!p.enableCallH323Name) {
        return MAKECALL_NAME_NOT_ALLOWED;
    }

    // From here params belongs to the placing record until onNewCall() deletes it, or to this
    // function if the endpoint returns no call.
    auto* params = new CallApplicationParameters();
    if (pxsV3) m_logger->info("User dial string \"%s\" encoded as: \"%s\"", dial.c_str(), encoded.c_str());
    params->dialString = encoded.c_str();
    params->userDialString = dialString;
    params->lineNumber = line;
    if (limits) params->limits = limits->limits;

    // "HOST##USER" and "HOST**USER;PARAMS" name a user at a host.
    std::string sent = encoded;
    if (!m_core->isPXSMode() && sent.find('@') == std::string::npos) {
        size_t marker = sent.find("##");
        if (marker == std::string::npos) marker = sent.find("**");
        if (marker != std::string::npos) {
            size_t end = sent.find(';', marker + 2);
            if (end == std::string::npos) end = sent.size();
            const std::string user = sent.substr(marker + 2, end - marker - 2);
            sent.erase(marker, end - marker);
            size_t prefix = 0;
            if (getProtocol() == TLC_PROTOCOL_SIP) {
                if (startsWithIgnoreCase(sent, "sip:"))
                    prefix = 4;
                else if (startsWithIgnoreCase(sent, "sips:"))
                    prefix = 5;
            } else {
                const std::string scheme = std::string(getProtocolName()) + ":";
                if (startsWithIgnoreCase(sent, scheme)) prefix = scheme.size();
            }
            sent.insert(prefix, user + "@");
        }
    }

    uint64_t serial;
    std::vector<PlacingCall> ended;
    {
        std::lock_guard<std::mutex> g(m_placingLock);
        // Records of calls that are already idle are taken out under the lock; ended.clear() then
        // releases their calls outside it.
        ended = takeEndedPlacingLocked();
        serial = ++m_placingSerial;
        // The new record has no call yet and drop mode -1; dropPlacingCalls() may set a mode
        // before the endpoint returns the call.
        m_placing.push_back({serial, params, line, nullptr, -1});
    }
    ended.clear();
    // Called without m_placingLock, because onNewCall() and endPlacing() may run on the endpoint's
    // thread meanwhile.
    TlcCall* call = endpoint->makeCall(sent, callerDisplay.c_str(), calledDisplay.c_str(), context.c_str(), nullptr,
                                       nullptr, params);
    // The record may already be gone: the endpoint's thread put the call on
    // its line meanwhile.
    int dropMode = -1;
    {
        std::lock_guard<std::mutex> g(m_placingLock);
        auto it =
            std::find_if(m_placing.begin(), m_placing.end(), [&](const PlacingCall& p) { return p.serial == serial; });
        if (it != m_placing.end()) {
            if (call) {
                it->call = uniRetain(call);
                // A drop requested while the call was being created is carried out below, outside
                // the lock.
                dropMode = it->dropMode;
            } else {
                // Without a call the record is removed here, so params can be deleted below.
                m_placing.erase(it);
            }
        }
    }
    if (!call) {
        // Not queued: nobody else will free it.
        delete params;
        return MAKECALL_NO_CALL;
    }
    if (dropMode >= 0) call->drop(dropMode);
    return MAKECALL_OK;
}

void EndpointHandler::endPlacing(const CallApplicationParameters* params) {
    // done is declared before the lock guard, so the record and its call reference are destroyed
    // after the lock is released.
    PlacingCall done;
    std::lock_guard<std::mutex> g(m_placingLock);
    auto it =
        std::find_if(m_placing.begin(), m_placing.end(), [&](const PlacingCall& p) { return p.params == params; });
    if (it == m_placing.end()) return;
    // Not the call's last reference: the endpoint's command holds it.
    done = std::move(*it);
    m_placing.erase(it);
}

void EndpointHandler::forgetPlacingCalls() {
    // all outlives the guard, so the records' call references are released outside the lock.
    std::vector<PlacingCall> all;
    std::lock_guard<std::mutex> g(m_placingLock);
    all.swap(m_placing);
}

std::vector<EndpointHandler::PlacingCall> EndpointHandler::takeEndedPlacingLocked() {
    std::vector<PlacingCall> ended;
    for (auto it = m_placing.begin(); it != m_placing.end();) {
        // A record ends once its call exists and reports idle; records still waiting for the
        // endpoint's call stay.
        if (it->call && it->call->isIdle()) {
            ended.push_back(std::move(*it));
            it = m_placing.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

bool EndpointHandler::dropPlacingCalls(int line, bool anyLine, int disconnectMode) {
    std::vector<UniRef<TlcCall>> drop;
    std::vector<PlacingCall> ended;
    bool found = false;
    {
        std::lock_guard<std::mutex> g(m_placingLock);
        ended = takeEndedPlacingLocked();
        for (PlacingCall& p : m_placing) {
            // Matches records of this line and, with anyLine, also records placed with line -1.
            if (p.line != line && !(anyLine && p.line == -1)) continue;
            found = true;
            // Recording the mode lets makeCall() drop a call the endpoint has not yet returned.
            p.dropMode = disconnectMode;
            if (p.call) drop.push_back(p.call);
        }
    }
    // Dropped in place: a drop queued before the call's start makes the
    // start end the call, and the call still reports its end on its line.
    for (const UniRef<TlcCall>& call : drop) call->drop(disconnectMode);
    return found;
}

bool EndpointHandler::onNewCall(TlcCall* call, CallApplicationParameters* params) {
    // A null params gives a copy with line -1 for the line allocation below.
    CallApplicationParameters copy;
    if (params) {
        copy = *params;
    } else {
        copy.lineNumber = -1;
    }
    // Once the call holds its line (or is refused), its placing record
    // goes, before the parameters whose address finds it.
    struct PlacingDone {
        EndpointHandler* handler;
        CallApplicationParameters* params;
        // Runs on every return path, so the placing record is removed and params freed whether the
        // call is accepted or rejected.
        ~PlacingDone() {
            if (params) handler->endPlacing(params);
            delete params;
        }
    } placingDone{this, params};
    // A call that ended before it was put on a line (its caller gave up at
    // once) takes none: its end waits on its own thread, which tells no one.
    if (call->isDropReceived()) {
        m_logger->info("Rejecting call because it ended before a line was allocated.");
        return false;
    }
    LinesManager* lines = m_core->getLinesManager();
    if (!lines) {
        m_logger->info("Rejecting call because line allocation failed for the current call.");
        return false;
    }
    bool allocated;
    // Transfers and replaces are allocated against the related call; a transfer whose other call
    // is redirecting uses the redirect allocation.
    if (call->isTransferCall()) {
        UniRef<TlcCall> other = call->getTransferCall();
        allocated = other && other->isRedirecting() ? lines->allocateRedirectedCall(other.get(), call)
                                                    : lines->allocateTransferringCall(other.get(), call);
    } else if (call->isReplacingCall()) {
        UniRef<TlcCall> replaced = call->getReplacedCall();
        allocated = lines->allocateReplacingCall(replaced.get(), call);
    } else {
        allocated = lines->allocateLine(call, copy.lineNumber, false) != -1;
    }
    if (!allocated) {
        // A refused transfer or replace would otherwise run without a
        // controller, media handlers or calls-log entry.
        m_logger->info("Rejecting call because line allocation failed for the current call.");
        return false;
    }
    // With a dial string, the controller gets the user's own dial text as the remote party, and
    // outgoing calls get the caller's bitrate limits.
    if (!copy.dialString.isEmpty()) {
        UniRef<CallHandler> handler = CallHandler::ofCall(call);
        if (handler) {
            handler->setRemotePartyText(copy.userDialString);
            if (!call->isIncoming()) {
                const int tx = copy.limits.maxTxBitrate;
                const int rx = copy.limits.maxRxBitrate;
                const int curTx = call->getMaxOutputBitrate();
                const int curRx = call->getMaxInputBitrate();
                // A limit is applied only when it is set and the call has none or a looser one.
                // Example: tx 512000 with a current 1024000 sets 512000, while tx 2048000 leaves
                // 1024000.
                if (tx >= 0 && (curTx < 0 || tx < curTx)) call->setOutputLimit(tx);
                if (rx >= 0 && (curRx < 0 || rx < curRx)) call->setInputLimit(rx);
                handler->setApplicationLimits(copy.limits);
            }
        }
    }
    // The call is attached to its line only after the remote text and limits are set.
    call->attachToLine(true);
    return true;
}

int EndpointHandler::getCallCount() {
    TlcEndpoint* ep = getEndpoint();
    return ep ? ep->getCallCount() : 0;
}

bool EndpointHandler::setMaxRxBitrate(int32_t bps) {
    TlcEndpoint* ep = getEndpoint();
    // Without an endpoint both bitrate setters return false.
    return ep && ep->setMaxBitrateRx(bps);
}

bool EndpointHandler::setMaxTxBitrate(int32_t bps) {
    TlcEndpoint* ep = getEndpoint();
    return ep && ep->setMaxBitrateTx(bps);
}

void EndpointHandler::onRegistrationRedirect(const std::string& host, int port) {
    m_logger->info("Registration redirection to: \"%s:%d\"", host.c_str(), port);
    redirectRegistration(host, port);
}

bool EndpointHandler::onInstantMessage(const std::string&, const std::string& event, const std::string& contentType,
                                       const std::string& body, TlcCall* call) {
    VorlixCore* core = getCore();
    // With no core it returns true without forwarding.
    if (!core) return true;
    // The last argument is 1 when the message arrived within a call.
    return core->onPublish(getKind(), UniStr(event.c_str()), UniBody(UniStr(contentType.c_str()), UniStr(body.c_str())),
                           call ? 1 : 0);
}

void EndpointHandler::onEvent(EvEvent* event) {
    // Only timer events are handled; a null event, a missing descriptor or any other event id is
    // ignored.
    if (!event || !event->getDescriptor() || event->getDescriptor()->getId() != UniTimerEvDesc::kId) return;
    EvEventProducer* producer = event->getProducer();
    if (producer == m_subscriptionTimer)
        refreshPresenceSubscriptions();
    else if (producer == m_retryTimer)
        onRetryTimer();
    else
        onTimer(producer);
}
