// The base screen and the call-capable screen base on a window: colours,
// the delayed sign-out, the keyboard move, the controller's notifications,
// the forced sign-out alert, the branding link and a rendered bare screen.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "app/AppAlerts.h"
#include "app/CustomColor.h"
#include "app/VorlixViewController.h"
#include "app/tests/support/BaseScreenFixture.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UIGestureRecognizer.h"
#include "ios/platform/ui/UITouchInjector.h"

namespace {

bool sameColor(const Color& a, const Color& b) {
    return std::abs(a.red - b.red) < 1e-9 && std::abs(a.green - b.green) < 1e-9 && std::abs(a.blue - b.blue) < 1e-9 &&
           std::abs(a.alpha - b.alpha) < 1e-9;
}

TEST(CustomColorTest, HexTextsAndEightBitComponents) {
    const Color green = CustomColor::colorWith8BitRed(0xa5, 0xca, 0x57, 0.5);
    EXPECT_TRUE(sameColor(green, Color{0xa5 / 255.0, 0xca / 255.0, 0x57 / 255.0, 0.5}));
    const Color grey = CustomColor::grayColor();
    struct Case {
        const char* text;
        Color want;
    } cases[] = {
        {"a5ca57", green},       {"0Xa5ca57", green}, {"0xA5CA57", green}, {" \t0xa5ca57\n", green},
        {"A5CA57", green},       {"#a5ca57", grey},   {"a5ca", grey},      {"", grey},
        {"0xa5ca5", grey},       {"a5ca5712", grey},  {"0x0000", grey},
        // A pair that does not start with a digit reads as 0, as a scanner stops there.
        {"zz0000", CustomColor::colorWith8BitRed(0, 0, 0, 0.5)},
    };
    for (const auto& c : cases) {
        const Color got = CustomColor::colorWithHex(c.text, 0.5);
        const Color want = sameColor(c.want, grey) ? grey : c.want;
        EXPECT_TRUE(sameColor(got, want)) << '"' << c.text << "\" gave " << got.red << "," << got.green << ","
                                          << got.blue << "," << got.alpha;
    }
}

class BaseScreenTest : public BaseScreenFixture {};

TEST_F(BaseScreenTest, ScreensKeepOneSharedInstancePerClass) {
    auto base = BaseViewController::controller();
    auto vorlix = VorlixViewController::controller();
    EXPECT_EQ(base, BaseViewController::controller());
    EXPECT_EQ(vorlix, VorlixViewController::controller());
    EXPECT_NE(static_cast<void*>(base.get()), static_cast<void*>(vorlix.get()));
    EXPECT_EQ(vorlix->className(), "VorlixViewController");
}

TEST_F(BaseScreenTest, LogoutWaitsOnceASecondWhileVerifyingOrCallingThenSignsOut) {
    makeWindow();
    auto screen = push(std::make_shared<BaseViewController>());
    core->setState(2);
    screen->logout();
    ASSERT_NE(screen->logoutTimer(), 0u);
    loop.runFor(999);
    EXPECT_FALSE(handler->has("logout"));
    loop.runFor(1);
    EXPECT_NE(screen->logoutTimer(), 0u) << "verifying: waits for the next tick";
    core->setState(6);
    loop.runFor(2000);
    EXPECT_FALSE(handler->has("logout"));
    EXPECT_NE(screen->logoutTimer(), 0u);
    core->setState(4);
    loop.runFor(999);
    EXPECT_FALSE(handler->has("logout"));
    loop.runFor(1);
    QelCore::joinLogoutThreads();
    EXPECT_TRUE(handler->has("logout"));
    EXPECT_EQ(screen->logoutTimer(), 0u);
    loop.runUntilIdle();
    EXPECT_EQ(core->state(), 0);

    // Already signed out: the timer only stops.
    handler->take();
    screen->logout();
    loop.runFor(1000);
    EXPECT_EQ(screen->logoutTimer(), 0u);
    QelCore::joinLogoutThreads();
    EXPECT_FALSE(handler->has("logout"));
}

TEST_F(BaseScreenTest, LeavingWithTheKeyboardUpMovesTheViewBack) {
    for (const char* model : {"iPhone", "iPad"}) {
        SCOPED_TRACE(model);
        useDevice(model);
        makeWindow();
        auto screen = push(std::make_shared<BaseViewController>());
        const double y0 = screen->view()->frame().y();
        const int move = onTablet() ? 250 : 100;
        screen->keyboardUpAndDown(true, move);
        EXPECT_TRUE(screen->isKeyboardOn());
        EXPECT_DOUBLE_EQ(screen->view()->frame().y(), y0 - move);
        // The move is animated over a quarter second.
        loop.runFor(125);
        EXPECT_NEAR(screen->view()->presentationFrame().y(), y0 - move / 2.0, 1);
        loop.runFor(200);
        nav->popViewControllerAnimated(false);
        EXPECT_FALSE(screen->isKeyboardOn());
        EXPECT_DOUBLE_EQ(screen->view()->frame().y(), y0);
        loop.runUntilIdle();
        TearDown();
        SetUp();
    }
}

TEST_F(BaseScreenTest, RotationOnlyUprightOnAPhone) {
    makeWindow();
    auto screen = push(std::make_shared<BaseViewController>());
    EXPECT_TRUE(screen->shouldAutorotateToInterfaceOrientation(Application::ORIENTATION_PORTRAIT));
    EXPECT_FALSE(screen->shouldAutorotateToInterfaceOrientation(Application::ORIENTATION_LANDSCAPE_LEFT));
    EXPECT_FALSE(screen->shouldAutorotateToInterfaceOrientation(Application::ORIENTATION_PORTRAIT_UPSIDE_DOWN));
    useDevice("iPad");
    screen->view()->setFrame(CGRect(0, 0, 1024, 768));
    EXPECT_TRUE(screen->shouldAutorotateToInterfaceOrientation(Application::ORIENTATION_LANDSCAPE_LEFT));
    EXPECT_DOUBLE_EQ(screen->HUD()->frame().width(), 1024);
}

TEST_F(BaseScreenTest, OverlayHoldsTheWindowUntilHidden) {
    makeWindow();
    auto screen = push(std::make_shared<BaseViewController>());
    Localization::setTable({{"Calling", "Appel"}});
    screen->showHUDwithMessage("Calling");
    EXPECT_TRUE(screen->HUD()->isShowing());
    EXPECT_EQ(screen->HUD()->labelText(), "Appel");
    EXPECT_EQ(screen->HUD()->superview(), nav->view().get());
    EXPECT_TRUE(UserInterface::isIgnoringInteractionEvents());
    screen->hideHUD();
    loop.runFor(1000);
    EXPECT_FALSE(screen->HUD()->isShowing());
    EXPECT_FALSE(UserInterface::isIgnoringInteractionEvents());

    // A dismissed action sheet puts the verifying overlay on the screen.
    screen->actionSheetDidDismissWithButtonIndex(nullptr, 0);
    EXPECT_EQ(screen->HUD()->superview(), screen->view().get());
    EXPECT_EQ(screen->HUD()->labelText(), "Verifying Account Information");
    EXPECT_TRUE(UserInterface::isIgnoringInteractionEvents());
    screen->hideHUD();
}

TEST_F(BaseScreenTest, BrandingLinkDecidesWhetherTheMiddleLogoTakesTaps) {
    struct Case {
        const char* link;
        bool middleTaps;
        bool listed;  // the link is listed for the person to follow
    } cases[] = {
        {"", false, false},
        {"null", false, false},
        {"http://", false, false},
        {"https://provider.example/offers", true, true},
        {"http://provider.example/", true, true},
        {"https://user:secret@provider.example/", true, false},
        {"javascript:alert(1)", true, false},
    };
    makeWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        Application::shared().resetForTesting();
        app.resetForTesting();
        defaults().setString("LINK_URL", c.link);
        auto screen = push(std::make_shared<BaseViewController>());
        EXPECT_EQ(gestureRecognizers(*screen->middleBottomLogo()).size(), c.middleTaps ? 1u : 0u);
        // The right logo always taps through to the controller's link.
        ASSERT_EQ(gestureRecognizers(*screen->rightButtonLogo()).size(), 1u);
        ASSERT_EQ(gestureRecognizers(*screen->leftBottomLogo()).size(), 1u);
        UITouchInjector touches(window.get());
        CGRect r = screen->rightButtonLogo()->convertRectToView(screen->rightButtonLogo()->bounds(), nullptr);
        touches.tap(CGPoint{r.x() + r.width() / 2, r.y() + r.height() / 2});
        loop.runFor(1000);
        EXPECT_EQ(app.openedURLs().size(), c.listed ? 1u : 0u);
        if (c.listed) {
            EXPECT_EQ(app.openedURLs()[0], c.link);
        }
        // The left logo's tap does nothing.
        CGRect l = screen->leftBottomLogo()->convertRectToView(screen->leftBottomLogo()->bounds(), nullptr);
        touches.tap(CGPoint{l.x() + l.width() / 2, l.y() + l.height() / 2});
        loop.runFor(1000);
        EXPECT_EQ(app.openedURLs().size(), c.listed ? 1u : 0u);
        nav->popToRootViewControllerAnimated(false);
        loop.runUntilIdle();
    }

