#pragma once

// A phone or tablet screen for widget tests: a key window on the virtual
// main loop, a finger on it, and renders kept as PNGs beside the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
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
#include "ios/platform/ui/UIRenderer.h"
#include "ios/platform/ui/UITouchInjector.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"

class WidgetFixture : public ::testing::Test {
protected:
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
        for (auto& a : UIModalAlert::visibleAlerts()) a->dismissWithClickedButtonIndex(-1, false);
        UIMenuController::sharedMenuController().reset();
        UIKeyboard::shared().reset();
        if (auto* r = UIFirstResponder::current()) r->resignFirstResponder();
        UIPasteboard::generalPasteboard().clear();
        finger.reset();
        window.reset();
        loop.runUntilIdle();
        UserInterface::reset();
        MainLoop::setMain(nullptr);
    }

    // The window as drawn at the screen's scale; kept as <name>.png in the
    // test's working folder to be looked at.
    std::shared_ptr<UIImage> render(const std::string& name) {
        window->layoutIfNeeded();
        UIRenderer renderer(window.get(), Application::shared().screenScale());
        auto image = renderer.image();
        std::filesystem::create_directories("widget-renders");
        if (image) image->writePNG("widget-renders/" + name + ".png");
        return image;
    }

    // The pixel at a point (in the window's points) of a render.
    static uint32_t at(const std::shared_ptr<UIImage>& image, double x, double y) {
        const double s = image->scale();
        return image->pixelRGBA(static_cast<int>(x * s), static_cast<int>(y * s));
    }
    static uint32_t rgb(uint32_t rgba) { return rgba >> 8; }
    // Each channel of a pixel's colour within tolerance of 0xRRGGBB.
    static ::testing::AssertionResult near(uint32_t rgba, uint32_t expected, int tolerance = 4) {
        for (int shift : {24, 16, 8}) {
            const int got = (rgba >> shift) & 0xff, want = (expected >> (shift - 8)) & 0xff;
            if (got - want > tolerance || want - got > tolerance) {
                char text[64];
                std::snprintf(text, sizeof text, "pixel %06x, expected %06x", rgba >> 8, expected);
                return ::testing::AssertionFailure() << text;
            }
        }
        return ::testing::AssertionSuccess();
    }

    MainLoop loop{MainLoop::Clock::VIRTUAL};
    std::shared_ptr<UIWindow> window;
    std::unique_ptr<UITouchInjector> finger;
};
