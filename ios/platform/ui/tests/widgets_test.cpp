// The controls the screens stand on, driven by injected touches and keys:
// switches, text fields with the software keyboard, scroll views with
// paging and the page indicator, toolbars, gesture recognisers, the edit
// menu with its pasteboard, and the string table.
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/Localization.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UIGestureRecognizer.h"
#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UIScrollView.h"
#include "ios/platform/ui/UISwitch.h"
#include "ios/platform/ui/UITextField.h"
#include "ios/platform/ui/UIToolbar.h"
#include "support/WidgetFixture.h"

namespace {

using WidgetsTest = WidgetFixture;

// Builds the fixture for a tablet device. The keyboard test below expects a window 768 points wide
// and 1024 high.
class TabletWidgetsTest : public WidgetFixture {
protected:
    TabletWidgetsTest() : WidgetFixture("iPad3,4") {}
};

// Records the keyboard's notifications.
struct KeyboardWatch {
    // One notification as received. A key missing from its info is stored as an empty rect or as
    // −1, so an absent key shows up in the assertions.
    struct Seen {
        std::string name;
        CGRect end;
        double duration;
        int curve;
    };
    KeyboardWatch() {
        // `this` is the observer token, so the destructor can remove all three subscriptions at
        // once. The callbacks capture `this`, so they must not run after the watch is destroyed.
        for (const char* n : {UIKeyboard::kWillChangeFrameNotification, UIKeyboard::kWillShowNotification,
                              UIKeyboard::kWillHideNotification})
            NotificationCenter::defaultCenter().addObserver(this, n, nullptr, [this](const Notification& note) {
                const CGRect* end = note.info<CGRect>(UIKeyboard::kFrameEndKey);
                const double* d = note.info<double>(UIKeyboard::kAnimationDurationKey);
                const int* c = note.info<int>(UIKeyboard::kAnimationCurveKey);
                seen.push_back({note.name, end ? *end : CGRect{}, d ? *d : -1, c ? *c : -1});
            });
    }
    ~KeyboardWatch() { NotificationCenter::defaultCenter().removeObserver(this); }
    // Keeps only the frame-change notifications. `seen` keeps every notification in the order it
    // arrived.
    std::vector<Seen> changes() const {
        std::vector<Seen> out;
        for (auto& s : seen)
            if (s.name == UIKeyboard::kWillChangeFrameNotification) out.push_back(s);
        return out;
    }
    std::vector<Seen> seen;
};

// The return key is always accepted and recorded. Whether editing may end is decided by allowEnd,
// and each field that ends editing is recorded.
struct FieldDelegate : UITextFieldDelegate {
    bool textFieldShouldReturn(UITextField* f) override {
        returns.push_back(f);
        return true;
    }
    bool textFieldShouldEndEditing(UITextField*) override { return allowEnd; }
    void textFieldDidEndEditing(UITextField* f) override { ended.push_back(f); }
    std::vector<UITextField*> returns, ended;
    bool allowEnd = true;
};

TEST_F(WidgetsTest, SwitchFlipsOnTapAndSendsValueChangedButNotWhenSetInCode) {
    auto sw = std::make_shared<UISwitch>(CGRect{100, 100, 200, 200});
    // The switch keeps the origin it was given, but its size is forced to kWidth × kHeight.
    EXPECT_EQ(sw->frame(), CGRect(100, 100, UISwitch::kWidth, UISwitch::kHeight)) << "keeps its own size";
    window->addSubview(sw);
    std::vector<bool> changes;
    // A null target with a lambda action. Each ValueChanged event records the switch's state after
    // the change.
    sw->addTarget(nullptr, [&](UIControl* c, UIEvent*) { changes.push_back(static_cast<UISwitch*>(c)->isOn()); },
                  UIControlEventValueChanged);
    sw->setOn(true);
    // setOn from code changes the state but sends no ValueChanged event.
    EXPECT_TRUE(changes.empty());
    finger->tap({120, 115});
    finger->tap({120, 115});
    // The first tap turns the switch off from on and the second turns it back on.
    EXPECT_EQ(changes, (std::vector<bool>{false, true}));

    auto image = render("switch-on");
    ASSERT_TRUE(image);
    // On: the green track at the left end, the white thumb at the right.
    EXPECT_TRUE(near(at(image, 106, 115), 0x4dd963));
    EXPECT_TRUE(near(at(image, 135, 115), 0xffffff));
    // A drag off the switch before lifting is no tap.
    finger->drag({120, 115}, {300, 400});
    // The drag ends outside the switch, so no third change is sent.
    EXPECT_EQ(changes.size(), 2u);
}

TEST_F(WidgetsTest, TextFieldTypesThroughTheKeyboardAndTellsItsFrame) {
    // The watch is created before the tap, so it sees the keyboard come up.
    KeyboardWatch watch;
    auto delegate = std::make_shared<FieldDelegate>();
    auto user = std::make_shared<UITextField>(CGRect{20, 100, 280, 31});
    auto password = std::make_shared<UITextField>(CGRect{20, 140, 280, 31});
    user->setBorderStyle(UITextBorderStyleRoundedRect);
    password->setBorderStyle(UITextBorderStyleRoundedRect);
    password->setSecureTextEntry(true);
    user->setDelegate(delegate);
    user->setReturnKeyType(UIReturnKeyNext);
    window->addSubview(user);
    window->addSubview(password);
    std::vector<std::string> edits;
    user->addTarget(nullptr, [&](UIControl*, UIEvent*) { edits.push_back(user->text()); }, UIControlEventEditingChanged);

    EXPECT_FALSE(UIKeyboard::shared().type("x")) << "nothing takes keys yet";
    finger->tap({100, 115});
    ASSERT_TRUE(user->isFirstResponder());
    ASSERT_EQ(watch.changes().size(), 1u);
    // Up from below the 568-point window to 216 points high.
    EXPECT_EQ(watch.changes()[0].end, CGRect(0, 352, 320, 216));
    EXPECT_EQ(watch.changes()[0].duration, 0.25);
    EXPECT_EQ(watch.changes()[0].curve, 7);
    // The will-show notification arrives before the frame-change notification.
    EXPECT_EQ(watch.seen[0].name, UIKeyboard::kWillShowNotification);

    EXPECT_TRUE(UIKeyboard::shared().type("12"));
    EXPECT_TRUE(UIKeyboard::shared().type("é"));
    EXPECT_TRUE(UIKeyboard::shared().pressDelete());
    EXPECT_EQ(user->text(), "12") << "delete takes the whole last character";
    // Each typed string and each delete sends exactly one EditingChanged. "é" is more than one
    // byte in UTF-8, but one delete removes all of it.
    EXPECT_EQ(edits, (std::vector<std::string>{"12", "12é", "12"}));

    // The return key asks the delegate; without an on-exit target the field
    // stays the first responder (the screen moves the focus itself).
    EXPECT_TRUE(UIKeyboard::shared().pressReturn());
    EXPECT_EQ(delegate->returns.size(), 1u);
    EXPECT_TRUE(user->isFirstResponder());

    // Moving the focus keeps the keyboard up: no new frame.
    EXPECT_TRUE(password->becomeFirstResponder());
    EXPECT_EQ(watch.changes().size(), 1u);
    EXPECT_EQ(delegate->ended.size(), 1u);
    UIKeyboard::shared().type("s3cr3t");
    EXPECT_EQ(password->text(), "s3cr3t");
    // The stored text is plain, while the display shows one bullet for each of the six characters.
    EXPECT_EQ(password->displayedText(), "\u2022\u2022\u2022\u2022\u2022\u2022");
    EXPECT_FALSE(password->canPerformAction(UIEditAction::Copy)) << "a password never reaches the pasteboard";

    // 300 ms is longer than the 0.25 s keyboard animation, so the render shows the keyboard in its
    // final place.
    loop.runFor(300);
    auto image = render("textfields-keyboard");
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(at(image, 5, 560), 0xd1d6db)) << "the keyboard's panel at the bottom";
    EXPECT_TRUE(near(at(image, 20.2, 115), 0xb3b3b3)) << "the field's rounded border";