    // A branding change while on screen reloads the link.
    defaults().setString("LINK_URL", "null");
    auto screen = push(std::make_shared<BaseViewController>());
    EXPECT_TRUE(gestureRecognizers(*screen->middleBottomLogo()).empty());
    defaults().setString("LINK_URL", "https://provider.example/");
    NotificationCenter::defaultCenter().post(QelCore::kBrandingInfoChangeNotification);
    EXPECT_EQ(gestureRecognizers(*screen->middleBottomLogo()).size(), 1u);
}

TEST_F(BaseScreenTest, SignOutReturnsToSignInOnTheMainLoopAfterTheModalScreenGoes) {
    makeWindow();
    auto screen = push(std::make_shared<VorlixViewController>());
    // A screen shown modally in a navigation controller of its own (the
    // one on screen, so the one listening) takes itself away.
    auto modal = std::make_shared<BaseViewController>();
    nav->presentViewController(std::make_shared<UINavigationController>(modal), false);
    loop.runUntilIdle();
    ASSERT_TRUE(modal->isVisible());
    bool onMain = false, seen = false;
    int stackWhenPosted = 0;
    NotificationCenter::defaultCenter().addObserver(this, QelCore::kLoggedOutNotification, nullptr,
                                                    [&](const Notification&) {
                                                        seen = true;
                                                        onMain = loop.isMainThread();
                                                        stackWhenPosted = int(nav->viewControllers().size());
                                                    });
    core->setState(4);
    modal->logout();
    loop.runFor(1000);
    ASSERT_TRUE(runLoopUntilReal([&] { return seen; }));
    NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(stackWhenPosted, 2) << "the pop waits for the dismissal";
    loop.runFor(UIViewController::kTransitionMs + 10);
    EXPECT_FALSE(nav->presentedViewController());
    ASSERT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(nav->topViewController(), signIn);
}

