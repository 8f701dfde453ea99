/*
 * Runs one call as a command queue drained by its own thread: public methods and timer callbacks
 * only package a TlcMethodContext and post it, and run() takes commands in order and hands each to
 * dispatch, which routes it to the state, media or protocol handlers. handle_stateChanged is the
 * state machine; it works inside a StateTurn, so one change at a time is decided and stored under
 * m_mutex and told to the listener without it, and other threads see the new state only when the
 * outermost turn ends. Transfer progress passes between linked calls through
 * onLocalTransferStatusChanged. Teardown depends on which thread lets go of the last reference:
 * release hands deletion to run() on the call thread and otherwise tears the call down at once,
 * and the destructor drains leftover commands before releasing linked calls and media.
 */
#include "telephony/call/TlcCall.h"

#include <cstdio>

#include "base/events/EvEvent.h"
#include "base/streams/UniBody.h"
#include "base/logging/UniLogger.h"
#include "base/time/UniTime.h"
#include "telephony/h239/H239Handler.h"
#include "telephony/capabilities/Negotiator.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcMedium.h"
#include "telephony/call/TlcRegClient.h"

namespace {
// Indexed directly by state value, so the entry order must match the CALLSTATE enumerators; entry
// 0 doubles as the name for out-of-range values.
constexpr const char* kStateNames[] = {
    "CALLSTATE_UNKNOWN",    "CALLSTATE_DIALTONE",     "CALLSTATE_PROCEEDING",      "CALLSTATE_RINGBACK",
    "CALLSTATE_RINGING",    "CALLSTATE_CONNECTED",    "CALLSTATE_DISCONNECTED",    "CALLSTATE_IDLE",
    "CALLSTATE_OFFERING",   "CALLSTATE_WAIT_ADDRESS_ACK", "CALLSTATE_INCOMPLETE_ADDRESS",
};
// Indexed by mode value in the same way; entry 0 is returned for any mode outside the checked
// range.
constexpr const char* kModeNames[] = {
    "CALLSTATEMODE_UNKNOWN",
    "CALLSTATEMODE_CONNECTED_CALL_SETUP",
    "CALLSTATEMODE_CONNECTED_CALL",
    "CALLSTATEMODE_DISCONNECTED_BUSY",
    "CALLSTATEMODE_DISCONNECTED_NORMAL",
    "CALLSTATEMODE_DISCONNECTED_REJECT",
    "CALLSTATEMODE_DISCONNECTED_UNREACHABLE",
    "CALLSTATEMODE_DISCONNECTED_UNKNOWN",
    "CALLSTATEMODE_DISCONNECTED_LOCAL",
    "CALLSTATEMODE_DISCONNECTED_INCOMPLETE_ADDRESS",
    "CALLSTATEMODE_DISCONNECTED_UNANSWERED",
    "CALLSTATEMODE_DISCONNECTED_UNAUTHORIZED",
    "CALLSTATEMODE_DISCONNECTED_REPLACED",
    "CALLSTATEMODE_DISCONNECTED_MEDIA_ENCR_NEGO_LOCAL",
    "CALLSTATEMODE_DISCONNECTED_MEDIA_ENCR_NEGO_REMOTE",
    "CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA",
    "CALLSTATEMODE_DISCONNECTED_TRANSPORT_FAILURE",
    "CALLSTATEMODE_DISCONNECTED_SHUTTING_DOWN",
    "CALLSTATEMODE_DISCONNECTED_TEMPORARILY_UNAVAILABLE",
    "CALLSTATEMODE_OFFERING_CREATE",
    "CALLSTATEMODE_OFFERING_INVITE",
    "CALLSTATEMODE_OFFERING_JOIN",
    "CALLSTATEMODE_OFFERING_CAPABILITY_NEGOTIATION",
};
// Indexed by transfer status; values outside the range get a name that is not in this table.
constexpr const char* kTransferNames[] = {
    "CALLTRANSFERSTATUS_NOTRANSFER", "CALLTRANSFERSTATUS_REDIRECTING", "CALLTRANSFERSTATUS_PROCEEDING",
    "CALLTRANSFERSTATUS_RINGBACK",   "CALLTRANSFERSTATUS_CONNECTED",   "CALLTRANSFERSTATUS_FAILED",
};

// Returns an empty string when the argument at index is missing or holds something other than a
// std::string, so callers need no null check.
std::string textArg(const TlcMethodContext& c, size_t index) {
    const std::string* s = c.arg<std::string>(index);
    return s ? *s : std::string();
}
}  // namespace

const char* TlcCall::getStateName(int state) {
    // A state below DIALTONE or above INCOMPLETE_ADDRESS, such as -1, yields "CALLSTATE_UNKNOWN"
    // instead of reading outside the table.
    if (state < CALLSTATE_DIALTONE || state > CALLSTATE_INCOMPLETE_ADDRESS) return kStateNames[0];
    return kStateNames[state];
}

const char* TlcCall::getStateModeName(int mode) {
    if (mode < CALLSTATEMODE_CONNECTED_CALL_SETUP || mode > CALLSTATEMODE_OFFERING_CAPABILITY_NEGOTIATION)
        return kModeNames[0];
    return kModeNames[mode];
}

const char* TlcCall::getTransferStatusName(int status) {
    if (status < CALLTRANSFERSTATUS_NOTRANSFER || status > CALLTRANSFERSTATUS_FAILED)
        return "CALLTRANSFERSTATUS_UNKNOWN";
    return kTransferNames[status];
}

