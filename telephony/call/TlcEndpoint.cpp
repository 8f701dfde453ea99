/*
 * Implements a telephony endpoint shared by several signaling protocols. It holds the
 * configuration, an RTP endpoint, the call list, registration clients and subscriptions, and runs
 * one or two queue threads that execute posted commands. Most public methods (makeCall,
 * gkRegister, subscribe, sendPublish) build a TlcMethodContext and post it. run takes contexts off
 * the queue, and dispatch routes each one to a handler here or to protocol hooks such as
 * handleProtocolCommand. m_mutex guards the config, calls, subscriptions and RTP endpoint, while
 * m_regLock, m_queueLock and m_certificateLock guard the registration clients, the queue and the
 * certificate.
 */
#include "telephony/call/TlcEndpoint.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/events/EvEvent.h"
#include "base/streams/UniBody.h"
#include "base/system/UniIPAndPort.h"
#include "base/logging/UniLogger.h"
#include "base/time/UniTime.h"
#include "net/auth/AuthCertificate.h"
#include "rtp/RtpEndpoint.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcGatekeeper.h"
#include "telephony/call/TlcListeners.h"
#include "telephony/call/TlcRegClient.h"
#include "telephony/call/TlcSubscription.h"

namespace {
// The four tables are indexed by protocol minus one. Their five entries must therefore follow the
// order of the protocol constants from TLC_PROTOCOL_H323 to TLC_PROTOCOL_EMU.
constexpr const char* kNames[] = {"H.323", "H.324M", "SIP", "RTSP", "EMU"};
constexpr const char* kSchemes[] = {"h323", "h324m", "sip", "rtsp", "emu"};
constexpr const char* kImplementations[] = {"H.323 Brantel", "H.324M Brantel", "SIP Brantel", "RTSP Brantel",
                                            "EMU Brantel"};
constexpr const char* kThreadWords[] = {"H323", "H324M", "SIP", "RTSP", "EMU"};

std::string ipText(uint32_t ip) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    return buf;
}

// Non-empty pieces between semicolons, at most max of them.
std::vector<std::string> splitAddressList(const std::string& text, size_t max) {
    std::vector<std::string> pieces;
    size_t begin = 0;
    // Empty pieces are skipped, and a trailing semicolon ends the loop because begin passes size.
    // Example: "a;;b;" gives "a", then nothing at index 2, then "b", and stops with begin at 6; an
    // empty text gives an empty list.
    while (begin <= text.size() && pieces.size() < max) {
        size_t end = text.find(';', begin);
        if (end == std::string::npos) end = text.size();
        if (end > begin) pieces.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return pieces;
}

// Any index for which arg yields null reads as an empty string, so handlers can pass missing
// arguments on without checking.
std::string textArg(const TlcMethodContext& c, size_t index) {
    const std::string* s = c.arg<std::string>(index);
    return s ? *s : std::string();
}
}  // namespace

// Any value outside the protocol range gives "?" rather than reading past the tables. scheme picks
// the lowercase URI scheme instead of the display name.
const char* TlcEndpoint::getProtocolName(int protocol, bool scheme) {
    if (protocol < TLC_PROTOCOL_H323 || protocol > TLC_PROTOCOL_EMU) return "?";
    return (scheme ? kSchemes : kNames)[protocol - 1];
}

const char* TlcEndpoint::getImplementationName(int protocol) {
    if (protocol < TLC_PROTOCOL_H323 || protocol > TLC_PROTOCOL_EMU) return "?";
    return kImplementations[protocol - 1];
}

// The endpoint listens to its own subscriptions timer. onEvent turns each tick into a queued
// checkSubscriptions command, so the check runs on a queue thread.
TlcEndpoint::TlcEndpoint(int type)
    : m_log(UniLogger::getLogger("libbranteltlc.TlcEndpoint")),
      m_type(type),
      m_subscriptionsTimer("Subscriptions timer", kSubscriptionsTimerMs, 1) {
    m_subscriptionsTimer.addListener(this);
}

// The timer is stopped first so it posts nothing more, and the threads are stopped before anything
// is released so no handler runs against freed state. Each list is swapped out under its lock and
// released only after the lock is gone.
TlcEndpoint::~TlcEndpoint() {
    m_subscriptionsTimer.stopAndWait();
    m_subscriptionsTimer.removeListener(this);
    stopThreads();
    std::vector<UniRef<TlcSubscription>> subscriptions;
    {
        UniLockGuard<UniMutex> lock(m_mutex);
        subscriptions.swap(m_subscriptions);
    }
    // Released outside the endpoint mutex: a subscription takes its own.
    subscriptions.clear();
    releaseRegClients();
    std::deque<TlcMethodContextPtr> left;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        left.swap(m_queue);
    }
    // Contexts still queued are discarded unhandled; a call among them may
    // be the last reference and calls removeCall from its destructor.
    left.clear();
    std::vector<UniRef<TlcCall>> calls;
    {
        UniLockGuard<UniMutex> lock(m_mutex);
        calls.swap(m_calls);
    }
    calls.clear();
    m_rtpEndpoint.reset();
}

// Returns 0 for a type outside the known protocols; getName and initialize rely on that to pick
// "?" or "UNKNOWN".
int TlcEndpoint::getProtocol() const {
    return (m_type >= TLC_PROTOCOL_H323 && m_type <= TLC_PROTOCOL_EMU) ? m_type : 0;
}

