#pragma once
// A window of the test's own for the web front: a blue button that, when
// tapped, turns the window green and does what the phone would show outside
// the application (a link to open, a notification, a badge, a vibration),
// and a text field that takes the keyboard.

#include <memory>

#include "ios/platform/Application.h"
#include "ios/platform/DeviceProfile.h"
#include "ios/platform/audio/SystemSound.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UIKeyboard.h"
#include "ios/platform/ui/UITextField.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"

namespace web_test {

constexpr Color kBlue{0, 0, 1, 1};
constexpr Color kGreen{0, 1, 0, 1};
constexpr Color kGrey{0.5, 0.5, 0.5, 1};
// Where the button and the field are, in points.
const CGRect kButton{20, 20, 280, 100};
const CGRect kField{20, 160, 280, 44};

struct PageWindow {
    PageWindow() {
        Application::shared().resetForTesting();
        Application::shared().setDeviceProfile(DeviceProfile::forModel("iPhone5,2"));
        Application::shared().driveState(Application::STATE_ACTIVE);
        SystemSounds::reset();
        UIKeyboard::shared().reset();
        window = std::make_shared<UIWindow>(CGRect{0, 0, 320, 568});
        window->setBackgroundColor(kGrey);
        button = std::make_shared<UIButton>(kButton);
        button->setBackgroundColor(kBlue);
        window->addSubview(button);
        button->addTarget(this, [this](UIControl*, UIEvent*) {
            ++taps;
            window->setBackgroundColor(kGreen);
            Application& app = Application::shared();
            app.openURL("https://example.test/help");
            LocalNotification n;
            n.alertBody = "Incoming call";
            n.applicationIconBadgeNumber = 1;
            app.presentLocalNotificationNow(n);
            app.setApplicationIconBadgeNumber(3);
            AudioServicesPlaySystemSound(kSystemSoundID_Vibrate);
        }, UIControlEventTouchUpInside);
        field = std::make_shared<UITextField>(kField);
        field->setBackgroundColor(Color{1, 1, 1, 1});
        window->addSubview(field);
        window->makeKeyAndVisible();
    }
    ~PageWindow() {
        UIKeyboard::shared().reset();
        UserInterface::reset();
        Application::shared().resetForTesting();
    }

    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UIButton> button;
    std::shared_ptr<UITextField> field;
    int taps = 0;
};

}  // namespace web_test