TlcCall::TlcCall(TlcEndpoint* endpoint, int maxOutputBitrate, int maxInputBitrate)
    : m_endpoint(endpoint),
      m_created(UniTime::currentTimeMillis()),
      m_log(UniLogger::getLogger("libbranteltlc.TlcCall")),
      m_sendCapTimer(std::make_unique<UniTimer>("sendCapability Timer", kSendCapabilitiesMs, 0)),
      m_monitorTimer(std::make_unique<UniTimer>("TlcCall Monitor", kMonitorMs, 1)),
      m_maxOutput(endpoint ? endpoint->getMaxBitrateTx() : 0),
      m_maxInput(endpoint ? endpoint->getMaxBitrateRx() : 0),
      m_h239(new H239Handler(this)),
      m_thread(new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL, 0)) {
    // Caller limits can only lower the endpoint's maximum, and a negative limit means none: with
    // an endpoint maximum of 2048, 1024 gives 1024, while 4096 and -1 both keep 2048. Without an
    // endpoint both maxima are 0 and no argument can raise them.
    if (maxOutputBitrate >= 0 && maxOutputBitrate < m_maxOutput) m_maxOutput = maxOutputBitrate;
    if (maxInputBitrate >= 0 && maxInputBitrate < m_maxInput) m_maxInput = maxInputBitrate;
    // The call listens to its own timers; onEvent turns each firing into a queued command.
    m_sendCapTimer->addListener(this);
    m_monitorTimer->addListener(this);
    const TlcEpConfig* config = endpoint ? endpoint->getConfig() : nullptr;
    if (config && config->signalingKeepAlive > 0) {
        // getName is virtual: the protocol's override is not in place yet, but
        // the base name is the one every line starts with anyway.
        m_log->info("%s: Setting signaling keep-alive to %d seconds.", getName().c_str(),
                    static_cast<int>(config->signalingKeepAlive));
        // Seconds are widened to 64 bits before scaling and the result is clamped to INT32_MAX, so
        // a large setting cannot overflow the int period.
        const int64_t ms = int64_t{config->signalingKeepAlive} * 1000;
        m_keepAliveTimer = std::make_unique<UniTimer>("Signaling Keep-Alive Timer",
                                                      static_cast<int>(ms > INT32_MAX ? INT32_MAX : ms), 1);
        m_keepAliveTimer->addListener(this);
    }
}

int TlcCall::release() {
    // Any non-zero count is returned as is and the call lives on.
    const int count = decRef();
    if (count != 0) return count;
    // On the call's own thread run() is still on the stack, so deletion cannot happen here; the
    // flag makes run() stop taking commands and delete the call after its loop. From any other
    // thread the call is torn down and deleted at once.
    if (onCallThread()) {
        m_deleteOnExit.store(true);
        setStopRequested(true);
        return 0;
    }
    onFinalRelease();
    delete this;
    return 0;
}

// Shared by both deletion paths in release and run. The call is marked as destructing first so
// onEvent and parts of dispatch start no new work, timer firings are waited out, and only then is
// the thread stopped, with false passed to stop when this runs on the call thread itself.
void TlcCall::onFinalRelease() {
    m_destructing.store(true);
    m_monitorTimer->stopAndWait();
    m_sendCapTimer->stopAndWait();
    if (UniTimer* keepAlive = getKeepAliveTimer()) keepAlive->stopAndWait();
    m_thread->stop(!onCallThread());
}

// Before start() no thread runs the call, so this is false even when the thread ids happen to
// match.
bool TlcCall::onCallThread() const {
    return m_started.load() && UniThreadAbstract::currentThreadId() == getThreadId();
}

TlcCall::~TlcCall() {
    m_destructing.store(true);
    // No firing may reach a call being torn down; a firing in progress only
    // posts, and is waited for here.
    m_monitorTimer->stopAndWait();
    m_sendCapTimer->stopAndWait();
    m_h239->stop();
    if (UniTimer* keepAlive = getKeepAliveTimer()) keepAlive->stopAndWait();
    { UniLockGuard<UniMutex> lock(m_mutex); }
    setRegClientRemote(nullptr);
    m_thread->stop(!onCallThread());
    // What came after the thread left its loop: only the commands that need
    // no active call and no protocol have an effect.
    while (TlcMethodContextPtr context = takeCommand()) {
        m_log->debug("Processing command still in queue = [%d] %s.\n", context->id, TlcCommandName(context->id));
        dispatch(*context);
    }
    m_monitorTimer->removeListener(this);
    m_sendCapTimer->removeListener(this);
    if (UniTimer* keepAlive = getKeepAliveTimer()) keepAlive->removeListener(this);
    m_thread.reset();
    UniRef<TlcCall> linked[2];
    {
        UniLockGuard<UniMutex> lock(m_mutex);
        linked[0] = std::move(m_transferSource);
        linked[1] = std::move(m_replacedCall);
    }
    // Let go outside the mutex: the last reference runs the other call's
    // destructor, which takes its endpoint's lock.
    for (UniRef<TlcCall>& call : linked) call.reset();
    if (m_endpoint) m_endpoint->removeCall(this);
    // Media references are moved out under the mutex and released when the destructor returns,
    // after the bitrate controller has been cleared.
    UniRef<TlcMedium> media[kMediumCount];
    {
        UniLockGuard<UniMutex> lock(m_mutex);
        for (int i = 0; i < kMediumCount; ++i) media[i] = std::move(m_media[i]);
    }
    setBitrateController(nullptr);
}

// Elapsed milliseconds since construction, as uint32_t; start() uses it for the start time and the
// first monitor time.
uint32_t TlcCall::getMillis() const { return UniTime::currentTimeMillis() - m_created; }

// Returns 0 when no thread object is held, as after the destructor resets it.
unsigned long TlcCall::getThreadId() const { return m_thread ? m_thread->getThreadId() : 0; }