TEST_F(BaseScreenTest, SignOutWithNothingPresentedStillReturnsToSignIn) {
    makeWindow();
    push(std::make_shared<BaseViewController>());
    NotificationCenter::defaultCenter().post(QelCore::kLoggedOutNotification);
    loop.runUntilIdle();
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(BaseScreenTest, LoginErrorAndNoEndpointReturnToSignIn) {
    makeWindow();
    push(std::make_shared<BaseViewController>());
    NotificationCenter::defaultCenter().post(QelCore::kLoginErrorNotification);
    loop.runUntilIdle();
    EXPECT_EQ(nav->viewControllers().size(), 1u);

    push(std::make_shared<BaseViewController>());
    core->setState(4);
    NotificationCenter::defaultCenter().post(QelCore::kMakeCallNoEndpointErrorNotification);
    loop.runUntilIdle();
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    auto alerts = Application::shared().presentedAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Unable to connect call. Please log in and try again.");
    QelCore::joinLogoutThreads();
    EXPECT_TRUE(handler->has("logout"));
}

TEST_F(BaseScreenTest, ObservationsEndWhenTheScreenGoes) {
    makeWindow();
    push(std::make_shared<BaseViewController>());
    push(std::make_shared<BaseViewController>());
    nav->popToRootViewControllerAnimated(false);
    loop.runUntilIdle();
    push(std::make_shared<UIViewController>("Other"));
    push(std::make_shared<UIViewController>("Other2"));
    NotificationCenter::defaultCenter().post(QelCore::kLoginErrorNotification);
    loop.runUntilIdle();
    EXPECT_EQ(nav->viewControllers().size(), 3u) << "a screen off screen reacted";
}

// --- The call-capable base ---

TEST_F(BaseScreenTest, TakeoverShowsOneAlertAndLogOffReturnsToSignInWithBadgeZero) {
    makeWindow();
    auto screen = push(std::make_shared<VorlixViewController>());
    app.setApplicationIconBadgeNumber(3);
    NotificationCenter::defaultCenter().post(QelCore::kPXSSeizedNotification);
    NotificationCenter::defaultCenter().post(QelCore::kPXSSeizedNotification);
    auto alert = onlyAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Multiple Logins");
    EXPECT_EQ(alert->message(), "Your account has logged in from another location.");
    EXPECT_EQ(alert->tag(), 848);
    ASSERT_EQ(alert->numberOfButtons(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(alert->cancelButtonIndex()), "Log Off");
    alert->tapButton(0);
    // Without animation: at once.
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(app.applicationIconBadgeNumber(), 0);
    loop.runUntilIdle();
    EXPECT_TRUE(UIModalAlert::visibleAlerts().empty());
}

TEST_F(BaseScreenTest, AnyAlertOfTheScreenClearsTheBadgeButOnlyTheTakeoverPops) {
    makeWindow();
    auto screen = push(std::make_shared<VorlixViewController>());
    app.setApplicationIconBadgeNumber(2);
    auto other = std::make_shared<UIAlertView>("Other", "", std::weak_ptr<UIAlertViewDelegate>(screen), "OK",
                                               std::vector<std::string>{});
    other->setTag(7);
    other->show();
    other->tapButton(0);
    EXPECT_EQ(app.applicationIconBadgeNumber(), 0);
    EXPECT_EQ(nav->viewControllers().size(), 2u);
}

TEST_F(BaseScreenTest, ConnectedCallClosesTheModalDialPadAndHidesTheOverlay) {
    makeWindow();
    auto languages = push(std::make_shared<VorlixViewController>());
    // The dial pad: shown modally in a navigation controller of its own.
    auto pad = std::make_shared<VorlixViewController>();
    auto padNav = std::make_shared<UINavigationController>(pad);
    nav->presentViewController(padNav, false);
    loop.runUntilIdle();
    ASSERT_TRUE(pad->isVisible());
    pad->showHUDwithMessage("Connecting");
    NotificationCenter::defaultCenter().post(QelCore::kCallConnectedNotification);
    // The dismissal waits for the next turn of the main loop.
    EXPECT_TRUE(nav->presentedViewController());
    loop.runFor(1000);
    EXPECT_FALSE(nav->presentedViewController());
    EXPECT_FALSE(pad->HUD()->isShowing());
    EXPECT_FALSE(UserInterface::isIgnoringInteractionEvents());
    EXPECT_EQ(nav->topViewController(), languages);
}

TEST_F(BaseScreenTest, CallErrorHidesTheOverlayAndShowsItsTextLocalised) {
    makeWindow();
    auto screen = push(std::make_shared<VorlixViewController>());
    Localization::setTable({{"The number is busy.", "Le numéro est occupé."}});
    struct Case {
        std::optional<std::string> context;
        std::string shown;
    } cases[] = {
        {std::string("The number is busy."), "Le numéro est occupé."},
        {std::string("An error occured. [486]"), "An error occured. [486]"},
        {std::nullopt, ""},
    };
    for (const auto& c : cases) {
        screen->showHUDwithMessage("Calling");
        std::map<std::string, std::any> info;
        if (c.context) info["context"] = *c.context;
        NotificationCenter::defaultCenter().post(QelCore::kMakeCallErrorNotification, nullptr, info);
        loop.runFor(1000);
        EXPECT_FALSE(screen->HUD()->isShowing());
        auto alerts = Application::shared().presentedAlerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, "Alert");
        EXPECT_EQ(alerts[0].message, c.shown);
        auto drawn = onlyAlert();
        ASSERT_TRUE(drawn);
        EXPECT_EQ(drawn->message(), c.shown);
        drawn->tapButton(0);
        EXPECT_TRUE(Application::shared().presentedAlerts().empty());
    }
    // A terminated call only hides the overlay.
    screen->showHUDwithMessage("Calling");
    NotificationCenter::defaultCenter().post(QelCore::kCallTerminatedNotification);
    NotificationCenter::defaultCenter().post(QelCore::kDroppedCallNotification);
    loop.runFor(1000);
    EXPECT_FALSE(screen->HUD()->isShowing());
    EXPECT_TRUE(UIModalAlert::visibleAlerts().empty());
}

TEST_F(BaseScreenTest, CancelButtonEndsTheCall) {
    makeWindow();
    auto screen = push(std::make_shared<VorlixViewController>());
    core->setState(6);
    screen->showHUDwithMessage("Calling");
    screen->callCancelBtnTapped(nullptr);
    EXPECT_TRUE(handler->has("end"));
    loop.runFor(1000);
    EXPECT_FALSE(screen->HUD()->isShowing());
}

TEST_F(BaseScreenTest, AlertMessageIsDrawnOnTheWindowAndKeptInStepWithTheApplication) {
    // No window: only the application object's record.
    showAlertMessage("Nothing to draw on");
    EXPECT_EQ(Application::shared().presentedAlerts().size(), 1u);
    EXPECT_TRUE(UIModalAlert::visibleAlerts().empty());
    Application::shared().resetForTesting();

    makeWindow();
    showAlertMessage("First");
    auto drawn = onlyAlert();
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->title(), "Alert");
    EXPECT_EQ(drawn->buttonTitleAtIndex(0), "OK");
    EXPECT_EQ(drawn->window(), window.get());
    auto shot = render("alert-message");
    // The box in the middle of the window is light over the dimmed screen.
    const uint32_t centre = at(shot, 160, 284);
    EXPECT_GT((centre >> 24) & 0xff, 0xc0u);
    // Answered on the window: the record goes too.
    UITouchInjector touches(window.get());
    auto ok = drawn->buttonView(0);
    CGRect r = ok->convertRectToView(ok->bounds(), nullptr);
    touches.tap(CGPoint{r.x() + r.width() / 2, r.y() + r.height() / 2});
    loop.runFor(1000);
    EXPECT_TRUE(Application::shared().presentedAlerts().empty());
    EXPECT_TRUE(UIModalAlert::visibleAlerts().empty());
    // Answered through the application object: the drawn one goes too.
    showAlertMessage("Second");
    ASSERT_TRUE(Application::shared().chooseButton(0, 0));
    loop.runFor(1000);
    EXPECT_TRUE(UIModalAlert::visibleAlerts().empty());
}

