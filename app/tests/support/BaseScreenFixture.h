#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/BaseViewController.h"
#include "app/tests/support/CoreFixture.h"
#include "ios/platform/ui/Localization.h"
#include "ios/platform/ui/UIAlertView.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"
#include "ios/platform/ui/tests/support/ScreenProbe.h"

// The application delegate as the screens ask it: its navigation
// controller and window.
class ScreenTestDelegate : public UIApplicationDelegate {
public:
    std::optional<std::shared_ptr<UIViewController>> navigationController() override { return nav; }
    std::shared_ptr<UIWindow> window() override { return win; }
    std::shared_ptr<UINavigationController> nav;
    std::shared_ptr<UIWindow> win;
};

// Screens on a window of the device (phone 320 x 568 unless the test asks
// for a tablet): the application's navigation controller with a sign-in
// stand-in as its root, the controller of CoreFixture (its notifications on
// the default centre, where the screens listen) as the screens' controller,
// the project's resources, the virtual clock; renders kept as PNGs
// (ScreenProbe).
class BaseScreenFixture : public CoreFixture, protected ScreenProbe {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        OsInfo::setResourceFolder(VORLIX_PROJECT_APPDATA);
        factory.notificationCenter = &NotificationCenter::defaultCenter();
        UserInterface::reset();
        Application::shared().resetForTesting();
        Localization::setTable({});
        for (const char* k : {"LINK_URL", "TEV_BOTTOM_IMAGE_URL", "TEV_IMAGE_URL", "QEL_LOGO_URL"}) defaults().remove(k);
        useDevice("iPhone");
    }
    void TearDown() override {
        for (auto& alert : UIModalAlert::visibleAlerts()) alert->dismissWithClickedButtonIndex(-1, false);
        if (window) window->setRootViewController(nullptr);
        UserInterface::reset();
        delegate.reset();
        nav.reset();
        window.reset();
        BaseViewController::setCoreForTesting(nullptr);
        Application::shared().resetForTesting();
        Application::shared().setDeviceProfile(DeviceProfile::forModel("iPhone"));
        CoreFixture::TearDown();
        OsInfo::setResourceFolder("");
    }

    // "iPhone" or "iPad": the screen and idiom of that device.
    void useDevice(const std::string& model) {
        Application::shared().setDeviceProfile(DeviceProfile::forModel(model));
    }
    bool onTablet() const { return Application::shared().userInterfaceIdiom() == DeviceProfile::IDIOM_PAD; }

    // Makes the controller and the window, the sign-in stand-in at the root.
    void makeWindow() {
        make();
        BaseViewController::setCoreForTesting(core);
        Application& a = Application::shared();
        window = std::make_shared<UIWindow>(CGRect(0, 0, a.screenWidth(), a.screenHeight()));
        signIn = std::make_shared<UIViewController>("LoginViewController");
        nav = std::make_shared<UINavigationController>(signIn);
        nav->setNavigationBarHidden(true, false);
        core->setNavigationController(nav);
        delegate = std::make_shared<ScreenTestDelegate>();
        delegate->nav = nav;
        delegate->win = window;
        UserInterface::setDelegate(delegate);
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        loop.runUntilIdle();
    }
    // Pushes screen over the sign-in stand-in, without animation.
    template <class T>
    std::shared_ptr<T> push(std::shared_ptr<T> screen) {
        nav->pushViewController(screen, false);
        loop.runUntilIdle();
        return screen;
    }

    // The window as drawn at the screen's scale (or the one given), kept as
    // screen-renders/<name>.png.
    std::shared_ptr<UIImage> render(const std::string& name, double scale = 0) {
        return renderWindow(*window, "screen-renders", name, scale);
    }

    std::shared_ptr<UIAlertView> onlyAlert() {
        auto shown = UIModalAlert::visibleAlerts();
        EXPECT_EQ(shown.size(), 1u);
        return shown.empty() ? nullptr : std::dynamic_pointer_cast<UIAlertView>(shown.back());
    }

    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UIViewController> signIn;
    std::shared_ptr<UINavigationController> nav;
    std::shared_ptr<ScreenTestDelegate> delegate;
};