// The protocol name (or "?" without an endpoint), "_" and this object's address; it prefixes log
// lines and, behind "TlcCall", names the call thread.
std::string TlcCall::getName() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "_%p", static_cast<const void*>(this));
    const char* protocol = m_endpoint ? m_endpoint->getSignalingProtocolName() : "?";
    return std::string(protocol) + buf;
}

std::string TlcCall::getRemoteDisplayName() {
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_remoteDisplayName;
}

std::string TlcCall::getLocalDisplayName() {
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_localDisplayName;
}

void TlcCall::setLocalDisplayName(const std::string& name) {
    UniLockGuard<UniMutex> lock(m_mutex);
    m_localDisplayName = name;
}

void TlcCall::setRemoteDisplayName(const std::string& name) {
    UniLockGuard<UniMutex> lock(m_mutex);
    m_remoteDisplayName = name;
}

// The keep-alive timer may be created later on the call thread while timer threads read it in
// onEvent, so it has its own std::mutex instead of m_mutex; the pointer is used after this lock is
// released.
UniTimer* TlcCall::getKeepAliveTimer() const {
    std::lock_guard<std::mutex> lock(m_keepAliveLock);
    return m_keepAliveTimer.get();
}

// --- Posting ---

void TlcCall::start(const std::string& calledId, const std::string& callerDisplay, const std::string& calledDisplay,
                    const std::string& userToUser) {
    // Only the first call to start takes effect; later calls return at once.
    if (m_started.exchange(true)) return;
    const uint32_t now = getMillis();
    m_startTime.store(now);
    m_lastMonitorTime.store(now);
    const std::string name = "TlcCall" + getName();
    m_thread->setName(name.c_str());
    m_thread->start();
    m_monitorTimer->start();
    // Only outgoing calls queue TlcCall_Start.
    if (!isIncoming()) {
        m_log->debug("%s: Posting call start.", getName().c_str());
        auto context = std::make_unique<TlcMethodContext>(TlcCall_Start);
        // The four strings travel as one vector argument; handleStart reads them by position as
        // called id, caller display, called display and user-to-user text.
        context->args.emplace_back(std::vector<std::string>{calledId, callerDisplay, calledDisplay, userToUser});
        postCommand(std::move(context));
    }
}

// Callable from any thread: a null context is dropped, the enqueue time is stamped, and the event
// is signalled after the queue lock is released. Posting in IDLE still queues the command and is
// only logged.
void TlcCall::postCommand(TlcMethodContextPtr context) {
    if (!context) return;
    if (m_state.load() == CALLSTATE_IDLE)
        m_log->debug("Enqueueing command on IDLE state. Command = [%d] %s.", context->id,
                     TlcCommandName(context->id));
    context->enqueueTime = UniTime::currentTimeMillis();
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.push_back(std::move(context));
    }
    m_queueEvent.signal();
}

void TlcCall::postCommand(int commandId) { postCommand(std::make_unique<TlcMethodContext>(commandId)); }

void TlcCall::postSimple(int id, int value) {
    auto context = std::make_unique<TlcMethodContext>(id);
    context->ints[0] = value;
    postCommand(std::move(context));
}

// Commands leave in posting order; an empty queue yields null, which ends both run()'s inner loop
// and the destructor's drain.
TlcMethodContextPtr TlcCall::takeCommand() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_queue.empty()) return nullptr;
    TlcMethodContextPtr context = std::move(m_queue.front());
    m_queue.pop_front();
    return context;
}

void TlcCall::drop(int disconnectMode, const std::string& reason) {
    // The mode rides in ints[0] and the reason in text; only the first drop that is dispatched
    // calls process_drop, see handleDrop.
    auto context = std::make_unique<TlcMethodContext>(TlcCall_Drop);
    context->ints[0] = disconnectMode;
    context->text = reason;
    postCommand(std::move(context));
}

void TlcCall::refuse(int disconnectMode, const std::string& reason) {
    // The flag is set at once on the calling thread, before the drop is queued.
    m_refused.store(true);
    drop(disconnectMode, reason);
}

void TlcCall::answer(const char* display, const TlcAliasList* aliases) {
    auto context = std::make_unique<TlcMethodContext>(TlcCall_Answer);
    // A null input becomes an empty std::any, which arg<> in dispatch reads as null, so
    // process_answer gets nullptr. The alias list is copied into the context, so the caller may
    // change its list after this returns.
    context->args.emplace_back(display ? std::any(std::string(display)) : std::any());
    context->args.emplace_back(aliases ? std::any(*aliases) : std::any());
    postCommand(std::move(context));
}

void TlcCall::ring() { postCommand(TlcCall_Ring); }

void TlcCall::sendUserInput(const std::string& text) {
    auto context = std::make_unique<TlcMethodContext>(TlcCall_SendUserInput);
    context->text = text;
    postCommand(std::move(context));
}

void TlcCall::acceptRemotePresentationTokenRequest() {
    // Queued with the accept code in ints[0]; dispatch routes this id through
    // dispatchMediaCommand.
    postSimple(TlcCall_sendPresentationTokenResponse, kPresentationTokenAccept);
}

void TlcCall::proposeNegotiableState(const TlcNegotiableCallState& state) {
    auto context = std::make_unique<TlcMethodContext>(TlcCall_proposeNegotiableState);
    context->args.emplace_back(state);
    postCommand(std::move(context));
}

void TlcCall::sendPublish(const std::string& destination, const std::string& text, const UniBody& body) {
    auto context = std::make_unique<TlcMethodContext>(TlcCall_SendPublish);
    context->args.emplace_back(destination);
    context->args.emplace_back(text);
    context->args.emplace_back(body);
    postCommand(std::move(context));
}

