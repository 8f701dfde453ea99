/*
 * Creates the application-state observer for an endpoint handler and runs its keep-alive handler.
 * create uses a factory installed through setFactory, or otherwise builds this Linux observer.
 * runKeepAliveHandler clears the trigger flag, forces a registration and waits on
 * m_triggeredChanged. It stops waiting when triggerRegistrationStatusWithEventDetail sets the flag
 * from the endpoint's side or when the timeout passes.
 */
#include "engine/platform/ApplicationStateObserver.h"

#include <chrono>
#include <thread>

#include "base/logging/UniLogger.h"
#include "engine/calls/EndpointHandler.h"

namespace {

std::mutex g_factoryLock;
ApplicationStateObserver::Factory g_factory;

}  // namespace

ApplicationStateObserver* ApplicationStateObserver::create(EndpointHandler* handler) {
    Factory factory;
    {
        std::lock_guard<std::mutex> g(g_factoryLock);
        // The factory is copied so that it runs without holding g_factoryLock, and setFactory may
        // replace it meanwhile.
        factory = g_factory;
    }
    if (factory) return factory(handler);
    // With no factory, a null handler gives a null observer.
    return handler ? new ApplicationStateObserver(handler) : nullptr;
}

void ApplicationStateObserver::setFactory(Factory factory) {
    std::lock_guard<std::mutex> g(g_factoryLock);
    g_factory = std::move(factory);
}

ApplicationStateObserver::ApplicationStateObserver(EndpointHandler* handler)
    : m_handler(handler), m_logger(UniLogger::getLogger("iOSApplicationStateEndpointHandlerWrapper")) {}

ApplicationStateObserver::~ApplicationStateObserver() = default;

bool ApplicationStateObserver::registerBackgroundCallbacks() {
    // Linux has no background state to observe: the keep-alive handler is
    // "installed" as soon as the handler has an endpoint.
    if (m_handler->getEndpoint()) m_callbacksRegistered = true;
    return true;
}

void ApplicationStateObserver::unregisterBackgroundCallbacks() { m_callbacksRegistered = false; }

void ApplicationStateObserver::triggerRegistrationStatusWithEventDetail(int subtype) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_triggered = true;
        // A refresh sets the trigger but keeps the earlier detail, so an earlier seizure still
        // makes the next keep-alive run skip registration.
        if (subtype != kDetailRefreshed) m_lastEventDetail = subtype;
    }
    m_triggeredChanged.notify_all();
}

bool ApplicationStateObserver::runKeepAliveHandler(int timeoutMs) {
    m_logger->info("Keep Alive Handler: forcing registration");
    if (m_lastEventDetail == kDetailSeized) {
        m_logger->info("Skipping registration, seized detected");
        return false;
    }
    // The phone posts its idle-status notification here; nothing listens
    // for it on Linux. The pause lets that settle before registering.
    std::this_thread::sleep_for(std::chrono::milliseconds(kKeepAliveSettleMs));
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The flag is cleared before the registration is forced, so only an event arriving after
        // this point ends the wait.
        m_triggered = false;
    }
    m_handler->forceRegistration();
    m_logger->info("Keep Alive Handler: entering wait loop");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Waits in slices of at most kKeepAlivePollMs and checks the deadline after each. With a
        // 1000 ms timeout and no event, it wakes about four times.
        while (!m_triggered && std::chrono::steady_clock::now() < deadline)
            m_triggeredChanged.wait_until(
                lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(kKeepAlivePollMs)));
    }
    m_logger->info("Keep Alive Handler: wait loop completed");
    // A trigger alone is not enough: the handler must also report itself registered.
    const bool received = m_triggered && m_handler->getStatus() == EndpointHandler::STATUS_REGISTERED;
    if (received)
        m_logger->info("Keep Alive Handler: registration notification received");
    else
        m_logger->info("Keep Alive Handler: registration notification not received before timeout expiration");
    return received;
}
