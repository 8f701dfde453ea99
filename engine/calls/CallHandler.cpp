/*
 * Ties one signalling call to its line and to the engine core. The handler becomes the call's
 * listener and turns each call-state callback into line events, call-log updates and core
 * notifications. It also keeps the peer's identity, the application limits and the connect time
 * for readers on other threads. The call pointer has its own mutex, party details a shared mutex,
 * and remote text and limits a third; flags flipped by callbacks are atomics. Construction caps
 * bitrates on cellular links, may attach an inbound bandwidth controller and creates the log line
 * and in-band handlers; onIdle undoes the wiring and ends with release().
 */
#include "engine/calls/CallHandler.h"

#include "codec/zid/PacketZIDWriterV3.h"
#include "engine/logs/ChatLogger.h"
#include "engine/recording/RecordedCall.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/logging/UniLogger.h"
#include "engine/calls/CallStatsMonitor.h"
#include "engine/calls/GuiCallStats.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/core/EngineEvents.h"
#include "engine/calls/LineController.h"
#include "engine/logs/CallsLogger.h"
#include "engine/logs/LogLine.h"
#include "engine/media/MediumHandler.h"
#include "engine/media/MediumHandlerV.h"
#include "engine/core/VorlixApplication.h"
#include "engine/core/VorlixCore.h"
#include "media/DeviceHandler.h"
#include "net/sockets/NetInterface.h"
#include "net/sockets/NetInterfaceArray.h"
#include "telephony/zones/AIBC_Connections2.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcMedium.h"