// The object address is appended to the protocol name, so two endpoints of one protocol log under
// different names, for example "SIP_0x5581...".
std::string TlcEndpoint::getName() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "_%p", static_cast<const void*>(this));
    return std::string(getProtocolName(getProtocol(), false)) + buf;
}

uint32_t TlcEndpoint::currentMillis() const { return UniTime::currentTimeMillis(); }

// --- Life ---

int TlcEndpoint::initialize(int flags, const TlcEpConfig& config, TlcGatekeeper* gatekeeper) {
    const std::string name = getName();
    m_log->info("%s: Initializing.", name.c_str());
    m_gatekeeper = gatekeeper;
    {
        // The config is created on first use and overwritten on each later call, under m_mutex
        // because getters and makeCall read it from other threads.
        UniLockGuard<UniMutex> lock(m_mutex);
        if (!m_config) m_config = std::make_unique<TlcEpConfig>();
        *m_config = config;
    }
    TlcEpConfig& cfg = *m_config;
    // With a bind address but no first local address, the bind address becomes that first local
    // address.
    if (cfg.bindAddress != 0 && cfg.localIpAddresses[0] == 0) {
        m_log->warn("%s: Adding EndPoint bind address (%s) to localIpAddresses list.", name.c_str(),
                    ipText(cfg.bindAddress).c_str());
        cfg.localIpAddresses[0] = cfg.bindAddress;
    }
    // Each list holds at most kMaxLocalAddresses non-empty entries taken from the
    // semicolon-separated config text.
    m_localAddressList1 = splitAddressList(cfg.addressList1.str(), kMaxLocalAddresses);
    m_localAddressList2 = splitAddressList(cfg.addressList2.str(), kMaxLocalAddresses);
    // Only when a NAT address is set and no local address is known is the host's own IPv4 address
    // resolved. A failed gethostname leaves an empty host name for the lookup.
    if (cfg.localIpAddresses[0] == 0 && cfg.natAddress != 0) {
        char host[80] = {0};
        if (gethostname(host, sizeof host - 1) != 0) {
            m_log->error("%s: gethostname() failed.", name.c_str());
            host[0] = '\0';
        }
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* result = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) {
            m_log->error("%s: gethostbyname() failed for \"%s\".", name.c_str(), host);
            // An unresolvable host ends initialization before the RTP endpoint or any thread
            // exists, so the caller receives -4 and nothing needs undoing.
            return -4;
        }
        // The lookup yields network byte order; ntohl stores it in the host order that ipText and
        // the rest of the config use.
        cfg.localIpAddresses[0] = ntohl(reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
        freeaddrinfo(result);
    }
    createRtpEndpoint();
    // The subscriptions timer runs while there are subscriptions to look at.
    const int result = initializeProtocol(flags, cfg);

    // EMU gets one queue thread; the others get maxCalls clamped to 1..2. So maxCalls 0 gives one
    // thread and maxCalls 30 gives two.
    const int count = getType() == TLC_PROTOCOL_EMU ? 1 : std::clamp<int>(cfg.maxCalls, 1, 2);
    const int protocol = getProtocol();
    const char* word = protocol ? kThreadWords[protocol - 1] : "UNKNOWN";
    // Cleared before the threads start, since an earlier stopThreads may have left the stop flag
    // set and run would then return at once.
    setStopRequested(false);
    for (int i = 0; i < count; ++i) {
        m_threads[i].reset(new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL, 0));
        const std::string threadName = "TlcEpH_" + std::string(word) + "_" + std::to_string(i);
        m_threads[i]->setName(threadName.c_str());
        m_threads[i]->start();
    }
    // makeCall and onIncomingCall accept work only from here on, once the threads exist to run the
    // posted commands.
    m_uninitializing.store(false);
    return result;
}

void TlcEndpoint::createRtpEndpoint() {
    const TlcEpConfig& cfg = *m_config;
    const int n = cfg.maxCalls;
    // Thread counts grow with maxCalls: below 3 gives 1 reader and 2 workers, 3 to 10 gives 8 and
    // 4, above 10 gives 16 and 8. For example, maxCalls 5 yields 8 readers and 4 workers.
    const int readers = n < 3 ? 1 : (n <= 10 ? 8 : 16);
    const int workers = n < 3 ? 2 : (n <= 10 ? 4 : 8);
    // Built outside m_mutex and only swapped in under it, so readers of getRtpEndpoint never see a
    // half-set reference.
    UniRef<RtpEndpoint> rtp(new RtpEndpointDSocket(cfg.bindAddress, cfg.rtpPortMin, cfg.rtpPortMax, cfg.diffServ,
                                                   readers, workers, cfg.rtpReaderControlAddress));
    {
        UniLockGuard<UniMutex> lock(m_mutex);
        m_rtpEndpoint = std::move(rtp);
    }
    m_log->info("Created RTP endpoint with follow configuration: port range %d -> %d, diffServ %d, "
                "numReaderThread %d, rtpReaderControlAddress (may be overridden) %s.",
                static_cast<int>(cfg.rtpPortMin), static_cast<int>(cfg.rtpPortMax), static_cast<int>(cfg.diffServ),
                readers, ipText(cfg.rtpReaderControlAddress).c_str());
}

void TlcEndpoint::setRtpEndpoint(UniRef<RtpEndpoint> endpoint) {
    UniLockGuard<UniMutex> lock(m_mutex);
    m_rtpEndpoint = std::move(endpoint);
}

UniRef<RtpEndpoint> TlcEndpoint::getRtpEndpoint() {
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_rtpEndpoint;
}

