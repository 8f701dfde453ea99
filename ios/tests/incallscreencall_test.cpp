// A real call on 127.0.0.1 between this process's engine (the SDK objects,
// the phone's composer and in-call screen on a real-clock main loop) and a
// vorlixd whose camera sends the colour-bar pattern: the rendered screen
// shows the peer's bars full height, the local picture in the PiP, the menu
// after a tap, and going to the background covers the camera during the
// call. The pictures are kept under the build tree's test artefacts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/platform/OsInfo.h"
#include "base/tests/support/TempDir.h"
#include "engine/core/VorlixCore.h"
#include "engine/tests/support/VorlixdEngine.h"
#include "engine/vorlixd/EngineDefaults.h"
#include "ios/devices/CameraManager.h"
#include "ios/incall/InCall_MainMenu.h"
#include "ios/composer/VideoComposer_iOS.h"
#include "ios/sdk/VorlixSDK.h"
#include "ios/devices/iOSPlatformFactory.h"
#include "ios/sdk/iosCoreJSONWrapper.h"
#include "ios/incall/iosOGLViewController.h"
#include "ios/sdk/iosVorlixCoreSDK.h"
#include "ios/platform/Application.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/gl/EAGLContext.h"
#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UIRenderer.h"
#include "ios/platform/ui/UITouchInjector.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"
#include "ios/platform/ui/tests/support/ScreenProbe.h"
#include "ios/video/EAGLView.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "net/tests/support/tls_support.h"

namespace {

constexpr int kStepMs = 30000;

// Every event and response, kept for the main loop to look at.
class Listener : public VorlixCoreSDKListener {
public:
    void onEvent(const std::string& name, const std::string& json) override { add(name + " " + json); }
    void onResponse(const std::string& name, const std::string& json) override { add(name + " " + json); }
    // Whether a delivery from index from on holds every piece.
    int find(const std::vector<std::string>& pieces, size_t from = 0) {
        std::lock_guard<std::mutex> g(m_mutex);
        for (size_t i = from; i < m_all.size(); ++i) {
            bool all = true;
            for (const std::string& p : pieces) all = all && m_all[i].find(p) != std::string::npos;
            if (all) return int(i);
        }
        return -1;
    }
    std::string dump() {
        std::lock_guard<std::mutex> g(m_mutex);
        std::string out;
        for (const std::string& l : m_all) out += l.substr(0, 300) + "\n";
        return out;
    }

private:
    void add(std::string line) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_all.push_back(std::move(line));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_all;
};

struct Delegate : UIApplicationDelegate {
    std::shared_ptr<UINavigationController> nav =
        std::make_shared<UINavigationController>(std::make_shared<UIViewController>("Home"));
    std::optional<std::shared_ptr<UIViewController>> navigationController() override { return nav; }
};

// Runs the loop until pred holds; false after ms of real time (a render
// under a sanitizer on a loaded machine takes a good part of a second).
bool runUntil(MainLoop& loop, const std::function<bool()>& pred, int ms = kStepMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        loop.runFor(50);
    }
    return pred();
}

// A pixel of the rendered screen at a point of the window.
struct Rgb {
    int r, g, b;
};
Rgb at(const UIImage& image, double x, double y) {
    const uint32_t p = ScreenProbe::at(image, x, y);
    return {ScreenProbe::red(p), ScreenProbe::green(p), ScreenProbe::blue(p)};
}
// The pattern's eight bars over its upper three quarters, by which channels
// are high: white, yellow, cyan, green, magenta, red, blue, black.
const char* kBars[] = {"111", "110", "011", "010", "101", "100", "001", "000"};
std::string channels(Rgb c) {
    auto bit = [](int v) { return v > 128 ? '1' : v < 90 ? '0' : '?'; };
    return {bit(c.r), bit(c.g), bit(c.b)};
}

std::string artefactPath(const std::string& name) {
    mkdir(VORLIX_TEST_ARTEFACTS, 0755);
    return std::string(VORLIX_TEST_ARTEFACTS) + "/" + name;
}

}  // namespace

