// The in-call screen on the virtual clock: the PiP layout per device and
// orientation, dragging, the remembered position, the notification label,
// the background and the late audio start, and the host view controller.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

#include "base/platform/OsInfo.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "engine/tests/support/CoreApp.h"
#include "ios/incall/InCall_MainMenu.h"
#include "ios/incall/VideoViewController.h"
#include "ios/incall/iosOGLViewController.h"
#include "ios/platform/Application.h"
#include "ios/platform/BackgroundExecution.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/NotificationObjects.h"
#include "ios/platform/UserDefaults.h"
#include "ios/platform/audio/AudioManager.h"
#include "ios/platform/gl/CADisplayLink.h"
#include "ios/platform/gl/tests/support/GLTest.h"
#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UITouchInjector.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"
#include "ios/video/EAGLView.h"

namespace {

// One root for the program: the standard user defaults keep the first
// root's path.
class RootEnvironment : public ::testing::Environment {
public:
    // Runs once before any test: points the program's root at a temporary folder and writes a
    // product file there whose one setting is `localAddresses = loopback`.
    void SetUp() override {
        OsInfo::setRootFolder(m_root.str());
        std::ofstream(m_root / "product.ini") << "localAddresses = loopback\n";
    }

private:
    // Lives as long as the environment, which Google Test owns and deletes after the last test, so
    // the folder outlasts every test.
    TempDir m_root;
};
// Registered at static initialisation for its side effect alone; the variable is never read, hence
// the attribute.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

// A device with only model, size and idiom set and the scale fixed at 1; every other field keeps
// its default.
DeviceProfile profile(const char* model, double w, double h, DeviceProfile::Idiom idiom) {
    DeviceProfile p;
    p.model = model;
    p.screenWidth = w;
    p.screenHeight = h;
    p.screenScale = 1;
    p.idiom = idiom;
    return p;
}

// The tolerance absorbs the rounding of layout done in float, as the float-derived constants in
// the tests show.
void expectRect(const CGRect& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.x(), x, 0.01);
    EXPECT_NEAR(r.y(), y, 0.01);
    EXPECT_NEAR(r.width(), w, 0.01);
    EXPECT_NEAR(r.height(), h, 0.01);
}

// Landscape PiP on a 568 x 320 view: 0.29 of the width, CIF-shaped.
constexpr double kLandW = 164.72000122070312, kLandH = 134.7709197998047;