// The interval is applied on the call thread by handleSetKeepAliveInterval, and only while the
// call is active.
void TlcCall::setSignalingKeepaliveIntervalMs(int ms) { postSimple(TlcCall_SetSignalingKeepaliveIntervalMs, ms); }

// Encoded as 1 or 0 in ints[0]; setRemoteOnHold decodes it and ignores a value equal to the
// current one.
void TlcCall::postRemoteOnHold(bool held) { postSimple(TlcCall_SetRemoteOnHold, held ? 1 : 0); }

// Lets any thread request a state change; handle_stateChanged then runs on the call thread, where
// it expects to be.
void TlcCall::postStateChanged(int state, int mode, const std::string& verbose) {
    auto context = std::make_unique<TlcMethodContext>(TlcCall_HandleStateChanged);
    context->ints[0] = state;
    context->ints[1] = mode;
    context->text = verbose;
    postCommand(std::move(context));
}

void TlcCall::negotiateProposed() { postCommand(TlcCall_negotiateProposed); }

// --- Links, aliases ---

void TlcCall::setRegClientRemote(TlcRegClientRemote* client) {
    // The previous client is moved into old and released when the function returns, after the
    // mutex has been unlocked.
    UniRef<TlcRegClientRemote> old;
    {
        UniLockGuard<UniMutex> lock(m_mutex);
        old = std::move(m_regClientRemote);
        m_regClientRemote = uniRetain(client);
    }
}

UniRef<TlcRegClientRemote> TlcCall::getRegClientRemote() const {
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_regClientRemote;
}

void TlcCall::setTransferSource(TlcCall* call) {
    // old is declared before the guard, and the guard is unlocked explicitly, so the previous call
    // is released outside this call's mutex; its last reference may run that call's destructor.
    // setReplacedCall below follows the same order.
    UniRef<TlcCall> old;
    UniLockGuard<UniMutex> lock(m_mutex);
    old = std::move(m_transferSource);
    m_transferSource = uniRetain(call);
    lock.unlock();
}

void TlcCall::setReplacedCall(TlcCall* call) {
    UniRef<TlcCall> old;
    UniLockGuard<UniMutex> lock(m_mutex);
    old = std::move(m_replacedCall);
    m_replacedCall = uniRetain(call);
    lock.unlock();
}

UniRef<TlcCall> TlcCall::getTransferCall() const {
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_transferSource;
}

UniRef<TlcCall> TlcCall::getReplacedCall() const {
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_replacedCall;
}

// Both read under the mutex through the getters, so the answer may already be out of date when it
// is returned.
bool TlcCall::isTransferCall() const { return getTransferCall() != nullptr; }
bool TlcCall::isReplacingCall() const { return getReplacedCall() != nullptr; }

void TlcCall::setLocalAliases(const TlcAliasList& list) {
    // Logging happens before the lock; the address check keeps the call's own list from being
    // copied onto itself, and the change hook runs after the mutex is released. setRemoteAliases
    // below works the same way.
    m_log->debug("%s: Setting new local alias list { %s }", getName().c_str(), list.toString().c_str());
    {
        UniLockGuard<UniMutex> lock(m_mutex);
        if (&list != &m_localAliases) m_localAliases = list;
    }
    onLocalAliasesChanged();
}

void TlcCall::setRemoteAliases(const TlcAliasList& list) {
    m_log->debug("%s: Setting new remote alias list { %s }", getName().c_str(), list.toString().c_str());
    {
        UniLockGuard<UniMutex> lock(m_mutex);
        if (&list != &m_remoteAliases) m_remoteAliases = list;
    }
    onRemoteAliasesChanged();
}

// Returns a copy taken under the mutex, so callers never hold a reference into the call's list.
TlcAliasList TlcCall::getLocalAliases() const {
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_localAliases;
}

TlcAliasList TlcCall::getRemoteAliases() const {
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_remoteAliases;
}

void TlcCall::notifyIncomingCallInfo(const std::string& display, const std::string& userToUser) {
    m_log->debug("%s: Incoming call info { display=\"%s\", UU=\"%s\" }", getName().c_str(), display.c_str(),
                 userToUser.c_str());
    // The listener is told directly on the calling thread, not through the queue.
    if (TlcCallListener* listener = getListener()) listener->onRemotePartyInfo(display, userToUser);
}

void TlcCall::attachToLine(bool value) { m_lineHookResult.store(onAttachToLine(value)); }

// The thread inside a state turn reads the state being changed; every other thread reads the copy
// published at the end of the outermost turn, so it never sees an intermediate value such as the
// DISCONNECTED stored on the way to IDLE.
int TlcCall::getState() const { return ownsStateTurn() ? m_state.load() : m_visibleState.load(); }

int TlcCall::getStateMode() const {
    UniLockGuard<UniMutex> lock(m_mutex);
    return ownsStateTurn() ? m_stateMode : m_visibleMode;
}

// A stored owner of 0 means no turn is in progress.
bool TlcCall::ownsStateTurn() const { return m_stateOwner.load() == UniThreadAbstract::currentThreadId(); }