namespace {

// Feeds makeAppCallId; each handler takes the next value when it is built.
std::atomic<int> g_callCounter{0};
// Handlers alive now: raised in the constructor, lowered in the destructor and read by
// getLiveCount.
std::atomic<int> g_debugNumCallHandlers{0};
// Handlers destroyed so far, logged by each destructor.
std::atomic<int> g_debugTotalNumCalls{0};

// Steady-clock milliseconds, so the difference of two readings gives call time and uptime even if
// wall time is changed.
uint64_t nowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The interface kind the device handler reports for a cellular link.
constexpr int kCellularInterface = 1;

// Caps value at a configured ceiling (below 1: the default one).
int capped(int value, int configured) {
    // Worked cases: configured 0 falls back to the default cap. A value of -1 (no limit) becomes
    // the cap. Value 512 with cap 384 gives 384, and value 256 stays 256.
    const int cap = configured < 1 ? CallHandler::kDefaultCellularCap : configured;
    return value < 0 || cap < value ? cap : value;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    // Sizes are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trimmed(const std::string& s) {
    // Strips spaces and tabs only; a string made only of them gives an empty string.
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

}  // namespace

// m_primary is true only for a call that is neither a transfer nor a replacement.
// m_remoteHoldReported starts from the call's hold state, so onMediaSessionChanged reports changes
// only.
CallHandler::CallHandler(TlcCall* call, LineController* line)
    : m_logger(UniLogger::getLogger("CallTrace")),
      m_line(uniRetain(line)),
      m_core(line->getCore()),
      m_endpoint(call->getEndpoint()),
      m_protocol(call->getEndpoint() ? call->getEndpoint()->getProtocol() : 0),
      m_transferCall(call->isTransferCall()),
      m_replacingCall(call->isReplacingCall()),
      m_incoming(call->isIncoming()),
      m_call(uniRetain(call)),
      m_primary(!call->isTransferCall() && !call->isReplacingCall()),
      m_lastDisconnectMode(TlcCall::CALLSTATEMODE_DISCONNECTED_UNKNOWN),
      m_remoteHoldReported(call->isRemoteOnHold()) {
    // Kept only when the endpoint's listener is an EndpointHandler; otherwise it stays null, and
    // the H.323 registration check and the disconnect-detail refinement are skipped.
    if (m_endpoint)
        if (auto* handler = dynamic_cast<EndpointHandler*>(m_endpoint->getListener()))
            m_endpointHandler = uniRetain(handler);
    applyCellularCaps(call);

    const VorlixCfgParams p = m_core->getCfgParams();
    // The controller gets the rest of the video share: with 30 configured for the presentation it
    // gets 70.
    m_presentationShare = p.videoPercentageH239;
    if (p.useAutoInBwControl) {
        char name[96];
        // The name is the signalling protocol plus this handler's address ("?" without an
        // endpoint), cut to fit 96 bytes.
        std::snprintf(name, sizeof name, "%s_%p", m_endpoint ? m_endpoint->getSignalingProtocolName() : "?",
                      static_cast<void*>(this));
        m_aibc = createAIBC(name);
        if (m_aibc) {
            m_aibc->setVideoSharePercent(100 - m_presentationShare);
            call->setBitrateController(m_aibc.get());
        }
    }

    m_appCallId = makeAppCallId();
    call->setListener(this);
    if (UniRef<ZEZAHandler> zeza = call->getZEZAHandler()) zeza->setListener(this);

    // An incoming call starts as missed; drop, onConnected and a replaced disconnect move it to
    // incoming. Any other call starts as outgoing.
    m_logLine = UniRef<LogLine>(
        new LogLine(m_core, m_incoming ? LogLine::CALL_TYPE_MISSED : LogLine::CALL_TYPE_OUTGOING, m_appCallId));
    m_rfc2833 = UniRef<RFC2833Handler>(new RFC2833Handler(this));
    // The second argument is true for every protocol other than SIP.
    m_h224 = UniRef<H224Handler>(new H224Handler(this, m_protocol != TLC_PROTOCOL_SIP));
    createUserInputSide();

    const int live = ++g_debugNumCallHandlers;
    m_logger->debug("%p->CallHandler(%p): g_debugNumCallHandlers_ = %d", static_cast<void*>(this),
                    static_cast<void*>(call), live);
}

CallHandler::~CallHandler() {
    m_aibc.reset();
    releaseUserInputSide();
    stopStatistics();
    // The statistics monitors, the camera-control timer, a recording and
    // the medium handlers belong to the media side of the controller.
    stopRecording();
    releaseMediumHandlers();
    m_logLine.reset();
    releaseChatLog();
    m_endpointHandler.reset();
    m_rfc2833.reset();
    m_h224.reset();
    const uint64_t connectedAt = m_connectTimeMs.load();
    // Zero when the call never connected, since m_connectTimeMs is set only in onConnected.
    const uint32_t callTime = connectedAt ? static_cast<uint32_t>(nowMs() - connectedAt) : 0;
    const int total = ++g_debugTotalNumCalls;
    const int live = --g_debugNumCallHandlers;
    m_logger->debug("%p->~CallHandler(): call time = %u", static_cast<void*>(this), callTime);
    m_logger->debug("%p->~CallHandler(): g_debugTotalNumCalls_ = %d", static_cast<void*>(this), total);
    m_logger->debug("%p->~CallHandler(): g_debugNumCallHandlers_ = %d", static_cast<void*>(this), live);
}

int CallHandler::getLiveCount() { return g_debugNumCallHandlers.load(); }

// Null for a null call, and also when the call's listener is not a CallHandler, as after onIdle
// clears it.
UniRef<CallHandler> CallHandler::ofCall(TlcCall* call) {
    if (!call) return nullptr;
    return uniRetain(dynamic_cast<CallHandler*>(call->getListener()));
}

UniStr CallHandler::makeAppCallId() {
    // Local year, month, day, hour, minute and second, each zero-padded, then the counter padded
    // to three digits: counter 7 ends in "007", and from 1000 on the counter just gets longer.
    const int n = ++g_callCounter;
    const time_t now = time(nullptr);
    struct tm t{};
    localtime_r(&now, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%d%02d%02d%02d%02d%02d%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, n);
    return UniStr(text);
}

void CallHandler::applyCellularCaps(TlcCall* call) {
    DeviceHandler* dh = m_core->getDeviceHandler();
    NetInterfaceArray* list = dh ? dh->getNetworkInterfaces() : nullptr;
    if (!list) return;
    // One active interface of the cellular kind is enough to cap both directions.
    bool cellular = false;
    for (int i = 0; i < list->getCount(); ++i) {
        NetInterface* n = list->get(i);
        if (n && n->getKind() == kCellularInterface && n->isActive()) cellular = true;
    }
    // The list is released once scanned, before the configuration is read.
    list->release();
    if (!cellular) return;
    // The caps are applied to the call's current maxima, so a lower configured limit replaces a
    // higher one.
    const VorlixCfgParams p = m_core->getCfgParams();
    call->setOutputLimit(capped(call->getMaxOutputBitrate(), p.maxBitRateUL_cell));
    call->setInputLimit(capped(call->getMaxInputBitrate(), p.maxBitRateDL_cell));
}

// ---------------------------------------------------------------- identity

UniRef<TlcCall> CallHandler::getTlcCall() const {
    // Hands out a counted reference under m_callLock, so a caller keeps a live call even if onIdle
    // clears m_call meanwhile.
    UniLockGuard<UniMutex> g(m_callLock);
    return m_call;
}

bool CallHandler::hasCall(const TlcCall* call) const {
    UniLockGuard<UniMutex> g(m_callLock);
    // False for null, and false for any call once onIdle has cleared m_call.
    return call && m_call.get() == call;
}

int CallHandler::getLineIndex() const { return m_line->getIndex(); }

UniStr CallHandler::getLogName() const {
    std::string suffix;
    if (!m_primary) {
        suffix = m_transferCall ? "_T" : m_replacingCall ? "_R" : "_?";
        if (!getTlcCall()) suffix += "_N";
    }
    return UniStr("CallHandler[" + std::to_string(getLineIndex()) + suffix + "]");
}

// The text is kept for getRemotePartyText. Only an outgoing call's log line takes it, and marking
// it recorded stops onDisconnected from resolving the party again.
void CallHandler::setRemotePartyText(const UniStr& text) {
    {
        std::lock_guard<std::mutex> g(m_textLock);
        m_remotePartyText = text;
    }
    if (m_logLine->getCallType() == LogLine::CALL_TYPE_OUTGOING) {
        m_logLine->setRemoteParty(text, m_protocol);
        m_remotePartyRecorded = true;
    }
}

UniStr CallHandler::getRemotePartyText() const {
    std::lock_guard<std::mutex> g(m_textLock);
    return m_remotePartyText;
}

CallHandler::PartyInfo CallHandler::getPartyInfo() const {
    // A copy under the shared lock lets readers run together while fillPartyInfo writes
    // exclusively.
    std::shared_lock<std::shared_mutex> g(m_partyLock);
    return m_party;
}

// Each getter takes its own copy, so two of them may come from different fills.
UniStr CallHandler::getRemotePartyId() const { return getPartyInfo().remoteId; }
UniStr CallHandler::getRemotePartyAlias() const { return getPartyInfo().alias; }
UniStr CallHandler::getRemoteProductId() const { return getPartyInfo().productId; }
UniStr CallHandler::getRemoteVersionId() const { return getPartyInfo().versionId; }

UniStr CallHandler::getRemoteURI() const {
    UniRef<TlcCall> c = getTlcCall();
    // Empty once the call is gone.
    return c ? UniStr(c->getRemoteURI()) : UniStr();
}

UniStr CallHandler::getLocalURI() const {
    UniRef<TlcCall> c = getTlcCall();
    return c ? UniStr(c->getLocalURI()) : UniStr();
}

// The record is filled from what the call knows of its peer: its URI,
// first alias and user agent ("product/version (vendor)" or "product
// version").
void CallHandler::fillPartyInfo(TlcCall* call) {
    // Worked user agent: " Phone/2.1 (Maker) " gives vendor "Maker", product "Phone" and version
    // "2.1". "Phone 2.1" splits at its first space into the same product and version.
    auto u = [](const std::string& t) { return UniStr(t.c_str()); };
    PartyInfo p;
    p.remoteId = u(call->getRemoteURI());
    p.displayName = u(call->getRemoteDisplayName());
    p.aliases = call->getRemoteAliases();
    // The alias is the first alias as text, and empty when the call has none.
    if (p.aliases.getCount() > 0) p.alias = u(p.aliases.get(0).toString());
    std::string ua = trimmed(call->getRemoteUserAgent());
    const size_t open = ua.find('(');
    if (open != std::string::npos) {
        const size_t close = ua.find(')', open);
        // Without a closing parenthesis the vendor takes everything after the opening one.
        p.vendor = u(trimmed(ua.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1)));
        ua = trimmed(ua.substr(0, open));
    }
    // A slash wins over a space: "App/1.0 beta" gives product "App" and version "1.0 beta". With
    // neither, the whole agent is the product.
    size_t cut = ua.find('/');
    if (cut == std::string::npos) cut = ua.find(' ');
    if (cut != std::string::npos) {
        p.productId = u(trimmed(ua.substr(0, cut)));
        p.versionId = u(trimmed(ua.substr(cut + 1)));
    } else {
        p.productId = u(ua);
    }
    // The record is built without the lock and moved in whole, so readers never see half of one.
    std::unique_lock<std::shared_mutex> g(m_partyLock);
    m_party = std::move(p);
}