// Each test builds its screen through `show`, and the fixture tears it down again. `GLTest`
// supplies `m_loop` and skips the test when there is no GL context. The application is driven into
// a known state first: active, portrait and proximity off.
class InCallViewTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // A skipped GL setup leaves nothing to prepare, and `m_loop` is then not used.
        if (IsSkipped()) return;
        UserInterface::reset();
        Application::shared().driveState(Application::STATE_ACTIVE);
        Application::shared().driveOrientation(Application::ORIENTATION_PORTRAIT);
        Application::shared().driveProximity(false);
        // The saved PiP origin is cleared so that one test's remembered position cannot reach the
        // next.
        UserDefaults::standard().remove(iosOGLViewController::kPipOriginXKey);
        UserDefaults::standard().remove(iosOGLViewController::kPipOriginYKey);
        // Counts every request to start the audio unit late; the audio test reads `forceStarts`.
        NotificationCenter::defaultCenter().addObserver(this, iosOGLViewController::kForceStartAudioUnitNotification,
                                                        nullptr, [this](const Notification&) { ++forceStarts; });
    }
    void TearDown() override {
        // Removed first so the callback, which captures `this`, cannot run on a fixture being
        // destroyed.
        NotificationCenter::defaultCenter().removeObserver(this);
        if (m_loop) {
            // The injector holds the window's raw pointer, so it goes before the window. Then the
            // loop drains whatever work the screen's destruction posted.
            injector.reset();
            window.reset();
            screen.reset();
            m_loop->runUntilIdle();
        }
        app.reset();
        // An empty model restores the default profile for whatever runs next.
        Application::shared().setDeviceProfile(DeviceProfile::forModel(""));
        UserInterface::reset();
        GLTest::TearDown();
    }

    // The screen as the window's root, on screen, on a device of this size.
    void show(const DeviceProfile& p, VorlixCore* core = nullptr) {
        // The profile is set before the screen exists, so the screen's first layout already uses
        // this device's size.
        Application::shared().setDeviceProfile(p);
        screen = std::make_shared<iosOGLViewController>(core, nullptr);
        window = std::make_shared<UIWindow>(CGRect{0, 0, p.screenWidth, p.screenHeight});
        window->setRootViewController(screen);
        window->makeKeyAndVisible();
        injector = std::make_unique<UITouchInjector>(window.get());
        // A short run lets work posted by the view's appearance finish before the test looks, for
        // example the display link that `isAnimating` reports.
        m_loop->runFor(20);
    }
    // Landscape: the view turned to 568 x 320 and laid out for orientation 3.
    void landscape() {
        // The window is resized to 568 x 320 first. The forced orientation is then given the same
        // 568 x 320 frame as its reference, because nothing rotates the view here.
        window->setFrame(CGRect{0, 0, 568, 320});
        screen->setupReferenceFrameAndForceOrientation(true, Application::ORIENTATION_LANDSCAPE_LEFT, true,
                                                       CGRect{0, 0, 568, 320});
    }
    InCall_MainMenu* menu() const { return dynamic_cast<InCall_MainMenu*>(screen->menu()); }

    // An initialised engine whose "inCallLayoutConfiguration" is layout.
    VorlixCore* coreWithLayout(const std::string& layout) {
        // One engine per test, reused when later calls only change the layout. The second `init`,
        // after user settings are set, is the one expected to return 0.
        if (!app) {
            app = std::make_unique<RecordingApp>();
            app->core().init();
            app->core().setUserSettings(UserSettingsParams());
            EXPECT_EQ(app->core().init(), 0u);
        }
        VorlixCfgParams p = app->core().getCfg()->getParams();
        p.inCallLayoutConfiguration = layout.c_str();
        // The stored params are read, changed in the one field and written back, so the other
        // settings keep their values.
        EXPECT_EQ(app->core().getCfg()->setParams(p, true, true, true), 0);
        return &app->core();
    }

    std::unique_ptr<RecordingApp> app;
    std::shared_ptr<iosOGLViewController> screen;
    std::shared_ptr<UIWindow> window;
    std::unique_ptr<UITouchInjector> injector;
    // Incremented by the observer registered in `SetUp`.
    int forceStarts = 0;
};

}  // namespace

TEST_F(InCallViewTest, PortraitPipIsTheLowerHalfWithTheDevicesAspect) {
    struct Case {
        const char* what;
        DeviceProfile device;
        double x, y, w, h;
    };
    // The factors are computed in float and then widened, so the expected values carry the same
    // rounding as the screen's float math. On the 4-inch phone, 284 * 16 / 11 ≈ 413.1 is wider
    // than 320, so the PiP is centred at x ≈ -46.5. On the tablet, 682.67 wide gives x ≈ 42.67.
    const double tall = 284 * double(16.0f / 11.0f), four = 512 * double(4.0f / 3.0f);
    const Case cases[] = {
        {"4-inch phone", profile("iPhone6,1", 320, 568, DeviceProfile::IDIOM_PHONE), (320 - tall) / 2, 284, tall, 284},
        {"4-inch, no idiom", profile("x86_64", 320, 568, DeviceProfile::IDIOM_UNSPECIFIED), (320 - tall) / 2, 284,
         tall, 284},
        {"3.5-inch phone", profile("iPhone4,1", 320, 480, DeviceProfile::IDIOM_PHONE), 0, 240, 320, 240},
        {"tablet", profile("iPad3,4", 768, 1024, DeviceProfile::IDIOM_PAD), (768 - four) / 2, 512, four, 512},
    };
    // Each case gets a fresh screen and window. The loop is drained between cases so no work from
    // one case lands in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        show(c.device);
        // Orientation 1 is portrait, as the literal passed for portrait later in this document
        // shows.
        EXPECT_EQ(screen->prevDeviceOrientation(), 1);
        expectRect(screen->pipRect(), c.x, c.y, c.w, c.h);
        // The custom position only follows landscape.
        EXPECT_EQ(screen->pipCustomPos(), (CGPoint{-1, -1}));
        window.reset();
        screen.reset();
        m_loop->runUntilIdle();
    }
}