    // Ending editing of the window lowers the keyboard to below the window.
    EXPECT_TRUE(UIFirstResponder::endEditing(window.get(), false));
    EXPECT_FALSE(password->isFirstResponder());
    ASSERT_EQ(watch.changes().size(), 2u);
    // The keyboard's end frame starts at y 568, just below the window.
    EXPECT_EQ(watch.changes()[1].end, CGRect(0, 568, 320, 216));
    // The frame-change notification is the last one, after will-hide.
    EXPECT_EQ(watch.seen.back().name, UIKeyboard::kWillChangeFrameNotification);
}

TEST_F(WidgetsTest, EndEditingHonoursTheDelegateUnlessForced) {
    auto delegate = std::make_shared<FieldDelegate>();
    delegate->allowEnd = false;
    auto field = std::make_shared<UITextField>(CGRect{20, 100, 280, 31});
    field->setDelegate(delegate);
    window->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    // The delegate refuses to end editing, so an unforced endEditing fails and the field keeps the
    // focus.
    EXPECT_FALSE(UIFirstResponder::endEditing(window.get(), false));
    EXPECT_TRUE(field->isFirstResponder());
    // A forced endEditing ignores the delegate and also hides the keyboard.
    EXPECT_TRUE(UIFirstResponder::endEditing(window.get(), true));
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_FALSE(UIKeyboard::shared().isVisible());

    // An on-exit target makes the return key end editing.
    ASSERT_TRUE(field->becomeFirstResponder());
    delegate->allowEnd = true;
    int exits = 0;
    field->addTarget(nullptr, [&](UIControl*, UIEvent*) { ++exits; }, UIControlEventEditingDidEndOnExit);
    // The on-exit target runs once and the field resigns. The delegate now allows editing to end.
    UIKeyboard::shared().pressReturn();
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(field->isFirstResponder());
}

