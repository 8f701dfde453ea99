// The in-call control over the engine's real in-call screen pushed on the
// controller's navigation controller, on the virtual clock: the order in
// which the engine's menus add their views, the panels regrouped at the
// top right half a second after the view arrives and again after a
// rotation, the buttons' look, nothing moved without the controller or its
// view, the factory's default, and the screen drawn on a phone and a tablet.
#include "app/InCallControl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/support/CoreFixture.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "ios/devices/CameraManager.h"
#include "ios/incall/InCall_Button.h"
#include "ios/incall/InCall_MainMenu.h"
#include "ios/incall/iosOGLViewController.h"
#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UIRenderer.h"
#include "ios/platform/ui/UITouchInjector.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"
#include "ios/platform/ui/tests/support/ScreenProbe.h"

namespace {

using B = InCall_Button;

class InCallControlTest : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        OsInfo::setResourceFolder(VORLIX_PROJECT_APPDATA);
        CameraManager::resetSharedCameraManager();
        UserInterface::reset();
        Application::shared().driveOrientation(Application::ORIENTATION_PORTRAIT);
        make();
    }
    void TearDown() override {
        control.reset();
        screen.reset();
        nav.reset();
        window.reset();
        loop.runUntilIdle();
        Application::shared().setDeviceProfile(DeviceProfile::forModel(""));
        Application::shared().driveOrientation(Application::ORIENTATION_PORTRAIT);
        UserInterface::reset();
        OsInfo::setResourceFolder("");
        CoreFixture::TearDown();
    }

    // The engine's in-call screen on the controller's navigation stack, as
    // the composer shows it during a call.
    void showCallScreen(const char* model = "iPhone6,1") {
        DeviceProfile p = DeviceProfile::forModel(model);
        Application::shared().setDeviceProfile(p);
        nav = std::make_shared<UINavigationController>();
        window = std::make_shared<UIWindow>(CGRect(0, 0, p.screenWidth, p.screenHeight));
        window->setContentScaleFactor(p.screenScale);
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        core->setNavigationController(nav);
        // As the composer shows its screen: no bars.
        nav->setNavigationBarHidden(true, false);
        UserInterface::setStatusBarHidden(true, false);
        screen = std::make_shared<iosOGLViewController>(nullptr, nullptr);
        nav->pushViewController(screen, false);
        loop.runFor(20);
        control = std::dynamic_pointer_cast<InCallControl>(InCallControlFactory::create());
        ASSERT_TRUE(control);
        control->setQelCore(core.get());
    }
    UIView* engineView() const { return screen->view().get(); }
    UIView* panel(size_t i) const { return engineView()->subviews().at(i).get(); }
    static B* button(UIView* panel, size_t i) { return dynamic_cast<B*>(panel->subviews().at(i).get()); }
    // The bar's button with a code.
    B* barButton(int code) const {
        for (auto& v : panel(0)->subviews())
            if (auto* b = dynamic_cast<B*>(v.get()); b && b->NotificationCode() == code) return b;
        return nullptr;
    }
    // Activation up to the arranged controls: the view arrives after one
    // search, the arrangement half a second later.
    void activateAndArrange() {
        control->activateControls();
        loop.runFor(QelCore::kViewAttemptWaitMs + InCallControl::kArrangeDelayMs + 50);
    }

    std::shared_ptr<UINavigationController> nav;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<iosOGLViewController> screen;
    std::shared_ptr<InCallControl> control;
};

