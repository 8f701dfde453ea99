/*
 * Ties the application's state notifications to one endpoint handler's registration. Leaving the
 * foreground installs the real keep-alive body with the platform, and becoming inactive also
 * forces a refresh on a new thread inside a background task when the internet is reachable.
 * Becoming active posts idle false and installs an empty body. The body posts idle true, forces a
 * registration and polls until triggerRegistrationStatusWithEventDetail sets the trigger or the
 * time-out passes. The background task id sits in a shared atomic, so the expiry handler and the
 * refresh thread's end cannot both end it. The destructor joins the refresh threads.
 */
#include "ios/devices/iOSApplicationStateEndpointHandlerWrapper.h"

#include <chrono>

#include "base/logging/UniLogger.h"
#include "base/time/UniTime.h"
#include "engine/calls/EndpointHandler.h"
#include "ios/devices/NetworkReachability.h"
#include "ios/platform/Application.h"
#include "ios/platform/BackgroundExecution.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"

namespace {

// The poll and settle intervals of the wait come from the base observer.
constexpr int kPollMs = ApplicationStateObserver::kKeepAlivePollMs;
constexpr int kSettleMs = ApplicationStateObserver::kKeepAliveSettleMs;

// Formats a boolean for the log lines.
const char* yesNo(bool b) { return b ? "YES" : "NO"; }

// Posts with no object; the idle flag travels in the details under kIdleStatusKey.
void postIdleStatus(bool idle) {
    NotificationCenter::defaultCenter().post(iOSApplicationStateEndpointHandlerWrapper::kIdleStatusNotification,
                                             nullptr,
                                             {{iOSApplicationStateEndpointHandlerWrapper::kIdleStatusKey, idle}});
}

// Ends the task on the main loop once, whoever gets there first: the
// expiry handler or the end of the forced refresh.
void endTaskOnMain(const std::shared_ptr<std::atomic<uint64_t>>& task) {
    MainLoop::main().async([task] {
        // Exchanging in the invalid id makes whichever of the two callers runs second find nothing
        // to end.
        const uint64_t id = task->exchange(BackgroundExecution::kInvalidTask);
        if (id != BackgroundExecution::kInvalidTask) BackgroundExecution::shared().endBackgroundTask(id);
    });
}

}  // namespace

// The default clock is the real millisecond time and a real sleep; setClock replaces both.
iOSApplicationStateEndpointHandlerWrapper::iOSApplicationStateEndpointHandlerWrapper(EndpointHandler* handler)
    : ApplicationStateObserver(handler),
      PlatformObject("iOSApplicationStateEndpointHandlerWrapper"),
      m_logger(UniLogger::getLogger("vorlios.iOSApplicationStateEndpointHandlerWrapper")),
      m_epHandler(handler),
      m_bgTask(std::make_shared<std::atomic<uint64_t>>(BackgroundExecution::kInvalidTask)),
      m_clock{[] { return UniTime::currentTimeMillis(); },
              [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }} {}

// Unregistering first installs the empty body, so the platform no longer holds a body that
// captures this.
iOSApplicationStateEndpointHandlerWrapper::~iOSApplicationStateEndpointHandlerWrapper() {
    unregisterBackgroundCallbacks();
    // A forced refresh uses the handler: it must end before the handler goes.
    std::list<Refresh> refreshes;
    {
        std::lock_guard lock(m_refreshLock);
        // The list is taken out under the lock and the threads are joined after the lock is
        // released.
        refreshes.swap(m_refreshes);
    }
    for (auto& r : refreshes) r.thread.join();
}

void iOSApplicationStateEndpointHandlerWrapper::setClock(Clock clock) { m_clock = std::move(clock); }

bool iOSApplicationStateEndpointHandlerWrapper::registerBackgroundCallbacks() {
    // Without a handler or an endpoint, nothing is subscribed and m_registered stays false, yet
    // true is returned.
    if (!m_epHandler || !m_epHandler->getEndpoint()) return true;
    m_logger->debug("Registering to UIApplicationDidEnterBackgroundNotification");
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Each of the three notifications gets an observer whose lambda captures this;
    // unregisterBackgroundCallbacks removes them by name.
    for (const char* name : {Application::kDidEnterBackgroundNotification, Application::kDidBecomeActiveNotification,
                             Application::kWillResignActiveNotification})
        center.addObserver(this, name, nullptr, [this](const Notification& n) { applicationNotificationHandler(&n); });
    m_registered = true;
    return true;
}

void iOSApplicationStateEndpointHandlerWrapper::unregisterBackgroundCallbacks() {
    m_logger->debug("(unregisterBackgroundCallbacks) Installing empty keep alive timeout");
    // Runs whether or not the callbacks were registered, so the destructor always replaces the
    // real body.
    const bool installed = installKeepAlive(false);
    m_logger->debug("(unregisterBackgroundCallbacks) Empty keep alive timeout installed: %s", yesNo(installed));
    if (m_registered) {
        m_logger->debug("Unregistering from UIApplicationDidEnterBackgroundNotification");
        NotificationCenter& center = NotificationCenter::defaultCenter();
        center.removeObserver(this, Application::kDidEnterBackgroundNotification);
        center.removeObserver(this, Application::kDidBecomeActiveNotification);
        center.removeObserver(this, Application::kWillResignActiveNotification);
        m_registered = false;
    }
}

void iOSApplicationStateEndpointHandlerWrapper::triggerRegistrationStatusWithEventDetail(int detail) {
    // The trigger is set for every detail, including a plain refresh; the waiting body only
    // watches this flag.
    m_registrationTriggered = true;
    // A refresh with unchanged status must not hide a seizure.
    if (detail != kDetailRefreshed) m_lastEndpointEventDetail = detail;
}