TEST_F(TabletWidgetsTest, KeyboardHeightFollowsIdiomAndOrientation) {
    auto field = std::make_shared<UITextField>(CGRect{20, 100, 280, 31});
    window->addSubview(field);
    // The watch is created after the field is added but before the focus, so it sees the first
    // frame change.
    KeyboardWatch watch;
    field->becomeFirstResponder();
    ASSERT_EQ(watch.changes().size(), 1u);
    // The tablet keyboard is 264 points high across the full 768-point width, and its top is at
    // 1024 − 264 = 760.
    EXPECT_EQ(watch.changes()[0].end, CGRect(0, 1024 - 264, 768, 264));
    field->resignFirstResponder();
    Application::shared().driveOrientation(Application::ORIENTATION_LANDSCAPE_LEFT);
    // The focus is dropped first, then the orientation change. In landscape the keyboard's height
    // becomes 352.
    EXPECT_EQ(UIKeyboard::shared().height(), 352);
}

struct ScrollRecorder : UIScrollViewDelegate {
    // Records the offset x when a deceleration ends and, separately, when an animated scroll ends.
    // The test can then tell a finger-driven page turn from setContentOffset.
    void scrollViewDidEndDecelerating(UIScrollView* s) override { decelerated.push_back(s->contentOffset().x); }
    void scrollViewDidEndScrollingAnimation(UIScrollView* s) override { animated.push_back(s->contentOffset().x); }
    std::vector<double> decelerated, animated;
};

TEST_F(WidgetsTest, PagedScrollViewTurnsPagesByDragAndTellsTheEnds) {
    auto scroll = std::make_shared<UIScrollView>(CGRect{0, 0, 320, 400});
    scroll->setPagingEnabled(true);
    // 960 points of content make three 320-point pages, at offsets 0, 320 and 640.
    scroll->setContentSize({960, 400});
    auto recorder = std::make_shared<ScrollRecorder>();
    scroll->setDelegate(recorder);
    window->addSubview(scroll);
    int taps = 0;
    auto button = std::make_shared<UIButton>(CGRect{10, 10, 300, 60});
    button->addTarget(nullptr, [&](UIControl*, UIEvent*) { ++taps; }, UIControlEventTouchUpInside);
    scroll->addSubview(button);

    // A slow drag of more than half a page over the button turns the page;
    // the button's touch is taken from it.
    finger->drag({250, 40}, {60, 40}, 20);
    EXPECT_EQ(taps, 0);
    // The drag covers 190 points, more than half of 320, so the page turns to offset 320. The
    // offset reads the target at once, although the slide has not finished.
    EXPECT_EQ(scroll->contentOffset().x, 320);
    EXPECT_TRUE(recorder->decelerated.empty()) << "the slide is still under way";
    loop.runFor(UIScrollView::kScrollAnimationMs);
    EXPECT_EQ(recorder->decelerated, (std::vector<double>{320}));

    // A short slow drag springs back.
    finger->drag({100, 300}, {60, 300}, 40);
    loop.runFor(UIScrollView::kScrollAnimationMs);
    // A 40-point drag is less than half a page, so the view springs back to 320.
    EXPECT_EQ(scroll->contentOffset().x, 320);
    // Never past the last page.
    finger->drag({300, 300}, {10, 300}, 20);
    finger->drag({300, 300}, {10, 300}, 20);
    loop.runFor(UIScrollView::kScrollAnimationMs);
    // The first drag goes from page 1 to 640. The second would go past the last page, so the
    // offset stays at 640.
    EXPECT_EQ(scroll->contentOffset().x, 640);

    // The button moved with the content: at page 2 it is out of view, and
    // a plain tap on page 0 reaches it.
    scroll->setContentOffset({0, 0}, true);
    EXPECT_TRUE(recorder->animated.empty());
    loop.runFor(UIScrollView::kScrollAnimationMs);
    // An animated setContentOffset reports through the scrolling-animation callback, not the
    // deceleration one.
    EXPECT_EQ(recorder->animated, (std::vector<double>{0}));
    finger->tap({100, 40});
    // At offset 0, the button at (10, 10, 300, 60) lies under (100, 40) again and gets a plain
    // tap.
    EXPECT_EQ(taps, 1);
}