// The control takes the panels by position: if the engine's menus change
// the order they add their views in, this fails first.
TEST_F(InCallControlTest, EngineMenusAddTheirViewsInTheOrderTheControlTakes) {
    showCallScreen();
    ASSERT_TRUE(engineView()->isKindOfClass("EAGLView"));
    const auto& views = engineView()->subviews();
    // The menus' six, then the screen's own notification label.
    ASSERT_EQ(views.size(), 7u);
    EXPECT_TRUE(views[6]->isKindOfClass("UILabel")) << views[6]->className();
    auto codes = [&](size_t i) {
        std::vector<int> out;
        for (auto& v : views[i]->subviews()) {
            auto* b = dynamic_cast<B*>(v.get());
            out.push_back(b ? b->NotificationCode() : -1);
        }
        return out;
    };
    // 0: the main bar in creation order.
    EXPECT_EQ(codes(0), (std::vector<int>{B::CODE_DROP, B::CODE_FECC_PAD, B::CODE_KEYPAD, B::CODE_MIC,
                                          B::CODE_VIDEO_OUT, B::CODE_PIP}));
    // 1: the camera-control pad's eight keys.
    const std::vector<int> fecc = codes(1);
    ASSERT_EQ(fecc.size(), 8u);
    for (int code : fecc) {
        EXPECT_GE(code, B::CODE_FECC_LEFT);
        EXPECT_LE(code, B::CODE_FECC_ZOOM_OUT);
    }
    // 2: the direction arrow, no buttons.
    EXPECT_TRUE(views[2]->isKindOfClass("PolygonView")) << views[2]->className();
    // 3: the keypad's twelve keys, digits and the two signs.
    const std::vector<int> keys = codes(3);
    ASSERT_EQ(keys.size(), 12u);
    for (int code : keys) {
        EXPECT_GE(code, 0);
        EXPECT_LE(code, B::CODE_ASTERISK);
    }
    // 4: the digit feedback label; 5: the presentation button's view.
    EXPECT_TRUE(views[4]->isKindOfClass("UILabel")) << views[4]->className();
    ASSERT_EQ(views[5]->subviews().size(), 1u);
    EXPECT_EQ(button(views[5].get(), 0)->NotificationCode(), B::CODE_H239);
}

