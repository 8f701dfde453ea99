#pragma once

// A screen of the application on a phone or tablet: the controller of
// CoreFixture, a key window on its virtual main loop, a finger on it, and
// renders kept as PNGs beside the test (ScreenProbe).
#include <memory>
#include <string>

#include "app/BaseViewController.h"
#include "app/tests/support/CoreFixture.h"
#include "base/platform/OsInfo.h"
#include "ios/platform/DeviceProfile.h"
#include "ios/platform/Reachability.h"
#include "ios/platform/ui/UIAlertView.h"
#include "ios/platform/ui/UIFirstResponder.h"
#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/UIKeyboard.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UITouchInjector.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"
#include "ios/platform/ui/tests/support/ScreenProbe.h"

class ScreenFixture : public CoreFixture, protected ScreenProbe {
protected:
    static constexpr const char* kPhone = "iPhone5,2";
    static constexpr const char* kTablet = "iPad3,4";

    void SetUp() override {
        CoreFixture::SetUp();
        // The screens hear the controller on the default centre.
        factory.notificationCenter = &NotificationCenter::defaultCenter();
        OsInfo::setResourceFolder(VORLIX_PROJECT_APPDATA);
        setDevice(kPhone);
        alertsBefore = Application::shared().presentedAlerts().size();
        networkUp(true);
    }

    void TearDown() override {
        for (auto& a : UIModalAlert::visibleAlerts()) a->dismissWithClickedButtonIndex(-1, false);
        UIKeyboard::shared().reset();
        if (auto* r = UIFirstResponder::current()) r->resignFirstResponder();
        finger.reset();
        if (window) window->setRootViewController(nullptr);
        nav.reset();
        window.reset();
        loop.runUntilIdle();
        UserInterface::reset();
        Reachability::setFlagSource({});
        while (Application::shared().presentedAlerts().size() > alertsBefore)
            Application::shared().dismissAlert(Application::shared().presentedAlerts().size() - 1);
        BaseViewController::setCoreForTesting(nullptr);
        CoreFixture::TearDown();
    }

    // The controller, also the one every screen talks to.
    void makeScreens() {
        make();
        BaseViewController::setCoreForTesting(core);
    }

    // The device and a fresh key window of its screen.
    void setDevice(const std::string& model) {
        finger.reset();
        window.reset();
        Application::shared().setDeviceProfile(DeviceProfile::forModel(model));
        Application::shared().driveOrientation(Application::ORIENTATION_PORTRAIT);
        window = std::make_shared<UIWindow>();
        window->setBackgroundColor(Color{1, 1, 1, 1});
        window->makeKeyAndVisible();
        finger = std::make_unique<UITouchInjector>(window.get());
    }

    // The REST host reachable through Wi-Fi, or nothing reachable.
    static void networkUp(bool up) {
        Reachability::setFlagSource([up](bool, uint32_t& flags) {
            flags = up ? (Reachability::kReachable | Reachability::kIsDirect) : 0;
            return true;
        });
    }

    // controller as the root of a navigation stack in the window, shown.
    void show(const std::shared_ptr<UIViewController>& controller) {
        nav = std::make_shared<UINavigationController>(controller);
        window->setRootViewController(nav);
        loop.runUntilIdle();
        window->layoutIfNeeded();
    }

    // Lets animations and transitions end.
    void settle(int64_t ms = 1000) {
        loop.runFor(ms);
        window->layoutIfNeeded();
    }

    // The last alert the application shows, or "".
    std::string lastAlertText() const {
        auto alerts = Application::shared().presentedAlerts();
        return alerts.size() > alertsBefore ? alerts.back().message : std::string();
    }

    // The window as drawn, kept as screen-renders/<name>.png.
    std::shared_ptr<UIImage> render(const std::string& name) { return renderWindow(*window, "screen-renders", name); }

    size_t alertsBefore = 0;
    std::shared_ptr<UIWindow> window;
    std::unique_ptr<UITouchInjector> finger;
    std::shared_ptr<UINavigationController> nav;
};
