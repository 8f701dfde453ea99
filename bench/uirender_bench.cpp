// The screen's renderer drawing a full in-call window of 640 x 1136 pixels
// (the video full screen, a bordered picture-in-picture, the six menu
// buttons with their images, a notification label) beside a bare cairo
// fill of a surface of the same size: the fill is the floor any frame pays.
// Then the full window written as a PNG file (the in-call window and a page
// of language buttons) beside a bare fill and PNG write of the same size:
// there the PNG encoder is the floor.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/TevButton.h"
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

// The in-call window: 320 x 568 points at scale 2.
std::shared_ptr<UIWindow> inCallWindow() {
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
    return window;
}

// A page of eight language buttons in two columns, as the main screen lays
// them out, each with its icon, background and two texts.
std::shared_ptr<UIWindow> languageWindow() {
    auto window = std::make_shared<UIWindow>(CGRect{0, 0, 320, 568});
    window->setContentScaleFactor(2);
    window->setBackgroundColor(Color{0.12, 0.16, 0.2, 1});
    const char* names[][2] = {{"ASL", "Voice"},      {"Spanish", "Español"}, {"French", "Français"},
                              {"German", "Deutsch"}, {"Italian", "Italiano"}, {"Polish", "Polski"},
                              {"Dutch", "Nederlands"}, {"Portuguese", "Português"}};
    for (int i = 0; i < 8; ++i) {
        auto b = std::make_shared<TevButton>(CGRect());
        const bool audio = i % 2 == 0;
        b->setIconImage(UIImage::imageNamed(audio ? "appdata/images/icon-audio" : "appdata/images/icon-video"));
        b->setBackgroundImage(UIImage::imageNamed(audio ? "appdata/images/btn-green" : "appdata/images/btn-blue"),
                              UIControlStateNormal);
        b->setPrimaryText(names[i][0]);
        b->setSecondaryText(names[i][1]);
        window->addSubview(b);
        b->setFrame(CGRect{10 + 155.0 * (i % 2), 20 + 120.0 * (i / 2), 145, 110});
    }
    MainLoop::main().runUntilIdle();
    return window;
}

// The main loop and the resource folder for the windows' views.
struct Scene {
    Scene() {
        MainLoop::setMain(&loop);
        OsInfo::setResourceFolder(VORLIX_PROJECT_APPDATA);
    }
    ~Scene() {
        OsInfo::setResourceFolder("");
        MainLoop::setMain(nullptr);
    }
    MainLoop loop{MainLoop::Clock::VIRTUAL};
};

std::string pngPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("vorlix_") + name + "_" + std::to_string(getpid()) + ".png"))
        .string();
}

void BM_RenderInCallWindow(benchmark::State& state) {
    Scene scene;
    {
        auto window = inCallWindow();
        UIRenderer renderer(window.get(), 2);
        for (auto _ : state) {
            auto image = renderer.image();
            benchmark::DoNotOptimize(image->surface());
        }
    }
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

// The full window rendered and written as a PNG file.
void renderToPNG(benchmark::State& state, std::shared_ptr<UIWindow> (*make)(), const char* name) {
    Scene scene;
    const std::string path = pngPath(name);
    {
        auto window = make();
        UIRenderer renderer(window.get(), 2);
        for (auto _ : state)
            if (!renderer.writePNG(path)) state.SkipWithError("cannot write the PNG");
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations());
}

void BM_RenderInCallWindowToPNG(benchmark::State& state) { renderToPNG(state, inCallWindow, "incall"); }
BENCHMARK(BM_RenderInCallWindowToPNG)->Unit(benchmark::kMillisecond);

void BM_RenderLanguageWindowToPNG(benchmark::State& state) { renderToPNG(state, languageWindow, "languages"); }
BENCHMARK(BM_RenderLanguageWindowToPNG)->Unit(benchmark::kMillisecond);

void BM_CairoFillToPNG(benchmark::State& state) {
    const std::string path = pngPath("fill");
    for (auto _ : state) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        if (cairo_surface_write_to_png(s, path.c_str()) != CAIRO_STATUS_SUCCESS)
            state.SkipWithError("cannot write the PNG");
        cairo_surface_destroy(s);
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CairoFillToPNG)->Unit(benchmark::kMillisecond);

}  // namespace
