#pragma once

// Renders of a window and probes of their pixels, shared by the view
// model's widget tests and the application's screen tests. A fixture
// derives from it (the helpers are static) and keeps its own window.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "ios/platform/Application.h"
#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/UIRenderer.h"
#include "ios/platform/ui/UIWindow.h"

class ScreenProbe {
public:
    // Drawing is exact to a few levels per channel; a fixture's probes of
    // antialiased or pattern areas ask for more.
    static constexpr int kTolerance = 4;

    // The window as drawn at the screen's scale (or the one given); also
    // kept as <folder>/<name>.png in the test's working folder, to be
    // looked at.
    static std::shared_ptr<UIImage> renderWindow(UIWindow& window, const std::string& folder,
                                                 const std::string& name, double scale = 0) {
        window.layoutIfNeeded();
        UIRenderer renderer(&window, scale > 0 ? scale : Application::shared().screenScale());
        auto image = renderer.image();
        std::filesystem::create_directories(folder);
        if (image) image->writePNG(folder + "/" + name + ".png");
        return image;
    }

    // The pixel (0xRRGGBBAA) at a point, in the window's points, of a render;
    // a render read back from its PNG file has no scale of its own, so the
    // one it was drawn at is given.
    static uint32_t at(const UIImage& image, double scale, double x, double y) {
        return image.pixelRGBA(static_cast<int>(x * scale), static_cast<int>(y * scale));
    }
    static uint32_t at(const UIImage& image, double x, double y) { return at(image, image.scale(), x, y); }
    static uint32_t at(const std::shared_ptr<UIImage>& image, double x, double y) { return at(*image, x, y); }
    static uint32_t rgb(uint32_t rgba) { return rgba >> 8; }
    static int red(uint32_t rgba) { return static_cast<int>(rgba >> 24); }
    static int green(uint32_t rgba) { return static_cast<int>((rgba >> 16) & 0xff); }
    static int blue(uint32_t rgba) { return static_cast<int>((rgba >> 8) & 0xff); }
    // The pixels of a rectangle (in points) of an image drawn at scale that
    // pass a test of their 0xRRGGBBAA.
    template <class Pred>
    static int countPixels(const UIImage& image, double scale, const CGRect& r, Pred pred) {
        int n = 0;
        for (int y = static_cast<int>(r.y() * scale); y < static_cast<int>(r.maxY() * scale); ++y)
            for (int x = static_cast<int>(r.x() * scale); x < static_cast<int>(r.maxX() * scale); ++x)
                if (pred(image.pixelRGBA(x, y))) ++n;
        return n;
    }

    // Each channel of a pixel (0xRRGGBBAA) within tolerance of the colour
    // 0xRRGGBB; alpha is not compared.
    static ::testing::AssertionResult near(uint32_t rgba, uint32_t expected, int tolerance = kTolerance) {
        for (int shift : {24, 16, 8}) {
            const int got = (rgba >> shift) & 0xff, want = (expected >> (shift - 8)) & 0xff;
            if (got - want > tolerance || want - got > tolerance) {
                char text[64];
                std::snprintf(text, sizeof text, "pixel %06x, expected %06x", rgba >> 8, expected);
                return ::testing::AssertionFailure() << text;
            }
        }
        return ::testing::AssertionSuccess();
    }
    // As near, with alpha compared too (0xRRGGBBAA against 0xRRGGBBAA).
    static ::testing::AssertionResult nearRGBA(uint32_t rgba, uint32_t expected, int tolerance = kTolerance) {
        const int da = static_cast<int>(rgba & 0xff) - static_cast<int>(expected & 0xff);
        if (da > tolerance || -da > tolerance) {
            char text[64];
            std::snprintf(text, sizeof text, "pixel %08x, expected %08x", rgba, expected);
            return ::testing::AssertionFailure() << text;
        }
        return near(rgba, expected >> 8, tolerance);
    }
};