TEST_F(WidgetsTest, PageControlStepsTowardTheTappedSideAndHidesForOnePage) {
    auto pages = std::make_shared<UIPageControl>(CGRect{0, 500, 320, 36});
    window->addSubview(pages);
    std::vector<int> changes;
    pages->addTarget(nullptr, [&](UIControl*, UIEvent*) { changes.push_back(pages->currentPage()); },
                     UIControlEventValueChanged);
    pages->setNumberOfPages(3);
    pages->setCurrentPage(7);
    // With three pages, 7 is clamped to the last index, 2.
    EXPECT_EQ(pages->currentPage(), 2) << "clamped";
    finger->tap({300, 518});  // right of the last page: nothing to go to
    finger->tap({20, 518});
    finger->tap({20, 518});
    finger->tap({20, 518});
    // The tap right of the control makes no change and sends no event. The three taps on the left
    // go 2 → 1 → 0, and the last one sends nothing because page 0 has no page before it.
    EXPECT_EQ(changes, (std::vector<int>{1, 0}));
    pages->setNumberOfPages(1);
    // Dropping to one page clamps the current page to 0.
    EXPECT_EQ(pages->currentPage(), 0);

    pages->setNumberOfPages(3);
    pages->setCurrentPage(1);
    pages->setPageIndicatorTintColor(Color{0x44 / 255.0, 0x44 / 255.0, 0x44 / 255.0, 1});
    pages->setCurrentPageIndicatorTintColor(Color{0xa5 / 255.0, 0xca / 255.0, 0x57 / 255.0, 1});
    auto image = render("pagecontrol");
    ASSERT_TRUE(image);
    // Page 1 is the middle of three dots and sits at the control's centre x of 160. Page 0's dot
    // is at 144.
    EXPECT_TRUE(near(at(image, 160, 518), 0xa5ca57));
    EXPECT_TRUE(near(at(image, 144, 518), 0x444444));

    pages->setHidesForSinglePage(true);
    pages->setNumberOfPages(1);
    image = render("pagecontrol-single");
    // With hidesForSinglePage on and one page, only the window's white shows. Hit testing passes
    // through to the window.
    EXPECT_TRUE(near(at(image, 160, 518), 0xffffff));
    EXPECT_EQ(finger->hitTest({160, 518}), window.get()) << "takes no taps while hidden";
}

