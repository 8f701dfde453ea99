// Stretchable images keep their caps and stretch their middle; pattern
// colours repeat an image over a view; both probed on rendered pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "ios/platform/MainLoop.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UIColor.h"
#include "ios/platform/ui/UIImageView.h"
#include "ios/platform/ui/UIRenderer.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/tests/support/ScreenProbe.h"

namespace {

constexpr uint32_t kRed = 0xff0000ff, kGreen = 0x00ff00ff, kBlue = 0x0000ffff, kWhite = 0xffffffff;

// A w x h image at scale 1: a border of width b in red around green.
std::shared_ptr<UIImage> framed(int w, int h, int b) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool edge = x < b || y < b || x >= w - b || y >= h - b;
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = edge ? 255 : 0;
            p[1] = edge ? 0 : 255;
            p[2] = 0;
            p[3] = 255;
        }
    return UIImage::imageWithRGBA(w, h, px.data(), 1);
}

// Each channel, alpha too, within 6 of the wanted one.
::testing::AssertionResult closeTo(uint32_t got, uint32_t want) { return ScreenProbe::nearRGBA(got, want, 6); }

class StretchTest : public ::testing::Test {
protected:
    StretchTest() { MainLoop::setMain(&loop); }
    ~StretchTest() override {
        window.reset();
        MainLoop::setMain(nullptr);
    }
    static uint32_t at(const std::shared_ptr<UIImage>& shot, double x, double y) { return ScreenProbe::at(shot, x, y); }
    std::shared_ptr<UIImage> render() { return ScreenProbe::renderWindow(*window, "stretch-renders", "stretch", scale); }

    MainLoop loop{MainLoop::Clock::VIRTUAL};
    double scale = 2;
    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRect{0, 0, 200, 200});
};

TEST_F(StretchTest, CapsKeepTheirSizeWhileTheMiddleStretches) {
    auto plain = framed(30, 30, 10);
    auto stretchy = plain->resizableImageWithCapInsets({10, 10, 10, 10});
    EXPECT_TRUE(stretchy->isResizable());
    EXPECT_FALSE(plain->isResizable());
    EXPECT_EQ(stretchy->pixelWidth(), 30);

    auto a = std::make_shared<UIImageView>(CGRect{0, 0, 120, 60}, plain);
    auto b = std::make_shared<UIImageView>(CGRect{0, 100, 120, 60}, stretchy);
    window->addSubview(a);
    window->addSubview(b);
    auto shot = render();
    struct Probe {
        double x, y;
        uint32_t plain, stretchy;
    } probes[] = {
        {5, 5, kRed, kRed},        // corner cap
        {60, 5, kRed, kRed},       // top edge
        {60, 15, kRed, kGreen},    // the plain image's top border grew to 20 points
        {15, 30, kRed, kGreen},    // the plain image's left border grew to 40 points
        {60, 30, kGreen, kGreen},  // middle
        {115, 55, kRed, kRed},     // bottom right cap
        {105, 30, kRed, kGreen},
    };
    for (const auto& p : probes) {
        EXPECT_PRED2(closeTo, at(shot, p.x, p.y), p.plain) << "plain at " << p.x << "," << p.y;
        EXPECT_PRED2(closeTo, at(shot, p.x, p.y + 100), p.stretchy) << "stretchy at " << p.x << "," << p.y;
    }
}

TEST_F(StretchTest, ButtonBackgroundsAndCapsLargerThanTheTarget) {
    // Caps wider than the image are cut to it; a target smaller than both
    // caps shrinks them together rather than drawing outside.
    auto stretchy = framed(30, 30, 10)->resizableImageWithCapInsets({20, 20, 20, 20});
    EXPECT_DOUBLE_EQ(stretchy->capInsets().left + stretchy->capInsets().right, 30);
    auto button = std::make_shared<UIButton>(CGRect{10, 10, 160, 44});
    button->setBackgroundImage(framed(30, 30, 10)->resizableImageWithCapInsets({10, 10, 10, 10}), 0);
    window->addSubview(button);
    auto tiny = std::make_shared<UIImageView>(CGRect{10, 100, 10, 10}, stretchy);
    window->setBackgroundColor(Color{1, 1, 1, 1});
    window->addSubview(tiny);
    auto shot = render();
    EXPECT_PRED2(closeTo, at(shot, 15, 15), kRed);
    EXPECT_PRED2(closeTo, at(shot, 90, 32), kGreen);
    EXPECT_PRED2(closeTo, at(shot, 165, 50), kRed);
    EXPECT_PRED2(closeTo, at(shot, 11, 101), kRed);
    EXPECT_PRED2(closeTo, at(shot, 25, 105), kWhite);  // nothing drawn past the target
}

TEST_F(StretchTest, PatternColourRepeatsTheImageFromTheViewsOrigin) {
    // A 2 x 2-pixel image at scale 2 is one point: a blue top-left pixel.
    const uint8_t px[] = {0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    auto tile = UIImage::imageWithRGBA(2, 2, px, 2);
    auto view = std::make_shared<UIView>(CGRect{50, 50, 100, 100});
    setBackgroundColor(*view, UIColor::colorWithPatternImage(tile));
    EXPECT_FALSE(view->backgroundColor());
    EXPECT_EQ(view->layer().backgroundPattern(), tile);
    window->addSubview(view);
    scale = 2;
    auto shot = render();
    // Pixel-exact: device pixel (100 + 2k, 100 + 2j) is the tile's blue one.
    for (int k : {0, 1, 7, 49})
        for (int j : {0, 3, 49}) {
            EXPECT_PRED2(closeTo, shot->pixelRGBA(100 + 2 * k, 100 + 2 * j), kBlue) << k << "," << j;
            EXPECT_PRED2(closeTo, shot->pixelRGBA(101 + 2 * k, 100 + 2 * j), kWhite) << k << "," << j;
        }
    // Outside the view: the window's black.
    EXPECT_PRED2(closeTo, at(shot, 20, 20), 0x000000ff);

    // A plain colour takes the pattern's place.
    setBackgroundColor(*view, UIColor::colorWithRed(0, 1, 0, 1));
    EXPECT_FALSE(view->layer().backgroundPattern());
    EXPECT_PRED2(closeTo, at(render(), 60, 60), kGreen);
}

}  // namespace