UniStr CallHandler::resolveRemoteParty(TlcCall* call) {
    std::string text;
    // SIP uses the remote URI. H.323 uses it only while the endpoint is registered and the remote
    // address otherwise. Any other protocol is warned about and uses the URI.
    switch (m_protocol) {
        case TLC_PROTOCOL_SIP: text = call->getRemoteURI(); break;
        case TLC_PROTOCOL_H323:
            text = m_endpointHandler && m_endpointHandler->getStatus() == EndpointHandler::STATUS_REGISTERED
                       ? call->getRemoteURI()
                       : call->getRemoteAddress();
            break;
        default:
            m_logger->warn("%s: Unexpected endpoint protocol.", getLogName().c_str());
            text = call->getRemoteURI();
            break;
    }
    // Only the log line's copy is shortened; the returned text stays whole for the caller's
    // messages.
    std::string logged = text;
    if (m_core->isPXSv3Server()) {
        // The scheme is matched without regard to case.
        if (logged.size() >= 4 && equalsIgnoreCase(logged.substr(0, 4), "sip:"))
            logged.erase(0, 4);
        else if (logged.size() >= 5 && equalsIgnoreCase(logged.substr(0, 5), "sips:"))
            logged.erase(0, 5);
        const std::string alias = m_core->getCfgParams().sip_alias.c_str();
        const size_t at = logged.find('@');
        const size_t aliasAt = alias.find('@');
        // Worked case: "SIP:ab@HOST" with alias "me@host" logs "ab". A different domain, or either
        // side without "@", keeps the whole text.
        if (at != std::string::npos && aliasAt != std::string::npos &&
            equalsIgnoreCase(trimmed(logged.substr(at)), trimmed(alias.substr(aliasAt))))
            logged.resize(at);
    }
    m_logLine->setRemoteParty(UniStr(logged), m_protocol);
    m_remotePartyRecorded = true;
    return UniStr(text);
}

