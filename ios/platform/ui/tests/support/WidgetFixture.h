/*
 * Gives each widget test a white key window for a device profile, on a virtual-clock main loop,
 * with a touch injector aimed at that window. The constructor installs the loop as main before it
 * sets the profile and orientation and builds the window. The destructor undoes the shared state
 * roughly in reverse: alerts, menu, keyboard, first responder and pasteboard are reset before the
 * finger and window go, and the loop is uninstalled last. render goes through
 * ScreenProbe::renderWindow, so shots are at the screen's scale and saved under widget-renders.
 */
#pragma once

// A phone or tablet screen for widget tests: a key window on the virtual
// main loop, a finger on it, and renders kept as PNGs beside the test
// (ScreenProbe).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ios/platform/Application.h"
#include "ios/platform/DeviceProfile.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/ui/UIAlertView.h"
#include "ios/platform/ui/UIFirstResponder.h"
#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/UIKeyboard.h"
#include "ios/platform/ui/UIMenuController.h"
#include "ios/platform/ui/UIPasteboard.h"
#include "ios/platform/ui/UITouchInjector.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"
#include "ios/platform/ui/tests/support/ScreenProbe.h"

class WidgetFixture : public ::testing::Test, protected ScreenProbe {
protected:
    // A fixture for another device passes its model name. The profile and portrait orientation are
    // set before the window is made.
    explicit WidgetFixture(const std::string& model = "iPhone6,1") {
        MainLoop::setMain(&loop);
        Application::shared().setDeviceProfile(DeviceProfile::forModel(model));
        Application::shared().driveOrientation(Application::ORIENTATION_PORTRAIT);
        window = std::make_shared<UIWindow>();
        window->setBackgroundColor(Color{1, 1, 1, 1});
        window->makeKeyAndVisible();
        finger = std::make_unique<UITouchInjector>(window.get());
    }

    ~WidgetFixture() override {
        // Alerts still showing are dismissed with button index -1 and no animation, ahead of the
        // window's release.
        for (auto& a : UIModalAlert::visibleAlerts()) a->dismissWithClickedButtonIndex(-1, false);
        UIMenuController::sharedMenuController().reset();
        UIKeyboard::shared().reset();
        if (auto* r = UIFirstResponder::current()) r->resignFirstResponder();
        UIPasteboard::generalPasteboard().clear();
        finger.reset();
        window.reset();
        // Runs whatever the teardown steps above queued before the interface is reset and the loop
        // stops being main.
        loop.runUntilIdle();
        UserInterface::reset();
        MainLoop::setMain(nullptr);
    }

    // The window as drawn, kept as widget-renders/<name>.png.
    std::shared_ptr<UIImage> render(const std::string& name) { return renderWindow(*window, "widget-renders", name); }

    MainLoop loop{MainLoop::Clock::VIRTUAL};
    std::shared_ptr<UIWindow> window;
    std::unique_ptr<UITouchInjector> finger;
};