TEST_F(InCallViewTest, LandscapePositionFollowsTheLayoutSetting) {
    struct Case {
        const char* layout;
        double x, y;
    };
    // Worked: right = 568 - 164.72 = 403.28 and bottom = 320 - 134.77 = 185.23.
    const double right = 568 - kLandW, bottom = 320 - kLandH;
    // The names are matched regardless of case (`TopLeft`). `hidden`, an unknown name and
    // `rememberlastpos` with nothing saved all end up bottom right.
    const Case cases[] = {
        {"bottomleft", 0, bottom},      {"TopLeft", 0, 0},
        {"topright", right, 0},         {"bottomright", right, bottom},
        {"hidden", right, bottom},      {"anything", right, bottom},
        {"rememberlastpos", right, bottom},  // nothing saved yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        show(profile("iPhone6,1", 320, 568, DeviceProfile::IDIOM_PHONE), coreWithLayout(c.layout));
        landscape();
        EXPECT_EQ(screen->prevDeviceOrientation(), 3);
        expectRect(screen->pipRect(), c.x, c.y, kLandW, kLandH);
        // In landscape the custom position is set to wherever the layout put the PiP.
        EXPECT_EQ(screen->pipCustomPos(), screen->pipRect().origin);
        window.reset();
        screen.reset();
        m_loop->runUntilIdle();
    }

    // No core: bottom right.
    show(profile("iPhone6,1", 320, 568, DeviceProfile::IDIOM_PHONE));
    landscape();
    expectRect(screen->pipRect(), right, bottom, kLandW, kLandH);

    // A drawn frame follows the device; flat orientations keep the last one.
    window->setFrame(CGRect{0, 0, 320, 568});
    Application::shared().driveOrientation(Application::ORIENTATION_PORTRAIT);
    screen->drawFrame();
    EXPECT_EQ(screen->prevDeviceOrientation(), 1);
    Application::shared().driveOrientation(Application::ORIENTATION_FACE_UP);
    screen->drawFrame();
    EXPECT_EQ(screen->prevDeviceOrientation(), 1);
    window->setFrame(CGRect{0, 0, 568, 320});
    Application::shared().driveOrientation(Application::ORIENTATION_LANDSCAPE_RIGHT);
    screen->drawFrame();
    EXPECT_EQ(screen->prevDeviceOrientation(), 4);
    expectRect(screen->pipRect(), right, bottom, kLandW, kLandH);
}

TEST_F(InCallViewTest, RememberedPositionIsSavedOnHideAndRestoredOnShow) {
    LogCapture log(iosOGLViewController::kLogCategory);
    VorlixCore* core = coreWithLayout("RememberLastPos");
    // Both keys are set, and only then does the remembered position apply.
    UserDefaults::standard().setDouble(iosOGLViewController::kPipOriginXKey, 12.5);
    UserDefaults::standard().setDouble(iosOGLViewController::kPipOriginYKey, 20);
    show(profile("iPhone6,1", 320, 568, DeviceProfile::IDIOM_PHONE), core);
    landscape();
    expectRect(screen->pipRect(), 12.5, 20, kLandW, kLandH);

    // Dragged, then the screen goes: the new origin is kept.
    const int finger = injector->begin(CGPoint{50, 50});
    injector->move(finger, CGPoint{90, 70});
    injector->end(finger);
    expectRect(screen->pipRect(), 52.5, 40, kLandW, kLandH);
    // Hiding the screen is what saves the origin.
    screen->viewWillDisappear(false);
    EXPECT_FALSE(screen->isViewVisible());
    EXPECT_DOUBLE_EQ(UserDefaults::standard().doubleForKey(iosOGLViewController::kPipOriginXKey), 52.5);
    EXPECT_DOUBLE_EQ(UserDefaults::standard().doubleForKey(iosOGLViewController::kPipOriginYKey), 40);
    EXPECT_TRUE(log.appender().contains("UserDefaults synch ok in iosGLViewController::savePipPos"));
    // A separate reader of the file at the standard path sees the value, so the save reached disk
    // and not only memory.
    EXPECT_DOUBLE_EQ(UserDefaults(UserDefaults::standardPath()).doubleForKey(iosOGLViewController::kPipOriginXKey),
                     52.5);

    // Only one of the two keys: nothing restored, bottom right.
    UserDefaults::standard().remove(iosOGLViewController::kPipOriginYKey);
    window.reset();
    screen.reset();
    show(profile("iPhone6,1", 320, 568, DeviceProfile::IDIOM_PHONE), core);
    landscape();
    expectRect(screen->pipRect(), 568 - kLandW, 320 - kLandH, kLandW, kLandH);

    // Another layout does not save.
    window.reset();
    screen.reset();
    // The X key is cleared so that its absence after hiding can only mean the `topleft` layout
    // saved nothing.
    UserDefaults::standard().remove(iosOGLViewController::kPipOriginXKey);
    show(profile("iPhone6,1", 320, 568, DeviceProfile::IDIOM_PHONE), coreWithLayout("topleft"));
    landscape();
    screen->viewWillDisappear(false);
    EXPECT_FALSE(UserDefaults::standard().object(iosOGLViewController::kPipOriginXKey));
}