void TlcEndpoint::uninitialize() {
    const std::string name = getName();
    // Set first so no new call or subscription is accepted and the subscriptions timer is not
    // restarted while tearing down.
    m_uninitializing.store(true);
    m_log->info("%s: Uninitializing.", name.c_str());
    m_subscriptionsTimer.stopAndWait();
    // The returned count includes calls already idle, since dropAllCalls counts the whole list.
    const int calls = dropAllCalls(kDropShuttingDown, std::string());
    if (calls > 0)
        m_log->warn("%s: Uninitializing endpoint with %d active call%s.", name.c_str(), calls, calls >= 2 ? "s" : "");
    waitForCallsDropped();
    // Both waiting for calls and unregistering depend on disposeCall and gkUnregister commands run
    // by the queue threads. The threads are therefore stopped only after them.
    unregisterClients();
    m_log->debug("%s: Destroying queue thread(s).", name.c_str());
    stopThreads();
    // Runs after the threads have stopped, so no queued registration command can use a client
    // whose timer is being destroyed.
    releaseRegClients();
    {
        UniLockGuard<UniMutex> lock(m_mutex);
        m_rtpEndpoint.reset();
    }
    uninitializeProtocol();
}

// Polls the call list every 100 ms until it is empty or kUninitializeWaitMs has passed. In the
// latter case it logs what is left and returns anyway.
void TlcEndpoint::waitForCallsDropped() {
    const uint32_t begin = UniTime::currentTimeMillis();
    for (;;) {
        const int left = getCallCount();
        if (left == 0) return;
        if (UniTime::diffMillis(UniTime::currentTimeMillis(), begin) > kUninitializeWaitMs) {
            m_log->error("%s: Giving up waiting for calls to be dropped, %d remaining.", getName().c_str(), left);
            return;
        }
        UniThreadAbstract::sleepMillis(100);
    }
}

// Works on a copy of the client list so gkUnregister, which posts to the queue, is not called
// under m_regLock. Only REGISTERING or REGISTERED clients get an unregister.
void TlcEndpoint::unregisterClients() {
    std::vector<UniRef<TlcRegClientLocal>> clients;
    {
        std::lock_guard<std::mutex> lock(m_regLock);
        clients = m_regClients;
    }
    bool posted = false;
    for (const auto& client : clients) {
        const int status = client->getStatus();
        if (status != TlcRegClient::REGISTERING && status != TlcRegClient::REGISTERED) continue;
        m_log->warn("%s: Unregistering %s", getName().c_str(), client->toString().c_str());
        gkUnregister(client.get());
        posted = true;
    }
    if (!posted) return;
    const uint32_t begin = UniTime::currentTimeMillis();
    for (;;) {
        int waiting = 0;
        {
            std::lock_guard<std::mutex> lock(m_regLock);
            const bool late = UniTime::diffMillis(UniTime::currentTimeMillis(), begin) >= kUninitializeWaitMs;
            for (const auto& client : m_regClients) {
                const int status = client->getStatus();
                // The range test relies on the status constants from REGISTERING to UNREGISTERING
                // being contiguous. Any client in that range still counts as pending until the
                // time limit.
                if (status < TlcRegClient::REGISTERING || status > TlcRegClient::UNREGISTERING) continue;
                // Past the limit, pending clients are logged but not counted, so waiting stays 0
                // and the loop ends after this pass.
                if (late)
                    m_log->error("%s: Giving up waiting for stack to unregister %s.", getName().c_str(),
                                 client->toString().c_str());
                else
                    ++waiting;
            }
        }
        if (waiting == 0) return;
        UniThreadAbstract::sleepMillis(10);
    }
}

// Threads are reset after stopping, so a second call, as from the destructor after uninitialize,
// finds empty slots and does nothing.
void TlcEndpoint::stopThreads() {
    setStopRequested(true);
    m_queueEvent.signal();
    for (auto& thread : m_threads) {
        if (!thread) continue;
        thread->stop(true);
        thread.reset();
    }
}

// The list is emptied under m_regLock, and each client's timer is destroyed and its status set
// outside that lock.
void TlcEndpoint::releaseRegClients() {
    std::vector<UniRef<TlcRegClientLocal>> clients;
    {
        std::lock_guard<std::mutex> lock(m_regLock);
        clients.swap(m_regClients);
    }
    for (const auto& client : clients) {
        client->destroyTimer();
        client->setStatus(TlcRegClient::UNREGISTERED);
    }
}

// --- Queue ---

void TlcEndpoint::postCommand(TlcMethodContextPtr context) {
    if (!context) return;
    // The enqueue time stamped here is what run compares against to report starvation.
    context->enqueueTime = currentMillis();
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.push_back(std::move(context));
    }
    m_queueEvent.signal();
}

int TlcEndpoint::getQueueSize() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return static_cast<int>(m_queue.size());
}

TlcMethodContextPtr TlcEndpoint::takeCommand() {
    TlcMethodContextPtr context;
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (m_queue.empty()) return nullptr;
        context = std::move(m_queue.front());
        m_queue.pop_front();
        more = !m_queue.empty();
    }
    // Signals do not add up: a second command posted before either thread
    // woke left one signal, so the other thread is woken here for it.
    if (more) m_queueEvent.signal();
    return context;
}

// Also wakes a waiting queue thread whenever a stop is requested, so it can see the flag.
void TlcEndpoint::setStopRequested(bool stop) {
    Runnable::setStopRequested(stop);
    if (stop) m_queueEvent.signal();
}