TEST_F(InCallControlTest, PanelsMoveToTheTopRightHalfASecondAfterTheViewArrives) {
    showCallScreen();
    ASSERT_EQ(engineView()->frame().width(), 320);
    const CGRect barBefore = panel(0)->frame(), padBefore = panel(1)->frame(), keypadBefore = panel(3)->frame();
    ASSERT_NE(barBefore.y(), 0) << "the engine puts its bar along the bottom";
    UserInterface::setStatusBarHidden(false, false);
    EXPECT_FALSE(app.isStatusBarHidden());

    control->activateControls();
    // The view comes after one search; the status bar goes at once.
    loop.runFor(QelCore::kViewAttemptWaitMs + 20);
    EXPECT_TRUE(UserInterface::isStatusBarHidden());
    EXPECT_TRUE(app.isStatusBarHidden());
    EXPECT_EQ(panel(0)->frame(), barBefore) << "nothing moves before half a second";
    loop.runFor(InCallControl::kArrangeDelayMs - 40);
    EXPECT_EQ(panel(0)->frame(), barBefore);
    loop.runFor(40);

    EXPECT_EQ(control->mView().get(), engineView());
    EXPECT_EQ(control->standardButtonsView().get(), panel(0));
    EXPECT_EQ(control->FECCView().get(), panel(1));
    EXPECT_EQ(control->keypadView().get(), panel(3));
    EXPECT_EQ(panel(0)->frame(), CGRect(220, 0, 100, 150));
    EXPECT_EQ(panel(1)->frame(), CGRect(120, 0, 200, 100));
    EXPECT_EQ(panel(3)->frame(), CGRect(170, 0, 150, 200));
    EXPECT_NE(padBefore, panel(1)->frame());
    EXPECT_NE(keypadBefore, panel(3)->frame());

    // Two columns, three rows: hang-up and microphone, camera control and
    // video out, keypad and picture in picture.
    struct Place {
        int code;
        CGPoint origin;
    };
    const Place places[] = {{B::CODE_DROP, {0, 0}},       {B::CODE_MIC, {50, 0}},   {B::CODE_FECC_PAD, {0, 50}},
                            {B::CODE_VIDEO_OUT, {50, 50}}, {B::CODE_KEYPAD, {0, 100}}, {B::CODE_PIP, {50, 100}}};
    for (const Place& p : places) {
        B* b = barButton(p.code);
        ASSERT_TRUE(b) << p.code;
        EXPECT_EQ(b->frame(), CGRect(p.origin, CGSize{50, 50})) << "code " << p.code;
    }
    // Four columns of camera keys, three of keypad keys, in subview order.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(panel(1)->subviews()[i]->frame(), CGRect(double(i % 4) * 50, double(i / 4) * 50, 50, 50)) << i;
    for (size_t i = 0; i < 12; ++i) {
        B* key = button(panel(3), i);
        EXPECT_EQ(key->frame(), CGRect(double(i % 3) * 50, double(i / 3) * 50, 50, 50)) << i;
        EXPECT_EQ(key->imageEdgeInsets(), (UIEdgeInsets{17.5, 18.5, 17.5, 18.5})) << i;
        EXPECT_EQ(key->imageContentMode(), UIViewContentModeScaleAspectFit);
    }
    // Every regrouped button gets the look; the other views keep theirs.
    for (size_t p : {0u, 1u, 3u})
        for (auto& v : panel(p)->subviews()) {
            EXPECT_EQ(v->layer().cornerRadius(), 6.5);
            EXPECT_TRUE(v->layer().masksToBounds());
            EXPECT_EQ(v->layer().borderWidth(), 1);
            EXPECT_EQ(v->layer().borderColor().alpha, 1);
            EXPECT_EQ(v->layer().borderColor().red + v->layer().borderColor().green + v->layer().borderColor().blue, 0);
        }
    EXPECT_EQ(button(panel(5), 0)->layer().borderWidth(), 0);

    // A tap at the new place still posts the button's own code.
    std::vector<int> pressed;
    NotificationCenter::defaultCenter().addObserver(&pressed, B::kNotificationInCall, nullptr,
                                                    [&pressed](const Notification& n) {
                                                        if (auto* b = dynamic_cast<const B*>(n.object))
                                                            pressed.push_back(b->NotificationCode());
                                                    });
    screen->menu()->setMenuVisibility(InCall_MainMenu::MENU_MAIN);
    UITouchInjector touches(window.get());
    touches.tap(CGPoint{220 + 25, 100 + 25});
    touches.tap(CGPoint{220 + 75, 0 + 25});
    NotificationCenter::defaultCenter().removeObserver(&pressed);
    EXPECT_EQ(pressed, (std::vector<int>{B::CODE_KEYPAD, B::CODE_MIC}));
}

TEST_F(InCallControlTest, RotationPutsThePanelsBackAtTheTopRightHalfASecondLater) {
    LoggersCapture log({"InCallControl"}, UniLogger::INFO);
    showCallScreen();
    activateAndArrange();
    ASSERT_EQ(panel(0)->frame(), CGRect(220, 0, 100, 150));

    // The engine's screen follows the device on its next drawn frame and
    // places its menus again.
    window->setFrame(CGRect(0, 0, 568, 320));
    Application::shared().driveOrientation(Application::ORIENTATION_LANDSCAPE_LEFT);
    screen->setupReferenceFrameAndForceOrientation(true, Application::ORIENTATION_LANDSCAPE_LEFT, true,
                                                   CGRect(0, 0, 568, 320));
    ASSERT_EQ(engineView()->frame().width(), 568);
    EXPECT_EQ(log.count("Did Rotate"), 1);
    EXPECT_NE(panel(0)->frame(), CGRect(468, 0, 100, 150)) << "the engine's placement first";
    loop.runFor(InCallControl::kArrangeDelayMs - 20);
    EXPECT_NE(panel(0)->frame(), CGRect(468, 0, 100, 150));
    loop.runFor(40);
    EXPECT_EQ(panel(0)->frame(), CGRect(468, 0, 100, 150));
    EXPECT_EQ(panel(1)->frame(), CGRect(368, 0, 200, 100));
    EXPECT_EQ(panel(3)->frame(), CGRect(418, 0, 150, 200));
    // The buttons keep their grid.
    EXPECT_EQ(barButton(B::CODE_PIP)->frame(), CGRect(50, 100, 50, 50));

    // A second activation (the next call) takes the views again; a gone
    // control leaves its pending layout and its observation behind.
    activateAndArrange();
    EXPECT_EQ(panel(0)->frame(), CGRect(468, 0, 100, 150));
    Application::shared().driveOrientation(Application::ORIENTATION_PORTRAIT);
    control.reset();
    loop.runFor(InCallControl::kArrangeDelayMs + 50);
    Application::shared().driveOrientation(Application::ORIENTATION_LANDSCAPE_LEFT);
    loop.runFor(InCallControl::kArrangeDelayMs + 50);
}