TEST_F(InCallViewTest, DragMovesThePipPerAxisInsideTheView) {
    show(profile("iPhone6,1", 320, 568, DeviceProfile::IDIOM_PHONE));
    landscape();
    ASSERT_TRUE(screen->isPIPShown());
    const CGPoint origin = screen->pipRect().origin;  // bottom right
    const CGPoint start{origin.x + 20, origin.y + 20};

    // Each move is measured from a per-axis reference point. An axis moves only when the step is
    // at least a point and the PiP stays inside the view.
    const int finger = injector->begin(start);
    // Less than a point on both axes: ignored, the reference stays.
    injector->move(finger, CGPoint{start.x - 0.6, start.y + 0.4});
    EXPECT_EQ(screen->pipRect().origin, origin);
    injector->move(finger, CGPoint{start.x - 10, start.y - 5});
    expectRect(screen->pipRect(), origin.x - 10, origin.y - 5, kLandW, kLandH);
    // Right: past the right edge, refused; up: fine.
    injector->move(finger, CGPoint{start.x + 100, start.y - 15});
    expectRect(screen->pipRect(), origin.x - 10, origin.y - 15, kLandW, kLandH);
    // The refused axis kept its reference: moving back left by 5 from it.
    injector->move(finger, CGPoint{start.x - 15, start.y - 15});
    expectRect(screen->pipRect(), origin.x - 15, origin.y - 15, kLandW, kLandH);
    // Down past the bottom edge: refused; left fine.
    injector->move(finger, CGPoint{start.x - 25, start.y + 200});
    expectRect(screen->pipRect(), origin.x - 25, origin.y - 15, kLandW, kLandH);
    injector->end(finger);
    EXPECT_EQ(screen->pipCustomPos(), screen->pipRect().origin);

    // A gesture that starts outside the PiP does not move it.
    const CGRect before = screen->pipRect();
    // Starts at (20, 20), far from the bottom-right PiP.
    injector->drag(CGPoint{20, 20}, CGPoint{60, 40});
    EXPECT_EQ(screen->pipRect(), before);

    // Portrait: no dragging.
    window->setFrame(CGRect{0, 0, 320, 568});
    // The same reference-frame call with orientation 1 lays the screen out for portrait.
    screen->setupReferenceFrameAndForceOrientation(true, 1, true, CGRect{0, 0, 320, 568});
    const CGRect portrait = screen->pipRect();
    injector->drag(portrait.center(), CGPoint{portrait.center().x - 20, portrait.center().y - 20});
    EXPECT_EQ(screen->pipRect(), portrait);
}