// Each thread waits for a signal, then drains the queue completely before waiting again, so one
// wake-up can handle many commands.
void TlcEndpoint::run() {
    const std::string name = getName();
    m_log->info("%s: Starting thread.", name.c_str());
    while (!isStopRequested()) {
        m_queueEvent.wait(-1);
        // One signal wakes one thread: pass the stop on to the other.
        if (m_uninitializing.load() && isStopRequested()) m_queueEvent.signal();
        while (TlcMethodContextPtr context = takeCommand()) {
            const int id = context->id;
            const uint32_t taken = currentMillis();
            // Unsigned subtraction keeps the difference correct across a wrap of the millisecond
            // counter. For example, an enqueue at 4294967000 and a take at 200 give 496.
            const uint32_t waited = taken - context->enqueueTime;
            if (waited > kStarvationMs)
                m_starvationLog.warn(m_log,
                                     "%s: Possible method context starvation. ms in queue: %u, method: %s, queue size: "
                                     "%d.",
                                     name.c_str(), waited, TlcCommandName(id), getQueueSize());
            dispatch(*context);
            // The context is released here, inside the timed span, because it may hold the last
            // reference to a call whose destruction runs now on this thread.
            context.reset();
            const uint32_t took = currentMillis() - taken;
            if (took >= kSlowMs)
                m_slowLog.warn(m_log, "%s: Method context slow (%u ms), method: %s.", name.c_str(), took,
                               TlcCommandName(id));
        }
    }
    // Pass the stop on to the other thread.
    m_queueEvent.signal();
}

void TlcEndpoint::dispatch(TlcMethodContext& c) {
    switch (c.id) {
    case TlcEndpoint_makeCall:
        handle_makeCall(c);
        break;
    // Register and unregister share one handler, which tells them apart by ints[0] (1 or 2).
    case TlcEndpoint_gkRegister:
    case TlcEndpoint_gkUnregister:
        handle_gkRegister(c);
        break;
    case TlcEndpoint_changeRegStatus:
        setRegStatus(c.objectAs<TlcRegClientLocal>(), c.ints[0], c.hasAddress ? &c.address : nullptr, c.text);
        break;
    case TlcEndpoint_changeLocalPresenceStatus:
        changeLocalPresenceStatusProtocol(c.objectAs<TlcRegClientLocal>(), c.ints[0], c.text);
        break;
    case TlcEndpoint_sendPublish: {
        const UniBody* body = c.arg<UniBody>(2);
        sendPublishProtocol(normalizeDestination(textArg(c, 0)), textArg(c, 1), body ? *body : UniBody(),
                            c.objectAs<TlcCall>());
        break;
    }
    case TlcEndpoint_sendPresenceNotification:
        sendPresenceNotification(textArg(c, 0), textArg(c, 1), textArg(c, 2));
        break;
    case TlcEndpoint_disposeCall:
        handle_disposeCall(c);
        break;
    case TlcEndpoint_checkSubscriptions:
        handle_checkSubscriptions();
        break;
    case TlcEndpoint_subscribe:
        handle_subscribe(c);
        break;
    case TlcEndpoint_unsubscribe:
        handle_unsubscribe(c);
        break;
    case TlcEndpoint_unregisterFromGatekeeper:
        unregisterRemoteEndpoint(c.objectAs<TlcRegClientRemote>(), c.ints[0]);
        break;
    // Any command id not known here goes to the protocol layer.
    default:
        handleProtocolCommand(c);
        break;
    }
}

// --- Calls ---

TlcCall* TlcEndpoint::createCall(ReferencedObject* protocolObject, bool incoming, int marker, TlcCall* relatedCall,
                                 TlcCall* replacedCall) {
    // Delegates creation to the protocol overload, then sets direction and any transfer or replace
    // links; null from the protocol means failure.
    TlcCall* call = createCall(protocolObject, relatedCall, replacedCall, marker, 0, 0);
    if (!call) {
        m_log->error("TlcEndpoint::createCall(): memory allocation failure (protocol=%s).",
                     getSignalingProtocolName());
        return nullptr;
    }
    call->setIncoming(incoming);
    if (relatedCall) call->setTransferSource(relatedCall);
    if (replacedCall) call->setReplacedCall(replacedCall);
    return call;
}

// Must be called with m_mutex held. Only non-idle calls count: with maxCalls 2 and three listed
// calls, one of them idle, live is 2 and the limit is reached.
bool TlcEndpoint::isCallLimitReachedLocked() const {
    // A call is over for its user once it reported IDLE; its thread and
    // media may take a while longer to go, which must not make the next
    // call busy.
    const auto live =
        std::count_if(m_calls.begin(), m_calls.end(), [](const UniRef<TlcCall>& c) { return !c->isIdle(); });
    return live >= m_config->maxCalls;
}

