/*
 * Launches the application and handles the incoming-call alert. The launch registers default
 * settings from a property list and obtains the controller. It then builds a full-screen window
 * over a navigation stack rooted at the sign-in screen, pushing the main screen when the
 * controller's state is non-zero. The delegate observes the controller's incoming-call, call-ended
 * and seizure notifications through weak pointers, so the centre never keeps it alive. An incoming
 * call records one tagged alert. Accept answers the call and Reject ends it. Ending or seizure
 * closes the alert. Every path clears the record, so only one call alert exists at a time.
 */
#include "app/AppDelegate.h"

#include "app/AppScreens.h"
#include "app/BrandingSystem.h"
#include "app/QelCore.h"
#include "base/logging/UniLogger.h"
#include "base/platform/OsInfo.h"
#include "ios/platform/PropertyList.h"
#include "ios/platform/UserDefaults.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UIWindow.h"

namespace {

UniLogger* logger() { return UniLogger::getLogger("AppDelegate"); }

// The delegate whose launch began last.
std::weak_ptr<AppDelegate>& running() {
    // Held weakly, so instance() returns null once the launched delegate has been destroyed, even
    // without a reset.
    static std::weak_ptr<AppDelegate> delegate;
    return delegate;
}

}  // namespace

// The platform references are bound at construction, so any application or centre passed in must
// outlive the delegate. The controller stays null until the launch, and this variant starts
// observing only when launched.
std::shared_ptr<AppDelegate> AppDelegate::create(Environment environment) {
    Application& application = environment.application ? *environment.application : Application::shared();
    NotificationCenter& center = environment.center ? *environment.center : NotificationCenter::defaultCenter();
    // The constructor is private, which rules out make_shared and calls for a plain new. The
    // environment is moved in only after the references have been taken from it.
    std::shared_ptr<AppDelegate> d(new AppDelegate(nullptr, application, center));
    d->m_environment = std::move(environment);
    return d;
}

std::shared_ptr<AppDelegate> AppDelegate::create(QelCore& core, Application& application,
                                                 NotificationCenter& center) {
    std::shared_ptr<AppDelegate> d(new AppDelegate(&core, application, center));
    // Has to follow construction: weak_from_this only works once a shared_ptr owns the object, so
    // subscribing from the constructor would capture an empty pointer.
    d->observeCallNotifications();
    return d;
}

AppDelegate::AppDelegate(QelCore* core, Application& application, NotificationCenter& center)
    : m_core(core), m_application(application), m_center(center) {}

// Drops every observation registered under this object; the callbacks also hold only weak
// pointers, so a late notification does nothing.
AppDelegate::~AppDelegate() { m_center.removeObserver(this); }

std::shared_ptr<AppDelegate> AppDelegate::instance() { return running().lock(); }

void AppDelegate::resetInstanceForTesting() { running().reset(); }

void AppDelegate::observeCallNotifications() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    m_center.addObserver(this, QelCore::kIncomingCallNotification, nullptr, [weak](const Notification& n) {
        if (auto self = weak.lock()) self->incomingCallNotification(n);
    });
    m_center.addObserver(this, QelCore::kCallTerminatedNotification, nullptr, [weak](const Notification& n) {
        if (auto self = weak.lock()) self->callTerminatedNotification(n);
    });
    m_center.addObserver(this, QelCore::kPXSSeizedNotification, nullptr, [weak](const Notification& n) {
        if (auto self = weak.lock()) self->pxsSeizedNotification(n);
    });
}

// Converts each top-level entry by its property-list type. Dates become doubles, and arrays keep
// only their text items: ["a", 3, "b"] registers ["a", "b"]. A dictionary root with no entries
// still registers an empty set and returns true.
bool AppDelegate::registerDefaultSettings(const std::string& path, UserDefaults& defaults) {
    PlistValue plist;
    if (!PropertyList::readFile(path, plist) || !plist.isDict()) return false;
    std::map<std::string, UserDefaults::Value> values;
    for (const auto& [key, value] : plist.dict()) {
        switch (value.type()) {
        case PlistValue::STRING: values[key] = value.stringValue(); break;
        case PlistValue::BOOL: values[key] = value.boolValue(); break;
        case PlistValue::INTEGER: values[key] = value.integerValue(); break;
        case PlistValue::REAL: values[key] = value.realValue(); break;
        case PlistValue::DATE: values[key] = static_cast<double>(value.dateValue()); break;
        case PlistValue::ARRAY: {
            UserDefaults::StringList list;
            for (const PlistValue& item : value.array())
                if (item.type() == PlistValue::STRING) list.push_back(item.stringValue());
            values[key] = list;
            break;
        }
        case PlistValue::DICT:
            // The defaults hold no dictionaries; nothing reads one.
            break;
        }
    }
    defaults.registerDefaults(values);
    return true;
}