// --- The bare screen, drawn ---

TEST_F(BaseScreenTest, BareScreenRendersOnPhoneAndTablet) {
    struct Case {
        const char* model;
        double scale;
        int width, height;
    } cases[] = {{"iPhone", 2, 640, 1136}, {"iPad", 1, 768, 1024}};
    auto tile = UIImage::imageNamed("images/bkd.png");
    ASSERT_TRUE(tile) << "the build draws bkd.png";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        useDevice(c.model);
        makeWindow();
        auto screen = push(std::make_shared<BaseViewController>());
        auto shot = render(std::string("base-") + c.model, c.scale);
        ASSERT_TRUE(shot);
        ASSERT_EQ(shot->pixelWidth(), c.width);
        ASSERT_EQ(shot->pixelHeight(), c.height);
        // The background repeats the tile from the top left: a point of the
        // screen shows the tile's point at the same place modulo its size.
        const CGSize ts = tile->size();
        const CGPoint o = screen->backgroundImageView()->convertPointToView(CGPoint{0, 0}, nullptr);
        for (CGPoint p : {CGPoint{3, o.y + 3}, CGPoint{ts.width + 3, o.y + 40}, CGPoint{100, 200}}) {
            const double tx = std::fmod(p.x - o.x, ts.width), ty = std::fmod(p.y - o.y, ts.height);
            const uint32_t want = tile->pixelRGBA(int(tx * tile->scale()), int(ty * tile->scale()));
            EXPECT_TRUE(near(at(shot, p.x, p.y), rgb(want), 8)) << p.x << "," << p.y;
        }
        // The bottom bar is darker than the background above it, and a logo
        // placeholder shows inside it.
        auto bar = screen->bottomBackgroundImageView()->frame();
        auto lum = [&](double x, double y) {
            const uint32_t px = at(shot, x, y);
            return ((px >> 24) & 0xff) + ((px >> 16) & 0xff) + ((px >> 8) & 0xff);
        };
        EXPECT_LT(lum(2, bar.y() + 2), lum(2, bar.y() - 30) + 1);
        EXPECT_TRUE(screen->middleBottomLogo()->image()) << "placeholder loaded";
        TearDown();
        SetUp();
    }
}

}  // namespace