void CallHandler::logRemoteIds() {
    const PartyInfo p = getPartyInfo();
    if (!p.productId.isEmpty())
        m_logger->info("%s: Remote product ID: \"%s\"", getLogName().c_str(), p.productId.c_str());
    if (!p.versionId.isEmpty())
        m_logger->info("%s: Remote version ID: \"%s\"", getLogName().c_str(), p.versionId.c_str());
}

// Busy and reject have codes of their own; any other reason drops as undefined.
int CallHandler::dropReasonCode(int appReason) {
    switch (appReason) {
        case APP_DROP_REASON_BUSY: return kDropBusy;
        case APP_DROP_REASON_REJECT: return kDropReject;
        default: return kDropUndefined;
    }
}

int CallHandler::getDisconnectDetail(int mode) {
    // A replaced call is reported as redirecting; any mode not listed gives the unknown detail.
    switch (mode) {
        case TlcCall::CALLSTATEMODE_DISCONNECTED_BUSY: return CALL_EVENT_DETAIL_DISCONNECTED_BUSY;
        case TlcCall::CALLSTATEMODE_DISCONNECTED_NORMAL: return CALL_EVENT_DETAIL_DISCONNECTED_NORMAL;
        case TlcCall::CALLSTATEMODE_DISCONNECTED_REJECT: return CALL_EVENT_DETAIL_DISCONNECTED_REJECT;
        case TlcCall::CALLSTATEMODE_DISCONNECTED_UNREACHABLE: return CALL_EVENT_DETAIL_DISCONNECTED_UNREACHABLE;
        case TlcCall::CALLSTATEMODE_DISCONNECTED_UNKNOWN: return CALL_EVENT_DETAIL_DISCONNECTED_UNKNOWN;
        case TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL: return CALL_EVENT_DETAIL_DISCONNECTED_LOCAL;
        case TlcCall::CALLSTATEMODE_DISCONNECTED_INCOMPLETE_ADDRESS:
            return CALL_EVENT_DETAIL_DISCONNECTED_INCOMPLETEADDRESS;
        case TlcCall::CALLSTATEMODE_DISCONNECTED_UNANSWERED: return CALL_EVENT_DETAIL_DISCONNECTED_UNANSWERED;
        case TlcCall::CALLSTATEMODE_DISCONNECTED_UNAUTHORIZED: return CALL_EVENT_DETAIL_DISCONNECTED_UNAUTHORIZED;
        case TlcCall::CALLSTATEMODE_DISCONNECTED_REPLACED: return CALL_EVENT_DETAIL_REDIRECTING;
        case TlcCall::CALLSTATEMODE_DISCONNECTED_MEDIA_ENCR_NEGO_LOCAL:
            return CALL_EVENT_DETAIL_DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_LOCAL;
        case TlcCall::CALLSTATEMODE_DISCONNECTED_MEDIA_ENCR_NEGO_REMOTE:
            return CALL_EVENT_DETAIL_DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_REMOTE;
        case TlcCall::CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA:
            return CALL_EVENT_DETAIL_DISCONNECTED_UNSUPPORTED_MEDIA;
        case TlcCall::CALLSTATEMODE_DISCONNECTED_TRANSPORT_FAILURE:
            return CALL_EVENT_DETAIL_DISCONNECTED_TRANSPORT_FAILURE;
        case TlcCall::CALLSTATEMODE_DISCONNECTED_TEMPORARILY_UNAVAILABLE:
            return CALL_EVENT_DETAIL_DISCONNECTED_TEMPORARY_UNAVAILABLE;
        default: return CALL_EVENT_DETAIL_UNKNOWN;
    }
}

