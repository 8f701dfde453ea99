// Modal alerts and action sheets over the window, and the progress
// overlay with the window ignoring touches while a screen shows it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ios/platform/ui/ProgressHUD.h"
#include "ios/platform/ui/UIAlertView.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UILabel.h"
#include "support/WidgetFixture.h"

namespace {

using AlertsTest = WidgetFixture;

class TabletAlertsTest : public WidgetFixture {
protected:
    // The same fixture made with a tablet device name; its window is 768 points wide, as the
    // centring test below relies on.
    TabletAlertsTest() : WidgetFixture("iPad3,4") {}
};

// Writes down every call in order.
struct Recorder : UIAlertViewDelegate, UIActionSheetDelegate {
    // Entries read "what:tag:index". Action-sheet entries log tag 0, since the sheet is not
    // identified.
    void alertViewClickedButtonAtIndex(UIAlertView* a, int i) override { log("clicked", a->tag(), i); }
    void alertViewWillDismissWithButtonIndex(UIAlertView* a, int i) override { log("will", a->tag(), i); }
    void alertViewDidDismissWithButtonIndex(UIAlertView* a, int i) override {
        log("did", a->tag(), i);
        // Taken at the did call to show the alert has already left the window by then.
        inWindowAtDid = a->superview() != nullptr;
    }
    void actionSheetClickedButtonAtIndex(UIActionSheet*, int i) override { log("sheet-clicked", 0, i); }
    void actionSheetDidDismissWithButtonIndex(UIActionSheet*, int i) override { log("sheet-did", 0, i); }
    void log(const std::string& what, int tag, int index) {
        calls.push_back(what + ":" + std::to_string(tag) + ":" + std::to_string(index));
    }
    std::vector<std::string> calls;
    bool inWindowAtDid = true;
};

// The centre of v in the coordinates of in, which is where the finger taps.
CGPoint centreOf(const std::shared_ptr<UIView>& v, UIView* in) {
    const CGRect f = v->convertRectToView(v->bounds(), in);
    return f.center();
}

TEST_F(AlertsTest, AlertButtonsAreIndexedCancelFirstAndTellClickThenDismissal) {
    auto recorder = std::make_shared<Recorder>();
    auto alert = std::make_shared<UIAlertView>("Sign out", "Are you sure you\u2019d like to sign out?", recorder,
                                               "Cancel", std::vector<std::string>{"Sign out"});
    alert->setTag(1);
    // The cancel title takes index 0 and the others follow. With one cancel and one other title
    // there are two buttons, so index 2 is past the end and gives an empty title.
    EXPECT_EQ(alert->numberOfButtons(), 2);
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(1), "Sign out");
    EXPECT_EQ(alert->buttonTitleAtIndex(2), "");

    // Behind it a button that must not get the touch while the alert is up.
    int behind = 0;
    // The button fills the 320 by 568 window, so a tap anywhere would reach it if the alert let
    // touches through.
    auto under = std::make_shared<UIButton>(CGRect{0, 0, 320, 568});
    under->addTarget(nullptr, [&](UIControl*, UIEvent*) { ++behind; }, UIControlEventTouchUpInside);
    window->addSubview(under);

    ASSERT_TRUE(alert->show());
    // show succeeds once; while the alert is up a second show returns false.
    EXPECT_FALSE(alert->show()) << "already shown";
    EXPECT_EQ(alert->superview(), window.get());
    EXPECT_EQ(alert->frame(), window->bounds());
    ASSERT_EQ(UIModalAlert::visibleAlerts().size(), 1u);
    EXPECT_EQ(alert->messageLines().size(), 1u);

    auto image = render("alert-signout");
    ASSERT_TRUE(image);
    // The box is light over the dimmed window, the window's white darkened.
    EXPECT_TRUE(near(at(image, 10, 10), 0x999999));
    EXPECT_TRUE(near(at(image, 30, 230), 0xf7f7f7));

    // (5, 5) lies on the dimmed area outside the box; the alert takes the touch, so neither the
    // button behind nor the delegate hears of it.
    finger->tap({5, 5});
    EXPECT_EQ(behind, 0);
    EXPECT_TRUE(recorder->calls.empty()) << "a tap beside the box does nothing";