TEST(InCallScreenCall, PeerBarsFullHeightPipAndTheMenuAfterATap) {
    EAGLContext probe;
    if (!probe.isValid()) GTEST_SKIP() << "no EGL display or GL ES context on this machine";

    TempDir dir;
    const std::string root = dir / "ours";
    ASSERT_FALSE(EngineDefaults::prepareRoot(root, "incall").empty());
    OsInfo::setRootFolder(root);
    OsInfo::setResourceFolder(VORLIX_PROJECT_APPDATA);
    const int ourPort = tls_test::freePort();
    EngineDefaultsOptions defaults;
    defaults.sipPort = ourPort;
    defaults.camera = CameraManager::kFrontCameraName;
    ASSERT_TRUE(EngineDefaults::writeProductFile(root, defaults));
    ASSERT_TRUE(EngineDefaults::writeLogConfig(root, dir / "ours.log", "DEBUG"));

    // The screen: a 4-inch phone held in landscape (the screen's bounds
    // turned with it: there is no rotation transform here).
    MainLoop loop;
    MainLoop::setMain(&loop);
    Application& app = Application::shared();
    DeviceProfile phone = DeviceProfile::forModel("iPhone5,2");
    std::swap(phone.screenWidth, phone.screenHeight);
    app.driveState(Application::STATE_ACTIVE);
    app.driveOrientation(Application::ORIENTATION_LANDSCAPE_LEFT);
    auto delegate = std::make_shared<Delegate>();
    UserInterface::setDelegate(delegate);
    auto window = std::make_shared<UIWindow>(CGRect{0, 0, 568, 320});
    window->setRootViewController(delegate->nav);
    window->makeKeyAndVisible();

    iOSPlatformFactory::install();
    ASSERT_TRUE(VorlixSDK::initSDK());
    iosVorlixCoreSDK* sdk = VorlixSDK::getVorlixCoreSDK();
    VorlixCore* core = sdk->getWrapper()->getCoreJSON()->getCore();
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(EngineDefaults::writeUserConfig(core->getFile(VorlixCore::FILE_MAIN_CFG).getFullPath().c_str(),
                                                defaults));
    auto events = std::make_shared<Listener>();
    sdk->registerListener(events);
    ASSERT_TRUE(sdk->start());
    ASSERT_TRUE(runUntil(loop, [&] { return events->find({"requestUserSettings"}) >= 0; })) << events->dump();
    sdk->processCommand(R"({"command":"setUserSettings","params":{"userSettings":{}},"seqN":1})");
    ASSERT_TRUE(runUntil(loop, [&] { return events->find({"initCompleted"}) >= 0; })) << events->dump();
    ASSERT_TRUE(runUntil(loop, [&] { return events->find({"endpointNotification"}) >= 0; })) << events->dump();
    // After the engine's start, which takes the product's device profile.
    app.setDeviceProfile(phone);

    // The peer calls; this side answers and shows the in-call screen.
    Engine peer;
    ASSERT_TRUE(peer.start({"--root", dir / "peer", "--sip-port", std::to_string(tls_test::freePort()), "--camera",
                            "Test Pattern Camera", "--appdata", VORLIX_PROJECT_APPDATA, "--log", dir / "peer.log",
                            "--call", "sip:ours@127.0.0.1:" + std::to_string(ourPort), "--duration", "200"},
                           240))
        << peer.child.output();
    ASSERT_TRUE(runUntil(loop, [&] { return events->find({"STATE_INCOMING"}) >= 0; })) << events->dump();
    sdk->processCommand(R"({"command":"answerCall","params":{"lineNum":0},"seqN":2})");
    ASSERT_TRUE(runUntil(loop, [&] { return events->find({"STATE_CONNECTED"}) >= 0; })) << events->dump();
    sdk->processCommand(R"({"command":"showVideoComposer","params":{"shown":true},"seqN":3})");

    std::shared_ptr<iosOGLViewController> screen;
    ASSERT_TRUE(runUntil(loop, [&] {
        screen = std::dynamic_pointer_cast<iosOGLViewController>(delegate->nav->topViewController());
        return screen && screen->isAnimating();
    })) << events->dump();
    ASSERT_NE(screen->glView()->context(), nullptr);

    // The peer's bars fill the screen's height, the local picture sits in
    // its white frame in the PiP at the bottom right, over the bars.
    UIRenderer renderer(window.get());
    std::shared_ptr<UIImage> image;
    CGRect pip;
    float remoteWidth = 0;
    std::string seen;
    const bool shown = runUntil(
        loop,
        [&] {
            if (screen->prevDeviceOrientation() != Application::ORIENTATION_LANDSCAPE_LEFT) return false;
            auto composer = screen->composer();
            if (!composer) return false;
            remoteWidth = composer->computeStreamRect(composer_geometry::kRemote, true).width;
            // Rendering is slow under a sanitizer: only once a picture came.
            if (remoteWidth <= 300) return false;
            image = renderer.image();
            pip = screen->pipRect();
            seen.clear();
            bool bars = true;
            for (int i = 0; i < 6; ++i) {
                const std::string c = channels(at(*image, remoteWidth * (i + 0.5) / 8, 320 * 0.3));
                seen += c + " ";
                bars = bars && c == kBars[i];
            }
            const Rgb middle = at(*image, pip.center().x, pip.center().y - pip.height() * 0.2);
            const Rgb frame = at(*image, pip.x() + 1, pip.center().y);
            const double besideX = pip.x() - 6;
            const Rgb beside = at(*image, besideX, pip.y() + 10);
            const int besideBar = std::min(7, int(besideX * 8 / remoteWidth));
            const bool pipShown = channels(frame) == "111" && middle.r > 90 && middle.r < 170 &&
                                  std::abs(middle.r - middle.b) < 30 && channels(beside) == kBars[besideBar];
            seen += "| frame " + channels(frame) + " beside " + channels(beside);
            return bars && pipShown;
        },
        40000);
    if (image) image->writePNG(artefactPath("incall_call.png"));
    ASSERT_TRUE(shown) << "bars: " << seen << " remote width " << remoteWidth << " pip " << pip.x() << ","
                       << pip.y() << " " << pip.width() << "x" << pip.height();
    EXPECT_NEAR(pip.x(), 568 - 164.72, 0.5);
    EXPECT_NEAR(pip.y(), 320 - 134.77, 0.5);

    // A tap shows the bar of buttons over the bottom middle.
    auto* menu = dynamic_cast<InCall_MainMenu*>(screen->menu());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->currentMenuStatus(), 0);
    UITouchInjector injector(window.get());
    injector.tap(CGPoint{200, 100});
    EXPECT_EQ(menu->currentMenuStatus(), 1);
    // Rendered at once: the loop must not run into the menu's auto-hide
    // on a slow machine.
    std::shared_ptr<UIImage> withMenu = renderer.image();
    withMenu->writePNG(artefactPath("incall_call_menu.png"));
    const CGRect bar = menu->view()->frame();
    EXPECT_NEAR(bar.x(), (568 - 300) / 2.0, 0.5);
    EXPECT_NEAR(bar.maxY(), 320, 0.5);
    // The hang-up button first: red above its white handset.
    EXPECT_EQ(channels(at(*withMenu, bar.x() + 25, bar.y() + 10)), "100");
    int changed = 0, samples = 0;
    for (double x = bar.x() + 5; x < bar.maxX(); x += 10)
        for (double y = bar.y() + 5; y < bar.maxY(); y += 10, ++samples) {
            const Rgb a = at(*image, x, y), b = at(*withMenu, x, y);
            changed += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 60;
        }
    EXPECT_GT(changed, samples / 4) << changed << " of " << samples << " points of the bar changed";

    // Background during the call covers the camera; back, it is restored.
    const int before = core->getCameraPrivacyMode();
    app.driveState(Application::STATE_BACKGROUND);
    EXPECT_FALSE(screen->isAnimating());
    EXPECT_TRUE(runUntil(loop, [&] { return core->getCameraPrivacyMode() == 1; }, 10000));
    EXPECT_EQ(screen->cameraPrivacyModeBackup(), before);
    app.driveState(Application::STATE_ACTIVE);
    EXPECT_TRUE(screen->isAnimating());
    EXPECT_EQ(core->getCameraPrivacyMode(), before);
    EXPECT_EQ(screen->cameraPrivacyModeBackup(), -1);
    screen.reset();

    sdk->processCommand(R"({"command":"dropCall","params":{"lineNum":0},"seqN":4})");
    EXPECT_TRUE(runUntil(loop, [&] { return events->find({"STATE_TERMINATED"}) >= 0; })) << events->dump();
    sdk->processCommand(R"({"command":"showVideoComposer","params":{"shown":false},"seqN":5})");
    EXPECT_TRUE(runUntil(loop, [&] { return delegate->nav->viewControllers().size() == 1; }));
    loop.runFor(500);
    EXPECT_EQ(peer.stop(), 0);
    sdk->unregisterListener(events);
    sdk->stop();
    window.reset();
    UserInterface::reset();
    loop.runFor(200);
    MainLoop::setMain(nullptr);
}