TEST_F(InCallViewTest, TapsReachTheMenuExceptWithTheProximitySensor) {
    show(profile("iPhone6,1", 320, 568, DeviceProfile::IDIOM_PHONE));
    ASSERT_NE(menu(), nullptr);
    EXPECT_EQ(menu()->currentMenuStatus(), 0);
    // A single tap on the video area shows the menu (status 1).
    injector->tap(CGPoint{160, 100});
    EXPECT_EQ(menu()->currentMenuStatus(), 1);
    m_loop->runFor(1000);

    // With the proximity sensor covered, the tap is not passed on and the status stays 1.
    Application::shared().driveProximity(true);
    injector->tap(CGPoint{160, 100});
    EXPECT_EQ(menu()->currentMenuStatus(), 1);
    Application::shared().driveProximity(false);
    m_loop->runFor(1000);

    // A third quick tap hides the menu (and asks for the other camera);
    // the menu itself takes only single taps.
    for (bool cameraSwitch : {false, true}) {
        SCOPED_TRACE(cameraSwitch);
        m_loop->runFor(1000);
        screen->setEnableCameraSwitch(cameraSwitch);
        // A double tap, then the menu forced visible, then one more tap makes three quick taps.
        // Only with camera switching enabled does that hide the menu (status 0).
        injector->tap(CGPoint{160, 100}, 2);
        menu()->setMenuVisibility(1);
        injector->tap(CGPoint{160, 100});
        EXPECT_EQ(menu()->currentMenuStatus(), cameraSwitch ? 0 : 1);
    }
}

TEST_F(InCallViewTest, NotificationTextHidesThreeSecondsAfterTheLastOne) {
    show(profile("iPhone4,1", 320, 480, DeviceProfile::IDIOM_PHONE));
    UILabel* label = screen->notificationLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->alpha(), 0);
    EXPECT_FALSE(label->isUserInteractionEnabled());
    EXPECT_EQ(label->layer().cornerRadius(), 6);

    // Both the plain text object and one of the constant-string class count as text.
    const TextObject first("Remote muted"), second("Remote unmuted", "__NSCFConstantString");
    NotificationCenter::defaultCenter().post(iosOGLViewController::kInCallDataNotification, &first);
    EXPECT_EQ(label->text(), "Remote muted");
    // The label's end frame on a 320 x 480 screen: x = 10, width = 320 - 20 = 300, y = 480 - 30 -
    // 10 = 440. The layer is already at its end while the presentation still slides.
    expectRect(label->frame(), 10, 440, 300, 30);  // the end of the slide
    EXPECT_EQ(label->alpha(), 1);
    m_loop->runFor(100);
    EXPECT_GT(label->presentationFrame().y(), 440);  // still sliding in
    // 2900 ms after the first text, still short of its 3 s.
    m_loop->runFor(2800);

    // The second text restarts the timer. At 3900 ms the first text's 3 s have passed, yet the
    // label stays up.
    NotificationCenter::defaultCenter().post(iosOGLViewController::kLineNotification, &second);
    m_loop->runFor(1000);  // past the first text's 3 s
    EXPECT_EQ(label->alpha(), 1);
    expectRect(label->frame(), 10, 440, 300, 30);

    // Turning with the label up: placed for the swapped size.
    screen->willRotateToInterfaceOrientation(Application::ORIENTATION_LANDSCAPE_LEFT, 0.3);
    // While the screen turns, the label is placed for the swapped 480 x 320 size, with y = 320 -
    // 30 - 10 = 280. Once the turn is done, y is back at 440 for the portrait height.
    expectRect(label->frame(), (480 - 300) * 0.5, 320 - 30 - 10, 460, 30);
    screen->didRotateFromInterfaceOrientation(Application::ORIENTATION_PORTRAIT);
    expectRect(label->frame(), (320 - 460) * 0.5, 480 - 30 - 10, 300, 30);

    // 1000 + 2100 ms after the second text: it has hidden and slid to y = 480, just below the
    // screen, and it keeps its last text.
    m_loop->runFor(2100);  // 3 s after the second text, and its slide
    EXPECT_EQ(label->alpha(), 0);
    EXPECT_EQ(label->frame().y(), 480);
    EXPECT_EQ(label->text(), "Remote unmuted");

    // No object, or an object of another class: nothing shown.
    const TextObject other("x", "NSNumber");
    // A non-text class and a null object both leave the label hidden.
    NotificationCenter::defaultCenter().post(iosOGLViewController::kInCallDataNotification, &other);
    NotificationCenter::defaultCenter().post(iosOGLViewController::kInCallDataNotification, nullptr);
    EXPECT_EQ(label->alpha(), 0);
}