// The state machine's turn: the state lock, its owner thread, and at the
// end of the outermost turn the state made visible to other threads.
class TlcCall::StateTurn {
public:
    // Nested turns on the same thread take m_stateLock again (the transfer handlers call
    // themselves), so it must allow re-entry; only the outermost turn records the owner.
    explicit StateTurn(TlcCall& call) : m_call(call) {
        m_call.m_stateLock.lock();
        m_outer = !m_call.ownsStateTurn();
        if (m_outer) m_call.m_stateOwner.store(UniThreadAbstract::currentThreadId());
    }
    ~StateTurn() {
        // Only the outermost turn copies state and mode into the visible fields, under m_mutex so
        // getStateMode reads a consistent mode, and then clears the owner before the state lock is
        // released.
        if (m_outer) {
            {
                UniLockGuard<UniMutex> lock(m_call.m_mutex);
                m_call.m_visibleMode = m_call.m_stateMode;
                m_call.m_visibleState.store(m_call.m_state.load());
            }
            m_call.m_stateOwner.store(0);
        }
        m_call.m_stateLock.unlock();
    }
    StateTurn(const StateTurn&) = delete;
    StateTurn& operator=(const StateTurn&) = delete;

private:
    TlcCall& m_call;
    bool m_outer;
};

int TlcCall::getLocalTransferStatus() const {
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_localTransferStatus;
}

int TlcCall::getRemoteTransferStatus() const {
    UniLockGuard<UniMutex> lock(m_mutex);
    return m_remoteTransferStatus;
}

// The caller holds m_mutex. DISCONNECTED and IDLE count as inactive; every other state, UNKNOWN
// included, counts as active.
bool TlcCall::isActiveLocked() const {
    const int state = m_state.load();
    return state != CALLSTATE_DISCONNECTED && state != CALLSTATE_IDLE;
}

// --- Thread and dispatcher ---

void TlcCall::run() {
    // Each wake drains the whole queue, so one signal may cover many posts and a wake with nothing
    // queued finds an empty queue. The inner loop also stops as soon as release asks for deletion,
    // leaving the rest for the destructor's drain.
    while (!isStopRequested()) {
        m_queueEvent.wait(-1);
        while (!m_deleteOnExit.load())
            if (TlcMethodContextPtr context = takeCommand())
                dispatch(*context);
            else
                break;
    }
    if (m_deleteOnExit.load()) {
        // Our own thread let the last reference go: the call is deleted
        // here, where none of its methods is running any more.
        onFinalRelease();
        delete this;
        return;
    }
    // Only a call that ended asks to be disposed of; a call being destroyed
    // stopped this thread itself. The endpoint may destroy the call as soon
    // as this is queued: nothing below may touch the call.
    if (m_endpoint && m_ended.load() && !isDestructing()) m_endpoint->disposeCall(this);
}

// The signal wakes run() from its untimed wait so that it sees the stop request.
void TlcCall::setStopRequested(bool stop) {
    Runnable::setStopRequested(stop);
    m_queueEvent.signal();
}

void TlcCall::dispatch(TlcMethodContext& c) {
    bool active;
    {
        UniLockGuard<UniMutex> lock(m_mutex);
        active = isActiveLocked();
    }
    switch (c.id) {
    case TlcCall_Start:
        handleStart(c);
        break;
    case TlcCall_Answer:
        if (active) {
            const std::string* display = c.arg<std::string>(0);
            const TlcAliasList* aliases = c.arg<TlcAliasList>(1);
            process_answer(display ? display->c_str() : nullptr, aliases);
        }
        break;
    case TlcCall_Drop:
        handleDrop(c);
        break;
    case TlcCall_Redirect:
        if (active) process_redirect(c.text);
        break;
    case TlcCall_Transfer:
        if (active) process_transfer(c.text, c.objectAs<TlcCall>());
        break;
    case TlcCall_SetSignalingKeepaliveIntervalMs:
        if (active) handleSetKeepAliveInterval(c.ints[0]);
        break;
    case TlcCall_SendKeepAliveSignaling:
        if (active) process_sendKeepAliveSignaling();
        break;
    case TlcCall_SendCapabiities:
        if (active) process_sendCapabilities();
        break;
    case TlcCall_SendZEZARequest:
        if (active) process_sendZEZARequest(c.text);
        break;
    case TlcCall_SendPublish:
        if (active && m_endpoint) {
            const UniBody* body = c.arg<UniBody>(2);
            m_endpoint->sendPublish(textArg(c, 0), textArg(c, 1), body ? *body : UniBody(), this);
        }
        break;
    case TlcCall_SendUserInput:
        if (active) process_sendUserInput(c.text);
        break;
    case TlcCall_StartDirectMediaPathProcedure:
        // The protocol's part is gone once the destructor drains.
        if (!isDestructing()) process_startDirectMediaPathProcedure(c.object.get());
        break;
    case TlcCall_Ring:
        if (active) process_ring();
        break;
    case TlcCall_SetRemoteOnHold:
        if (active) setRemoteOnHold(c.ints[0] != 0);
        break;
    case TlcCall_HandleStateChanged:
        handle_stateChanged(c.ints[0], c.ints[1], c.text);
        break;
    default:
        // Channel, medium, negotiation, monitor and presentation-token
        // commands act on the call's media.
        if ((c.id >= TlcChannel_Close && c.id <= TlcCall_monitorTimer && c.id != TlcInChannel_AnswerT120) ||
            c.id == TlcCall_CreateMedium || c.id == TlcCall_sendPresentationTokenResponse ||
            c.id == TlcCall_sendRemotePresentationTokenOwnershipMessage) {
            dispatchMediaCommand(c, active);
            break;
        }
        // Everything else, AnswerT120 included, goes to the protocol and is skipped while the call
        // is destructing.
        if (!isDestructing()) handleProtocolCommand(c);
        break;
    }
}

