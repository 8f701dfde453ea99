// The settings screen on a phone and a tablet, shown modally in a
// navigation controller of its own over the first screen: the rows and
// their layout, the microphone and vibration switches and rows, the
// version row, the sign-out question with its two answers, and the screen
// as drawn.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "app/SettingViewController.h"
#include "app/tests/support/SignedInScreenFixture.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/ProgressHUD.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UISwitch.h"

namespace {

// The model goes to useDevice; tablet selects the expected layout numbers.
struct Device {
    const char* model;
    bool tablet;
};

// Each test runs once per entry in the instantiation at the end.
class SettingsScreenTest : public SignedInScreenFixture, public ::testing::WithParamInterface<Device> {
protected:
    void SetUp() override {
        SignedInScreenFixture::SetUp();
        useDevice(GetParam().model);
        // Set before the screen opens, since section 0's header shows this number.
        defaults().setString(QelCore::kPreferredNumberKey, "5551234567");
    }

    // A new settings screen presented as the main screen does.
    std::shared_ptr<SettingViewController> open() {
        // The settings screen becomes the root of a navigation controller of its own, presented
        // over first; settle lets the presentation finish, and modal is kept for later comparison.
        auto settings = std::make_shared<SettingViewController>();
        modal = std::make_shared<UINavigationController>(settings);
        first->presentViewController(modal, true);
        settle();
        return settings;
    }

    // A point of a view, in the window's points.
    static CGPoint inWindow(const UIView& view, CGPoint point) { return view.convertPointToView(point, nullptr); }
    // A point on the row's left, on its label rather than its switch.
    CGPoint rowPoint(const std::shared_ptr<SettingViewController>& s, NSIndexPath path) {
        auto table = s->tableview();
        const CGRect r = table->rectForRowAtIndexPath(path);
        // The point sits 30 points in from the row's left edge at its vertical middle, so a row at
        // y 100 and height 44 gives (x+30, 122), converted from table to window coordinates.
        return inWindow(*table, {r.x() + 30, r.y() + r.height() / 2});
    }
    static UISwitch* switchOf(const std::shared_ptr<UITableViewCell>& cell) {
        // Looked up by tag in the content view; null if the tag is missing or the view is not a
        // switch.
        return dynamic_cast<UISwitch*>(cell->contentView()->viewWithTag(SettingViewController::kSwitchTag));
    }
    static UILabel* labelOf(const std::shared_ptr<UITableViewCell>& cell) {
        return dynamic_cast<UILabel*>(cell->contentView()->viewWithTag(SettingViewController::kLabelTag));
    }
    void tapSwitch(const std::shared_ptr<UISwitch>& toggle) {
        // Taps the switch's centre from its nominal size.
        finger->tap(inWindow(*toggle, {UISwitch::kWidth / 2, UISwitch::kHeight / 2}));
    }
    std::shared_ptr<UIAlertView> shownAlert() {
        auto alerts = UIModalAlert::visibleAlerts();
        // The topmost visible alert, or null when none is shown or it is not a UIAlertView.
        return alerts.empty() ? nullptr : std::dynamic_pointer_cast<UIAlertView>(alerts.back());
    }
    void tapAlertButton(const std::shared_ptr<UIAlertView>& alert, int index) {
        auto button = alert->buttonView(index);
        finger->tap(inWindow(*button, {button->bounds().width() / 2, button->bounds().height() / 2}));
    }