TEST_F(InCallViewTest, LineModelSetsConnectedAndTheIdleTimer) {
    struct Line : LineModel {
        bool connected = false;
        bool isConnected() const override { return connected; }
    } line;
    show(profile("iPhone6,1", 320, 568, DeviceProfile::IDIOM_PHONE));
    // With no line model yet the screen counts the call as connected.
    EXPECT_TRUE(screen->callConnected());
    // Both notifications take a line model. Its connected state sets `callConnected` and whether
    // the idle timer is disabled.
    NotificationCenter::defaultCenter().post(iosOGLViewController::kLineNotification, &line);
    EXPECT_FALSE(screen->callConnected());
    EXPECT_FALSE(UserInterface::isIdleTimerDisabled());
    line.connected = true;
    NotificationCenter::defaultCenter().post(iosOGLViewController::kInCallDataNotification, &line);
    EXPECT_TRUE(screen->callConnected());
    EXPECT_TRUE(UserInterface::isIdleTimerDisabled());
}

TEST_F(InCallViewTest, DisplayLinkRunsWhileVisibleAndActive) {
    LogCapture log(iosOGLViewController::kLogCategory);
    show(profile("iPhone6,1", 320, 568, DeviceProfile::IDIOM_PHONE));
    EXPECT_TRUE(screen->isAnimating());
    ASSERT_NE(screen->displayLink(), nullptr);
    EXPECT_EQ(screen->displayLink()->frameInterval(), screen->animationFrameInterval());
    // An interval of 0 is clamped to at least 1. A new interval reaches the running link.
    screen->setAnimationFrameInterval(0);
    EXPECT_GE(screen->animationFrameInterval(), 1);
    screen->setAnimationFrameInterval(4);
    ASSERT_NE(screen->displayLink(), nullptr);
    EXPECT_EQ(screen->displayLink()->frameInterval(), 4);

    // Background: the link stops, a background task covers the core work,
    // and outside a call the privacy mode is left alone.
    VorlixCore* core = coreWithLayout("");
    window.reset();
    screen.reset();
    show(profile("iPhone6,1", 320, 568, DeviceProfile::IDIOM_PHONE), core);
    core->setCameraPrivacyMode(0);
    // The open-task count is taken first, so the later equality shows the background task was
    // ended and not leaked.
    const size_t tasks = BackgroundExecution::shared().openBackgroundTasks();
    Application::shared().driveState(Application::STATE_BACKGROUND);
    EXPECT_FALSE(screen->isAnimating());
    EXPECT_TRUE(log.appender().contains("INFO |Processing UIApplicationWillResignActiveNotification"));
    // The task ends from posted work, so the loop is drained until the screen's task handle is
    // invalid.
    ASSERT_TRUE(waitFor([&] {
        m_loop->runUntilIdle();
        return screen->backgroundTask() == BackgroundExecution::kInvalidTask;
    }));
    EXPECT_EQ(BackgroundExecution::shared().openBackgroundTasks(), tasks);
    // -1 means no privacy mode was saved, because there is no call. The core's mode stays 0.
    EXPECT_EQ(screen->cameraPrivacyModeBackup(), -1);
    EXPECT_EQ(core->getCameraPrivacyMode(), 0);
    screen->drawFrame();  // nothing while not active

    Application::shared().driveState(Application::STATE_ACTIVE);
    EXPECT_TRUE(screen->isAnimating());
    EXPECT_EQ(core->getCameraPrivacyMode(), 0);
}

