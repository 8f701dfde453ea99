// The in-call button under real touches: the two notifications with the
// button as object and the status each carries, the proximity refusal,
// the phases that post nothing, the three kinds and their reset, and the
// log texts of a press.
#include "ios/incall/InCall_Button.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/platform/OsInfo.h"
#include "base/tests/support/LogCapture.h"
#include "ios/platform/Application.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UIEvent.h"
#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/UITouchInjector.h"
#include "ios/platform/ui/UIView.h"

namespace {

using B = InCall_Button;

// Each test gets a virtual-clock main loop, the resource folder for the button images and a 320 x
// 480 root view with a touch injector. One observer per notification name records "began" or
// "ended", then the posting button's NotificationCode and switch status.
class InCallButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainLoop::setMain(&loop);
        OsInfo::setResourceFolder(VORLIX_PROJECT_APPDATA);
        root = std::make_shared<UIView>(CGRect(0, 0, 320, 480));
        touches = std::make_unique<UITouchInjector>(root.get());
        for (const char* name : {B::kNotificationInCallBegan, B::kNotificationInCall})
            NotificationCenter::defaultCenter().addObserver(this, name, nullptr, [this, name](const Notification& n) {
                // An ASSERT inside the observer only returns from the lambda, so a wrong object
                // shows as a failure and leaves posted untouched.
                const auto* b = dynamic_cast<const B*>(n.object);
                ASSERT_NE(b, nullptr);
                const bool began = std::string(name) == B::kNotificationInCallBegan;
                posted.push_back(std::string(began ? "began " : "ended ") + std::to_string(b->NotificationCode()) +
                                 (b->SwitchStatus() ? " on" : " off"));
            });
    }
    // Observers go before the views, and proximity is switched off because Application::shared
    // outlives each test.
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        Application::shared().driveProximity(false);
        touches.reset();
        root.reset();
        loop.runUntilIdle();
        MainLoop::setMain(nullptr);
        OsInfo::setResourceFolder("");
    }

    std::shared_ptr<B> add(std::shared_ptr<B> b) {
        root->addSubview(b);
        return b;
    }
    void tap(const B& b) {
        // Buttons here are 50 x 50, so (25, 25) is the centre. It is converted to root coordinates
        // for the injector. The clock then passes the multi-tap window so the next touch counts as
        // a first tap.
        touches->tap(b.convertPointToView({25, 25}, nullptr));
        loop.runFor(UITouchInjector::kMultiTapMs + 1);
    }
    // Returns the recorded texts and leaves the list empty for the next check.
    std::vector<std::string> takePosted() { return std::exchange(posted, {}); }

    MainLoop loop{MainLoop::Clock::VIRTUAL};
    std::shared_ptr<UIView> root;
    std::unique_ptr<UITouchInjector> touches;
    std::vector<std::string> posted;
};

TEST_F(InCallButtonTest, TwoStateButtonPostsTheOldStatusOnDownAndTheNewOneOnUp) {
    auto mic = add(B::withImages({10, 10}, "appdata/media/incall_mic_on", "appdata/media/incall_mic_off", true,
                                 B::CODE_MIC, {50, 50}));
    ASSERT_NE(mic->imageOn(), nullptr);
    ASSERT_NE(mic->imageOff(), nullptr);
    EXPECT_EQ(mic->frame(), CGRect(10, 10, 50, 50));
    EXPECT_EQ(mic->currentImage(), mic->imageOn());
    EXPECT_EQ(mic->imageForState(UIControlStateHighlighted), mic->imageOn());

    // (35, 35) lies inside the frame that starts at (10, 10) with size 50 x 50.
    const int finger = touches->begin(CGPoint{35, 35});
    EXPECT_EQ(takePosted(), (std::vector<std::string>{"began 25 on"}));
    touches->end(finger);
    // The down posted the status from before the press and the lift posted the toggled one, so
    // "on" becomes "off" and the image follows.
    EXPECT_EQ(takePosted(), (std::vector<std::string>{"ended 25 off"}));
    EXPECT_EQ(mic->currentImage(), mic->imageOff());

    loop.runFor(UITouchInjector::kMultiTapMs + 1);
    tap(*mic);
    EXPECT_EQ(takePosted(), (std::vector<std::string>{"began 25 off", "ended 25 on"}));
    EXPECT_EQ(mic->currentImage(), mic->imageOn());

    // Reset goes to the status given last, with its image.
    mic->resetInitState(false);
    mic->resetState();
    EXPECT_FALSE(mic->SwitchStatus());
    EXPECT_EQ(mic->currentImage(), mic->imageOff());
    EXPECT_TRUE(takePosted().empty());
}

