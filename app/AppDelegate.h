#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ios/platform/Application.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UserInterface.h"

class QelCore;
class UINavigationController;
class UIViewController;
class UIWindow;
class UserDefaults;

// The application's delegate: the launch that seeds the preferences, makes
// the controller and builds the window over a navigation stack rooted at
// the sign-in screen (with the main screen on top while a remembered
// sign-in resumes), and the incoming-call alert it shows for the
// controller's incoming-call notification, closed, with no action, when
// the call ends or the account is seized. Main thread only.
class AppDelegate : public UIApplicationDelegate,
                    public AlertDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
public:
    // Tells the alert apart from the other alerts of the application.
    static constexpr int kCallingAlertTag = 0x1ca11;
    static constexpr int kRejectButton = 0;
    static constexpr int kAcceptButton = 1;

    // The resource the launch seeds the preferences from.
    static constexpr const char* kDefaultSettingsName = "Default-Settings";
    static constexpr const char* kDefaultSettingsType = "plist";

    using ScreenMaker = std::function<std::shared_ptr<UIViewController>()>;

    // What the launch takes from the platform. Each member left unset is
    // the platform's own; tests and the program set theirs.
    struct Environment {
        Application* application = nullptr;   // Application::shared()
        NotificationCenter* center = nullptr;  // the default centre
        UserDefaults* userDefaults = nullptr;  // the standard defaults
        // The controller; default: QelCore::instance().
        std::function<std::shared_ptr<QelCore>()> makeCore;
        // Default: Default-Settings.plist in the resource folder.
        std::string defaultSettingsPath;
        // A new sign-in screen (the stack's root) and the main screen's
        // shared instance; unset, the launch uses the application's screens.
        ScreenMaker makeLoginScreen;
        ScreenMaker mainScreen;
    };

    // A delegate that has not launched yet.
    static std::shared_ptr<AppDelegate> create(Environment environment);
    // A delegate over a running controller that observes the incoming,
    // terminated and seizure notifications of center at once, with no
    // window (the alert alone).
    static std::shared_ptr<AppDelegate> create(QelCore& core, Application& application, NotificationCenter& center);
    ~AppDelegate() override;

    // The delegate whose launch began last; null before any launch.
    static std::shared_ptr<AppDelegate> instance();
    // Forgets the running delegate (tests that launch again).
    static void resetInstanceForTesting();

    // Reads a default-settings file and registers its entries as
    // registration defaults (texts, booleans, numbers and lists of texts).
    // False, registering nothing, when the file is missing or unreadable.
    static bool registerDefaultSettings(const std::string& path, UserDefaults& defaults);

    // application:didFinishLaunchingWithOptions:. Returns true.
    bool applicationDidFinishLaunchingWithOptions(const std::map<std::string, std::string>& options = {});
    // The other life-cycle operations change nothing.
    void applicationWillResignActive() {}
    void applicationDidEnterBackground() {}
    void applicationWillEnterForeground() {}
    void applicationWillTerminate() {}
    void applicationDidBecomeActive();
    // application:handleOpenURL:: true, the URL is not looked at.
    bool applicationHandleOpenURL(const std::string& url);
    // The caches folder of the user's library.
    std::string applicationCacheDirectory() const;

    void incomingCallNotification(const Notification& notification);
    void callTerminatedNotification(const Notification& notification);
    void pxsSeizedNotification(const Notification& notification);
    // alertView:clickedButtonAtIndex:
    void alertClickedButton(const Alert& alert, int buttonIndex) override;

    // The alert on screen; none when no alert is up.
    const std::optional<Alert>& callingAlertView() const { return m_callingAlertView; }

    // The window, the navigation stack and the controller (null before
    // the launch).
    std::shared_ptr<UIWindow> window() override { return m_window; }
    std::optional<std::shared_ptr<UIViewController>> navigationController() override;
    std::shared_ptr<UINavigationController> rootNavigationController() const { return m_navigationController; }
    std::shared_ptr<QelCore> qelCore() const { return m_coreRef; }

private:
    AppDelegate(QelCore* core, Application& application, NotificationCenter& center);
    void observeCallNotifications();
    void closeCallingAlert();

    Environment m_environment;
    QelCore* m_core;
    std::shared_ptr<QelCore> m_coreRef;
    Application& m_application;
    NotificationCenter& m_center;
    std::shared_ptr<UIWindow> m_window;
    std::shared_ptr<UINavigationController> m_navigationController;
    std::optional<Alert> m_callingAlertView;
};
