#pragma once

#include <memory>

#include "ios/platform/Color.h"
#include "ios/platform/ui/UIImage.h"

class UIView;

// A colour as views take it: a plain colour, or a pattern (an image
// repeated from the top left of the view's bounds). Value type; main
// thread for the views it is applied to.
class UIColor {
public:
    UIColor() = default;
    explicit UIColor(const Color& color) : m_color(color) {}

    static UIColor colorWithRed(double red, double green, double blue, double alpha) {
        return UIColor(Color{red, green, blue, alpha});
    }
    static UIColor colorWithPatternImage(std::shared_ptr<UIImage> image) {
        UIColor c;
        c.m_pattern = std::move(image);
        return c;
    }
    static UIColor grayColor() { return UIColor(Color{0.5, 0.5, 0.5, 1}); }
    static UIColor clearColor() { return UIColor(Color{0, 0, 0, 0}); }
    static UIColor whiteColor() { return UIColor(Color{1, 1, 1, 1}); }
    static UIColor blackColor() { return UIColor(Color{0, 0, 0, 1}); }

    // For a pattern: clear.
    const Color& color() const { return m_color; }
    const std::shared_ptr<UIImage>& patternImage() const { return m_pattern; }
    bool isPattern() const { return m_pattern != nullptr; }

private:
    Color m_color{0, 0, 0, 0};
    std::shared_ptr<UIImage> m_pattern;
};

// Makes color the view's background: a pattern replaces the plain colour
// and the other way round.
void setBackgroundColor(UIView& view, const UIColor& color);