TEST_F(InCallButtonTest, NothingIsPostedWhileThePhoneIsAtTheEar) {
    auto pip = add(B::withImages({0, 0}, "appdata/media/incall_pip_on", "appdata/media/incall_pip_off", true,
                                 B::CODE_PIP, {50, 50}));
    auto drop = add(B::withImage({100, 0}, "appdata/media/incall_drop", B::CODE_DROP, {50, 50}));
    Application::shared().driveProximity(true);
    // While proximity is on, taps post nothing and the two-state button keeps status and image.
    tap(*pip);
    tap(*drop);
    EXPECT_TRUE(takePosted().empty());
    EXPECT_TRUE(pip->SwitchStatus());
    EXPECT_EQ(pip->currentImage(), pip->imageOn());

    Application::shared().driveProximity(false);
    tap(*drop);
    // A one-image button reports "on" on both down and up.
    EXPECT_EQ(takePosted(), (std::vector<std::string>{"began 20 on", "ended 20 on"}));
}

TEST_F(InCallButtonTest, MovedStationaryCancelledAndUpOutsidePostNothing) {
    auto video = add(B::withImages({0, 0}, "appdata/media/incall_videoout_on", "appdata/media/incall_videoout_off",
                                   true, B::CODE_VIDEO_OUT, {50, 50}));
    const int a = touches->begin(CGPoint{20, 20});
    // A second finger stays down, so that moving it leaves the first touch in the Stationary
    // phase.
    const int b = touches->begin(CGPoint{200, 200});  // elsewhere, stays down
    takePosted();
    std::shared_ptr<UITouch> touch = touches->touch(a);
    touches->move(a, {30, 30});
    EXPECT_TRUE(takePosted().empty());
    // The control's actions given an event of that touch in each phase.
    auto sendWithPhase = [&] {
        UIEvent event(UITouchSet({touch}), 0);
        video->sendActionsForControlEvents(UIControlEventTouchDown | UIControlEventTouchUpInside, &event);
    };
    ASSERT_EQ(touch->phase(), UITouchPhaseMoved);
    sendWithPhase();
    touches->move(b, {210, 210});
    ASSERT_EQ(touch->phase(), UITouchPhaseStationary);
    sendWithPhase();
    touches->cancel({a});
    ASSERT_EQ(touch->phase(), UITouchPhaseCancelled);
    sendWithPhase();
    EXPECT_TRUE(takePosted().empty());
    EXPECT_TRUE(video->SwitchStatus());
    touches->end(b);

    // Dragged off the button and lifted: no press.
    loop.runFor(UITouchInjector::kMultiTapMs + 1);
    // The down posts "began", but lifting outside the button posts no "ended" and the status stays
    // on.
    touches->drag({20, 20}, {150, 150});
    EXPECT_EQ(takePosted(), (std::vector<std::string>{"began 26 on"}));
    EXPECT_TRUE(video->SwitchStatus());

    // Without a touch nothing at all.
    UIEvent empty(UITouchSet(), 0);
    // Both an event with no touches and a null event post nothing.
    video->notifyRegisteredObserversWithEvent(&empty);
    video->notifyRegisteredObserversWithEvent(nullptr);
    EXPECT_TRUE(takePosted().empty());
}

TEST_F(InCallButtonTest, OneStateAndTextButtonsKeepTheirStatus) {
    LogCapture log(B::kLogCategory);
    // A one-image button has no off image and keeps status on through a tap and a reset.
    auto key = add(B::withImage({0, 0}, "appdata/media/incall_5", 5, {50, 50}));
    ASSERT_NE(key->imageOn(), nullptr);
    EXPECT_EQ(key->imageOff(), nullptr);
    EXPECT_TRUE(key->SwitchStatus());
    tap(*key);
    EXPECT_EQ(takePosted(), (std::vector<std::string>{"began 5 on", "ended 5 on"}));
    key->resetState();
    EXPECT_TRUE(key->SwitchStatus());
    EXPECT_EQ(key->currentImage(), key->imageOn());

    // A label button has a 15-point title font, no image and status off, which neither a tap nor a
    // reset changes.
    auto text = add(B::withLabel({100, 0}, "Hold", 31, {80, 50}));
    EXPECT_EQ(text->currentTitle(), "Hold");
    EXPECT_EQ(text->titleFont().pointSize(), 15);
    EXPECT_EQ(text->currentImage(), nullptr);
    EXPECT_FALSE(text->SwitchStatus());
    tap(*text);
    text->resetState();
    EXPECT_FALSE(text->SwitchStatus());
    EXPECT_EQ(takePosted(), (std::vector<std::string>{"began 31 off", "ended 31 off"}));

    auto pip = add(B::withImages({200, 0}, "appdata/media/incall_pip_on", "appdata/media/incall_pip_off", true,
                                 B::CODE_PIP, {50, 50}));
    tap(*pip);
    // The press of the one-image key and of the two-state button each leave their own log text.
    EXPECT_TRUE(log.appender().contains("Button clicked with code: 5"));
    EXPECT_TRUE(log.appender().contains("Image Button Clicked 27, new Status: OFF"));
    // The layer's style: no border, opaque black border colour.
    EXPECT_EQ(pip->layer().borderWidth(), 0);
    EXPECT_EQ(pip->layer().borderColor().alpha, 1);
}

}  // namespace