TlcCall* TlcEndpoint::makeCall(const std::string& destination, const std::string& localAddress,
                               const std::string& third, const std::string& fourth, const TlcAliasList* localAliases,
                               const TlcAliasList* remoteAliases, CallApplicationParameters* params, int marker,
                               TlcCall* relatedCall) {
    if (m_uninitializing.load() || !m_config) return nullptr;
    UniLockGuard<UniMutex> lock(m_mutex);
    // A call with a related call bypasses the limit, so a transfer can start even when the
    // endpoint is full.
    if (!relatedCall && isCallLimitReachedLocked()) {
        m_log->warn("%s: makeCall() FAILED. Reached max calls limit (%d).", getName().c_str(),
                    static_cast<int>(m_config->maxCalls));
        return nullptr;
    }
    TlcCall* call = createCall(nullptr, false, marker, relatedCall, nullptr);
    if (!call) {
        m_log->error("%s: makeCall() FAILED. Failed to create underlying implementation object.", getName().c_str());
        return nullptr;
    }
    if (localAliases && localAliases->getCount() > 0) call->setLocalAliases(*localAliases);
    if (remoteAliases && remoteAliases->getCount() > 0) call->setRemoteAliases(*remoteAliases);
    // The context takes a second reference, so the call survives until the queue thread starts it
    // even if disposed meanwhile.
    m_calls.emplace_back(call);  // the list keeps the creation reference
    auto context = std::make_unique<TlcMethodContext>(TlcEndpoint_makeCall);
    context->object = uniRetain<ReferencedObject>(call);
    // Argument 0 packs four strings, with the configured local address used when none is given.
    // Argument 1 is the parameters pointer, which handle_makeCall reads back by the same indexes.
    context->args.emplace_back(std::vector<std::string>{
        destination, localAddress.empty() ? m_config->localAddress.str() : localAddress, third, fourth});
    context->args.emplace_back(params);
    postCommand(std::move(context));
    return call;
}

TlcCall* TlcEndpoint::onIncomingCall(ReferencedObject* protocolObject, TlcCall* replacedCall) {
    if (m_uninitializing.load() || !m_config) return nullptr;
    UniLockGuard<UniMutex> lock(m_mutex);
    // Incoming calls have no transfer bypass; every one counts against maxCalls.
    if (isCallLimitReachedLocked()) {
        m_busyLog.warn(m_log, "max call reached %d, failed handling incoming call",
                       static_cast<int>(m_config->maxCalls));
        return nullptr;
    }
    TlcCall* call = createCall(protocolObject, true, 0, nullptr, replacedCall);
    if (!call) return nullptr;
    m_calls.emplace_back(call);
    // Only a call that its protocol object accepted is posted as a makeCall command; it carries no
    // arguments, so the handler starts it with empty strings.
    if (attachDialog(call, protocolObject)) {
        auto context = std::make_unique<TlcMethodContext>(TlcEndpoint_makeCall);
        context->object = uniRetain<ReferencedObject>(call);
        postCommand(std::move(context));
        return call;
    }
    // Its thread never ran, so no dispose command will come for it; it ends
    // outside the endpoint's lock, like every call.
    UniRef<TlcCall> dead = std::move(m_calls.back());
    m_calls.pop_back();
    lock.unlock();
    dead->handle_stateChanged(TlcCall::CALLSTATE_IDLE, 0, std::string());
    m_log->warn("Underlying implementation reports an error, failed handling incoming call");
    return nullptr;
}

// Runs on a queue thread for both outgoing and incoming calls. Missing texts or parameters read as
// empty strings and null.
void TlcEndpoint::handle_makeCall(TlcMethodContext& c) {
    TlcCall* call = c.objectAs<TlcCall>();
    if (!call) return;
    CallApplicationParameters* const* params = c.arg<CallApplicationParameters*>(1);
    const std::vector<std::string>* texts = c.arg<std::vector<std::string>>(0);
    auto text = [&](size_t i) { return texts && i < texts->size() ? (*texts)[i] : std::string(); };
    TlcEndpointListener* listener = getListener();
    // The listener may veto a new call; during uninitialize every call is refused.
    if (m_uninitializing.load() || (listener && !listener->onNewCall(call, params ? *params : nullptr))) {
        call->refuse(kDropRefused);
        // A refused call still has to run its drop to end and be disposed of.
        call->start(text(0), text(1), text(2), text(3));
        return;
    }
    // Media are created before start. An early offer is reported to the listener first so it sees
    // the media session before signaling begins.
    call->createAllMedia();
    if (call->hasEarlyOffer()) call->notifyMediaSessionChanged();
    call->start(text(0), text(1), text(2), text(3));
}

// Disposal is queued, not done at once. The retained reference keeps the call alive until
// handle_disposeCall runs on a queue thread.
void TlcEndpoint::disposeCall(TlcCall* call) {
    if (!call) return;
    auto context = std::make_unique<TlcMethodContext>(TlcEndpoint_disposeCall);
    context->object = uniRetain<ReferencedObject>(call);
    postCommand(std::move(context));
}

// The list reference is taken out under m_mutex but released after it, since the call may be
// destroyed then and its destructor calls removeCall, which locks m_mutex.
void TlcEndpoint::handle_disposeCall(TlcMethodContext& c) {
    TlcCall* call = c.objectAs<TlcCall>();
    if (!call) return;
    UniRef<TlcCall> listed;
    {
        UniLockGuard<UniMutex> lock(m_mutex);
        auto it = std::find_if(m_calls.begin(), m_calls.end(), [&](const UniRef<TlcCall>& p) { return p.get() == call; });
        if (it != m_calls.end()) {
            listed = std::move(*it);
            m_calls.erase(it);
        }
    }
    listed.reset();
    // Subtracts the reference still held by the context; any other holder keeps the call alive
    // past disposal and is only logged.
    const int others = call->getRefCount() - 1;
    if (others > 0)
        m_log->info("%s: Call %p not destroyed by disposeCall. RefCount: %d", getName().c_str(),
                    static_cast<void*>(call), others);
    // Dropping the context's reference here may destroy the call on this thread.
    c.object.reset();
}

