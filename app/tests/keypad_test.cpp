// The dial pad: keys typed by touch, the number as typed beside the
// formatted label, the label's cut, copy and paste, the call key, the
// layout chosen by the screen, and the pad as drawn on a phone and a tablet.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/KeypadViewController.h"
#include "app/platform/PhoneNumber.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/ViewSearch.h"
#include "support/CoreFixture.h"
#include "ios/platform/ui/tests/support/ScreenProbe.h"
#include "ios/platform/ui/tests/support/WidgetFixture.h"

namespace {

// Records, in order, the pad's request to close and the call it places.
class RecordingKeypad : public KeypadViewController {
public:
    // Records the exit before passing it on. The base still runs, so the pad really dismisses,
    // which the call-key test checks.
    void exitViewControllerWithButton() override {
        steps.push_back("exit");
        KeypadViewController::exitViewControllerWithButton();
    }
    // Does not call the base, so no call is placed; the number is only recorded.
    void makeCallWithNumber(const std::string& number) override { steps.push_back("call " + number); }
    std::vector<std::string> steps;
};

// The application delegate's navigation controller, which the pad hides
// the bar of.
struct NavigationDelegate : UIApplicationDelegate {
    // Holds a null pointer until show() sets it. The optional is then engaged but empty, not
    // nullopt.
    std::optional<std::shared_ptr<UIViewController>> navigationController() override { return navigation; }
    std::shared_ptr<UIViewController> navigation;
};

class KeypadTest : public CoreFixture, protected ScreenProbe {
protected:
    // The default centre is set before make() so the core built there posts where the screens
    // listen. The core is handed to the view controllers only after it exists.
    void SetUp() override {
        CoreFixture::SetUp();
        OsInfo::setResourceFolder(VORLIX_PROJECT_APPDATA);
        // The screens listen on the default centre.
        factory.notificationCenter = &NotificationCenter::defaultCenter();
        UserInterface::reset();
        Application::shared().resetForTesting();
        make();
        BaseViewController::setCoreForTesting(core);
    }
    // Order matters. Alerts, menu, first responder and pasteboard are cleared first so no test
    // sees another's paste text. The injector goes before the window because it holds a raw
    // pointer into it. The loop then runs so deferred dismissals finish before the shared state is
    // reset to the default phone profile.
    void TearDown() override {
        for (auto& a : UIModalAlert::visibleAlerts()) a->dismissWithClickedButtonIndex(-1, false);
        UIMenuController::sharedMenuController().reset();
        if (auto* r = UIFirstResponder::current()) r->resignFirstResponder();
        UIPasteboard::generalPasteboard().clear();
        finger.reset();
        pad.reset();
        presenter.reset();
        window.reset();
        loop.runUntilIdle();
        UserInterface::reset();
        BaseViewController::setCoreForTesting(nullptr);
        Application::shared().resetForTesting();
        Application::shared().setDeviceProfile(DeviceProfile::forModel("iPhone"));
        CoreFixture::TearDown();
        OsInfo::setResourceFolder("");
    }

    // A screen of the profile's size (with the status bar shown or not),
    // and the pad presented on it in a navigation controller of its own,
    // as the language-button screen shows it.
    void show(DeviceProfile profile, bool statusBarHidden = false) {
        // The profile and status bar are set before the window is built so the window and the
        // pad's layout take their size. Presentation is not animated. Running the loop and laying
        // out leaves final frames, which key() and inWindow() depend on.
        Application::shared().setDeviceProfile(profile);
        Application::shared().driveOrientation(Application::ORIENTATION_PORTRAIT);
        UserInterface::setStatusBarHidden(statusBarHidden, false);
        window = std::make_shared<UIWindow>();
        window->makeKeyAndVisible();
        finger = std::make_unique<UITouchInjector>(window.get());
        presenter = std::make_shared<UIViewController>();
        appNavigation = std::make_shared<UINavigationController>(presenter);
        delegate->navigation = appNavigation;
        UserInterface::setDelegate(delegate);
        window->setRootViewController(appNavigation);
        pad = std::make_shared<RecordingKeypad>();
        padNavigation = std::make_shared<UINavigationController>(pad);
        ASSERT_TRUE(presenter->presentViewController(padNavigation, false));
        loop.runUntilIdle();
        window->layoutIfNeeded();
    }
    // Keeps one fixed model and changes only the height, so 568 and 480 differ in nothing else.
    static DeviceProfile phone(double height) {
        DeviceProfile p = DeviceProfile::forModel("iPhone6,1");
        p.screenHeight = height;
        return p;
    }

