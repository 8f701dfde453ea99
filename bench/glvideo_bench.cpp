// One composed frame of the phone's GL composer (1280 x 720, three 640 x 480
// pictures uploaded) beside a plain blit of one texture of that size on the
// same Mesa context; and handing a picture to a texture ring beside a bare
// atomic store.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "base/core/UniRef.h"
#include "ios/incall/PlainInCallViewController.h"
#include "ios/composer/VideoComposer_iOS.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/gl/EAGLContext.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UserInterface.h"
#include "ios/video/BufferedTexture.h"
#include "ios/video/EAGLView.h"
#include "ios/video/I420_Texture.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

namespace {

class Delegate : public UIApplicationDelegate {
public:
    std::optional<std::shared_ptr<UIViewController>> navigationController() override { return nav; }
    std::shared_ptr<UIViewController> nav = std::make_shared<UINavigationController>();
};

UniRef<UniImgBuffer> picture(uint8_t y) {
    UniRef<UniImgBuffer> p(new UniImgBuffer(640, 480, PixelFormat::I420));
    std::memset(p->getData(), y, 640 * 480);
    std::memset(p->getData() + 640 * 480, 128, 640 * 480 / 2);
    return p;
}

void BM_ComposerFrame720p(benchmark::State& state) {
    MainLoop loop(MainLoop::Clock::VIRTUAL);
    MainLoop::setMain(&loop);
    UserInterface::setDelegate(std::make_shared<Delegate>());
    composer_geometry::ScreenAnswers answers;
    answers.orientation = 3;
    answers.pipFrame = {460, 240, 160, 120};
    PlainInCallViewController::setDefaultAnswers(answers);
    InCallVideoController::setFactory(PlainInCallViewController::factory());
    UniRef<VideoComposer_iOS> composer(new VideoComposer_iOS("VCOMP_MAIN", nullptr));
    composer->showVideoComposer(true);
    loop.runUntilIdle();
    auto screen = std::dynamic_pointer_cast<PlainInCallViewController>(composer->getViewController());
    if (screen) screen->view();  // loads it: GL context and graphics
    if (!screen || !screen->context() || !screen->context()->isValid()) {
        state.SkipWithError("no GL context");
        return;
    }
    EAGLView* view = screen->glView();
    view->eaglLayer().setContentsScale(2.0);
    view->setFrame(CGRect(0, 0, 640, 360));
    view->layoutSubviews();
    const UniRef<UniImgBuffer> pictures[3] = {picture(60), picture(120), picture(180)};
    screen->drawFrame(true);  // first frame: buffers and Mesa's own shaders made
    for (auto _ : state) {
        // New pictures every frame: three uploads.
        composer->setRingImage(PictureRings::kRemote, pictures[0].get());
        composer->setRingImage(PictureRings::kPresentation, pictures[1].get());
        composer->setRingImage(PictureRings::kLocal, pictures[2].get());
        screen->drawFrame(true);
    }
    state.counters["width"] = view->framebufferWidth();
    composer->showVideoComposer(false);
    loop.runUntilIdle();
    screen.reset();
    // The navigation controller and the screen it may still hold go before
    // the composer the screen points to.
    UserInterface::reset();
    loop.runUntilIdle();
    composer = nullptr;
    loop.runUntilIdle();
    MainLoop::setMain(nullptr);
}
BENCHMARK(BM_ComposerFrame720p)->Unit(benchmark::kMillisecond);

// The least a frame costs on this GL: one 1280 x 720 texture blitted into a
// renderbuffer and read back like a present.
void BM_PlainBlit720p(benchmark::State& state) {
    MainLoop loop(MainLoop::Clock::VIRTUAL);
    MainLoop::setMain(&loop);
    auto context = std::make_shared<EAGLContext>();
    if (!context->isValid() || !EAGLContext::setCurrentContext(context.get())) {
        state.SkipWithError("no GL context");
        return;
    }
    GLuint texture = 0;
    GLuint read = 0;
    GLuint draw = 0;
    GLuint rb = 0;
    std::vector<uint8_t> pixels(1280 * 720 * 4, 90);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1280, 720, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glGenFramebuffers(1, &read);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 1280, 720);
    glGenFramebuffers(1, &draw);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    for (auto _ : state) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
        glBlitFramebuffer(0, 0, 1280, 720, 0, 0, 1280, 720, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, draw);
        glReadPixels(0, 0, 1280, 720, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    glDeleteFramebuffers(1, &read);
    glDeleteFramebuffers(1, &draw);
    glDeleteRenderbuffers(1, &rb);
    glDeleteTextures(1, &texture);
    EAGLContext::setCurrentContext(nullptr);
    context.reset();
    MainLoop::setMain(nullptr);
}
BENCHMARK(BM_PlainBlit720p)->Unit(benchmark::kMillisecond);

// The drawing view alone: bind, clear, resolve and present at 1280 x 720.
void BM_ViewPresent720p(benchmark::State& state) {
    MainLoop loop(MainLoop::Clock::VIRTUAL);
    MainLoop::setMain(&loop);
    auto context = std::make_shared<EAGLContext>();
    if (!context->isValid()) {
        state.SkipWithError("no GL context");
        return;
    }
    auto view = std::make_shared<EAGLView>(CGRect(0, 0, 640, 360));
    view->eaglLayer().setContentsScale(2.0);
    view->setContext(context);
    view->setFramebuffer();
    view->presentFramebuffer();  // first frame: buffers and Mesa's own shaders made
    for (auto _ : state) {
        view->setFramebuffer();
        glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        view->presentFramebuffer();
    }
    view.reset();
    EAGLContext::setCurrentContext(nullptr);
    context.reset();
    MainLoop::setMain(nullptr);
}
BENCHMARK(BM_ViewPresent720p)->Unit(benchmark::kMillisecond);

void BM_RingSetImgBuffer(benchmark::State& state) {
    BufferedTexture<I420_Texture, 3> ring;
    UniRef<UniImgBuffer> image = picture(10);
    for (auto _ : state) ring.setImgBuffer(image.get());
}
BENCHMARK(BM_RingSetImgBuffer);

void BM_BareAtomicStore(benchmark::State& state) {
    std::atomic<UniImgBuffer*> slot{nullptr};
    UniRef<UniImgBuffer> image = picture(10);
    for (auto _ : state) slot.store(image.get(), std::memory_order_release);
}
BENCHMARK(BM_BareAtomicStore);

}  // namespace