// Does nothing for a call not in the list, for instance one already taken out by
// handle_disposeCall.
void TlcEndpoint::removeCall(TlcCall* call) {
    UniLockGuard<UniMutex> lock(m_mutex);
    auto it = std::find_if(m_calls.begin(), m_calls.end(), [&](const UniRef<TlcCall>& p) { return p.get() == call; });
    if (it == m_calls.end()) return;
    // Taken out without a release: the caller is the call's destructor.
    (void)it->detach();
    m_calls.erase(it);
}

// Returns a copy, so callers can iterate without holding m_mutex while calls come and go.
std::vector<UniRef<TlcCall>> TlcEndpoint::getCalls() {
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_calls;
}

int TlcEndpoint::getCallCount() {
    UniLockGuard<UniMutex> lock(m_mutex);
    return static_cast<int>(m_calls.size());
}

bool TlcEndpoint::hasCall(TlcCall* call) {
    UniLockGuard<UniMutex> lock(m_mutex);
    return std::any_of(m_calls.begin(), m_calls.end(), [&](const UniRef<TlcCall>& p) { return p.get() == call; });
}

// Runs every drop under m_mutex, so drop must not call back into methods of this endpoint that
// take that mutex.
int TlcEndpoint::dropAllCalls(int reason, const std::string& text) {
    UniLockGuard<UniMutex> lock(m_mutex);
    for (const auto& call : m_calls) call->drop(reason, text);
    return static_cast<int>(m_calls.size());
}

// --- Registration ---

void TlcEndpoint::gkRegister(TlcRegClientLocal* client) {
    auto context = std::make_unique<TlcMethodContext>(TlcEndpoint_gkRegister);
    context->object = uniRetain<ReferencedObject>(client);
    // ints[0] is 1 for register and 2 for unregister; handle_gkRegister treats anything but 1 as
    // unregister.
    context->ints[0] = 1;
    postCommand(std::move(context));
}

void TlcEndpoint::gkUnregister(TlcRegClientLocal* client) {
    auto context = std::make_unique<TlcMethodContext>(TlcEndpoint_gkUnregister);
    context->object = uniRetain<ReferencedObject>(client);
    context->ints[0] = 2;
    postCommand(std::move(context));
}

void TlcEndpoint::handle_gkRegister(TlcMethodContext& c) {
    TlcRegClientLocal* client = c.objectAs<TlcRegClientLocal>();
    const std::string text = client ? client->toString() : std::string("<NULL>");
    // A null client still logs a failure, reported under the name "<NULL>".
    if (c.ints[0] == 1) {
        if (!client || !registerClient(client))
            m_log->error("%s: Registration failed for %s", getName().c_str(), text.c_str());
    } else {
        // The client's timer is destroyed before unregistering.
        if (client) client->destroyTimer();
        if (!client || !unregisterClient(client))
            m_log->error("%s: Unregistration failed for %s", getName().c_str(), text.c_str());
    }
}

// Only queues the change; setRegStatus applies it on a queue thread. The server address is copied
// into the context, so the caller's pointer need not outlive this call.
void TlcEndpoint::changeRegStatus(TlcRegClientLocal* client, int status, const UniIPAndPort* server,
                                  const std::string& reason) {
    if (m_log->isDebugEnabled()) {
        std::string line = getName() + ": posting " + TlcRegClient::getStatusName(status) + " status change";
        if (server && server->isValid()) line += "server: " + std::string(server->toString().c_str()) + " ";
        if (!reason.empty()) line += " (" + reason + ")";
        line += ".";
        m_log->debug(line.c_str());
    }
    auto context = std::make_unique<TlcMethodContext>(TlcEndpoint_changeRegStatus);
    context->object = uniRetain<ReferencedObject>(client);
    context->ints[0] = status;
    context->text = reason;
    if (server) {
        context->address = *server;
        context->hasAddress = true;
    }
    postCommand(std::move(context));
}

void TlcEndpoint::handle_setRegStatus(TlcRegClientLocal* client, int status, const std::string& reason) {
    setRegStatus(client, status, nullptr, reason);
}

// The client's status is updated before the listener hears of it. The server text is kept in a
// local so its c_str stays valid for the callback.
void TlcEndpoint::setRegStatus(TlcRegClientLocal* client, int status, const UniIPAndPort* server,
                               const std::string& reason) {
    if (client) client->setStatus(status);
    TlcEndpointListener* listener = getListener();
    if (!listener) return;
    const std::string serverText = server ? std::string(server->toString().c_str()) : std::string();
    listener->onChangeRegStatus(client, status, server ? serverText.c_str() : nullptr, reason.c_str());
}

// Adding a client already in the list is a no-op; the list holds its own reference.
void TlcEndpoint::addRegClient(TlcRegClientLocal* client) {
    if (!client) return;
    std::lock_guard<std::mutex> lock(m_regLock);
    for (const auto& c : m_regClients)
        if (c.get() == client) return;
    m_regClients.push_back(uniRetain(client));
}

void TlcEndpoint::removeRegClient(TlcRegClientLocal* client) {
    // Declared before the lock guard, so the removed references are released after m_regLock is
    // unlocked.
    std::vector<UniRef<TlcRegClientLocal>> removed;
    std::lock_guard<std::mutex> lock(m_regLock);
    for (auto it = m_regClients.begin(); it != m_regClients.end();) {
        if (it->get() == client) {
            removed.push_back(std::move(*it));
            it = m_regClients.erase(it);
        } else {
            ++it;
        }
    }
}

// Returns null for an index out of range rather than throwing.
UniRef<TlcRegClientLocal> TlcEndpoint::getRegClient(int index) {
    std::lock_guard<std::mutex> lock(m_regLock);
    if (index < 0 || index >= static_cast<int>(m_regClients.size())) return nullptr;
    return m_regClients[index];
}