    // Depth-first search under the pad's view for the first button whose current title matches. It
    // returns null when none does, which press() asserts against.
    std::shared_ptr<UIButton> key(const std::string& title) {
        auto v = findDeepChildSatisfyingCriteria(pad->view(), [&](const UIView& v) {
            auto* b = dynamic_cast<const UIButton*>(&v);
            return b && b->currentTitle() == title;
        });
        return std::dynamic_pointer_cast<UIButton>(v);
    }
    // Touches are injected in window coordinates, so each frame is converted from its own view.
    CGRect inWindow(const std::shared_ptr<UIView>& v) { return v->convertRectToView(v->bounds(), window.get()); }
    void press(const std::string& title) {
        auto k = key(title);
        ASSERT_TRUE(k) << title;
        finger->tap(inWindow(k).center());
    }
    void longPressLabel() {
        // Holds the touch down across loop.runFor(600) so the press counts as long and the label's
        // edit menu opens.
        const int id = finger->begin(inWindow(pad->phoneNumberLabel).center());
        loop.runFor(600);
        finger->end(id);
    }

    // The window as drawn, kept as keypad-renders/<name>.png.
    std::shared_ptr<UIImage> render(const std::string& name) { return renderWindow(*window, "keypad-renders", name); }

    // Some pixel of the rectangle is near white (a drawn text).
    static bool hasWhite(const std::shared_ptr<UIImage>& image, const CGRect& r) {
        // Samples the rectangle every half point. It reads the top three bytes of each 32-bit
        // pixel as channels and needs all three above 220 of 255.
        for (double y = r.y(); y < r.maxY(); y += 0.5)
            for (double x = r.x(); x < r.maxX(); x += 0.5) {
                const uint32_t p = at(image, x, y);
                if (((p >> 24) & 0xff) > 220 && ((p >> 16) & 0xff) > 220 && ((p >> 8) & 0xff) > 220) return true;
            }
        return false;
    }

