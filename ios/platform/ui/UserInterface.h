#pragma once

#include <memory>
#include <optional>

#include "ios/platform/PlatformObject.h"

class UIViewController;
class UIWindow;

// The application's delegate as the engine's screens ask it. An answer of
// nullopt means the delegate does not answer that question at all, which
// callers tell apart from an answer of null or false.
class UIApplicationDelegate : public PlatformObject {
public:
    explicit UIApplicationDelegate(std::string className = "AppDelegate") : PlatformObject(std::move(className)) {}

    // The application's navigation controller; callers check its class name.
    virtual std::optional<std::shared_ptr<UIViewController>> navigationController() { return std::nullopt; }
    virtual std::optional<bool> isDeviceWithForcedViewCallbacks() { return std::nullopt; }
    // The application's window.
    virtual std::shared_ptr<UIWindow> window() { return nullptr; }
};

// The user-interface side of the application object: its delegate, its key
// window, the status bar and the idle timer. Process-wide; main thread.
class UserInterface {
public:
    static std::shared_ptr<UIApplicationDelegate> delegate();
    static void setDelegate(std::shared_ptr<UIApplicationDelegate> delegate);

    // The window last made key and visible (not owned), or null.
    static UIWindow* keyWindow();
    static void setKeyWindow(UIWindow* window);

    static bool isStatusBarHidden();
    static void setStatusBarHidden(bool hidden, bool animated);
    // Height in points of the status bar while shown.
    static constexpr double kStatusBarHeight = 20;

    // Whether the screen may dim and lock while the application is idle.
    static bool isIdleTimerDisabled();
    static void setIdleTimerDisabled(bool disabled);

    // While ignoring (a count: each begin needs its end), touches that
    // begin are not delivered; the progress overlay holds the screen so.
    static void beginIgnoringInteractionEvents();
    static void endIgnoringInteractionEvents();
    static bool isIgnoringInteractionEvents();

    // Back to the start: no delegate, no key window, status bar shown,
    // idle timer on, touches taken. For tests.
    static void reset();
};