TEST_F(InCallViewTest, LateAudioStartIsAskedForOnlyWithACallUp) {
    LogCapture log(iosOGLViewController::kLogCategory);
    // The late start is asked for only while the audio unit is not yet running.
    ASSERT_FALSE(AudioManager::sharedAudioManager()->isAudioUnitStarted());
    // Without a core the screen cannot tell: it asks.
    show(profile("iPhone6,1", 320, 568, DeviceProfile::IDIOM_PHONE));
    // One request is observed through the `SetUp` observer, logged at debug level.
    EXPECT_EQ(forceStarts, 1);
    EXPECT_TRUE(log.appender().contains("DEBUG|----> Late audio unit startup"));

    // A core without a connected call: not asked.
    VorlixCore* core = coreWithLayout("");
    window.reset();
    screen.reset();
    show(profile("iPhone6,1", 320, 568, DeviceProfile::IDIOM_PHONE), core);
    // The count is still 1, so the second screen asked for nothing.
    EXPECT_EQ(forceStarts, 1);
}

TEST_F(InCallViewTest, HostedScreenFollowsItsHost) {
    struct Delegate : UIApplicationDelegate {
        std::optional<bool> forced;
        std::optional<bool> isDeviceWithForcedViewCallbacks() override { return forced; }
    };
    Application::shared().setDeviceProfile(profile("iPad3,4", 768, 1024, DeviceProfile::IDIOM_PAD));
    auto host = std::make_shared<VideoViewController>();
    host->view()->setFrame(CGRect{0, 0, 600, 400});
    // No delegate, then a delegate answering nullopt: both count as a device without forced
    // callbacks.
    EXPECT_FALSE(host->isDeviceWithForcedViewCallbacksCheck());
    auto delegate = std::make_shared<Delegate>();
    UserInterface::setDelegate(delegate);
    EXPECT_FALSE(host->isDeviceWithForcedViewCallbacksCheck());

    // The hosted screen is loaded at once, registered with its host, and its view is added to the
    // host's view with the host's frame.
    std::shared_ptr<iosOGLViewController> hosted = iosOGLViewController::makeHosted(nullptr, nullptr, host.get());
    ASSERT_TRUE(hosted->isViewLoaded());
    EXPECT_EQ(host->hostedViewController(), hosted.get());
    EXPECT_EQ(hosted->view()->superview(), host->view().get());
    EXPECT_EQ(hosted->view()->frame(), (CGRect{0, 0, 600, 400}));

    // A forced update sets the host's frame and orientation 4 on the hosted screen. The PiP is
    // 0.29 of the width with the CIF aspect: w = 232, h = 232 * 288 / 352 ≈ 189.8, at the bottom
    // right (568, ≈310.2).
    host->forceFrameUpdate(Application::ORIENTATION_LANDSCAPE_RIGHT, CGRect{0, 0, 800, 500}, true);
    EXPECT_EQ(host->view()->frame(), (CGRect{0, 0, 800, 500}));
    EXPECT_EQ(hosted->prevDeviceOrientation(), 4);
    const float w = float(800 * double(0.29f)), h = float(w * 288.0 / 352.0);
    expectRect(hosted->pipRect(), 800 - w, 500 - h, w, h);

    // The appearance reaches the hosted screen only on devices that ask.
    host->view()->setFrame(CGRect{0, 0, 700, 450});
    // Without forced callbacks the host only passes its frame on: the hosted view takes 700 x 450
    // but does not become visible.
    host->viewWillAppear(false);
    EXPECT_FALSE(hosted->isViewVisible());
    EXPECT_EQ(hosted->view()->frame(), (CGRect{0, 0, 700, 450}));
    delegate->forced = true;
    EXPECT_TRUE(host->isDeviceWithForcedViewCallbacksCheck());
    // With forced callbacks the host's appearance and disappearance reach the hosted screen, which
    // starts and stops its animation with them.
    host->viewWillAppear(false);
    EXPECT_TRUE(hosted->isViewVisible());
    EXPECT_TRUE(hosted->isAnimating());
    host->viewWillDisappear(false);
    EXPECT_FALSE(hosted->isViewVisible());
    EXPECT_FALSE(hosted->isAnimating());

    hosted.reset();
    // The drain lets the hosted screen's teardown work run before the fixture's own `TearDown`.
    m_loop->runUntilIdle();
}