// ---------------------------------------------------------------- operations

bool CallHandler::answer(bool log) {
    UniRef<TlcCall> call = getTlcCall();
    // False once onIdle has dropped the call.
    if (!call) return false;
    if (log) m_logger->info("%s: Answering call.", getLogName().c_str());
    call->answer(nullptr, nullptr);
    return true;
}

bool CallHandler::drop(int appReason) {
    UniRef<TlcCall> call = getTlcCall();
    if (!call) return false;
    // An incoming call dropped while still marked missed is filed as incoming instead.
    if (m_logLine->getCallType() == LogLine::CALL_TYPE_MISSED && m_incoming)
        m_logLine->setCallType(LogLine::CALL_TYPE_INCOMING);
    call->drop(dropReasonCode(appReason));
    return true;
}

bool CallHandler::setHold(bool on) {
    m_logger->info("%s: Setting hold to %s.", getLogName().c_str(), on ? "on" : "off");
    // The exchange returns the earlier value, so the fast update below is asked for only on a
    // change from on to off. The core is told even when nothing changed.
    const bool was = m_hold.exchange(on);
    m_core->notifyCallOnHold(getLineIndex(), on);
    // The pictures ignored during hold left the decoders without a reference.
    if (was && !on)
        for (int type : {TlcMedium::VIDEO, TlcMedium::VIDEO_H239}) {
            UniRef<MediumHandler> h = getMediumHandler(type);
            if (auto* video = dynamic_cast<MediumHandlerV*>(h.get()))
                if (video->getChannelFlags() & TLC_MEDIUM_DIR_RX) video->requestFastUpdate();
        }
    return true;
}

uint32_t CallHandler::getUptime() const {
    const uint64_t at = m_connectTimeMs.load();
    return at ? static_cast<uint32_t>(nowMs() - at) : 0;
}

void CallHandler::setActive(bool active) {
    // This also sets m_primary, so a transfer or replacing handler made active raises ordinary
    // line events afterwards.
    m_primary = active;
    // Walks every medium type numbered from AUDIO to H224, skipping those without a handler.
    for (int type = TlcMedium::AUDIO; type <= TlcMedium::H224; ++type)
        if (UniRef<MediumHandler> h = getMediumHandler(type)) h->setActive(active);
}

void CallHandler::getBitrates(int* rx, int* tx, int* third, int* fourth) const {
    if (rx) *rx = m_rxBitrate.load();
    if (tx) *tx = m_txBitrate.load();
    // The last two outputs are always -1 when asked for.
    if (third) *third = -1;
    if (fourth) *fourth = -1;
}

void CallHandler::setApplicationLimits(const CallApplicationParameters::Limits& limits) {
    // m_textLock guards the limits as well as the remote text.
    std::lock_guard<std::mutex> g(m_textLock);
    m_limits = limits;
}

CallApplicationParameters::Limits CallHandler::getApplicationLimits() const {
    std::lock_guard<std::mutex> g(m_textLock);
    return m_limits;
}

UniRef<LogLine> CallHandler::getLogLine() const { return m_logLine; }

UniRef<AIBC_Abstract> CallHandler::getAIBC() const { return m_aibc; }

// ---------------------------------------------------------------- call callbacks

