// The screen's renderer drawing a full in-call window of 640 x 1136 pixels
// (the video full screen, a bordered picture-in-picture, the six menu
// buttons with their images, a notification label) beside a bare cairo
// fill of a surface of the same size: the fill is the floor any frame pays.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <memory>
#include <vector>

#include "base/platform/OsInfo.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UIRenderer.h"
#include "ios/platform/ui/UIWindow.h"

namespace {

constexpr int kWidth = 640, kHeight = 1136;

// Pixels of its own, as a GL layer's last present.
struct VideoLayer : CALayer {
    VideoLayer(int w, int h) : CALayer("VideoLayer"), width(w), height(h), rgba(size_t(w) * h * 4) {
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = uint8_t(i / 4 % 251);
            rgba[i + 1] = uint8_t(i / 4 / w % 241);
            rgba[i + 2] = 90;
            rgba[i + 3] = 255;
        }
    }
    bool visitContents(const ContentsVisitor& visit) const override {
        visit(width, height, rgba.data());
        return true;
    }
    int width, height;
    std::vector<uint8_t> rgba;
};

void BM_RenderInCallWindow(benchmark::State& state) {
    MainLoop loop(MainLoop::Clock::VIRTUAL);
    MainLoop::setMain(&loop);
    OsInfo::setResourceFolder(VORLIX_PROJECT_APPDATA);
    {
        auto window = std::make_shared<UIWindow>(CGRect{0, 0, 320, 568});
        window->setContentScaleFactor(2);
        auto video = std::make_shared<UIView>(CGRect{0, 0, 320, 568}, "VideoView",
                                              std::make_shared<VideoLayer>(kWidth, kHeight));
        window->addSubview(video);
        auto pip = std::make_shared<UIView>(CGRect{200, 40, 100, 82});
        pip->setBackgroundColor(Color{0.2, 0.3, 0.4, 1});
        pip->layer().setBorderWidth(2);
        pip->layer().setBorderColor({1, 1, 1, 1});
        video->addSubview(pip);
        auto bar = std::make_shared<UIView>(CGRect{10, 508, 300, 50});
        video->addSubview(bar);
        const char* images[] = {"incall_drop", "incall_fecc", "incall_keypad",
                                "incall_mic_on", "incall_videoout_on", "incall_pip_on"};
        for (int i = 0; i < 6; ++i) {
            auto b = std::make_shared<UIButton>(CGRect{50.0 * i, 0, 50, 50});
            b->setBackgroundColor(Color{0.1, 0.1, 0.1, 0.6});
            b->setImage(UIImage::imageNamed(std::string("appdata/media/") + images[i]), UIControlStateNormal);
            bar->addSubview(b);
        }
        auto label = std::make_shared<UILabel>(CGRect{10, 460, 300, 30});
        label->setText("Call connected with a remote party");
        label->setFont(UIFont("Helvetica", 18));
        label->setMinimumFontSize(10);
        label->setAdjustsFontSizeToFitWidth(true);
        label->setTextAlignment(UITextAlignmentCenter);
        label->setTextColor({1, 1, 1, 1});
        label->setBackgroundColor(Color{0, 0, 0, 0.5});
        label->layer().setCornerRadius(6);
        label->layer().setBorderWidth(1);
        video->addSubview(label);

        UIRenderer renderer(window.get(), 2);
        for (auto _ : state) {
            auto image = renderer.image();
            benchmark::DoNotOptimize(image->surface());
        }
    }
    OsInfo::setResourceFolder("");
    MainLoop::setMain(nullptr);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderInCallWindow)->Unit(benchmark::kMillisecond);

void BM_CairoFill(benchmark::State& state) {
    for (auto _ : state) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
        cairo_surface_destroy(s);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CairoFill)->Unit(benchmark::kMillisecond);

}  // namespace