TEST_F(WidgetsTest, ToolbarSharesFreeWidthAmongFlexibleSpacesAndRunsItemActions) {
    auto bar = std::make_shared<UIToolbar>(CGRect{0, 0, 320, 44});
    bar->setBarStyle(UIBarStyleBlack);
    bar->setTranslucent(true);
    window->addSubview(bar);
    std::vector<std::string> pressed;
    auto custom = [&](const std::string& name, double w) {
        auto b = std::make_shared<UIButton>(CGRect{0, 0, w, 30});
        // name is captured by value because the parameter is gone once `custom` returns. pressed
        // is captured by reference so the presses reach the test.
        b->addTarget(nullptr, [&, name](UIControl*, UIEvent*) { pressed.push_back(name); },
                     UIControlEventTouchUpInside);
        return UIBarButtonItem::withCustomView(b);
    };
    auto keypad = custom("keypad", 30), home = custom("home", 30), settings = custom("settings", 30),
         help = custom("help", 30);
    bar->setItems({keypad, UIBarButtonItem::flexibleSpace(), home, settings, help});
    // 12 + 30, then the space, then three items with 10 between them, 12 at the end.
    EXPECT_EQ(keypad->view()->frame(), CGRect(12, 7, 30, 30));
    // The items are 30 high in a 44-point bar, so y = 7. From the right: 320 − 12 − 30 = 278, then
    // 278 − 10 − 30 = 238, then 198. The flexible space takes everything between keypad and home.
    EXPECT_EQ(help->view()->frame(), CGRect(278, 7, 30, 30));
    EXPECT_EQ(settings->view()->frame(), CGRect(238, 7, 30, 30));
    EXPECT_EQ(home->view()->frame(), CGRect(198, 7, 30, 30));
    finger->tap({210, 20});
    finger->tap({20, 20});
    // x 210 falls inside home (198–228) and x 20 inside keypad (12–42).
    EXPECT_EQ(pressed, (std::vector<std::string>{"home", "keypad"}));

    // A system Done item becomes a titled button that sends the item.
    UIBarButtonItem* sender = nullptr;
    auto done = UIBarButtonItem::withSystemItem(UIBarButtonSystemItemDone, [&](UIBarButtonItem* i) { sender = i; });
    auto title = std::make_shared<UIView>(CGRect{0, 0, 150, 22});
    bar->setItems({done, UIBarButtonItem::flexibleSpace(), UIBarButtonItem::withCustomView(title),
                   UIBarButtonItem::flexibleSpace()});
    EXPECT_EQ(done->title(), "Done");
    // Setting new items removes the old items' views from the bar.
    EXPECT_EQ(keypad->view()->superview(), nullptr) << "the old items left the bar";
    const CGRect f = done->view()->frame();
    finger->tap({f.center().x, f.center().y});
    EXPECT_EQ(sender, done.get());
    // The two flexible spaces share the free width equally. The free width is the bar minus its
    // two 12-point ends, minus the Done button, minus the 150-point title. No 10-point gap is
    // added beside a flexible space.
    EXPECT_EQ(title->frame().x(), 12 + f.width() + (320 - 24 - f.width() - 150) / 2);

    auto image = render("toolbar-black");
    // Black at 0.8 over the white window.
    EXPECT_TRUE(near(at(image, 300, 40), 0x434343));
}

TEST_F(WidgetsTest, TapRecognizerCountsTapsAndLongPressWaitsItsDuration) {
    auto label = std::make_shared<UILabel>(CGRect{20, 100, 200, 40});
    // A label takes no touches unless user interaction is turned on.
    label->setUserInteractionEnabled(true);
    window->addSubview(label);
    std::vector<std::string> seen;
    auto single = std::make_shared<UITapGestureRecognizer>(nullptr, [&](UIGestureRecognizer*) { seen.push_back("tap"); });
    auto press = std::make_shared<UILongPressGestureRecognizer>(
        nullptr, [&](UIGestureRecognizer* g) { seen.push_back("press" + std::to_string(g->state())); });
    // addGestureRecognizer returns whether it attached the recogniser. On success, it sets the
    // recogniser's view.
    ASSERT_TRUE(addGestureRecognizer(*label, single));
    ASSERT_TRUE(addGestureRecognizer(*label, press));
    EXPECT_EQ(single->view(), label.get());

    finger->tap({50, 110});
    EXPECT_EQ(seen, (std::vector<std::string>{"tap"}));
    // Held for 0.5 s: began then (not before), ended on lifting.
    removeGestureRecognizer(*label, single.get());
    EXPECT_EQ(single->view(), nullptr);
    seen.clear();
    const int id = finger->begin({50, 110});
    loop.runFor(499);
    EXPECT_TRUE(seen.empty());
    loop.runFor(1);
    // The press is reported at exactly 500 ms with state 1. Lifting the finger reports state 3.
    EXPECT_EQ(seen, (std::vector<std::string>{"press1"}));
    finger->end(id);
    EXPECT_EQ(seen, (std::vector<std::string>{"press1", "press3"}));

    // Moving away before the time fails both.
    seen.clear();
    const int moved = finger->begin({50, 110});
    // The finger moves 20 points before the 500 ms are up. Afterwards, neither the long wait nor
    // lifting the finger reports anything.
    finger->move(moved, {50, 130});
    loop.runFor(1000);
    finger->end(moved);
    EXPECT_TRUE(seen.empty());

    // Two taps asked: only the second of two quick taps.
    auto twice = std::make_shared<UITapGestureRecognizer>(nullptr, [&](UIGestureRecognizer*) { seen.push_back("double"); });
    // Only `twice` is left on the label, as the count of 1 confirms.
    twice->setNumberOfTapsRequired(2);
    removeGestureRecognizer(*label, press.get());
    addGestureRecognizer(*label, twice);
    EXPECT_EQ(gestureRecognizers(*label).size(), 1u);
    finger->tap({50, 110}, 2);
    // Two quick taps report once.
    EXPECT_EQ(seen, (std::vector<std::string>{"double"}));

    // Recognisers see touches on views inside theirs; a view on no
    // shared_ptr takes none.
    UILabel loose;
    EXPECT_FALSE(addGestureRecognizer(loose, single));
}

