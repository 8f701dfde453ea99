// The in-call screen's cost over the composer's: one whole in-call frame
// (the menu's frame, the composer's draw and the renderer's image of the
// window) beside the composer's draw alone in the same screen; and an
// injected tap on a menu button to the notification it posts, beside a
// bare main-loop post and run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "base/core/UniRef.h"
#include "ios/incall/InCall_Button.h"
#include "ios/incall/InCall_MainMenu.h"
#include "ios/composer/VideoComposer_iOS.h"
#include "ios/incall/iosOGLViewController.h"
#include "ios/platform/Application.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UIRenderer.h"
#include "ios/platform/ui/UITouchInjector.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"
#include "ios/video/EAGLView.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

namespace {

class Delegate : public UIApplicationDelegate {
public:
    std::optional<std::shared_ptr<UIViewController>> navigationController() override { return nav; }
    std::shared_ptr<UINavigationController> nav = std::make_shared<UINavigationController>();
};

UniRef<UniImgBuffer> picture(int w, int h, uint8_t y) {
    UniRef<UniImgBuffer> p(new UniImgBuffer(w, h, PixelFormat::I420));
    std::memset(p->getData(), y, size_t(w) * h);
    std::memset(p->getData() + size_t(w) * h, 128, size_t(w) * h / 2);
    return p;
}

// The composer's in-call screen pushed in a 320 x 568 window (scale 2),
// with new pictures in the remote and local rings.
struct Screen {
    Screen() {
        MainLoop::setMain(&loop);
        DeviceProfile p = DeviceProfile::forModel("iPhone6,1");
        Application::shared().setDeviceProfile(p);
        Application::shared().driveState(Application::STATE_ACTIVE);
        UserInterface::setDelegate(delegate);
        window = std::make_shared<UIWindow>(CGRect(0, 0, p.screenWidth, p.screenHeight));
        window->setRootViewController(delegate->nav);
        window->makeKeyAndVisible();
        composer = UniRef<VideoComposer_iOS>(new VideoComposer_iOS("VCOMP_MAIN", nullptr));
        composer->showVideoComposer(true);
        loop.runUntilIdle();
        screen = std::dynamic_pointer_cast<iosOGLViewController>(composer->getViewController());
        if (screen) screen->view();
    }
    ~Screen() {
        if (composer) composer->showVideoComposer(false);
        loop.runUntilIdle();
        screen.reset();
        window.reset();
        UserInterface::reset();
        loop.runUntilIdle();
        composer = nullptr;
        loop.runUntilIdle();
        MainLoop::setMain(nullptr);
    }
    bool usable() const { return screen && screen->glView() && screen->glView()->context(); }
    void newPictures() {
        composer->setRingImage(PictureRings::kRemote, remote.get());
        composer->setRingImage(PictureRings::kLocal, local.get());
    }

    MainLoop loop{MainLoop::Clock::VIRTUAL};
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<UIWindow> window;
    UniRef<VideoComposer_iOS> composer;
    std::shared_ptr<iosOGLViewController> screen;
    UniRef<UniImgBuffer> remote = picture(640, 480, 90);
    UniRef<UniImgBuffer> local = picture(352, 288, 160);
};

// A whole frame as a test or the web front sees it: the display link's
// drawFrame (the menu's frame and the composer's draw), then the window
// drawn with cairo and the GL layer's read-back.
void BM_InCallFrame(benchmark::State& state) {
    Screen s;
    if (!s.usable()) {
        state.SkipWithError("no GL context");
        return;
    }
    UIRenderer renderer(s.window.get());
    s.screen->drawFrame();
    for (auto _ : state) {
        s.newPictures();
        s.screen->drawFrame();
        std::shared_ptr<UIImage> image = renderer.image();
        benchmark::DoNotOptimize(image.get());
    }
}
BENCHMARK(BM_InCallFrame)->Unit(benchmark::kMillisecond);

// The composer's part of the same frame alone.
void BM_ComposerDrawOnly(benchmark::State& state) {
    Screen s;
    if (!s.usable()) {
        state.SkipWithError("no GL context");
        return;
    }
    EAGLView* view = s.screen->glView();
    s.screen->drawFrame();
    for (auto _ : state) {
        s.newPictures();
        view->setFramebuffer();
        s.composer->draw(view, true);
        view->presentFramebuffer();
    }
}
BENCHMARK(BM_ComposerDrawOnly)->Unit(benchmark::kMillisecond);

// A tap on the bar's picture-in-picture button: hit test, the button's
// touch-down and touch-up, up to the notification the button posts.
void BM_InjectedTapToNotification(benchmark::State& state) {
    Screen s;
    auto* menu = s.screen ? dynamic_cast<InCall_MainMenu*>(s.screen->menu()) : nullptr;
    if (!menu) {
        state.SkipWithError("no in-call screen");
        return;
    }
    // No drawing while the clock moves between taps.
    s.screen->stopAnimation();
    menu->setMenuVisibility(InCall_MainMenu::MENU_MAIN);
    UIView* bar = menu->view();
    const CGRect f = bar->frame();
    // The picture-in-picture button is the bar's last 50 points.
    const CGPoint at{f.x() + 275, f.y() + 25};
    int posted = 0;
    NotificationCenter::defaultCenter().addObserver(&posted, InCall_Button::kNotificationInCall, nullptr,
                                                    [&posted](const Notification&) { ++posted; });
    UITouchInjector injector(s.window.get());
    for (auto _ : state) {
        // Far apart in time, so that every tap counts one.
        s.loop.runFor(1000);
        injector.tap(at);
    }
    NotificationCenter::defaultCenter().removeObserver(&posted);
    if (posted != int(state.iterations())) state.SkipWithError("the tap did not reach the button");
}
BENCHMARK(BM_InjectedTapToNotification)->Unit(benchmark::kMicrosecond);

// What any event costs to reach the main thread: a post and its run.
void BM_MainLoopPost(benchmark::State& state) {
    MainLoop loop(MainLoop::Clock::VIRTUAL);
    MainLoop::setMain(&loop);
    int ran = 0;
    for (auto _ : state) {
        loop.runFor(1000);
        loop.async([&ran] { ++ran; });
        loop.runUntilIdle();
    }
    benchmark::DoNotOptimize(ran);
    MainLoop::setMain(nullptr);
}
BENCHMARK(BM_MainLoopPost)->Unit(benchmark::kMicrosecond);

}  // namespace
