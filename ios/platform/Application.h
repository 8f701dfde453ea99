#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ios/platform/DeviceProfile.h"
#include "ios/platform/PlatformObject.h"

class Application;

// What moves the application between its states and reports the device's
// orientation and proximity: a test, or the program around the engine.
// The driver calls the application's drive operations on the main thread.
class ApplicationDriver {
public:
    virtual ~ApplicationDriver() = default;
    // The application the driver now drives; null when it is detached.
    virtual void attach(Application* application) = 0;
};

class AlertDelegate;

// An alert on screen: title, message, the button titles in order, a tag
// for the caller and the delegate told which button was chosen.
struct Alert {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
    int tag = 0;
    std::weak_ptr<AlertDelegate> delegate;
};

// A local notification: shown at its fire date (seconds since 1970, wall
// clock; none means now) with its body, sound file name (empty: silent) and
// the badge it sets on the application's icon.
struct LocalNotification {
    std::optional<double> fireDate;
    std::string timeZone;
    std::string alertBody;
    std::string soundName;
    int64_t applicationIconBadgeNumber = 0;
    // 0: no repetition.
    int repeatInterval = 0;
};

class AlertDelegate {
public:
    virtual ~AlertDelegate() = default;
    // buttonIndex into Alert::buttons; the alert is already off screen.
    virtual void alertClickedButton(const Alert& alert, int buttonIndex) = 0;
};

// The process's application object: its state with the three state
// notifications, the device's orientation and proximity sensor, the
// screen, and the alerts presented. Notifications go to the default
// centre, posted on the thread that drives the change (the main thread),
// with the application as object.
class Application : public PlatformObject {
public:
    enum State { STATE_ACTIVE = 0, STATE_INACTIVE = 1, STATE_BACKGROUND = 2 };
    // Device orientations: 0 unknown, 1 portrait, 2 portrait upside down,
    // 3 landscape left, 4 landscape right, 5 face up, 6 face down.
    enum Orientation {
        ORIENTATION_UNKNOWN = 0,
        ORIENTATION_PORTRAIT = 1,
        ORIENTATION_PORTRAIT_UPSIDE_DOWN = 2,
        ORIENTATION_LANDSCAPE_LEFT = 3,
        ORIENTATION_LANDSCAPE_RIGHT = 4,
        ORIENTATION_FACE_UP = 5,
        ORIENTATION_FACE_DOWN = 6,
    };

    static constexpr const char* kDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
    static constexpr const char* kWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
    static constexpr const char* kDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
    static constexpr const char* kOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";

    Application();
    ~Application() override;

    // The process-wide application object, created on first use.
    static Application& shared();

    State applicationState() const;
    int deviceOrientation() const;
    bool proximityState() const;
    DeviceProfile::Idiom userInterfaceIdiom() const;
    // Screen bounds in points and the points-to-pixels scale.
    double screenWidth() const;
    double screenHeight() const;
    double screenScale() const;

    // Takes the screen and idiom of a device profile.
    void setDeviceProfile(const DeviceProfile& profile);

    // Attaches the driver (null detaches the current one). The application
    // does not own it.
    void setDriver(ApplicationDriver* driver);

    // Drive operations. A state change posts, in order, the notifications of
    // the way there: active to background passes through inactive (will
    // resign active, then did enter background); background or inactive to
    // active posts did become active. The same state posts nothing.
    void driveState(State state);
    // Stores the orientation and posts the orientation notification when it
    // changed.
    void driveOrientation(int orientation);
    void driveProximity(bool close);

    // Alerts: show puts one on screen (last on top); the list in order of
    // presentation. chooseButton takes the alert at index off screen and
    // tells its delegate (false for a bad index or button).
    void showAlert(Alert alert);
    std::vector<Alert> presentedAlerts() const;
    bool chooseButton(size_t alertIndex, int buttonIndex);
    // Takes the alert at index off screen without telling its delegate
    // (false for a bad index).
    bool dismissAlert(size_t alertIndex);

    // The icon's badge number; every value set is kept in order (there is
    // no home screen to look at).
    int64_t applicationIconBadgeNumber() const;
    void setApplicationIconBadgeNumber(int64_t number);
    std::vector<int64_t> badgeNumberHistory() const;

    // Local notifications: presented at once, or scheduled for later;
    // cancelling removes every scheduled one (presented ones stay listed).
    void presentLocalNotificationNow(const LocalNotification& notification);
    void scheduleLocalNotification(const LocalNotification& notification);
    void cancelAllLocalNotifications();
    std::vector<LocalNotification> presentedLocalNotifications() const;
    std::vector<LocalNotification> scheduledLocalNotifications() const;

    // A URL handed to the system to open. Nothing is opened here: an http
    // or https URL without user information is listed for the person to
    // follow; anything else is refused (false) and not listed.
    bool openURL(const std::string& url);
    std::vector<std::string> openedURLs() const;
    static bool isOpenableURL(const std::string& url);

    // Whether the screen may dim (false) or stays on (true).
    bool isIdleTimerDisabled() const;
    void setIdleTimerDisabled(bool disabled);
    bool isStatusBarHidden() const;
    void setStatusBarHidden(bool hidden);

    // Forgets the badge, notifications, alerts and flags (tests).
    void resetForTesting();

private:
    void post(const char* name);

    mutable std::mutex m_mutex;
    State m_state = STATE_ACTIVE;
    int m_orientation = ORIENTATION_PORTRAIT;
    bool m_proximity = false;
    DeviceProfile m_profile;
    ApplicationDriver* m_driver = nullptr;
    std::vector<Alert> m_alerts;
    int64_t m_badge = 0;
    std::vector<int64_t> m_badgeHistory;
    std::vector<LocalNotification> m_presented;
    std::vector<LocalNotification> m_scheduled;
    std::vector<std::string> m_openedURLs;
    bool m_idleTimerDisabled = false;
    bool m_statusBarHidden = false;
};