int TlcEndpoint::getRegClientCount() {
    std::lock_guard<std::mutex> lock(m_regLock);
    return static_cast<int>(m_regClients.size());
}

void TlcEndpoint::changeLocalPresenceStatus(TlcRegClientLocal* client, int status, const std::string& text) {
    auto context = std::make_unique<TlcMethodContext>(TlcEndpoint_changeLocalPresenceStatus);
    context->object = uniRetain<ReferencedObject>(client);
    context->ints[0] = status;
    context->text = text;
    postCommand(std::move(context));
}

// --- Subscriptions and messages ---

void TlcEndpoint::subscribe(const std::string& remoteParty, const std::string& event, int duration,
                            bool autoRefresh) {
    auto context = std::make_unique<TlcMethodContext>(TlcEndpoint_subscribe);
    context->args.emplace_back(remoteParty);
    context->args.emplace_back(event);
    context->ints[0] = duration;
    context->ints[1] = autoRefresh ? 1 : 0;
    postCommand(std::move(context));
}

void TlcEndpoint::unsubscribe(const std::string& remoteParty, const std::string& event, int role) {
    auto context = std::make_unique<TlcMethodContext>(TlcEndpoint_unsubscribe);
    context->args.emplace_back(remoteParty);
    context->args.emplace_back(event);
    context->ints[0] = role;
    postCommand(std::move(context));
}

void TlcEndpoint::handle_subscribe(TlcMethodContext& c) {
    const int duration = c.ints[0];
    // A duration below one second is ignored without creating a subscription.
    if (duration < 1) return;
    const std::string local = m_config ? m_config->localAddress.str() : std::string();
    UniRef<TlcSubscription> subscription =
        addSubscription(TlcSubscription::ROLE_SUBSCRIBER, local, normalizeAddress(textArg(c, 0)), textArg(c, 1));
    if (!subscription) return;
    subscription->setAutoRefresh(c.ints[1] != 0);
    subscription->subscribe(duration);
}

void TlcEndpoint::handle_unsubscribe(TlcMethodContext& c) {
    UniRef<TlcSubscription> subscription = findSubscription(c.ints[0], textArg(c, 0), textArg(c, 1));
    if (subscription) subscription->terminate(TlcSubscription::REASON_NONE);
}

// Returns the first match on role, remote party and event, or null.
UniRef<TlcSubscription> TlcEndpoint::findSubscription(int role, const std::string& remoteParty,
                                                      const std::string& event) {
    UniLockGuard<UniMutex> lock(m_mutex);
    for (const auto& s : m_subscriptions)
        if (s->getRole() == role && s->isRemoteParty(remoteParty) && s->getEvent() == event) return s;
    return nullptr;
}

std::vector<UniRef<TlcSubscription>> TlcEndpoint::getSubscriptions() {
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_subscriptions;
}

// The listener may refuse a new subscription, in which case it is never listed. The timer starts
// only if uninitialize has not begun.
UniRef<TlcSubscription> TlcEndpoint::addSubscription(int role, const std::string& localParty,
                                                     const std::string& remoteParty, const std::string& event) {
    UniRef<TlcSubscription> subscription = createSubscription(role, localParty, remoteParty, event);
    if (!subscription) return nullptr;
    TlcEndpointListener* listener = getListener();
    if (listener && !listener->onIncomingSubscription(subscription.get())) return nullptr;
    {
        UniLockGuard<UniMutex> lock(m_mutex);
        m_subscriptions.push_back(subscription);
    }
    if (!m_uninitializing.load()) m_subscriptionsTimer.start();
    return subscription;
}

// Events from any other producer are ignored.
void TlcEndpoint::onEvent(EvEvent* event) {
    if (event && event->getProducer() == &m_subscriptionsTimer)
        postCommand(std::make_unique<TlcMethodContext>(TlcEndpoint_checkSubscriptions));
}

