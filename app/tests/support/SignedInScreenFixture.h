#pragma once

// A signed-in application for screen tests: the shared controller over a
// fake call handler and a store in memory, the standard defaults emptied,
// the project's resources, and a phone or tablet window on the virtual
// main loop whose root is the application's navigation controller over a
// plain first screen. A finger on the window; renders kept as PNGs
// (ScreenProbe).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/LocalStore.h"
#include "app/QelCore.h"
#include "app/tests/support/CoreFixture.h"
#include "base/platform/OsInfo.h"
#include "base/tests/support/TempDir.h"
#include "ios/platform/Application.h"
#include "ios/platform/DeviceProfile.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/UserDefaults.h"
#include "ios/platform/ui/UIAlertView.h"
#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UITouchInjector.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"
#include "ios/platform/ui/tests/support/ScreenProbe.h"

class SignedInScreenFixture : public ::testing::Test, protected ScreenProbe {
public:
    static constexpr const char* kPhone = "iPhone6,1";
    static constexpr const char* kTablet = "iPad3,4";

protected:

    static void SetUpTestSuite() {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        root() = std::make_unique<TempDir>();
        OsInfo::setRootFolder(root()->str());
        OsInfo::setResourceFolder(VORLIX_PROJECT_APPDATA);
        QelCore::setServerURLString("https://127.0.0.1:9/api/");
        // The centre must outlive the shared controller, which leaves it
        // at exit.
        NotificationCenter::defaultCenter();
    }
    static std::unique_ptr<TempDir>& root() {
        static std::unique_ptr<TempDir> r;
        return r;
    }
    // The process's one controller is made once, over one fake handler.
    static std::shared_ptr<FakeCallHandler> handler() {
        static auto h = std::make_shared<FakeCallHandler>();
        return h;
    }
    static std::shared_ptr<QelCore> core() {
        // The store's model is made before the factory, so that it is
        // still there when the factory lets the store go at exit.
        static const bool made = [] {
            auto store = LocalStore::openAtPath(":memory:");
            auto& factory = QelCoreFactory::instance();
            factory.callHandler = handler();
            factory.localStore = store;
            return true;
        }();
        (void)made;
        return QelCore::instance();
    }
    static UserDefaults& defaults() { return UserDefaults::standard(); }

    void SetUp() override {
        MainLoop::setMain(&loop);
        for (const char* k : {QelCore::kUserNameKey, QelCore::kRememberCredentialsKey, QelCore::kPreferredNumberKey,
                              QelCore::kCurrentlyLoggedInKey, QelCore::kVibrationPreferenceKey,
                              QelCore::kMicMutedPreferenceKey, QelCore::kLinkURLKey})
            defaults().remove(k);
        defaults().synchronize();
        core()->setState(4);
        handler()->take();
    }

    // The screen of the device model: the window, the application's
    // navigation controller at its root, and the finger.
    void useDevice(const std::string& model) {
        Application::shared().setDeviceProfile(DeviceProfile::forModel(model));
        Application::shared().driveOrientation(Application::ORIENTATION_PORTRAIT);
        window = std::make_shared<UIWindow>();
        window->setBackgroundColor(Color{1, 1, 1, 1});
        first = std::make_shared<UIViewController>();
        navigation = std::make_shared<UINavigationController>(first);
        navigation->setNavigationBarHidden(true, false);
        core()->setNavigationController(navigation);
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        finger = std::make_unique<UITouchInjector>(window.get());
        settle();
    }

    void TearDown() override {
        for (auto& a : UIModalAlert::visibleAlerts()) a->dismissWithClickedButtonIndex(-1, false);
        QelCore::joinLogoutThreads();
        loop.runUntilIdle();
        finger.reset();
        navigation.reset();
        first.reset();
        window.reset();
        loop.runUntilIdle();
        core()->setNavigationController(nullptr);
        core()->setState(0);
        UserInterface::reset();
        MainLoop::setMain(nullptr);
    }

    // Lets transitions and animations end on the virtual clock.
    void settle(int64_t ms = 1000) {
        loop.runFor(ms);
        if (window) window->layoutIfNeeded();
    }

    // The window as drawn, kept as screen-renders/<name>.png.
    std::shared_ptr<UIImage> render(const std::string& name) { return renderWindow(*window, "screen-renders", name); }

    MainLoop loop{MainLoop::Clock::VIRTUAL};
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UIViewController> first;
    std::shared_ptr<UINavigationController> navigation;
    std::unique_ptr<UITouchInjector> finger;
};