void TlcCall::handleStart(const TlcMethodContext& c) {
    const std::vector<std::string>* texts = c.arg<std::vector<std::string>>(0);
    // A missing or short vector yields empty strings for the absent positions.
    auto text = [&](size_t i) { return texts && i < texts->size() ? (*texts)[i] : std::string(); };
    // A drop that arrived before the start ends the call: handle_stateChanged turns this IDLE
    // request into DISCONNECTED followed by IDLE.
    if (isDropReceived()) {
        m_log->info("Cannot start call (dropCall already received), calledID: %s, displayStrCaller: %s, "
                    "displayStrCalled: %s, userUser: %s",
                    text(0).c_str(), text(1).c_str(), text(2).c_str(), text(3).c_str());
        handle_stateChanged(CALLSTATE_IDLE, CALLSTATEMODE_DISCONNECTED_LOCAL, std::string());
        return;
    }
    // DIALTONE is entered before the destination is set, so the listener hears onDialTone even
    // when setting the destination then fails.
    handle_stateChanged(CALLSTATE_DIALTONE, CALLSTATEMODE_NONE, std::string());
    // A start drained by the destructor has no protocol left to call.
    if (isDestructing() || !m_endpoint) return;
    // A failed destination ends the call as unreachable, again going through DISCONNECTED to IDLE.
    if (!m_endpoint->setCallDestination(this, m_endpoint->normalizeAddress(text(0)), text(1), text(2), text(3)))
        handle_stateChanged(CALLSTATE_IDLE, CALLSTATEMODE_DISCONNECTED_UNREACHABLE, std::string());
}

void TlcCall::handleDrop(const TlcMethodContext& c) {
    // The mode is stored for every drop, so the latest mode wins, while process_drop runs only for
    // the first one.
    m_disconnectMode.store(c.ints[0]);
    if (m_dropReceived.exchange(true)) return;
    if (!isDestructing()) process_drop();
}

void TlcCall::handleSetKeepAliveInterval(int ms) {
    m_log->info("%s: Setting signaling keep-alive interval to %d millis.", getName().c_str(), ms);
    // An existing timer only gets its new period; whether it runs is left unchanged.
    if (UniTimer* timer = getKeepAliveTimer()) {
        timer->setPeriod(ms);
        return;
    }
    // Made outside the lock that the timer threads take in onEvent.
    auto timer = std::make_unique<UniTimer>("Signaling Keep-Alive Timer", ms, 1);
    timer->addListener(this);
    // The pointer is published under the lock that getKeepAliveTimer takes. The new timer is not
    // started here; the state machine starts it on entering CONNECTED or OFFERING when it is not
    // already running.
    std::lock_guard<std::mutex> lock(m_keepAliveLock);
    m_keepAliveTimer = std::move(timer);
}

void TlcCall::setRemoteOnHold(bool held) {
    // An unchanged value returns early, so onRemoteHoldChanged fires only on a real change.
    if (held == m_remoteHold.load()) return;
    m_log->info("%s: Setting remote hold to %s.", getName().c_str(), held ? "ON" : "OFF");
    m_remoteHold.store(held);
    onRemoteHoldChanged(held);
}

void TlcCall::onEvent(EvEvent* event) {
    // Runs on timer threads: it only maps the producer to a command and posts it, so the work
    // itself runs on the call thread. Nothing is posted while destructing or once the call is
    // DISCONNECTED or IDLE.
    if (!event || isDestructing()) return;
    const int state = m_state.load();
    if (state == CALLSTATE_DISCONNECTED || state == CALLSTATE_IDLE) return;
    const void* producer = event->getProducer();
    if (producer == getKeepAliveTimer())
        postCommand(TlcCall_SendKeepAliveSignaling);
    else if (producer == m_sendCapTimer.get())
        postCommand(TlcCall_SendCapabiities);
    else if (producer == m_monitorTimer.get())
        postCommand(TlcCall_monitorTimer);
}

// --- State machine ---