// A turn while the arrangement is pending: the arrangement comes, then the
// engine's screen follows the device on its next drawn frame and places its
// bar along the bottom again; the turn still brings the panels back.
TEST_F(InCallControlTest, ATurnBeforeTheArrangementStillEndsAtTheTopRight) {
    LoggersCapture log({"InCallControl"}, UniLogger::INFO);
    showCallScreen();
    // Its frames drawn by hand: a busy main loop draws the first frame
    // after the turn only once the arrangement is done.
    screen->stopAnimation();
    control->activateControls();
    loop.runFor(QelCore::kViewAttemptWaitMs + 20);
    loop.runFor(InCallControl::kArrangeDelayMs - 100);
    Application::shared().driveOrientation(Application::ORIENTATION_LANDSCAPE_LEFT);
    EXPECT_EQ(log.count("Did Rotate"), 1);
    loop.runFor(100);
    ASSERT_EQ(panel(0)->frame(), CGRect(220, 0, 100, 150));
    screen->setupReferenceFrameAndForceOrientation(false, Application::ORIENTATION_PORTRAIT, false,
                                                   engineView()->frame());
    ASSERT_NE(panel(0)->frame(), CGRect(220, 0, 100, 150)) << "the engine's placement on its next frame";
    loop.runFor(InCallControl::kArrangeDelayMs);
    EXPECT_EQ(panel(0)->frame(), CGRect(220, 0, 100, 150));
    EXPECT_EQ(panel(1)->frame(), CGRect(120, 0, 200, 100));
    EXPECT_EQ(panel(3)->frame(), CGRect(170, 0, 150, 200));
}

TEST_F(InCallControlTest, WithoutTheControllerOrItsViewNothingMoves) {
    showCallScreen();
    const CGRect bar = panel(0)->frame(), pad = panel(1)->frame();

    // The core the call handler starts with is not the controller.
    control->setQelCore(handler.get());
    activateAndArrange();
    EXPECT_FALSE(app.isStatusBarHidden());
    EXPECT_EQ(control->mView(), nullptr);

    // The controller's search finds no engine view (none on its stack).
    core->setNavigationController(nullptr);
    control->setQelCore(core.get());
    control->activateControls();
    loop.runFor(QelCore::kViewAttempts * QelCore::kViewAttemptWaitMs + InCallControl::kArrangeDelayMs + 100);
    EXPECT_EQ(control->mView(), nullptr);
    EXPECT_EQ(control->standardButtonsView(), nullptr);
    EXPECT_EQ(panel(0)->frame(), bar);
    EXPECT_EQ(panel(1)->frame(), pad);
    control->layoutInCallControls();
    control->didRotate();
    loop.runFor(InCallControl::kArrangeDelayMs + 50);
    EXPECT_EQ(panel(0)->frame(), bar);
    EXPECT_EQ(control->frameForButtonViewInKeypadView(nullptr, 4), CGRect());
}