    std::shared_ptr<UINavigationController> modal;
};

// Section 0 holds the sign-out row under the number header; section 1, "General", holds the
// version, microphone and vibration rows; a section 2 asked directly has no rows and no header.
TEST_P(SettingsScreenTest, SectionsRowsAndTheirLayout) {
    const bool tablet = GetParam().tablet;
    auto s = open();
    auto table = s->tableview();
    ASSERT_TRUE(table);
    EXPECT_EQ(s->title(), "Settings");
    EXPECT_FALSE(modal->isNavigationBarHidden());
    EXPECT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->numberOfRowsInSection(0), 1);
    EXPECT_EQ(table->numberOfRowsInSection(1), 3);
    EXPECT_EQ(s->tableViewNumberOfRowsInSection(table.get(), 2), 0);
    EXPECT_EQ(s->tableViewTitleForHeaderInSection(table.get(), 0), "Number: 5551234567");
    EXPECT_EQ(s->tableViewTitleForHeaderInSection(table.get(), 1), "General");
    EXPECT_EQ(s->tableViewTitleForHeaderInSection(table.get(), 2), std::nullopt);

    auto signOut = table->cellForRowAtIndexPath({0, 0});
    EXPECT_EQ(signOut->style(), UITableViewCellStyleValue2);
    EXPECT_EQ(signOut->accessoryType(), UITableViewCellAccessoryDetailDisclosureButton);
    ASSERT_NE(labelOf(signOut), nullptr);
    EXPECT_EQ(labelOf(signOut)->text(), "Sign Out");
    // The label is 200 by 27 on a phone and 350 by 45 on a tablet.
    EXPECT_EQ(labelOf(signOut)->frame(), (CGRect{10, 8, tablet ? 350.0 : 200.0, tablet ? 45.0 : 27.0}));

    auto version = table->cellForRowAtIndexPath({1, 0});
    EXPECT_EQ(version->style(), UITableViewCellStyleDefault);
    EXPECT_EQ(version->textLabel()->text(), "Version: " + SettingViewController::bundleVersion());
    EXPECT_FALSE(SettingViewController::bundleVersion().empty());

    struct Row {
        int row;
        const char* label;
        std::shared_ptr<UISwitch> outlet;
    };
    // The switch tagged in each cell must be the very object the controller exposes as its outlet.
    for (const Row& r : {Row{1, "Mic default set to:", s->micSwitch()}, Row{2, "Vibration:", s->vibSwitch()}}) {
        SCOPED_TRACE(r.label);
        auto cell = table->cellForRowAtIndexPath({1, r.row});
        ASSERT_NE(switchOf(cell), nullptr);
        EXPECT_EQ(switchOf(cell), r.outlet.get());
        // The switch origin depends on the idiom.
        EXPECT_EQ(switchOf(cell)->frame().origin, (tablet ? CGPoint{453, 20} : CGPoint{230, 8}));
        EXPECT_EQ(labelOf(cell)->text(), r.label);
        EXPECT_EQ(labelOf(cell)->frame(), (CGRect{10, 8, 150, tablet ? 45.0 : 27.0}));
    }
    // No visible cell highlights on selection.
    for (auto& cell : table->visibleCells()) EXPECT_EQ(cell->selectionStyle(), UITableViewCellSelectionStyleNone);
}

// The switch shows the microphone as on, the inverse of the muted preference; turning it on stores
// false and tells the engine "micDefault 0".
TEST_P(SettingsScreenTest, AMutedDefaultShowsTheMicrophoneOffAndTurningItOnStoresAndTellsTheEngine) {
    defaults().setBool(QelCore::kMicMutedPreferenceKey, true);
    auto s = open();
    auto mic = s->micSwitch();
    ASSERT_TRUE(mic);
    EXPECT_TRUE(s->micMutedPreference());
    EXPECT_FALSE(mic->isOn());

    tapSwitch(mic);
    EXPECT_TRUE(mic->isOn());
    EXPECT_FALSE(s->micMutedPreference());
    // Reloading reads the defaults back from storage, proving the value was saved and not only
    // cached.
    defaults().reload();
    EXPECT_FALSE(defaults().boolForKey(QelCore::kMicMutedPreferenceKey));
    EXPECT_EQ(handler()->take(), (std::vector<std::string>{"micDefault 0"}));

    // The row beside the switch turns it back.
    finger->tap(rowPoint(s, {1, 1}));
    EXPECT_FALSE(mic->isOn());
    EXPECT_TRUE(defaults().boolForKey(QelCore::kMicMutedPreferenceKey));
    EXPECT_EQ(handler()->take(), (std::vector<std::string>{"micDefault 1"}));
}