bool AppDelegate::applicationDidFinishLaunchingWithOptions(const std::map<std::string, std::string>&) {
    // Recorded first, so instance() already returns this delegate to anything the rest of the
    // launch runs.
    running() = weak_from_this();

    UserDefaults& defaults = m_environment.userDefaults ? *m_environment.userDefaults : UserDefaults::standard();
    // With no path set, a resource folder "/res" gives "/res/Default-Settings.plist".
    const std::string settings = !m_environment.defaultSettingsPath.empty()
                                     ? m_environment.defaultSettingsPath
                                     : OsInfo::resourceFolder() + "/" + kDefaultSettingsName + "." +
                                           kDefaultSettingsType;
    // A missing or unreadable settings file is only logged; the launch goes on with no registered
    // defaults.
    if (!registerDefaultSettings(settings, defaults)) logger()->warn("no default settings in %s", settings.c_str());

    // m_coreRef holds ownership, while m_core is the raw pointer the alert handling tests; both
    // must be set before any call alert can arrive.
    m_coreRef = m_environment.makeCore ? m_environment.makeCore() : QelCore::instance();
    m_core = m_coreRef.get();
    m_core->brandingSystem = TevBrandingSystem::create();
    m_core->setAudioPreference(true);
    m_application.setApplicationIconBadgeNumber(0);

    m_window = std::make_shared<UIWindow>(
        CGRect{0, 0, m_application.screenWidth(), m_application.screenHeight()});
    m_window->setBackgroundColor(Color{1, 1, 1, 1});

    auto login = m_environment.makeLoginScreen ? m_environment.makeLoginScreen() : AppScreens::makeLoginScreen(m_coreRef);
    m_navigationController = std::make_shared<UINavigationController>(login);
    // The controller is given the stack before anything is pushed, so screens that reach the stack
    // through it find it already in place.
    m_core->setNavigationController(m_navigationController);
    m_window->setRootViewController(m_navigationController);
    // A remembered sign-in resumes: open on the main screen at once.
    if (m_core->state() != 0) {
        auto main = m_environment.mainScreen ? m_environment.mainScreen() : AppScreens::mainScreen(m_coreRef);
        // A null main screen leaves the stack on the sign-in screen.
        if (main) m_navigationController->pushViewController(main, false);
    }
    m_window->makeKeyAndVisible();
    // Call notifications are observed only after the window is up, so the first call alert has a
    // key window above it.
    observeCallNotifications();
    return true;
}

void AppDelegate::applicationDidBecomeActive() {
    // The delegate observes no defaults change; dropping it changes nothing.
    m_center.removeObserver(this, "NSUserDefaultsDidChangeNotification");
}

bool AppDelegate::applicationHandleOpenURL(const std::string&) { return true; }

std::string AppDelegate::applicationCacheDirectory() const { return OsInfo::libraryFolder() + "/Caches"; }

std::optional<std::shared_ptr<UIViewController>> AppDelegate::navigationController() {
    // The optional always holds a value; before the launch that value is a null pointer, and
    // callers have to test both.
    return std::shared_ptr<UIViewController>(m_navigationController);
}

void AppDelegate::incomingCallNotification(const Notification& notification) {
    // A second incoming-call notification while an alert is recorded is ignored, so there is at
    // most one call alert. A missing "number" shows an empty message.
    if (m_callingAlertView) return;
    const std::string* number = notification.info<std::string>("number");
    const std::string text = number ? *number : std::string();
    logger()->info("incomingCallNotification number : %s", text.c_str());
    Alert alert;
    alert.title = "Incoming Call";
    alert.message = text;
    alert.buttons = {"Reject", "Accept"};
    alert.tag = kCallingAlertTag;
    alert.delegate = weak_from_this();
    // A copy is kept as the record before the original is moved into the application.
    m_callingAlertView = alert;
    m_application.showAlert(std::move(alert));
}

void AppDelegate::alertClickedButton(const Alert& alert, int buttonIndex) {
    // Ignores alerts that are not the call alert, and also ignores clicks while no controller is
    // set, as with a delegate that has not launched.
    if (alert.tag != kCallingAlertTag || !m_core) return;
    m_application.setApplicationIconBadgeNumber(0);
    if (buttonIndex == kAcceptButton) {
        auto nav = m_core->navigationController();
        auto top = nav ? nav->topViewController() : nullptr;
        if (top && top->presentedViewController()) {
            // The call's screen must not open under the modal one.
            QelCore* core = m_core;
            // Answering waits for the modal screen's dismissal to finish. The raw controller is
            // captured, so the controller must outlive the animation.
            top->dismissViewControllerAnimated(true, [core] { core->answerIncomingCall(); });
        } else {
            m_core->answerIncomingCall();
        }
    } else if (buttonIndex == kRejectButton) {
        m_core->endCall();
    }
    // Cleared for any button index, including ones that are neither Accept nor Reject, so the next
    // incoming call can show again.
    m_callingAlertView.reset();
}

void AppDelegate::callTerminatedNotification(const Notification&) { closeCallingAlert(); }

void AppDelegate::pxsSeizedNotification(const Notification&) { closeCallingAlert(); }

void AppDelegate::closeCallingAlert() {
    if (!m_callingAlertView) return;
    const std::vector<Alert> alerts = m_application.presentedAlerts();
    for (size_t i = 0; i < alerts.size(); ++i) {
        // Only this delegate's own tagged alert is dismissed, the first one found; an alert with
        // the same tag owned by another delegate is left in place.
        if (alerts[i].tag == kCallingAlertTag && alerts[i].delegate.lock().get() == this) {
            m_application.dismissAlert(i);
            break;
        }
    }
    m_callingAlertView.reset();
}