    std::shared_ptr<NavigationDelegate> delegate = std::make_shared<NavigationDelegate>();
    std::shared_ptr<UIWindow> window;
    std::unique_ptr<UITouchInjector> finger;
    std::shared_ptr<UIViewController> presenter;
    std::shared_ptr<UINavigationController> appNavigation;
    std::shared_ptr<UINavigationController> padNavigation;
    std::shared_ptr<RecordingKeypad> pad;
};

// Each case starts from a cleared pad. A Delete on an empty number is harmless: "1, Delete,
// Delete, 9" ends as "9". value() expects the formatter to answer even for "" and "*70#".
TEST_F(KeypadTest, KeysTypeTheRawNumberWhileTheLabelShowsItFormatted) {
    show(phone(568));
    struct Case {
        std::vector<std::string> keys;
        std::string raw;
    };
    const std::vector<Case> cases = {
        {{"1", "2", "3"}, "123"},
        {{"5", "5", "5", "1", "2", "3", "4", "5", "6", "7"}, "5551234567"},
        {{"*", "7", "0", "#"}, "*70#"},
        {{"Delete"}, ""},
        {{"1", "Delete", "Delete", "9"}, "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        pad->clearDigits();
        for (const auto& k : c.keys) press(k);
        EXPECT_EQ(pad->phoneNumber(), c.raw);
        EXPECT_EQ(pad->phoneNumberLabel->text(), formattedPhoneNumber(c.raw).value());
    }
    pad->setPhoneNumber("5551234567");
    EXPECT_EQ(pad->phoneNumberLabel->text(), "(555) 123-4567") << "formatted for reading";
}

// Stars and hashes stay in the dialled text: 1, 2, 3, *, # reach the call as "123*#", unformatted.
// The exit is recorded before the call.
TEST_F(KeypadTest, CallKeyClosesThePadThenCallsTheNumberAsTyped) {
    show(phone(568));
    for (const char* k : {"1", "2", "3", "*", "#"}) press(k);
    press("Call");
    EXPECT_EQ(pad->steps, (std::vector<std::string>{"exit", "call 123*#"}));
    EXPECT_EQ(presenter->presentedViewController(), padNavigation) << "the pad goes on the next turn";
    loop.runUntilIdle();
    EXPECT_EQ(presenter->presentedViewController(), nullptr);

    // An empty number goes on as it is; the controller answers it.
    pad->steps.clear();
    // Presenting again starts the pad empty, so the call gets an empty string.
    ASSERT_TRUE(presenter->presentViewController(padNavigation, false));
    press("Call");
    EXPECT_EQ(pad->steps, (std::vector<std::string>{"exit", "call "}));
}

TEST_F(KeypadTest, LabelCutCopiesTheFormattedTextAndPasteKeepsTheDigitsAlone) {
    show(phone(568));
    auto& board = UIPasteboard::generalPasteboard();
    auto& menu = UIMenuController::sharedMenuController();

    board.setString("+1 (555) 123-4567");
    longPressLabel();
    // The menu's items depend on the label: Paste alone while the number is empty, Cut and Copy
    // once a number is shown.
    ASSERT_EQ(menu.items(), (std::vector<UIEditAction>{UIEditAction::Paste})) << "empty: paste only";
    ASSERT_TRUE(menu.perform(UIEditAction::Paste));
    // Only digits survive a paste: "+1 (555) 123-4567" becomes "15551234567".
    EXPECT_EQ(pad->phoneNumber(), "15551234567");
    const std::string shown = pad->phoneNumberLabel->text();
    EXPECT_EQ(shown, formattedPhoneNumber("15551234567").value());
    // The shown text differs from the raw digits, so the copy checks below can tell which one went
    // to the pasteboard.
    EXPECT_NE(shown, "15551234567");

    longPressLabel();
    ASSERT_EQ(menu.items(), (std::vector<UIEditAction>{UIEditAction::Cut, UIEditAction::Copy}));
    ASSERT_TRUE(menu.perform(UIEditAction::Copy));
    EXPECT_EQ(board.string(), shown);
    EXPECT_EQ(pad->phoneNumber(), "15551234567") << "copy leaves the number";

    // A placeholder on the pasteboard makes the cut's own write visible.
    board.setString("x");
    longPressLabel();
    ASSERT_TRUE(menu.perform(UIEditAction::Cut));
    EXPECT_EQ(board.string(), shown) << "the text as shown, not the raw digits";
    EXPECT_EQ(pad->phoneNumber(), "");
    EXPECT_EQ(pad->phoneNumberLabel->text(), "");

    // Stars and hashes are no digits: a paste drops them with the rest.
    board.setString("*1#2");
    longPressLabel();
    ASSERT_TRUE(menu.perform(UIEditAction::Paste));
    EXPECT_EQ(pad->phoneNumber(), "12");
}

// The number is cleared and the application's bar hidden again on each presentation, not only the
// first, even after the bar was shown in between.
TEST_F(KeypadTest, EachShowingStartsEmptyWithTheApplicationsBarHidden) {
    show(phone(568));
    EXPECT_EQ(pad->title(), "Keypad");
    EXPECT_TRUE(appNavigation->isNavigationBarHidden());
    press("4");
    presenter->dismissViewControllerAnimated(false);
    appNavigation->setNavigationBarHidden(false, false);
    ASSERT_TRUE(presenter->presentViewController(padNavigation, false));
    EXPECT_EQ(pad->phoneNumber(), "");
    EXPECT_EQ(pad->phoneNumberLabel->text(), "");
    EXPECT_TRUE(appNavigation->isNavigationBarHidden());
}

TEST_F(KeypadTest, TallLayoutIsChosenByTheApplicationFrameOfAFourInchPhone) {
    struct Case {
        double screenHeight;
        bool statusBarHidden;
        bool tall;
    };
    // Only an exact 568 is tall, whether the status bar is shown or hidden; 588 is not tall.
    for (const Case& c : {Case{568, false, true}, Case{568, true, true}, Case{480, false, false},
                          Case{480, true, false}, Case{588, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.screenHeight << (c.statusBarHidden ? " hidden" : " shown"));
        Application::shared().setDeviceProfile(phone(c.screenHeight));
        UserInterface::setStatusBarHidden(c.statusBarHidden, false);
        EXPECT_EQ(KeypadViewController::isFourInchScreen(), c.tall);
        KeypadViewController made;
        // The tall layout replaces any nib name given; otherwise the default constructor uses the
        // class name and the named one keeps its own.
        EXPECT_EQ(made.nibName(), c.tall ? "KeypadViewController-568h@2x" : "KeypadViewController");
        KeypadViewController named("OtherPad", "");
        EXPECT_EQ(named.nibName(), c.tall ? "KeypadViewController-568h@2x" : "OtherPad");
    }
    // The tablet profile is never tall.
    Application::shared().setDeviceProfile(DeviceProfile::forModel("iPad3,4"));
    UserInterface::setStatusBarHidden(false, false);
    EXPECT_EQ(KeypadViewController().nibName(), "KeypadViewController");
}

// The pad as drawn: the background pattern around the keys, black number
// keys, the blue delete and green call key, and the number in white.
TEST_F(KeypadTest, RendersOnBothPhonesAndTheTablet) {
    struct Case {
        std::string name;
        DeviceProfile profile;
        bool tall;
    };
    // Case names are also the image file names. The 568 case must come before the 480 one, since
    // the key-height comparison uses the previous case.
    const std::vector<Case> cases = {
        {"keypad-phone-568", phone(568), true},
        {"keypad-phone-480", phone(480), false},
        {"keypad-tablet", DeviceProfile::forModel("iPad3,4"), false},
    };
    double lastKeyHeight = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.profile);
        EXPECT_EQ(pad->usesTallLayout(), c.tall);
        for (const char* k : {"5", "5", "5", "0", "1", "9", "9"}) press(k);
        auto image = render(c.name);
        ASSERT_TRUE(image);
        // The rendered image is twice the screen width in pixels.
        EXPECT_EQ(image->size().width * image->scale(), c.profile.screenWidth * 2);

        const CGRect screen = window->bounds();
        const CGRect one = inWindow(key("1")), call = inWindow(key("Call")), del = inWindow(key("Delete"));
        const CGRect label = inWindow(pad->phoneNumberLabel);
        // Every key on screen, above the bottom bar, none overlapping.
        for (const char* t : {"1", "3", "*", "#", "Delete", "Call"}) {
            const CGRect r = inWindow(key(t));
            EXPECT_TRUE(r.x() >= 0 && r.y() >= 0 && r.maxX() <= screen.maxX() && r.maxY() <= screen.maxY()) << t;
            EXPECT_LE(r.maxY(), inWindow(pad->bottomBackgroundImageView()).y()) << t;
        }
        EXPECT_LE(label.maxY(), one.y());
        EXPECT_TRUE(near(at(image, one.x() + 5, one.center().y), 0x1a1a1a, 12)) << "black key";
        EXPECT_TRUE(near(at(image, call.x() + 5, call.center().y), 0xa5ca57, 12)) << "green call key";
        EXPECT_TRUE(near(at(image, del.x() + 5, del.center().y), 0x276397, 12)) << "blue delete key";
        // Three points in from the left edge, level with key 1, lies outside every key, so only
        // the background shows there.
        EXPECT_TRUE(near(at(image, 3, one.center().y), 0x1f2933, 24)) << "background pattern";
        EXPECT_TRUE(hasWhite(image, label)) << "the number";
        EXPECT_TRUE(hasWhite(image, inWindow(key("5")))) << "the key's digit";
        if (c.name == "keypad-phone-480") {
            EXPECT_LT(one.height(), lastKeyHeight) << "smaller keys than the 4-inch";
        }
        lastKeyHeight = one.height();

        // Dropped before the next show() replaces the window it points into.
        finger.reset();
        presenter->dismissViewControllerAnimated(false);
        loop.runUntilIdle();
    }
}

}  // namespace
