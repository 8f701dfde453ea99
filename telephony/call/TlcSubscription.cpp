/*
 * Implements a subscription's state machine. subscribe, terminate, onSubStateActive and
 * markTerminated take m_mutex, call the protocol hooks and then setState. setState stores state
 * and reason atomically, runs onStateChanged and reports the change. A notifier reports by sending
 * a notify, and a subscriber reports by telling its endpoint. Presence status and note sit under a
 * separate mutex, which is released before reporting. Ids come from a process-wide atomic counter.
 */
#include "telephony/call/TlcSubscription.h"

#include <cstdio>

#include "base/logging/UniLogger.h"
#include "base/time/UniTime.h"
#include "telephony/call/TlcEndpoint.h"

namespace {
std::atomic<int> g_nextId{1};

constexpr const char* kStateNames[] = {"inactive", "pending", "active", "terminated"};
constexpr const char* kReasonNames[] = {"subscribed", "refreshed", "unsubscribed", "deactivated", "probation",
                                        "rejected",   "timeout",   "giveup",       "noresource"};
constexpr const char* kPresenceNames[] = {"open", "inactive", "inuse", "closed"};
}  // namespace

const char* TlcSubscription::getStateName(int state) {
    // The tables start at enum value 1, so STATE_NONE (0) and any out-of-range value give "?". For
    // example, state 3 maps to kStateNames[2], "active".
    return state >= 1 && state <= 4 ? kStateNames[state - 1] : "?";
}

const char* TlcSubscription::getReasonName(int reason) {
    return reason >= 1 && reason <= 9 ? kReasonNames[reason - 1] : "?";
}

const char* TlcSubscription::getPresenceStatusName(int status) {
    return status >= 1 && status <= 4 ? kPresenceNames[status - 1] : "?";
}

TlcSubscription::TlcSubscription(TlcEndpoint* endpoint, int role, std::string localParty, std::string remoteParty,
                                 std::string event, intptr_t context)
    : m_id(g_nextId.fetch_add(1)),
      m_role(role),
      m_endpoint(endpoint),
      m_localParty(std::move(localParty)),
      m_remoteParty(std::move(remoteParty)),
      m_event(std::move(event)),
      m_context(context),
      m_log(UniLogger::getLogger("libbranteltlc.TlcSubscription")) {
    if (m_log->isDebugEnabled()) m_log->debug("[%s] Created", describe().c_str());
}

TlcSubscription::~TlcSubscription() {
    if (m_log->isDebugEnabled()) m_log->debug("[%s] Destroyed", describe().c_str());
    // A state change still running on another thread ends first.
    UniLockGuard<UniMutex> lock(m_mutex);
}

std::string TlcSubscription::describe() const {
    const char* type = m_role == ROLE_SUBSCRIBER ? "Subscriber" : (m_role == ROLE_NOTIFIER ? "Notifier" : "?");
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "TlcSubscription id=%d event=%-10.10s type=%-10.10s state=%-10.10s reason=%-15.15s "
                  "remoteAddress=\"%s\"",
                  m_id, m_event.c_str(), type, getStateName(getState()), getReasonName(getReason()),
                  m_remoteParty.c_str());
    // snprintf writes at most 511 characters, so that exact length means the line may have been
    // cut. In that case the text is rebuilt from the part before remoteAddress, with the full
    // address appended.
    std::string text = buf;
    // A long remote address is kept whole.
    if (text.size() == sizeof buf - 1) {
        const size_t cut = text.find("remoteAddress=\"");
        text = text.substr(0, cut) + "remoteAddress=\"" + m_remoteParty + "\"";
    }
    return text;
}

unsigned TlcSubscription::getRemainingSeconds() const {
    const unsigned granted = m_grantedDuration.load();
    if (granted == 0) return 0;
    // Unsigned difference: right across the wrap of the millisecond clock.
    const uint32_t elapsed = (UniTime::currentTimeMillis() - m_activationTime.load()) / 1000;
    // Example: a grant of 60 s activated 70000 ms ago gives an elapsed time of 70, which is above
    // 60, so the answer is 0 rather than a wrapped unsigned value.
    return granted < elapsed ? 0 : granted - elapsed;
}

int TlcSubscription::getPresenceStatus() const {
    UniLockGuard<UniMutex> lock(m_presenceMutex);
    return m_presenceStatus;
}

std::string TlcSubscription::getPresenceNote() const {
    UniLockGuard<UniMutex> lock(m_presenceMutex);
    return m_presenceNote;
}

void TlcSubscription::report() {
    if (m_role == ROLE_NOTIFIER)
        notify();
    else if (m_role == ROLE_SUBSCRIBER && m_endpoint)
        m_endpoint->notifySubscriptionChanged(this);
}

void TlcSubscription::setState(int state, int reason) {
    m_state.store(state);
    m_reason.store(reason);
    if (m_log->isDebugEnabled()) m_log->debug("[%s] State changed", describe().c_str());
    onStateChanged(state, reason);
    report();
}

int TlcSubscription::subscribe(int duration) {
    m_requestedDuration.store(duration);
    // This check runs before the mutex is taken, so a repeated subscribe while pending only
    // updates the requested duration and sends nothing.
    if (getState() == STATE_PENDING) return 0;
    UniLockGuard<UniMutex> lock(m_mutex);
    const bool sent = protocolSubscribe(duration);
    if (sent) setState(STATE_PENDING, REASON_NONE);
    return sent ? 1 : 0;
}

int TlcSubscription::terminate(int reason) {
    UniLockGuard<UniMutex> lock(m_mutex);
    m_autoRefresh.store(false);
    if (reason == REASON_NONE) reason = m_role == ROLE_NOTIFIER ? REASON_NORESOURCE : REASON_UNSUBSCRIBED;
    const int result = protocolUnsubscribe(reason);
    // The duration is cleared before setState, so onStateChanged and the report both see no time
    // left.
    m_grantedDuration.store(0);
    setState(STATE_TERMINATED, reason);
    return result;
}

void TlcSubscription::onSubStateActive(unsigned granted) {
    if (m_log->isDebugEnabled())
        m_log->debug("[%s] onSubStateACTIVE: grantedDuration=%d", describe().c_str(), static_cast<int>(granted));
    UniLockGuard<UniMutex> lock(m_mutex);
    // exchange keeps the previous grant. A grant of 0 terminates only a subscription that was
    // never granted; after an earlier grant, 0 just clears the duration and leaves the state as it
    // is.
    const unsigned old = m_grantedDuration.exchange(granted);
    if (granted > 0) {
        m_activationTime.store(UniTime::currentTimeMillis());
        // The reason is chosen before the new state is stored, so a subscription that was already
        // active reports refreshed.
        setState(STATE_ACTIVE, getState() == STATE_ACTIVE ? REASON_REFRESHED : REASON_SUBSCRIBED);
    } else if (old == 0) {
        m_activationTime.store(0);
        setState(STATE_TERMINATED, REASON_NONE);
    }
}

void TlcSubscription::markTerminated(int reason) {
    UniLockGuard<UniMutex> lock(m_mutex);
    setState(STATE_TERMINATED, reason);
    m_grantedDuration.store(0);
}

void TlcSubscription::setPresence(int status, const std::string& note) {
    {
        UniLockGuard<UniMutex> lock(m_presenceMutex);
        m_presenceStatus = status;
        m_presenceNote = note;
    }
    // This runs after the presence mutex is released, and the getters that notify or the endpoint
    // may use to read status and note take that same mutex.
    report();
}