void TlcCall::handle_stateChanged(int s, int m, const std::string& v) {
    const std::string name = getName();
    const unsigned long self = UniThreadAbstract::currentThreadId();
    const unsigned long callThread = getThreadId();
    // A call from another thread is logged as an error but still carried out.
    if (self != callThread)
        m_log->error("%s: Method handle_stateChanged is not running in the call thread!! call thread: %d, "
                     "actual thread: %d",
                     name.c_str(), static_cast<int>(callThread), static_cast<int>(self));
    // Outgoing calls never enter RINGING; the request is refused before any lock is taken.
    if (s == CALLSTATE_RINGING && !isIncoming()) {
        m_log->error("%s: Cannot set state RINGING on outgoing calls (statemode=%s(%d), verbose=[%s]).", name.c_str(),
                     getStateModeName(m), m, v.c_str());
        return;
    }
    // The monitor timer stops as soon as an end state is requested, even when the transition
    // itself is then ignored.
    if (s == CALLSTATE_DISCONNECTED || s == CALLSTATE_IDLE) m_monitorTimer->stop();

    // The last reference to the call may go inside the change (a medium set
    // IDLE, a listener letting the call go): it lives until the end. A call
    // being destroyed runs what its queue still held and needs none.
    const UniRef<TlcCall> keep =
        isDestructing() || m_deleteOnExit.load() ? UniRef<TlcCall>() : uniRetain(this);
    UniRef<TlcCall> source;  // held until the end
    int t = -1;              // transfer status for the source; -1: none
    {
        // One change at a time, told in order; the call mutex only while
        // the state is decided and stored, never while others are told.
        StateTurn turn(*this);
        UniLockGuard<UniMutex> lock(m_mutex);
        const int c = m_state.load();
        // Nothing leaves IDLE; DISCONNECTED may move only to DISCONNECTED or IDLE; CONNECTED only
        // to CONNECTED, DISCONNECTED or IDLE; and a repeat of the current state and mode is
        // dropped. CONNECTED to RINGBACK is ignored, while CONNECTED with CONNECTED_CALL_SETUP to
        // CONNECTED with CONNECTED_CALL goes through because the mode differs.
        const bool ignored = c == CALLSTATE_IDLE ||
                             (c == CALLSTATE_DISCONNECTED && s != CALLSTATE_DISCONNECTED && s != CALLSTATE_IDLE) ||
                             (c == CALLSTATE_CONNECTED && s != CALLSTATE_CONNECTED && s != CALLSTATE_DISCONNECTED &&
                              s != CALLSTATE_IDLE) ||
                             (s == c && m == m_stateMode);
        if (ignored) {
            m_log->debug("%s: Ignoring State Transition: %s -> %s (stateMode=%s, verboseMsg=\"%s\")", name.c_str(),
                         getStateName(c), getStateName(s), getStateModeName(m), v.c_str());
            return;
        }
        m_log->debug("%s: State Transition: %s -> %s (stateMode=%s, verboseMsg=\"%s\")", name.c_str(),
                     getStateName(c), getStateName(s), getStateModeName(m), v.c_str());
        int stored = s;
        // IDLE is never entered straight from a live state: DISCONNECTED is stored first, and the
        // IDLE case below tells onDisconnected and then stores IDLE, all within one turn, so other
        // threads see only IDLE.
        if (s == CALLSTATE_IDLE && c != CALLSTATE_DISCONNECTED) {
            m_log->warn("%s: Reached CALLSTATE_IDLE before CALLSTATE_DISCONNECT. Entering CALLSTATE_DISCONNECTED.",
                        name.c_str());
            stored = CALLSTATE_DISCONNECTED;
        }
        m_state.store(stored);
        m_stateMode = m;
        // The transfer source is read under the mutex and kept referenced so that it can be told
        // after the turn.
        source = m_transferSource;
        // The replaced call is dropped once this call's mutex is released:
        // reading its state takes its own mutex.
        UniRef<TlcCall> toReplace;
        if (s == CALLSTATE_CONNECTED) toReplace = std::move(m_replacedCall);
        // Listeners are told without m_mutex but still inside the turn, so changes are reported
        // one at a time and in order.
        lock.unlock();

        TlcCallListener* listener = getListener();
        switch (s) {
        case CALLSTATE_DIALTONE:
            if (listener) listener->onDialTone(m);
            break;
        case CALLSTATE_PROCEEDING:
            if (listener) listener->onProceeding(m);
            t = CALLTRANSFERSTATUS_PROCEEDING;
            break;
        case CALLSTATE_RINGBACK:
            if (listener) listener->onRingback(m);
            t = CALLTRANSFERSTATUS_RINGBACK;
            break;
        case CALLSTATE_RINGING:
            if (listener) listener->onRinging(m);
            break;
        case CALLSTATE_CONNECTED:
            // Entering CONNECTED starts the keep-alive timer if one exists and is not running;
            // OFFERING below does the same.
            if (UniTimer* keepAlive = getKeepAliveTimer(); keepAlive && !keepAlive->isRunning()) keepAlive->start();
            if (toReplace) {
                // The replaced call is dropped only if it has not already ended, and the drop is
                // only queued on that call.
                const int other = toReplace->getState();
                if (other != CALLSTATE_DISCONNECTED && other != CALLSTATE_IDLE) toReplace->drop(kDropReplaced);
            }
            if (listener) listener->onConnected(m);
            // Only a fully connected call, not one still in call setup, reports the transfer as
            // connected.
            if (m == CALLSTATEMODE_CONNECTED_CALL) t = CALLTRANSFERSTATUS_CONNECTED;
            break;
        case CALLSTATE_DISCONNECTED:
            endSignaling();
            // A second DISCONNECTED with a new mode passes the transition check but does not call
            // onDisconnected again.
            if (listener && c != CALLSTATE_DISCONNECTED) listener->onDisconnected(m, v);
            t = CALLTRANSFERSTATUS_FAILED;
            break;
        case CALLSTATE_IDLE:
            endSignaling();
            // stored is DISCONNECTED here only when IDLE came from a live state, so the listener
            // still gets onDisconnected before onIdle.
            if (stored == CALLSTATE_DISCONNECTED) {
                if (listener) listener->onDisconnected(m, v);
                m_log->warn("%s: Reached CALLSTATE_IDLE before CALLSTATE_DISCONNECT. Entering CALLSTATE_IDLE.",
                            name.c_str());
                m_state.store(CALLSTATE_IDLE);
            }
            forEachMedium([](TlcMedium& medium) { medium.setState(TlcMedium::IDLE); });
            m_log->debug("Notifying IDLE state to listener.");
            if (listener) listener->onIdle(m);
            // The listener is cleared after onIdle, so no later change reaches it.
            m_listener.store(nullptr);
            break;
        case CALLSTATE_OFFERING:
            if (listener) listener->onOffering(m);
            if (UniTimer* keepAlive = getKeepAliveTimer(); keepAlive && !keepAlive->isRunning()) keepAlive->start();
            break;
        case CALLSTATE_WAIT_ADDRESS_ACK:
            if (listener) listener->onWaitAddressAck(m);
            break;
        case CALLSTATE_INCOMPLETE_ADDRESS:
            if (listener) listener->onIncompleteAddress(m);
            break;
        default:
            m_log->error("%s: Unknown call state change. State=%d.", name.c_str(), s);
            break;
        }
        // A transfer ends on CONNECTED or FAILED; the source link is then cleared, unless another
        // source was set in the meantime.
        if (source && t >= 0 && (t == CALLTRANSFERSTATUS_CONNECTED || t == CALLTRANSFERSTATUS_FAILED)) {
            UniLockGuard<UniMutex> relock(m_mutex);
            if (m_transferSource == source) m_transferSource.reset();
        }
    }

    // The other call hears of the transfer from outside this call's locks.
    if (source && t >= 0) source->onLocalTransferStatusChanged(this, t, std::string());
    if (s != CALLSTATE_IDLE) return;

    // End of the call.
    UniRef<TlcCall> lastSource;
    {
        UniLockGuard<UniMutex> relock(m_mutex);
        // Any source still linked at the end hears FAILED, unless it is redirecting.
        lastSource = std::move(m_transferSource);
    }
    if (lastSource && !lastSource->isRedirecting())
        lastSource->onLocalTransferStatusChanged(this, CALLTRANSFERSTATUS_FAILED, std::string());
    // m_ended makes run() ask the endpoint to dispose of the call after its loop. The thread is
    // stopped without waiting, since this is expected to run on the call thread, and the signal
    // lets run() leave its wait once the current command returns.
    m_ended.store(true);
    if (m_thread) m_thread->stop(false);
    m_queueEvent.signal();
}

