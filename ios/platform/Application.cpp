/*
 * Keeps the application object's state behind one mutex, changed by drivers and tests and read by
 * the engine. Drive operations update state, orientation and proximity and post the matching
 * notifications. Alerts, badge values, local notifications and opened URLs collect in lists that
 * accessors return as copies. driveState, driveOrientation, setDriver and chooseButton release the
 * non-recursive mutex before posting or calling out, so observers, drivers and delegates may call
 * back in without deadlocking.
 */
#include "ios/platform/Application.h"

#include <strings.h>

#include <string_view>

#include "ios/platform/NotificationCenter.h"

Application::Application() : PlatformObject("UIApplication") {}

Application::~Application() {
    // A driver still attached is told it is detached, so it does not keep a pointer to a destroyed
    // application.
    if (m_driver) m_driver->attach(nullptr);
}

Application& Application::shared() {
    // Never destroyed: engine threads (a camera's among them) may still ask
    // for the orientation while the process's statics go away.
    static Application* app = new Application();
    return *app;
}

Application::State Application::applicationState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

int Application::deviceOrientation() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_orientation;
}

bool Application::proximityState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_proximity;
}

DeviceProfile::Idiom Application::userInterfaceIdiom() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_profile.idiom;
}

double Application::screenWidth() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_profile.screenWidth;
}

double Application::screenHeight() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_profile.screenHeight;
}

double Application::screenScale() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_profile.screenScale;
}

void Application::setDeviceProfile(const DeviceProfile& profile) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_profile = profile;
}

void Application::setDriver(ApplicationDriver* driver) {
    // The swap happens under the lock and the attach calls happen outside it, so a driver may
    // query the application from attach; setting the same driver again makes no calls, and
    // replacing A by B detaches A before attaching B.
    ApplicationDriver* old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        old = m_driver;
        m_driver = driver;
    }
    if (old && old != driver) old->attach(nullptr);
    if (driver && driver != old) driver->attach(this);
}

void Application::driveState(State state) {
    State from;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        from = m_state;
        if (from == state) return;
    }
    // Each step stores its state before posting, so observers of a notification read the state it
    // announces.
    auto enter = [&](State s, const char* name) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_state = s;
        }
        post(name);
    };
    if (state == STATE_ACTIVE) {
        enter(STATE_ACTIVE, kDidBecomeActiveNotification);
        return;
    }
    // Trace from active to background: inactive with will-resign-active, then background with
    // did-enter-background. Active to inactive stops after the first post; inactive to background
    // posts only did-enter-background.
    if (from == STATE_ACTIVE) enter(STATE_INACTIVE, kWillResignActiveNotification);
    if (state == STATE_BACKGROUND) enter(STATE_BACKGROUND, kDidEnterBackgroundNotification);
    else if (from == STATE_BACKGROUND) {
        // Back from the background without becoming active: only the state
        // changes, as no notification names that step.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = STATE_INACTIVE;
    }
}

void Application::driveOrientation(int orientation) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_orientation == orientation) return;
        m_orientation = orientation;
    }
    post(kOrientationDidChangeNotification);
}

void Application::driveProximity(bool close) {
    // Proximity changes post no notification; readers poll proximityState.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_proximity = close;
}

void Application::showAlert(Alert alert) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_alerts.push_back(std::move(alert));
}

std::vector<Alert> Application::presentedAlerts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_alerts;
}

bool Application::chooseButton(size_t alertIndex, int buttonIndex) {
    Alert alert;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (alertIndex >= m_alerts.size()) return false;
        const Alert& a = m_alerts[alertIndex];
        // Example: an alert with buttons "OK" and "Cancel" accepts indexes 0 and 1; -1 or 2
        // returns false and leaves the alert on screen.
        if (buttonIndex < 0 || static_cast<size_t>(buttonIndex) >= a.buttons.size()) return false;
        // The alert is moved out and erased under the lock, and its delegate is called without the
        // lock, so the delegate may show or dismiss alerts. If the delegate is already gone, the
        // alert is still removed and true is returned.
        alert = std::move(m_alerts[alertIndex]);
        m_alerts.erase(m_alerts.begin() + static_cast<long>(alertIndex));
    }
    if (auto d = alert.delegate.lock()) d->alertClickedButton(alert, buttonIndex);
    return true;
}

void Application::post(const char* name) { NotificationCenter::defaultCenter().post(name, this); }

bool Application::dismissAlert(size_t alertIndex) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (alertIndex >= m_alerts.size()) return false;
    m_alerts.erase(m_alerts.begin() + static_cast<long>(alertIndex));
    return true;
}

int64_t Application::applicationIconBadgeNumber() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badge;
}

void Application::setApplicationIconBadgeNumber(int64_t number) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_badge = number;
    // Every set is recorded, repeats included, so setting 3 twice leaves two entries of 3.
    m_badgeHistory.push_back(number);
}

std::vector<int64_t> Application::badgeNumberHistory() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badgeHistory;
}

void Application::presentLocalNotificationNow(const LocalNotification& notification) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_presented.push_back(notification);
    // A notification shown sets the badge it carries.
    if (notification.applicationIconBadgeNumber > 0) {
        m_badge = notification.applicationIconBadgeNumber;
        m_badgeHistory.push_back(m_badge);
    }
}

void Application::scheduleLocalNotification(const LocalNotification& notification) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scheduled.push_back(notification);
}

void Application::cancelAllLocalNotifications() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scheduled.clear();
}

std::vector<LocalNotification> Application::presentedLocalNotifications() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_presented;
}

std::vector<LocalNotification> Application::scheduledLocalNotifications() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scheduled;
}

bool Application::isOpenableURL(const std::string& url) {
    std::string_view u(url);
    size_t schemeEnd;
    if (u.size() > 7 && strncasecmp(url.c_str(), "http://", 7) == 0)
        schemeEnd = 7;
    else if (u.size() > 8 && strncasecmp(url.c_str(), "https://", 8) == 0)
        schemeEnd = 8;
    else
        return false;
    // Controls and blanks would change what the link says or where it goes.
    for (unsigned char c : u)
        if (c <= 0x20 || c == 0x7F || c == '\\' || c == '"' || c == '<' || c == '>') return false;
    std::string_view rest = u.substr(schemeEnd);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // "user:secret@host" is refused: it names a host other than it seems.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    return true;
}

bool Application::openURL(const std::string& url) {
    // Refused URLs are not recorded; the check reads only its argument and takes no lock.
    if (!isOpenableURL(url)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openedURLs.push_back(url);
    return true;
}

std::vector<std::string> Application::openedURLs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openedURLs;
}

bool Application::isIdleTimerDisabled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_idleTimerDisabled;
}

void Application::setIdleTimerDisabled(bool disabled) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_idleTimerDisabled = disabled;
}

bool Application::isStatusBarHidden() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_statusBarHidden;
}

void Application::setStatusBarHidden(bool hidden) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statusBarHidden = hidden;
}

void Application::resetForTesting() {
    // State, orientation, proximity, profile and driver are kept; only the collected lists, the
    // badge and the two flags return to their defaults.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_alerts.clear();
    m_badge = 0;
    m_badgeHistory.clear();
    m_presented.clear();
    m_scheduled.clear();
    m_openedURLs.clear();
    m_idleTimerDisabled = false;
    m_statusBarHidden = false;
}
