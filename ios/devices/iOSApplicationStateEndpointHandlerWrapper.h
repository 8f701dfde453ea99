#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/platform/ApplicationStateObserver.h"
#include "ios/platform/PlatformObject.h"

struct Notification;
class UniLogger;

// Keeps one endpoint handler's registration alive while the application
// is in the background: leaving the foreground installs the keep-alive
// handler, which forces a registration refresh and waits for its outcome;
// becoming inactive also forces one refresh at once inside a background
// task; becoming active installs the empty handler again.
//
// The notification handler runs on the main thread. The registration
// trigger arrives on the engine thread that reports registration changes;
// its two values are atomics polled by the waiting body.
class iOSApplicationStateEndpointHandlerWrapper : public ApplicationStateObserver, public PlatformObject {
public:
    static constexpr const char* kIdleStatusNotification = "VORLIOS_NOTIFICATION_IDLE_STATUS";
    // The idle-status notification carries its boolean in its details
    // under this key (the centre's object is a platform object).
    static constexpr const char* kIdleStatusKey = "object";
    // Every keep-alive handler is installed with this period (s).
    static constexpr double kKeepAlivePeriodS = 601;
    static constexpr int kKeepAliveWaitMs = 25000;
    static constexpr int kForcedRefreshWaitMs = 5000;

    // The clock and sleep of the waits (monotonic ms, wrapping at 2^32);
    // tests put a virtual clock here.
    struct Clock {
        std::function<uint32_t()> nowMs;
        std::function<void(int ms)> sleepMs;
    };

    // initWithEndpointHandler: the handler is not owned.
    explicit iOSApplicationStateEndpointHandlerWrapper(EndpointHandler* handler);
    // Unregisters, then waits for a forced refresh in progress.
    ~iOSApplicationStateEndpointHandlerWrapper() override;

    bool registerBackgroundCallbacks() override;
    void unregisterBackgroundCallbacks() override;
    void triggerRegistrationStatusWithEventDetail(int detail) override;
    // The keep-alive body with a time-out; true when the outcome arrived
    // with the handler registered.
    bool runKeepAliveHandler(int timeoutMs) override;

    // Main thread.
    void applicationNotificationHandler(const Notification* notification);
    // goingBackground has no effect.
    bool keepAliveHandlerBody(int timeoutMs, bool goingBackground);

    bool isRegistered() const noexcept { return m_registered.load(); }
    int lastEndpointEventDetail() const noexcept { return m_lastEndpointEventDetail.load(); }
    bool registrationTriggered() const noexcept { return m_registrationTriggered.load(); }
    uint64_t backgroundTask() const noexcept { return m_bgTask->load(); }

    void setClock(Clock clock);

private:
    bool installKeepAlive(bool real);
    void forceRefresh();

    UniLogger* m_logger;
    EndpointHandler* m_epHandler;
    std::atomic<int32_t> m_lastEndpointEventDetail{0};
    std::atomic<bool> m_registrationTriggered{false};
    std::atomic<bool> m_registered{false};
    // Shared with the blocks that end the task on the main loop, which may
    // run after this object is gone.
    std::shared_ptr<std::atomic<uint64_t>> m_bgTask;
    Clock m_clock;
    std::mutex m_refreshLock;
    struct Refresh {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Refresh> m_refreshes;  // forced refreshes, joined at the end
};