// Stops the periodic signaling work and closes every medium's outgoing channels before any
// incoming ones. It runs on both DISCONNECTED and IDLE, so it may run twice for one call.
void TlcCall::endSignaling() {
    if (UniTimer* keepAlive = getKeepAliveTimer()) keepAlive->stop();
    m_sendCapTimer->stop();
    m_keepAliveActive.store(false);
    releasePresentationTokenState();
    forEachMedium([](TlcMedium& medium) { medium.closeChannelOut(); });
    forEachMedium([](TlcMedium& medium) { medium.closeChannelIn(); });
}

// --- Transfers ---

void TlcCall::onLocalTransferStatusChanged(TlcCall* other, int status, const std::string& verbose) {
    {
        // The protocol's progress report reads the new status.
        UniLockGuard<UniMutex> lock(m_mutex);
        if (m_state.load() != CALLSTATE_IDLE) m_localTransferStatus = status;
    }
    // notifyTransferProgress runs before the state turn is taken, with neither lock held.
    notifyTransferProgress(other, status, verbose);
    bool dropNow = false;
    {
        StateTurn turn(*this);
        {
            UniLockGuard<UniMutex> lock(m_mutex);
            // The state is checked and the status stored again inside the turn, so a call that
            // reached IDLE between the two steps stops the report here.
            if (m_state.load() == CALLSTATE_IDLE) return;
            m_localTransferStatus = status;
        }
        m_log->debug("%s: Call local transfer status changed. State=%s, verbose=\"%s\".", getName().c_str(),
                     getTransferStatusName(status), verbose.c_str());
        TlcCallListener* listener = getListener();
        switch (status) {
        case CALLTRANSFERSTATUS_NOTRANSFER:
        case CALLTRANSFERSTATUS_PROCEEDING:
        case CALLTRANSFERSTATUS_RINGBACK:
            if (listener) listener->onTransferStatusChanged(other, status, verbose);
            break;
        case CALLTRANSFERSTATUS_REDIRECTING:
            m_redirecting.store(true);
            if (listener) listener->onTransferStatusChanged(other, status, verbose);
            break;
        case CALLTRANSFERSTATUS_CONNECTED:
            if (listener) {
                listener->onTransferStatusChanged(other, status, verbose);
                // A nested call, in a nested turn, resets the status to NOTRANSFER and tells the
                // listener; the completed transfer then drops this call after the turn ends.
                onLocalTransferStatusChanged(other, CALLTRANSFERSTATUS_NOTRANSFER, std::string());
                m_log->info("%s: Transfer completed. Dropping this call.", getName().c_str());
                dropNow = true;
            }
            break;
        case CALLTRANSFERSTATUS_FAILED:
            if (listener) {
                listener->onTransferStatusChanged(other, status, verbose);
                onLocalTransferStatusChanged(other, CALLTRANSFERSTATUS_NOTRANSFER, std::string());
            }
            break;
        default:
            m_log->error("%s: Unknown local call transfer status. Status=%d.", getName().c_str(), status);
            break;
        }
    }
    // The drop is requested only after the turn is released, and it is queued, so the call ends on
    // its own thread.
    if (dropNow) drop(kDropTransferCompleted);
}

void TlcCall::onRemoteTransferStatusChanged(int status, const std::string& verbose) {
    StateTurn turn(*this);
    {
        UniLockGuard<UniMutex> lock(m_mutex);
        if (m_state.load() == CALLSTATE_IDLE) return;
        // A FAILED report while no remote transfer was under way is ignored.
        if (m_remoteTransferStatus == CALLTRANSFERSTATUS_NOTRANSFER && status == CALLTRANSFERSTATUS_FAILED) return;
        m_remoteTransferStatus = status;
    }
    m_log->debug("%s: Call remote transfer status changed. State=%s, verbose=\"%s\"", getName().c_str(),
                 getTransferStatusName(status), verbose.c_str());
    TlcCallListener* listener = getListener();
    switch (status) {
    case CALLTRANSFERSTATUS_NOTRANSFER:
    case CALLTRANSFERSTATUS_PROCEEDING:
    case CALLTRANSFERSTATUS_RINGBACK:
        if (listener) listener->onRemoteTransferStatusChanged(status, verbose);
        break;
    case CALLTRANSFERSTATUS_CONNECTED:
    case CALLTRANSFERSTATUS_FAILED:
        if (listener) {
            listener->onRemoteTransferStatusChanged(status, verbose);
            // The recursive call resets the remote status to NOTRANSFER in a nested turn, which
            // the re-entrant state lock allows.
            onRemoteTransferStatusChanged(CALLTRANSFERSTATUS_NOTRANSFER, std::string());
        }
        break;
    default:
        m_log->error("%s: Unknown remote call transfer status. Status=%d.", getName().c_str(), status);
        break;
    }
}