void CallHandler::lineEvent(int event, int detail, TlcCall* other, bool evenIfNotPrimary) {
    // A non-primary handler reports only when evenIfNotPrimary is set. The call may already be
    // null when the event goes out.
    if (!m_primary && !evenIfNotPrimary) return;
    UniRef<TlcCall> call = getTlcCall();
    m_core->onCallEvent(getLineIndex(), event, detail, call.get(), other);
}

void CallHandler::onDialTone(int) { lineEvent(CALL_EVENT_STATE_DIALTONE, 0, nullptr, false); }

void CallHandler::onRingback(int) {
    // Party details are filled before logging, so logRemoteIds has the product and version to
    // show.
    if (UniRef<TlcCall> call = getTlcCall()) fillPartyInfo(call.get());
    m_logger->info("%s: Remote is ringing.", getLogName().c_str());
    logRemoteIds();
    lineEvent(CALL_EVENT_STATE_REMOTE_RINGING, 0, nullptr, false);
}

void CallHandler::onRinging(int) {
    m_logger->info("%s: Ringback sent to remote.", getLogName().c_str());
    lineEvent(CALL_EVENT_STATE_LOCAL_RINGING, 0, nullptr, false);
}

void CallHandler::onOffering(int) {
    UniRef<TlcCall> call = getTlcCall();
    if (!call) return;
    // The party is resolved before the inbound check, so a rejected call still names its caller in
    // the log and on the log line.
    fillPartyInfo(call.get());
    const UniStr remote = resolveRemoteParty(call.get());
    if (!m_core->getCfgParams().enabledInboundCalls) {
        m_logger->warn("%s: Incoming call from \"%s\" rejected (inbound calls are disabled)", getLogName().c_str(),
                       remote.c_str());
        call->drop(kDropReject);
        return;
    }
    m_logger->info("%s: Incoming call from \"%s\"", getLogName().c_str(), remote.c_str());
    logRemoteIds();
    // A primary call rings and raises the incoming event. A transfer or replacing call is answered
    // at once without a line event.
    if (m_primary) {
        lineEvent(CALL_EVENT_STATE_INCOMING, 0, nullptr, false);
        call->ring();
    } else {
        m_logger->info("%s: Answering non primary call from \"%s\"", getLogName().c_str(), remote.c_str());
        answer(false);
    }
}

void CallHandler::onConnected(int mode) {
    // The call-setup connected mode is ignored entirely.
    if (mode == TlcCall::CALLSTATEMODE_CONNECTED_CALL_SETUP) return;
    UniRef<TlcCall> call = getTlcCall();
    if (!call) return;
    if (m_logLine->getCallType() == LogLine::CALL_TYPE_MISSED) m_logLine->setCallType(LogLine::CALL_TYPE_INCOMING);
    // A transfer or replacing call that connects completes its operation on the line, then becomes
    // active and so primary.
    if (!m_primary) {
        if (m_transferCall)
            m_line->onTransferCompleted(call.get(), "Transfer completed.");
        else if (m_replacingCall)
            m_line->onReplaceCompleted(call.get(), "Replace completed.");
        else
            m_logger->error("%s: Unrecognized non-primary call type.", getLogName().c_str());
        setActive(true);
    }
    m_connected = true;
    fillPartyInfo(call.get());
    m_logger->info("%s: Call is connected.", getLogName().c_str());
    logRemoteIds();
    // Only the connected-call mode goes on to the chat log, encoders, line event, application
    // notice and statistics.
    if (mode != TlcCall::CALLSTATEMODE_CONNECTED_CALL) return;
    openChatLog();
    // A handler whose send direction opened before the call connected
    // starts its encoder now.
    for (int type = TlcMedium::AUDIO; type <= TlcMedium::H224; ++type)
        if (UniRef<MediumHandler> h = getMediumHandler(type)) h->updateEncodingState();
    lineEvent(CALL_EVENT_STATE_CONNECTED, 0, nullptr, false);
    // The application is told only while the core is not stopping.
    if (VorlixApplication* app = m_core->getApplication())
        if (!m_core->isStopping()) app->notifyCallConnected(getLineIndex(), call->canSendInstantMessage());
    uint64_t none = 0;
    // Only the first connect sets the time, so a later connected callback does not reset the
    // uptime.
    m_connectTimeMs.compare_exchange_strong(none, nowMs());
    setLineStatistics(true);
}