// A label that can become the first responder. With text, it offers every action but Paste; with
// empty text, it offers only Paste. Cut and copy go through the general pasteboard.
struct MenuLabel : UILabel, UIFirstResponder {
    MenuLabel() : UILabel(CGRect{40, 300, 200, 40}) {}
    UIView* responderView() override { return this; }
    bool canBecomeFirstResponder() const override { return true; }
    bool canPerformAction(UIEditAction a) const override {
        return text().empty() ? a == UIEditAction::Paste : a != UIEditAction::Paste;
    }
    void cut() override {
        UIPasteboard::generalPasteboard().setString(text());
        setText("");
    }
    void copy() override { UIPasteboard::generalPasteboard().setString(text()); }
    // An empty pasteboard pastes as an empty string.
    void paste() override { setText(UIPasteboard::generalPasteboard().string().value_or("")); }
};

TEST_F(WidgetsTest, EditMenuOffersTheResponderActionsAndHidesOnChoiceOrElsewhere) {
    auto label = std::make_shared<MenuLabel>();
    label->setText("555-1234");
    window->addSubview(label);
    auto& menu = UIMenuController::sharedMenuController();
    int hides = 0;
    // The test object is the observer token, so the removal at the end of the test drops this
    // subscription.
    NotificationCenter::defaultCenter().addObserver(this, UIMenuController::kDidHideMenuNotification, nullptr,
                                                    [&](const Notification&) { ++hides; });

    menu.setTargetRect(label->frame(), window.get());
    menu.setMenuVisible(true, true);
    // Showing the menu needs a first responder, so this request is ignored.
    EXPECT_FALSE(menu.isMenuVisible()) << "no first responder, no menu";
    ASSERT_TRUE(label->becomeFirstResponder());
    menu.setMenuVisible(true, true);
    ASSERT_TRUE(menu.isMenuVisible());
    EXPECT_EQ(menu.items(), (std::vector<UIEditAction>{UIEditAction::Cut, UIEditAction::Copy}));
    // Above the label, centred on it.
    EXPECT_EQ(menu.menuView()->frame(), CGRect(140 - 64, 300 - 36 - 4, 128, 36));
    auto image = render("editmenu");
    EXPECT_TRUE(near(at(image, 80, 262), 0x252525)) << "the dark bar over white";

    // Tapping "Copy" copies and hides the menu.
    finger->tap({140 + 32, 278});
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "555-1234");
    EXPECT_FALSE(menu.isMenuVisible());
    EXPECT_EQ(hides, 1);

    menu.setMenuVisible(true, false);
    EXPECT_TRUE(menu.perform(UIEditAction::Cut));
    EXPECT_EQ(label->text(), "");
    menu.setMenuVisible(true, false);
    // Once the text is empty, the menu rebuilds its items from canPerformAction.
    EXPECT_EQ(menu.items(), (std::vector<UIEditAction>{UIEditAction::Paste}));
    // perform refuses an action that the menu does not currently offer.
    EXPECT_FALSE(menu.perform(UIEditAction::Copy)) << "not offered";
    // A touch elsewhere hides it without an action.
    finger->tap({10, 10});
    EXPECT_FALSE(menu.isMenuVisible());
    EXPECT_EQ(label->text(), "");
    // Hide notifications are posted once per hiding, three in all by this point.
    EXPECT_EQ(hides, 3);
    NotificationCenter::defaultCenter().removeObserver(this);
}

TEST(LocalizationTest, IdentityUnlessATableAnswers) {
    EXPECT_EQ(LocalizedString("Keypad"), "Keypad");
    EXPECT_EQ(LocalizedString("Are you sure you\u2019d like to sign out?"), "Are you sure you\u2019d like to sign out?");
    // The table is global. Anything it does not list passes through unchanged, and setting an
    // empty table at the end restores identity for later tests.
    Localization::setTable({{"Settings", "Einstellungen"}});
    EXPECT_EQ(LocalizedString("Settings"), "Einstellungen");
    EXPECT_EQ(LocalizedString("General"), "General");
    Localization::setTable({});
    EXPECT_EQ(LocalizedString("Settings"), "Settings");
}

}  // namespace
