/*
 * Implements the registration record, the remote client registered with the registrar role, and
 * its pending request. Each client owns one timer behind m_timerLock; once destroyTimer has taken
 * it, start and stop do nothing and the queries return defaults. When its timer fires, a remote
 * client asks its gatekeeper to unregister it with reason EXPIRED. A request's own timer reports a
 * timeout to the gatekeeper instead. Both ignore the event while no gatekeeper is set. A request
 * holds a reference to its client, and a client holds its latest request.
 */
#include "telephony/call/TlcRegClient.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "base/events/EvEvent.h"
#include "base/logging/UniRedact.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcGatekeeper.h"

TlcRegClient::TlcRegClient(TlcEndpoint* endpoint)
    : m_endpoint(endpoint), m_timer(std::make_unique<UniTimer>("Remote endpoint registration timer", kDefaultTimerMs, 0)) {
    // The client listens to its own timer; destroyTimer removes that listener.
    m_timer->addListener(this);
}

// After a derived destructor has already destroyed the timer, m_timer is null and this returns at
// once.
TlcRegClient::~TlcRegClient() { destroyTimer(); }

const char* TlcRegClient::getStatusName(int status) {
    switch (status) {
    case CREATED: return "CREATED";
    case REGISTERING: return "REGISTERING";
    case REGISTERED: return "REGISTERED";
    case UNREGISTERING: return "UNREGISTERING";
    case UNREGISTERED: return "UNREGISTERED";
    default: return "UNKNOWN";
    }
}

const char* TlcRegClient::getUnregistrationReasonName(int reason) {
    switch (reason) {
    case UNREGISTRATION_REASON_EXPIRED: return "UNREGISTRATION_REASON_EXPIRED";
    case UNREGISTRATION_REASON_REQUESTTIMEOUT: return "UNREGISTRATION_REASON_REQUESTTIMEOUT";
    case UNREGISTRATION_REASON_LOCAL: return "UNREGISTRATION_REASON_LOCAL";
    case UNREGISTRATION_REASON_REMOTE: return "UNREGISTRATION_REASON_REMOTE";
    case UNREGISTRATION_REASON_WRONGCREDENTIALS: return "UNREGISTRATION_REASON_WRONGCREDENTIALS";
    case UNREGISTRATION_REASON_CONNECTION_LOST: return "UNREGISTRATION_REASON_CONNECTION_LOST";
    default: return "UNREGISTRATION_REASON_UNKNOWN";
    }
}

std::string TlcRegClient::toString() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "TlcRegClient[%p]", static_cast<const void*>(this));
    std::string s = buf;
    const int status = getStatus();
    s += ", status[";
    s += getStatusName(status);
    s += ']';
    // The reason is shown only for UNREGISTERED; in the other states it carries no meaning here.
    if (status == UNREGISTERED) {
        s += ", reason[";
        s += getUnregistrationReasonName(getReason());
        s += ']';
    }
    return s;
}

void TlcRegClient::startTimer(int seconds) {
    std::lock_guard<std::mutex> lock(m_timerLock);
    if (!m_timer) return;
    // A running timer is stopped first, so setPeriod and start act on a stopped timer.
    if (m_timer->isRunning()) m_timer->stop();
    // The period may come from a peer's requested expiry: keep it in range.
    const int64_t ms = std::clamp<int64_t>(int64_t{seconds} * 1000, 0, INT32_MAX);
    // Example: 90 seconds gives 90000 ms. A negative value gives 0, and 3,000,000 seconds is
    // capped at INT32_MAX ms instead of overflowing.
    m_timer->setPeriod(static_cast<int>(ms));
    m_timer->start();
}

void TlcRegClient::stopTimer() {
    std::lock_guard<std::mutex> lock(m_timerLock);
    if (m_timer) m_timer->stop();
}

void TlcRegClient::destroyTimer() {
    std::unique_ptr<UniTimer> timer;
    {
        std::lock_guard<std::mutex> lock(m_timerLock);
        // Moving the timer out under the lock makes concurrent start, stop and queries see null
        // from here on and do nothing.
        timer = std::move(m_timer);
    }
    if (!timer) return;
    // Outside the lock: a firing in progress may be asking isOwnTimer.
    timer->stopAndWait();
    // The listener is removed only after the wait returns, when no firing can still reach onEvent.
    timer->removeListener(this);
}

