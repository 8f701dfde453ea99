#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class EndpointHandler;
class UniLogger;

// The platform's application-state observer of one endpoint handler: on a
// phone it watches the application going to the background and runs the
// VoIP keep-alive handler, which forces a registration and waits for its
// outcome. Linux has no background state, so registering the callbacks
// always succeeds and the keep-alive handler runs when someone asks
// (tests, or the daemon on a signal). A platform layer replaces the
// factory behind the same interface.
//
// The last event detail is written on the endpoint thread and read by the
// keep-alive handler's thread.
class ApplicationStateObserver {
public:
    using Factory = std::function<ApplicationStateObserver*(EndpointHandler*)>;
    // How often the keep-alive handler looks for the registration outcome,
    // and the pause before it forces the registration.
    static constexpr int kKeepAlivePollMs = 250;
    static constexpr int kKeepAliveSettleMs = 100;
    // Event details the observer tells apart.
    static constexpr int kDetailSeized = 2;
    static constexpr int kDetailRefreshed = 5;

    // initWithEndpointHandler: an observer for the handler (owned by the
    // caller), or null when the platform cannot make one.
    static ApplicationStateObserver* create(EndpointHandler* handler);
    // Replaces the platform's factory (empty restores the Linux one).
    static void setFactory(Factory factory);

    explicit ApplicationStateObserver(EndpointHandler* handler);
    ApplicationStateObserver(const ApplicationStateObserver&) = delete;
    ApplicationStateObserver& operator=(const ApplicationStateObserver&) = delete;
    virtual ~ApplicationStateObserver();

    // Installs the background callbacks and the keep-alive handler (only
    // when the handler has an endpoint); always succeeds here.
    virtual bool registerBackgroundCallbacks();
    virtual void unregisterBackgroundCallbacks();
    // A registration event reached the application: marks the
    // registration as triggered and keeps the detail (a refresh keeps the
    // previous detail).
    virtual void triggerRegistrationStatusWithEventDetail(int subtype);
    // The keep-alive handler: forces a registration unless the last event
    // was a seizure and waits up to timeoutMs for its outcome. True when
    // the outcome arrived with the handler registered.
    virtual bool runKeepAliveHandler(int timeoutMs);

    int getLastEventDetail() const noexcept { return m_lastEventDetail.load(); }
    bool isRegistrationTriggered() const noexcept { return m_triggered.load(); }
    bool areCallbacksRegistered() const noexcept { return m_callbacksRegistered.load(); }

private:
    EndpointHandler* m_handler;  // not owned: the handler owns this object
    UniLogger* m_logger;
    std::atomic<int> m_lastEventDetail{0};
    std::atomic<bool> m_triggered{false};
    std::atomic<bool> m_callbacksRegistered{false};
    std::mutex m_lock;
    std::condition_variable m_triggeredChanged;
};