void CallHandler::onDisconnected(int mode, const std::string& verbose) {
    UniRef<TlcCall> call = getTlcCall();
    if (!call) return;
    if (m_primary) {
        // The log line gets a remote party here if neither setRemotePartyText nor onOffering
        // recorded one.
        if (!m_remotePartyRecorded) resolveRemoteParty(call.get());
        // A remote hold still reported for the line is cleared, and the core is told once.
        if (m_remoteHoldReported.exchange(false)) m_core->notifyCallOnHold(getLineIndex(), false);
        if (mode == TlcCall::CALLSTATEMODE_DISCONNECTED_REPLACED && m_incoming)
            m_logLine->setCallType(LogLine::CALL_TYPE_INCOMING);
    }
    m_logger->info("%s: Call disconnected [mode = \"%s\", verboseMsg = \"%s\"]", getLogName().c_str(),
                   TlcCall::getStateModeName(mode), verbose.c_str());
    stopRecording();
    int detail = getDisconnectDetail(mode);
    // The endpoint handler may refine the detail from the signalling's verbose text.
    if (m_endpointHandler) detail = m_endpointHandler->checkDisconnectDetail(detail, verbose);
    // A redirecting call raises no disconnect or completion events.
    if (!call->isRedirecting()) {
        if (m_primary) {
            lineEvent(CALL_EVENT_STATE_DISCONNECTED, detail, nullptr, false);
            // When this primary call was being transferred locally, the transferring handler's
            // transfer completes and it becomes active.
            if (call->getLocalTransferStatus() != TlcCall::CALLTRANSFERSTATUS_NOTRANSFER) {
                if (UniRef<CallHandler> t = m_line->getTransferringCallHandler()) {
                    if (UniRef<TlcCall> tc = t->getTlcCall()) m_line->onTransferCompleted(tc.get(), "");
                    t->setActive(true);
                }
            }
        } else if (m_transferCall) {
            m_line->onTransferCompleted(call.get(), verbose);
        } else if (m_replacingCall) {
            m_line->onReplaceCompleted(call.get(), verbose);
        }
    }
    // Mode 0 leaves the earlier mode in place.
    if (mode != 0) m_lastDisconnectMode = mode;
}

void CallHandler::onIdle(int) {
    UniRef<TlcCall> call = getTlcCall();
    if (!call) return;
    // The listener is cleared first, so no further callbacks arrive while the handler is taken
    // apart.
    call->setListener(nullptr);
    if (!call->isRedirecting() && !m_primary) {
        if (m_transferCall)
            m_line->onTransferCompleted(call.get(), "Transferring call state IDLE");
        else if (m_replacingCall)
            m_line->onReplaceCompleted(call.get(), "Replacing call state IDLE");
        // Sent even though the handler is not primary, to tell the line that no transfer is
        // pending.
        lineEvent(CALL_EVENT_TRANSFERRING_LOCAL, CALL_EVENT_DETAIL_TRANSFERRING_NOTRANSFER, nullptr, true);
    }
    if (UniRef<ZEZAHandler> zeza = call->getZEZAHandler()) zeza->setListener(nullptr);
    // The monitors hold the controller: stopping them here lets it go.
    stopStatistics();
    // Only a connected call gets an end date.
    if (m_connected) m_logLine->setEndDate(UniDate(true));
    // With the history kept on the server, the server records the call.
    if (m_core && !m_core->isServerSideHistoryEnabled())
        if (UniRef<CallsLogger> log = m_core->getCallsLogger()) log->add(m_logLine.get());
    // The presentation ends for the application with the call, not when its
    // handler goes.
    if (UniRef<MediumHandler> presentation = getMediumHandlerH239()) presentation->reportDirectionEvents(0);
    // The line gives up the handler before the call is cleared. release() comes last, after every
    // use of the members.
    m_line->releaseCallHandler(this);
    {
        UniLockGuard<UniMutex> g(m_callLock);
        m_call.reset();
    }
    call.reset();
    release();
}

void CallHandler::onMediaSessionChangeCompleted() {
    // The exchange consumes the pending flag, so only one of this and onMediaSessionChanged
    // proposes the new media.
    if (!m_renegotiationPending.exchange(false)) return;
    if (UniRef<TlcCall> call = getTlcCall()) call->negotiateProposed();
}