TEST_P(SettingsScreenTest, TappingTheVibrationRowFlipsItsSwitchAndStoresIt) {
    auto s = open();
    auto vib = s->vibSwitch();
    ASSERT_TRUE(vib);
    // The fixture removes the vibration key, so on is the value used when nothing is stored.
    EXPECT_TRUE(vib->isOn()) << "vibration is on unless turned off";

    finger->tap(rowPoint(s, {1, 2}));
    EXPECT_FALSE(vib->isOn());
    defaults().reload();
    EXPECT_FALSE(defaults().boolForKey(QelCore::kVibrationPreferenceKey));

    tapSwitch(vib);
    EXPECT_TRUE(vib->isOn());
    EXPECT_TRUE(defaults().boolForKey(QelCore::kVibrationPreferenceKey));
    EXPECT_TRUE(handler()->take().empty()) << "the engine is not told of vibration";
}

TEST_P(SettingsScreenTest, TheVersionRowSwitchesToTheEngineAndBack) {
    auto s = open();
    auto table = s->tableview();
    const std::string app = "Version: " + SettingViewController::bundleVersion();
    // Each tap of the version row toggles between the engine's version from the call handler and
    // the app version, which is shown first.
    for (const char* expected : {"SDK Version: 8.1.40", app.c_str(), "SDK Version: 8.1.40"}) {
        finger->tap(rowPoint(s, {1, 0}));
        EXPECT_EQ(s->visibleVersionString(), expected);
        EXPECT_EQ(table->cellForRowAtIndexPath({1, 0})->textLabel()->text(), expected);
    }
}

TEST_P(SettingsScreenTest, CancelLeavesEverythingAsItWas) {
    auto s = open();
    // The row and its accessory button both ask.
    for (bool accessory : {false, true}) {
        SCOPED_TRACE(accessory);
        auto table = s->tableview();
        auto cell = table->cellForRowAtIndexPath({0, 0});
        const CGRect button = cell->accessoryButtonFrame();
        // The first pass taps the row and the second taps the centre of the accessory button; both
        // must bring up the same question.
        finger->tap(accessory ? inWindow(*cell, button.center()) : rowPoint(s, {0, 0}));
        auto alert = shownAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "Sign out");
        EXPECT_EQ(alert->message(), "Are you sure you\u2019d like to sign out?");
        EXPECT_EQ(alert->tag(), SettingViewController::kLogoutAlertTag);
        ASSERT_EQ(alert->numberOfButtons(), 2);
        EXPECT_EQ(alert->buttonTitleAtIndex(0), "Cancel");
        EXPECT_EQ(alert->cancelButtonIndex(), 0);
        EXPECT_EQ(alert->buttonTitleAtIndex(1), "Sign out");

        tapAlertButton(alert, 0);
        // Three seconds let any sign-out timer that might have started fire.
        settle(3000);
        EXPECT_FALSE(alert->isVisible());
        EXPECT_FALSE(s->progressHUD()->isShowing());
        EXPECT_EQ(s->logoutTimer(), 0u);
        // Cancel leaves the state at 4, the engine uncalled and the settings still presented.
        EXPECT_EQ(core()->state(), 4);
        EXPECT_TRUE(handler()->take().empty());
        EXPECT_EQ(first->presentedViewController(), modal);
    }
}