void TlcEndpoint::handle_checkSubscriptions() {
    // Decided under the endpoint mutex from the atomics of each
    // subscription; acted on after it is released, since a subscription
    // reports to this endpoint with its own mutex held.
    std::vector<UniRef<TlcSubscription>> refresh;
    std::vector<UniRef<TlcSubscription>> expire;
    std::vector<UniRef<TlcSubscription>> removed;
    {
        UniLockGuard<UniMutex> lock(m_mutex);
        for (auto it = m_subscriptions.begin(); it != m_subscriptions.end();) {
            TlcSubscription* s = it->get();
            const int state = s->getState();
            bool remove = false;
            // Terminated subscriptions are dropped without further action; NONE and PENDING ones
            // wait until they are active.
            if (state == TlcSubscription::STATE_TERMINATED) {
                remove = true;
            } else if (state != TlcSubscription::STATE_NONE && state != TlcSubscription::STATE_PENDING) {
                const unsigned left = s->getRemainingSeconds();
                if (s->getRole() == TlcSubscription::ROLE_NOTIFIER) {
                    if (left == 0) {
                        expire.push_back(*it);
                        remove = true;
                    }
                } else if (s->getRole() == TlcSubscription::ROLE_SUBSCRIBER) {
                    // Subscribers refresh during the last four seconds. With auto-refresh, 3 s
                    // left triggers a refresh and the entry stays. Without it, nothing happens
                    // until 0 s, when it expires and is removed.
                    if (left >= 1 && left <= 4) {
                        if (s->isAutoRefresh()) refresh.push_back(*it);
                    } else if (left == 0) {
                        if (s->isAutoRefresh()) {
                            refresh.push_back(*it);
                        } else {
                            expire.push_back(*it);
                            remove = true;
                        }
                    }
                }
            }
            if (remove) {
                // The removed references live in removed until the method returns, so any
                // subscription destructor runs after m_mutex is released.
                removed.push_back(std::move(*it));
                it = m_subscriptions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& s : expire) s->markTerminated(TlcSubscription::REASON_TIMEOUT);
    for (const auto& s : refresh) s->subscribe(s->getRequestedDuration());
    // With none left the timer sleeps until the next subscription; one
    // added while it stops starts it again.
    auto none = [this] {
        UniLockGuard<UniMutex> lock(m_mutex);
        return m_subscriptions.empty();
    };
    // Checked again after stopping, because addSubscription may have added one and started the
    // timer between the check and the stop.
    if (none()) {
        m_subscriptionsTimer.stop();
        if (!none() && !m_uninitializing.load()) m_subscriptionsTimer.start();
    }
}

void TlcEndpoint::notifySubscriptionChanged(TlcSubscription* subscription) {
    TlcEndpointListener* listener = getListener();
    if (!listener || !subscription) return;
    // The extra reference keeps the subscription alive while the listener handles the change.
    const UniRef<TlcSubscription> hold = uniRetain(subscription);
    listener->onSubscriptionChanged(subscription);
}

void TlcEndpoint::sendPublish(const std::string& destination, const std::string& text, const UniBody& body,
                              TlcCall* call) {
    // A publish tied to a call that is no longer listed is dropped silently; a null call publishes
    // outside any call.
    if (call && !hasCall(call)) return;
    auto context = std::make_unique<TlcMethodContext>(TlcEndpoint_sendPublish);
    context->args.emplace_back(destination);
    context->args.emplace_back(text);
    context->args.emplace_back(body);
    context->object = uniRetain<ReferencedObject>(call);
    postCommand(std::move(context));
}

// With no listener the message counts as accepted.
bool TlcEndpoint::notifyInstantMessage(const std::string& source, const std::string& event,
                                       const std::string& contentType, const std::string& body, TlcCall* call) {
    TlcEndpointListener* listener = getListener();
    return listener ? listener->onInstantMessage(source, event, contentType, body, call) : true;
}

// Without a gatekeeper, or when no remote endpoint matches the alias, the destination is returned
// unchanged.
std::string TlcEndpoint::normalizeDestination(const std::string& destination) {
    if (!m_gatekeeper) return destination;
    UniRef<TlcRegClientRemote> remote = m_gatekeeper->findRemoteEndpointByAlias(destination, this);
    if (!remote) return destination;
    std::string result = destination;
    const std::string name = getName();
    if (!remote->needsNoAuthentication()) {
        result = remote->getBinding();
        // For H.323, the original destination is kept when it carries ";x-deviceId=", the binding
        // lacks it, and the binding occurs inside it. For example, binding "user1" with
        // destination "user1;x-deviceId=7" keeps "user1;x-deviceId=7".
        if (getType() == TLC_PROTOCOL_H323 && destination.find(";x-deviceId=") != std::string::npos &&
            result.find(";x-deviceId=") == std::string::npos && destination.find(result) != std::string::npos)
            result = destination;
        m_log->info("%s: GK destination [%s] resolves to [%s] (remote endpoint %p).", name.c_str(),
                    destination.c_str(), result.c_str(), static_cast<void*>(remote.get()));
    } else {
        m_log->info("%s: GK destination [%s] resolves to TWC remote endpoint %p.", name.c_str(), destination.c_str(),
                    static_cast<void*>(remote.get()));
    }
    if (m_log->isDebugEnabled())
        m_log->debug("%s: Remote endpoint %p details: %s", name.c_str(), static_cast<void*>(remote.get()),
                     remote->toString().c_str());
    return result;
}

// --- Other ---

int TlcEndpoint::getMaxBitrateTx() {
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_config ? m_config->maxBitrateTx : 0;
}

int TlcEndpoint::getMaxBitrateRx() {
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_config ? m_config->maxBitrateRx : 0;
}

// Returns false before initialize has created the config, so nothing is stored.
bool TlcEndpoint::setMaxBitrateTx(int bps) {
    UniLockGuard<UniMutex> lock(m_mutex);
    if (!m_config) return false;
    m_config->maxBitrateTx = bps;
    return true;
}

bool TlcEndpoint::setMaxBitrateRx(int bps) {
    UniLockGuard<UniMutex> lock(m_mutex);
    if (!m_config) return false;
    m_config->maxBitrateRx = bps;
    return true;
}

UniRef<AuthCertificate> TlcEndpoint::getCertificate() {
    std::lock_guard<std::mutex> lock(m_certificateLock);
    return m_certificate;
}

void TlcEndpoint::setCertificate(AuthCertificate* certificate) {
    // Declared before the lock guard, so the previous certificate is released after
    // m_certificateLock is unlocked.
    UniRef<AuthCertificate> old;
    std::lock_guard<std::mutex> lock(m_certificateLock);
    old = std::move(m_certificate);
    m_certificate = uniRetain(certificate);
}

// Both lists are filled only by initialize and returned as copies.
std::vector<std::string> TlcEndpoint::getLocalAddressList1() const { return m_localAddressList1; }
std::vector<std::string> TlcEndpoint::getLocalAddressList2() const { return m_localAddressList2; }