void CallHandler::onMediaSessionChanged() {
    UniRef<TlcCall> call = getTlcCall();
    if (!call) return;
    // The output bitrate is adapted before the hold and switch checks.
    adaptOutputBitrate();
    const bool remoteHold = call->isRemoteOnHold();
    // Only a change of the remote hold reaches the core.
    if (remoteHold != m_remoteHoldReported.load()) {
        m_remoteHoldReported = remoteHold;
        m_core->notifyCallOnHold(getLineIndex(), remoteHold);
    }
    if (m_renegotiationPending.exchange(false)) call->negotiateProposed();
    // Both requests are cleared on every change; when both were set, the presentation one wins.
    const bool toPresentation = m_switchToPresentation.exchange(false);
    const bool toVideoSharing = m_switchToVideoSharing.exchange(false);
    if (toPresentation) {
        m_core->notifyCallEvent(getLineIndex(), CALL_EVENT_VIDEOSHARING_TO_VIDEO_H239, 0);
    } else if (toVideoSharing) {
        // The shared picture goes on in people video only where that
        // channel sends with a capability the encoder can use.
        UniRef<MediumHandler> video = getMediumHandlerV();
        UniRef<Capability> output = video ? video->getCurrentOutputCapability() : nullptr;
        // Sharing needs a people-video handler that sends and a current output capability the
        // check accepts.
        const bool sharing = video && (video->getChannelFlags() & TLC_MEDIUM_DIR_TX) && output && output->isUsable(0);
        m_core->notifyCallEvent(getLineIndex(),
                                sharing ? CALL_EVENT_VIDEO_H239_TO_VIDEOSHARING : CALL_EVENT_VIDEO_H239_TX_FAILED, 0);
    }
    // The presentation handler reports its direction changes only while it
    // sends: the end of what the far end presented is reported here.
    if (UniRef<MediumHandler> presentation = getMediumHandlerH239()) {
        const uint32_t flags = presentation->getChannelFlags();
        if (!(flags & TLC_MEDIUM_DIR_TX)) presentation->reportDirectionEvents(flags);
    }
}

void CallHandler::onUserInput(const std::string& text) {
    m_logger->info("%s: Received out-of-band input \"%s\".", getLogName().c_str(), text.c_str());
    // A non-primary call's input is logged but not passed on.
    if (m_primary) m_core->notifyUserInput(getLineIndex(), UniStr(text.c_str()), VorlixCore::USER_INPUT_SIGNALLING);
}

void CallHandler::onRemotePartyInfo(const std::string&, const std::string&) {}

void CallHandler::onRedirectRequested(const TlcAliasList& requested, const TlcAliasList& targets,
                                      const std::string&, const std::string&) {
    // The party the call asked for is the one that redirected it: it is
    // named apart, and the destinations stay as the signalling gave them,
    // the first one being where the call should go.
    const std::string requester = requested.toString();
    // The aliases are turned into text only when info logging is on.
    if (m_logger->isInfoEnabled()) {
        const UniStr name = getLogName();
        for (int i = 0; i < targets.getCount(); ++i) {
            const std::string alias = targets.get(i).toString();
            if (i == 0)
                m_logger->info("%s: Incoming call redirect requested by %s destination: %s\n", name.c_str(),
                               requester.c_str(), alias.c_str());
            else
                m_logger->info("%s: alternate %d redirect destination: : %s\n", name.c_str(), i, alias.c_str());
        }
    }
    m_core->notifyRedirectRequest(getLineIndex(), UniStr(requester), &targets, 0, 0);
}

void CallHandler::onTransferStatusChanged(TlcCall* other, int status, const std::string&) {
    // Statuses 0 to 5 map onto consecutive details counted from NOTRANSFER (status 2 gives
    // NOTRANSFER + 2); any other status gives 0.
    const int detail = status >= 0 && status <= 5 ? CALL_EVENT_DETAIL_TRANSFERRING_NOTRANSFER + status : 0;
    lineEvent(CALL_EVENT_TRANSFERRING_LOCAL, detail, other, true);
}

void CallHandler::onRemoteTransferStatusChanged(int status, const std::string&) {
    const int detail = status >= 0 && status <= 5 ? CALL_EVENT_DETAIL_TRANSFERRING_NOTRANSFER + status : 0;
    lineEvent(CALL_EVENT_TRANSFERRING_REMOTE, detail, nullptr, true);
}

// Owning the token is passed on as permission to present.
void CallHandler::onPresentationTokenStatusChanged(bool owned) { onPresentationAllowed(owned); }


// The constructor builds the controller through this, only when automatic inbound bandwidth
// control is configured.
UniRef<AIBC_Abstract> CallHandler::createAIBC(const char* name) {
    return UniRef<AIBC_Abstract>(new AIBC_Connections2(name));
}