bool iOSApplicationStateEndpointHandlerWrapper::runKeepAliveHandler(int timeoutMs) {
    return keepAliveHandlerBody(timeoutMs, false);
}

bool iOSApplicationStateEndpointHandlerWrapper::installKeepAlive(bool real) {
    std::function<void()> body;
    // The real body waits up to kKeepAliveWaitMs (25000 ms); the empty body is an empty function.
    if (real) body = [this] { keepAliveHandlerBody(kKeepAliveWaitMs, false); };
    return BackgroundExecution::shared().setKeepAliveTimeout(kKeepAlivePeriodS, body);
}

void iOSApplicationStateEndpointHandlerWrapper::applicationNotificationHandler(const Notification* notification) {
    if (!notification) return;
    if (notification->name.empty()) {
        m_logger->warn("Missing notification name");
        return;
    }
    const std::string& name = notification->name;
    m_logger->info("Processing %s", name.c_str());
    const bool willResign = name == Application::kWillResignActiveNotification;
    // Both leaving-the-foreground notifications install the real body; only will-resign-active
    // goes on to force a refresh.
    if (willResign || name == Application::kDidEnterBackgroundNotification) {
        if (!m_epHandler) {
            m_logger->info("Invalid TlcEndpointHandler");
            return;
        }
        const int32_t status = m_epHandler->getStatus();
        // An unregistered handler whose registrar is disabled has no registration to keep alive,
        // so nothing is installed.
        if (status == EndpointHandler::STATUS_UNREGISTERED && !m_epHandler->getEpConfig().registrarEnabled) {
            m_logger->debug("Invalid TlcEndpoint RegStatus: %d", static_cast<int>(status));
            return;
        }
        m_logger->debug("Valid TlcEndpoint RegStatus: %d", static_cast<int>(status));
        const bool installed = installKeepAlive(true);
        m_logger->debug("Real keep alive timeout installed: %s", yesNo(installed));
        if (!willResign) return;
        // A fresh watcher is read once here; no notifier is started on it.
        auto internet = NetworkReachability::reachabilityForInternetConnection();
        if (internet && internet->currentReachabilityStatus() != NetworkReachability::NotReachable) {
            m_logger->debug("Forcing refresh");
            forceRefresh();
        } else {
            m_logger->debug("Skipping forced refresh, network not available");
        }
    } else if (name == Application::kDidBecomeActiveNotification) {
        m_logger->debug("Installing empty keep alive timeout");
        postIdleStatus(false);
        const bool installed = installKeepAlive(false);
        m_logger->debug("Empty keep alive timeout installed: %s", yesNo(installed));
    }
}

void iOSApplicationStateEndpointHandlerWrapper::forceRefresh() {
    // The expiry handler and the refresh thread hold this copy of the shared id.
    std::shared_ptr<std::atomic<uint64_t>> task = m_bgTask;
    // The expiry handler ends the task through the same once-only path as the end of the refresh.
    task->store(BackgroundExecution::shared().beginBackgroundTask([task] { endTaskOnMain(task); }));
    std::lock_guard lock(m_refreshLock);
    // Refreshes that have ended are joined here, so the list stays short.
    for (auto it = m_refreshes.begin(); it != m_refreshes.end();) {
        // done is set only after the thread's last step, so joining a finished thread returns at
        // once.
        if (*it->done) {
            it->thread.join();
            it = m_refreshes.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Each refresh thread runs the body with the 5000 ms wait, then ends the task on the main
    // loop, then marks itself done.
    m_refreshes.push_back({std::thread([this, task, done] {
                               keepAliveHandlerBody(kForcedRefreshWaitMs, true);
                               endTaskOnMain(task);
                               *done = true;
                           }),
                           done});
}

bool iOSApplicationStateEndpointHandlerWrapper::keepAliveHandlerBody(int timeoutMs, bool /*goingBackground*/) {
    m_logger->info("Keep Alive Handler: forcing registration");
    // A seized endpoint stops the body before idle true is posted or any registration is forced.
    if (m_lastEndpointEventDetail == kDetailSeized) {
        m_logger->info("Skipping registration, seized detected");
        return false;
    }
    postIdleStatus(true);
    m_clock.sleepMs(kSettleMs);
    // The trigger is cleared after the settle sleep and just before forcing, so a trigger that
    // arrives during the settle is discarded.
    m_registrationTriggered = false;
    m_epHandler->forceRegistration();
    // The wait is timed from after the forced registration was requested.
    const uint32_t start = m_clock.nowMs();
    m_logger->info("Keep Alive Handler: entering wait loop");
    // Signed difference: the millisecond clock wraps.
    while (UniTime::diffMillis(m_clock.nowMs(), start) < timeoutMs && !m_registrationTriggered)
        m_clock.sleepMs(kPollMs);
    // For example, with start 4294967000 and now 300 after the clock wrapped, the elapsed time is
    // 296 + 300 = 596 ms, so a 5000 ms wait goes on.
    m_logger->info("Keep Alive Handler: wait loop completed");
    // A trigger that came with any status other than registered still yields false.
    if (m_registrationTriggered && m_epHandler->getStatus() == EndpointHandler::STATUS_REGISTERED) {
        m_logger->info("Keep Alive Handler: registration notification received");
        return true;
    }
    m_logger->warn("Keep Alive Handler: registration notification not received before timeout expiration");
    return false;
}