    finger->tap(centreOf(alert->buttonView(1), window.get()));
    // One tap on button 1 sends clicked, will and did in that order, each with tag 1 and index 1,
    // before the tap returns.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"clicked:1:1", "will:1:1", "did:1:1"}));
    EXPECT_FALSE(recorder->inWindowAtDid);
    EXPECT_TRUE(UIModalAlert::visibleAlerts().empty());
    // Runs the work the dismissal left on the main loop before checking that touches reach the
    // window again.
    loop.runUntilIdle();
    finger->tap({5, 5});
    EXPECT_EQ(behind, 1) << "the window takes touches again";
}

TEST_F(AlertsTest, OneButtonAlertsStackAndDismissInCodeTellsNoClick) {
    auto recorder = std::make_shared<Recorder>();
    // A cancel title with no others gives a single button at index 0. The second alert has no
    // cancel, so its cancel index is -1 and its first other button is index 0.
    auto first = std::make_shared<UIAlertView>("Multiple Logins", "Your account has logged in from another location.",
                                               recorder, "Log Off", std::vector<std::string>{});
    first->setTag(848);
    auto second = std::make_shared<UIAlertView>("Alert", "An Error occured.", recorder, std::nullopt,
                                                std::vector<std::string>{"OK", "Retry", "Later"});
    EXPECT_EQ(second->cancelButtonIndex(), -1);
    EXPECT_EQ(second->firstOtherButtonIndex(), 0);
    EXPECT_EQ(first->messageLines(),
              (std::vector<std::string>{"Your account has logged in from", "another location."}))
        << "the message wraps within the box";
    first->show();
    // The second alert goes on top of the first, and both stay listed as visible.
    second->show();
    ASSERT_EQ(UIModalAlert::visibleAlerts().size(), 2u);
    // Three other buttons stand one above the other.
    const CGRect a = second->buttonView(0)->frame(), b = second->buttonView(1)->frame();
    EXPECT_EQ(a.x(), b.x());
    EXPECT_LT(a.y(), b.y());
    render("alerts-stacked");

    // The top one takes the touches.
    finger->tap(centreOf(second->buttonView(2), window.get()));
    // The second alert has no tag set, so it logs 0; the tap on its third button logs index 2.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"clicked:0:2", "will:0:2", "did:0:2"}));
    recorder->calls.clear();
    // Dismissing in code sends will and did but no clicked. A second dismissal of the same alert
    // adds nothing, so the count stays at 2.
    first->dismissWithClickedButtonIndex(0, true);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"will:848:0", "did:848:0"}));
    first->dismissWithClickedButtonIndex(0, true);
    EXPECT_EQ(recorder->calls.size(), 2u) << "a dismissed alert says nothing more";

    // No window, no alert.
    UserInterface::setKeyWindow(nullptr);
    // With the key window cleared, show has no window to cover and returns false.
    auto lonely = std::make_shared<UIAlertView>("t", "m", recorder, "OK", std::vector<std::string>{});
    EXPECT_FALSE(lonely->show());
}

TEST_F(AlertsTest, ActionSheetPutsDestructiveFirstAndCancelLastAtTheBottom) {
    auto recorder = std::make_shared<Recorder>();
    auto sheet = std::make_shared<UIActionSheet>("Number", recorder, "Cancel", "Delete",
                                                 std::vector<std::string>{"Copy", "Paste"});
    // Destructive first (0), others next (1, 2), cancel last (3).
    EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
    EXPECT_EQ(sheet->buttonTitleAtIndex(1), "Copy");
    EXPECT_EQ(sheet->cancelButtonIndex(), 3);
    auto content = std::make_shared<UIView>(CGRect{0, 0, 320, 568});
    window->addSubview(content);
    ASSERT_TRUE(sheet->showInView(content.get()));
    const CGRect cancel = sheet->buttonView(3)->convertRectToView(sheet->buttonView(3)->bounds(), window.get());
    // The cancel button's bottom edge sits 8 points above the bottom of the 568-point window.
    EXPECT_EQ(cancel.maxY(), 568 - 8) << "the cancel button at the bottom";
    const CGRect del = sheet->buttonView(0)->convertRectToView(sheet->buttonView(0)->bounds(), window.get());
    EXPECT_LT(del.y(), cancel.y());
    auto image = render("actionsheet");
    // The destructive title is drawn with a red component of 1.0.
    EXPECT_EQ(sheet->buttonView(0)->currentTitleColor().red, 1.0) << "destructive in red";

    finger->tap(cancel.center());
    // Tapping cancel logs clicked then did, both with index 3; the sheet delegate has no will
    // call.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"sheet-clicked:0:3", "sheet-did:0:3"}));
    UIView loose;
    // A view with no window cannot host a sheet, so showInView refuses.
    EXPECT_FALSE(sheet->showInView(&loose)) << "a view in no window";
}