TEST_F(InCallControlTest, FactoryMakesTheControlUnlessATestInstallsAnother) {
    EXPECT_TRUE(std::dynamic_pointer_cast<InCallControl>(InCallControlFactory::create()));
    InCallControlFactory::install([] { return std::make_shared<NullInCallControl>(); });
    EXPECT_TRUE(std::dynamic_pointer_cast<NullInCallControl>(InCallControlFactory::create()));
    InCallControlFactory::install(nullptr);
    EXPECT_TRUE(std::dynamic_pointer_cast<InCallControl>(InCallControlFactory::create()));
}

int brightness(uint32_t p) { return std::max({ScreenProbe::red(p), ScreenProbe::green(p), ScreenProbe::blue(p)}); }

TEST_F(InCallControlTest, RegroupedControlsAreDrawnOnPhoneAndTablet) {
    struct Case {
        const char* model;
        double width;
    };
    const Case cases[] = {{"iPhone6,1", 320}, {"iPad3,4", 768}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        showCallScreen(c.model);
        activateAndArrange();
        auto* menu = dynamic_cast<InCall_MainMenu*>(screen->menu());
        ASSERT_TRUE(menu);
        const double right = engineView()->frame().width();
        ASSERT_EQ(right, c.width);

        for (int state : {InCall_MainMenu::MENU_MAIN, InCall_MainMenu::MENU_KEYPAD}) {
            menu->setMenuVisibility(state);
            UIRenderer renderer(window.get());
            const std::string name = std::string("incall-") + c.model + "-" + std::to_string(state) + ".png";
            ASSERT_TRUE(renderer.writePNG(dir / name));
            auto image = UIImage::imageWithContentsOfFile(dir / name);
            ASSERT_TRUE(image);
            const double s = renderer.scale();
            EXPECT_EQ(image->pixelWidth(), int(c.width * s));
            if (const char* keep = std::getenv("VORLIX_KEEP_PNG")) renderer.writePNG(std::string(keep) + "/" + name);

            if (state == InCall_MainMenu::MENU_MAIN) {
                // Hang-up at the bar's top left: its red disc.
                const uint32_t disc = ScreenProbe::at(*image, s, right - 75, 25);
                EXPECT_GT(ScreenProbe::red(disc), 0xa0);
                EXPECT_LT(ScreenProbe::green(disc), 0x60);
                // Its rounded corner shows what is behind; the border is
                // darker than the button's own grey.
                const uint32_t fill = ScreenProbe::at(*image, s, right - 95, 25);
                EXPECT_GT(brightness(fill), 0x10);
                EXPECT_LT(brightness(ScreenProbe::at(*image, s, right - 99.8, 0.2)), 0x08);
                EXPECT_LT(brightness(ScreenProbe::at(*image, s, right - 99.8, 25)), brightness(fill));
                // Nothing of the bar left of its two columns, nor below them.
                EXPECT_LT(brightness(ScreenProbe::at(*image, s, right - 110, 75)), 0x08);
                EXPECT_LT(brightness(ScreenProbe::at(*image, s, right - 25, 160)), 0x08);
            } else {
                // The keys' pictures shrink into a 13 x 15 box in the middle
                // of each key: key "1" has ink at its centre, plain fill
                // beside the box.
                const double kx = right - 150 + 25, ky = 25;
                int ink = 0;
                for (double y = ky - 7; y < ky + 7; y += 1 / s)
                    for (double x = kx - 6; x < kx + 6; x += 1 / s)
                        if (brightness(ScreenProbe::at(*image, s, x, y)) > 0x80) ++ink;
                EXPECT_GT(ink, 4);
                const uint32_t fill = ScreenProbe::at(*image, s, kx - 15, ky);
                EXPECT_LT(brightness(fill), 0x40);
                EXPECT_GT(brightness(fill), 0x10);
                EXPECT_EQ(ScreenProbe::at(*image, s, kx + 15, ky - 15), fill);
            }
        }
        control.reset();
        screen.reset();
        nav.reset();
        window.reset();
        loop.runUntilIdle();
    }
}

}  // namespace