TEST_P(SettingsScreenTest, SignOutShowsPleaseWaitUntilTheSignOutHasFinished) {
    auto s = open();
    // Verifying: the sign-out waits, a second at a time, for the controller.
    core()->setState(2);
    finger->tap(rowPoint(s, {0, 0}));
    tapAlertButton(shownAlert(), 1);
    loop.runFor(10);
    EXPECT_TRUE(s->progressHUD()->isShowing());
    EXPECT_EQ(s->progressHUD()->labelText(), "Please wait...");
    EXPECT_NE(s->progressHUD()->superview(), nullptr);
    EXPECT_NE(s->logoutTimer(), 0u);
    loop.runFor(2500);
    EXPECT_TRUE(handler()->take().empty());
    EXPECT_TRUE(s->progressHUD()->isShowing());

    // Once the state is 4 again, the waiting sign-out goes on within the next second.
    core()->setState(4);
    loop.runFor(1000);
    // The engine's stop ends on its own thread; the rest comes back to
    // the main loop, where the overlay goes.
    for (int i = 0; i < 2000 && core()->state() != 0; ++i) {
        loop.runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(core()->state(), 0);
    // Gives the main loop time to deliver the overlay's hiding.
    settle(1000);
    EXPECT_FALSE(s->progressHUD()->isShowing());
    EXPECT_EQ(s->logoutTimer(), 0u);
}

TEST_P(SettingsScreenTest, TheSignOutEndPostedOffTheMainThreadHidesTheOverlayOnIt) {
    auto s = open();
    s->progressHUD()->show(false);
    // The notification is delivered on a separate thread; the overlay changes only after settle
    // runs the main loop.
    std::thread([&] { s->loggedOut(Notification{QelCore::kLoggedOutNotification, core().get(), {}}); }).join();
    EXPECT_TRUE(s->progressHUD()->isShowing()) << "nothing changed off the main thread";
    settle();
    EXPECT_FALSE(s->progressHUD()->isShowing());
}

TEST_P(SettingsScreenTest, DrawnOnTheWhitePatternWithTheSwitchesOn) {
    const bool tablet = GetParam().tablet;
    auto s = open();
    auto image = render(tablet ? "settings-tablet" : "settings-phone");
    ASSERT_TRUE(image);
    const double width = Application::shared().screenWidth(), height = Application::shared().screenHeight();
    // The image is measured in pixels, so its width is the screen width in points times the scale.
    EXPECT_EQ(image->pixelWidth(), static_cast<int>(width * Application::shared().screenScale()));
    // Below the last row: the light pattern of the table's background.
    const uint32_t below = at(image, width / 2, height - 30);
    // The three upper bytes of the pixel value must each be at least 0xd0, i.e. light.
    for (int shift : {24, 16, 8}) EXPECT_GE((below >> shift) & 0xff, 0xd0u);
    // Both switches are on: their tracks show the on colour on the left.
    for (auto toggle : {s->micSwitch(), s->vibSwitch()}) {
        ASSERT_TRUE(toggle);
        // A point 8 points into each switch track at mid height must be within 24 of the on
        // colour.
        const CGPoint p = inWindow(*toggle, {8, UISwitch::kHeight / 2});
        EXPECT_TRUE(near(at(image, p.x, p.y), 0x4dd963, 24));
    }
    // The sign-out row's label stands on the cell's white.
    auto cell = s->tableview()->cellForRowAtIndexPath({0, 0});
    // A point 4 points below the top of the sign-out cell, at its middle, must be within 8 of
    // white.
    const CGPoint inCell = inWindow(*cell, {cell->bounds().width() / 2, 4});
    EXPECT_TRUE(near(at(image, inCell.x, inCell.y), 0xffffff, 8));
}

// The last argument names the instances Phone and Tablet.
INSTANTIATE_TEST_SUITE_P(Devices, SettingsScreenTest,
                         ::testing::Values(Device{SignedInScreenFixture::kPhone, false},
                                           Device{SignedInScreenFixture::kTablet, true}),
                         [](const auto& info) { return std::string(info.param.tablet ? "Tablet" : "Phone"); });

}  // namespace