struct HudWatch : ProgressHUDDelegate {
    // Counts how many times the overlay reports it has finished hiding.
    void hudWasHidden(ProgressHUD*) override { ++hidden; }
    int hidden = 0;
};

TEST_F(AlertsTest, ProgressOverlayShowsTextAndBusyIndicatorAndHidesAfterItsFade) {
    auto content = std::make_shared<UIView>(CGRect{0, 0, 320, 568});
    window->addSubview(content);
    int taps = 0;
    auto button = std::make_shared<UIButton>(CGRect{0, 0, 320, 100});
    button->addTarget(nullptr, [&](UIControl*, UIEvent*) { ++taps; }, UIControlEventTouchUpInside);
    content->addSubview(button);
    auto hud = ProgressHUD::hudForView(*content);
    auto watch = std::make_shared<HudWatch>();
    hud->setDelegate(watch);
    // The overlay takes the content view's full bounds and starts hidden.
    EXPECT_EQ(hud->frame(), CGRect(0, 0, 320, 568));
    EXPECT_TRUE(hud->isHidden()) << "made hidden; shown on demand";
    content->addSubview(hud);

    // The window ignoring touches: nothing reaches the button.
    UserInterface::beginIgnoringInteractionEvents();
    // While the ignore count is above zero the tap is not delivered; after the matching end the
    // same tap reaches the button.
    finger->tap({160, 50});
    EXPECT_EQ(taps, 0);
    UserInterface::endIgnoringInteractionEvents();
    finger->tap({160, 50});
    EXPECT_EQ(taps, 1);

    hud->setLabelText("Call Started. Please wait.");
    hud->show(true);
    EXPECT_TRUE(hud->isShowing());
    EXPECT_TRUE(hud->indicator()->isAnimating());
    // 300 ms of loop time is enough for the fade-in to reach full alpha.
    loop.runFor(300);
    EXPECT_EQ(hud->alpha(), 1.0);
    auto image = render("hud");
    const CGRect box = hud->boxFrame();
    EXPECT_TRUE(near(at(image, box.x() + 4, box.maxY() - 6), 0x333333)) << "dark box over white";
    EXPECT_TRUE(near(at(image, 5, 300), 0xffffff)) << "only the box is dark";
    EXPECT_EQ(hud->label()->text(), "Call Started. Please wait.");
    // The shown overlay covers the button, so the tap count stays at 1.
    finger->tap({160, 50});
    EXPECT_EQ(taps, 1) << "the overlay covers the screen";
    hud->hide(true);
    // hide(true) fades first: the overlay stays unhidden and the delegate is not told until the
    // loop has run through the fade.
    EXPECT_FALSE(hud->isHidden()) << "still fading";
    EXPECT_EQ(watch->hidden, 0);
    loop.runFor(300);
    EXPECT_TRUE(hud->isHidden());
    EXPECT_FALSE(hud->indicator()->isAnimating());
    EXPECT_EQ(watch->hidden, 1);
    finger->tap({160, 50});
    EXPECT_EQ(taps, 2);

    // Shown again before a fade ends: it stays.
    hud->show(false);
    // The animated show during the fade-out cancels the pending hide. After 600 ms the overlay is
    // still shown and the delegate count stays at 1.
    hud->hide(true);
    hud->show(true);
    loop.runFor(600);
    EXPECT_FALSE(hud->isHidden());
    EXPECT_EQ(watch->hidden, 1);
}

TEST_F(TabletAlertsTest, AlertCentresOnATabletWindow) {
    // An empty weak_ptr gives an alert with no delegate, which still shows.
    auto alert = std::make_shared<UIAlertView>("Settings", "", std::weak_ptr<UIAlertViewDelegate>{}, "OK",
                                               std::vector<std::string>{});
    ASSERT_TRUE(alert->show());
    const CGRect b = alert->buttonView(0)->convertRectToView(alert->buttonView(0)->bounds(), window.get());
    EXPECT_EQ(b.width(), UIAlertView::kWidth);
    // The button is kWidth wide and centred in the 768-point window, so its x is (768 - kWidth) /
    // 2.
    EXPECT_EQ(b.x(), (768 - UIAlertView::kWidth) / 2);
    render("alert-tablet");
}

}  // namespace