bool TlcRegClient::hasTimer() const {
    std::lock_guard<std::mutex> lock(m_timerLock);
    return m_timer != nullptr;
}

bool TlcRegClient::isTimerRunning() const {
    std::lock_guard<std::mutex> lock(m_timerLock);
    return m_timer && m_timer->isRunning();
}

int TlcRegClient::getTimerPeriod() const {
    std::lock_guard<std::mutex> lock(m_timerLock);
    return m_timer ? m_timer->getPeriod() : 0;
}

bool TlcRegClient::isOwnTimer(const EvEvent* event) const {
    std::lock_guard<std::mutex> lock(m_timerLock);
    // A null event, a destroyed timer or another producer all yield false.
    return event && m_timer && event->getProducer() == m_timer.get();
}

TlcRegClientRemote::TlcRegClientRemote(TlcEndpoint* endpoint)
    : TlcRegClient(endpoint), m_gatekeeper(endpoint ? endpoint->getGatekeeper() : nullptr) {}

TlcRegClientRemote::~TlcRegClientRemote() {
    // The timer goes first, so no firing reaches a half-destroyed client.
    destroyTimer();
    // Drops the held request; setRequest releases it outside m_mutex.
    setRequest(nullptr);
}

std::string TlcRegClientRemote::toString() const {
    std::string s = TlcRegClient::toString();
    // The token lets its holder register: the text goes to logs.
    const std::string token = getToken().empty() ? std::string() : std::string(UniRedact::kMark);
    s += ", alias[" + getAlias() + "], token[" + token + "], username[" + getUserName() + "], productID[" +
         getProductID() + "], connection[" + getConnectionAddress() + ":" + std::to_string(getConnectionPort()) + "]";
    return s;
}

void TlcRegClientRemote::onEvent(EvEvent* event) {
    // The gatekeeper is read once, so the check and the call use the same pointer even if
    // setGatekeeper runs meanwhile.
    TlcGatekeeper* gatekeeper = getGatekeeper();
    if (!isOwnTimer(event) || !gatekeeper) return;
    gatekeeper->remoteEndpointUnregistrationRequest(this, UNREGISTRATION_REASON_EXPIRED);
}

void TlcRegClientRemote::setRequest(TlcGatekeeperRegistrationRequest* request) {
    UniRef<TlcGatekeeperRegistrationRequest> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        old = std::move(m_request);
        m_request = UniRef<TlcGatekeeperRegistrationRequest>::retain(request);
    }
    // old is released here, outside the lock: a request holds its client.
}

UniRef<TlcGatekeeperRegistrationRequest> TlcRegClientRemote::getRequest() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_request;
}

// Request numbers start at 1; fetch_add gives each constructor a distinct number even across
// threads.
std::atomic<int> TlcGatekeeperRegistrationRequest::s_nextId{1};

// The request retains its client, so the client stays alive while any request refers to it.
TlcGatekeeperRegistrationRequest::TlcGatekeeperRegistrationRequest(TlcRegClientRemote* client)
    : m_id(s_nextId.fetch_add(1)),
      m_client(UniRef<TlcRegClientRemote>::retain(client)),
      m_timer(std::make_unique<UniTimer>("GK RegistrationRequest timer", kTimeoutMs, 0)) {
    m_timer->addListener(this);
    m_timer->start();
}

TlcGatekeeperRegistrationRequest::~TlcGatekeeperRegistrationRequest() {
    // Waits for a firing in progress before removing the listener, so onEvent cannot run on a
    // request being destroyed.
    m_timer->stopAndWait();
    m_timer->removeListener(this);
}

void TlcGatekeeperRegistrationRequest::onEvent(EvEvent* event) {
    TlcGatekeeper* gatekeeper = getGatekeeper();
    // Events from another producer, or arriving before the registrar role took the request, are
    // ignored.
    if (!event || event->getProducer() != m_timer.get() || !gatekeeper) return;
    // Posting does nothing once the registrar role is stopping.
    gatekeeper->registrationRequestTimeout(this);
}
