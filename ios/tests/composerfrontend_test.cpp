// The phone's composer behind the JSON front end of a real engine, with the
// platform installed: "showVideoComposer" registers the in-call screen's
// listener and pushes the screen on the main loop, the call's presentation
// events reach the notification, and hiding gives both up.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "base/json/JSON.h"
#include "base/tests/support/TestPorts.h"
#include "base/tests/support/Wait.h"
#include "engine/media/MediaManager.h"
#include "engine/core/VorlixCore.h"
#include "ios/incall/InCallVideoController.h"
#include "ios/composer/VideoComposer_iOS.h"
#include "ios/devices/iOSPlatformFactory.h"
#include "ios/incall/iosOGLViewControllerJSONListener.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"
#include "jsonapi/CoreEventPumpJSON.h"
#include "jsonapi/tests/support/CommandSession.h"
#include "jsonapi/tests/support/EventLog.h"
#include "jsonapi/tests/support/RecordingListener.h"

namespace {

// The application delegate the test installs; it answers with the navigation controller held in
// nav, whose stack the test reads to see the in-call screen pushed and popped.
struct Delegate : UIApplicationDelegate {
    std::shared_ptr<UINavigationController> nav;
    std::optional<std::shared_ptr<UIViewController>> navigationController() override { return nav; }
};

class ComposerFrontEnd : public ::testing::Test {
protected:
    // The main loop is made main before the platform is installed, and the interface is reset
    // before the delegate is set. The observer keeps the boolean of each presentation-state
    // notification in states, under the lock that seen() also takes.
    void SetUp() override {
        MainLoop::setMain(&loop);
        iOSPlatformFactory::install();
        UserInterface::reset();
        delegate = std::make_shared<Delegate>();
        delegate->nav = std::make_shared<UINavigationController>(std::make_shared<UIViewController>("Home"));
        UserInterface::setDelegate(delegate);
        window = std::make_shared<UIWindow>(CGRect{0, 0, 320, 480});
        window->setRootViewController(delegate->nav);
        window->makeKeyAndVisible();
        NotificationCenter::defaultCenter().addObserver(
            this, iosOGLViewControllerJSONListener::kPresentationStateNotification, nullptr,
            [this](const Notification& n) {
                std::lock_guard<std::mutex> g(lock);
                // A notification without a bool under the state key is dropped, so states holds
                // only reported values, in arrival order.
                if (const bool* v = n.info<bool>(iosOGLViewControllerJSONListener::kStateKey)) states.push_back(*v);
            });
    }
    // Runs roughly in reverse of SetUp. The observer goes first so no callback touches states
    // after this point. The front end is released before the window and delegate. The loop is
    // drained before the platform is uninstalled and the main loop cleared.
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        fe.reset();
        window.reset();
        delegate.reset();
        UserInterface::reset();
        loop.runUntilIdle();
        iOSPlatformFactory::uninstall();
        MainLoop::setMain(nullptr);
    }

    // Runs the main loop until the condition holds (the front end's
    // workers post to it).
    bool runUntil(const std::function<bool()>& done) {
        // Each poll first runs all queued main-loop work, then checks the condition, so work
        // posted to the loop can make the condition true.
        return waitFor([&] {
            loop.runUntilIdle();
            return done();
        });
    }
    // Returns a copy so callers compare without holding the lock.
    std::vector<bool> seen() {
        std::lock_guard<std::mutex> g(lock);
        return states;
    }

    MainLoop loop{MainLoop::Clock::VIRTUAL};
    EngineRoot root;
    std::unique_ptr<VorlixCoreJSON> fe;
    UniRef<RecordingListener> listener{new RecordingListener};
    std::shared_ptr<Delegate> delegate;
    std::shared_ptr<UIWindow> window;
    std::mutex lock;
    std::vector<bool> states;
    int seq = 0;
};

}  // namespace

TEST_F(ComposerFrontEnd, ShowingRegistersTheListenerAndPushesTheScreen) {
    fe = std::make_unique<VorlixCoreJSON>(1, "Vorlix", nullptr);
    // The configuration is written before start, and the corner colours are appended to that same
    // main file.
    writeLoopbackSipCfg(root, *fe, vorlix_test::reservePorts(1));
    // Corner colours of the composer's background.
    const std::string cfg(fe->getCore()->getFile(VorlixCore::FILE_MAIN_CFG).getFullPath().c_str());
    std::ofstream(cfg, std::ios::app) << "videoComposerBackgroundTopLeftColor = ff0000ff\n"
                                      << "videoComposerBackgroundTopRightColor = 00ff00ff\n"
                                      << "videoComposerBackgroundBottomRightColor = 0000ffff\n"
                                      << "videoComposerBackgroundBottomLeftColor = ffffffff\n";
    fe->registerListener(listener.get());
    ASSERT_TRUE(fe->start(0, nullptr));
    // Waits for the first event from the started front end before user settings are applied and
    // initialisation begins.
    ASSERT_TRUE(listener->got.waitFor(1));
    ASSERT_TRUE(fe->getCore()->setUserSettings(UserSettingsParams()));
    fe->initialize();
    ASSERT_FALSE(waitEventText(*listener, "applicationNotification", {R"("initCompleted")"}).empty());

    // The engine's main composer is the platform's, with the configured
    // corners, kept as top-left, top-right, bottom-left, bottom-right.
    UniRef<VideoComposer> main = fe->getCore()->getMediaManager()->findVideoComposer(UniStr("VCOMP_MAIN"));
    auto* ios = dynamic_cast<VideoComposer_iOS*>(main.get());
    ASSERT_NE(ios, nullptr);
    EXPECT_FALSE(ios->isUniformBackground());
    // Rows follow the stored order top-left, top-right, bottom-left, bottom-right. So the
    // bottom-left white (ffffffff) is row 2 and the bottom-right blue (0000ffff) is row 3,
    // although the file lists bottom-right first. Only the three colour channels are checked.
    const float corners[4][3] = {{1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {0, 0, 1}};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(ios->getBackground(c, k), corners[c][k]) << c << "," << k;

    // Showing hands the front end an iosOGLViewControllerJSONListener at once. The push happens on
    // the main loop, taking the stack from one controller to two.
    askCommand(*fe, *listener, seq, "showVideoComposer", R"({"shown":true})");
    auto* held = dynamic_cast<iosOGLViewControllerJSONListener*>(fe->getVideoViewListener());
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(runUntil([&] { return delegate->nav->viewControllers().size() == 2; }));
    EXPECT_EQ(delegate->nav->topViewController()->className(), InCallVideoController::kClassName);

    // The call's presentation events reach the in-call screen's notification.
    for (const char* type : {"VIDEO_H239_RX", "STATE_CONNECTED", "VIDEO_H239_RX_END"}) {
        JSON_object details;
        details.set("lineNum", 0);
        details.set("type", type);
        ASSERT_TRUE(fe->getEventPump()->postEvent("callNotification", details));
    }
    ASSERT_TRUE(waitFor([&] { return seen().size() == 2; }));
    EXPECT_EQ(seen(), (std::vector<bool>{true, false}));

    // Hiding clears the held listener at once, as checked right after the command. The pop back to
    // one controller and the composer's cleared view controller follow on the main loop.
    askCommand(*fe, *listener, seq, "showVideoComposer", R"({"shown":false})");
    EXPECT_EQ(fe->getVideoViewListener(), nullptr);
    ASSERT_TRUE(runUntil([&] { return delegate->nav->viewControllers().size() == 1; }));
    EXPECT_EQ(dynamic_cast<VideoComposer_iOS*>(main.get())->getViewController(), nullptr);
}
