/*
 * Draws a push button from per-state maps of title, title colour, image and background image.
 * Setters store a value under the exact state key and request a redraw. Getters and the current*
 * accessors resolve a state through lookup's fallback chain. drawRect paints, in order, the
 * background stretched to the bounds, the image at the rectangle imageRect computes and clipped to
 * the inset box, and the title centred. Disabled fading and highlight darkening apply only when
 * their adjust flags are set.
 */
#include "ios/platform/ui/UIButton.h"

#include <cairo.h>

#include <algorithm>

#include "ios/platform/ui/UIGraphics.h"

namespace {
// The highlight darkening is a 35% black layer masked by the image's own alpha.
constexpr double kHighlightDarkening = 0.35;
// This opacity multiplies the background, image and title colour when the button is disabled and
// fading is on.
constexpr double kDisabledAlpha = 0.45;
}  // namespace

UIButton::UIButton(const CGRect& frame, std::string className)
    : UIControl(frame, std::move(className)), m_titleFont(UIFont::systemFontOfSize(15)) {}

std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType type) {
    auto b = std::make_shared<UIButton>();
    b->m_type = type;
    // Only the rounded-rect type gets a preset normal-state title colour; custom buttons keep the
    // white default from currentTitleColor.
    if (type == UIButtonTypeRoundedRect) b->setTitleColor({0.2, 0.31, 0.52, 1}, UIControlStateNormal);
    return b;
}

template <class T>
const T* UIButton::lookup(const std::map<unsigned, T>& values, unsigned state) {
    auto it = values.find(state);
    if (it != values.end()) return &it->second;
    // Highlighted or disabled while selected: the plain highlighted or
    // disabled value before the normal one.
    for (unsigned part : {UIControlStateHighlighted, UIControlStateDisabled, UIControlStateSelected}) {
        if (!(state & part)) continue;
        it = values.find(part);
        if (it != values.end()) return &it->second;
    }
    it = values.find(UIControlStateNormal);
    return it != values.end() ? &it->second : nullptr;
}

void UIButton::setTitle(const std::string& title, unsigned state) {
    m_titles[state] = title;
    setNeedsDisplay();
}

std::optional<std::string> UIButton::titleForState(unsigned state) const {
    const std::string* t = lookup(m_titles, state);
    return t ? std::optional<std::string>(*t) : std::nullopt;
}

void UIButton::setTitleColor(const Color& color, unsigned state) {
    m_titleColors[state] = color;
    setNeedsDisplay();
}

std::optional<Color> UIButton::titleColorForState(unsigned state) const {
    const Color* c = lookup(m_titleColors, state);
    return c ? std::optional<Color>(*c) : std::nullopt;
}

void UIButton::setImage(std::shared_ptr<UIImage> image, unsigned state) {
    // A null image removes the entry rather than storing null, so lookup falls back to another
    // state's image.
    if (image)
        m_images[state] = std::move(image);
    else
        m_images.erase(state);
    setNeedsDisplay();
}

std::shared_ptr<UIImage> UIButton::imageForState(unsigned state) const {
    const auto* i = lookup(m_images, state);
    return i ? *i : nullptr;
}

void UIButton::setBackgroundImage(std::shared_ptr<UIImage> image, unsigned state) {
    if (image)
        m_backgrounds[state] = std::move(image);
    else
        m_backgrounds.erase(state);
    setNeedsDisplay();
}

std::shared_ptr<UIImage> UIButton::backgroundImageForState(unsigned state) const {
    const auto* i = lookup(m_backgrounds, state);
    return i ? *i : nullptr;
}

std::string UIButton::currentTitle() const { return titleForState(state()).value_or(""); }
std::shared_ptr<UIImage> UIButton::currentImage() const { return imageForState(state()); }
std::shared_ptr<UIImage> UIButton::currentBackgroundImage() const { return backgroundImageForState(state()); }
Color UIButton::currentTitleColor() const { return titleColorForState(state()).value_or(Color{1, 1, 1, 1}); }

void UIButton::setTitleFont(const UIFont& font) {
    m_titleFont = font;
    setNeedsDisplay();
}

void UIButton::setImageEdgeInsets(const UIEdgeInsets& insets) {
    m_imageInsets = insets;
    setNeedsDisplay();
}

void UIButton::setImageContentMode(UIViewContentMode mode) {
    m_imageMode = mode;
    setNeedsDisplay();
}

CGRect UIButton::imageRect() const {
    auto image = currentImage();
    if (!image) return {};
    const CGRect box = UIEdgeInsetsInsetRect(bounds(), m_imageInsets);
    const CGSize sz = image->size();
    // An empty box or a zero-sized image gives a zero-sized rect at the box's centre, which
    // drawRect skips.
    if (box.isEmpty() || sz.width <= 0 || sz.height <= 0) return {box.center(), CGSize{}};
    const double fx = box.width() / sz.width, fy = box.height() / sz.height;
    double w = sz.width, h = sz.height;
    switch (m_imageMode) {
    // Scale-to-fill ignores the image's proportions and takes the box exactly.
    case UIViewContentModeScaleToFill:
        return box;
    case UIViewContentModeScaleAspectFit:
        w *= std::min(fx, fy);
        h *= std::min(fx, fy);
        break;
    case UIViewContentModeScaleAspectFill:
        w *= std::max(fx, fy);
        h *= std::max(fx, fy);
        break;
    default: {
        // Centred at its own size; a larger image shrinks, keeping its shape.
        const double f = std::min({1.0, fx, fy});
        w *= f;
        h *= f;
    }
    }
    return {box.x() + (box.width() - w) / 2, box.y() + (box.height() - h) / 2, w, h};
}

void UIButton::drawRect(const CGRect&) {
    cairo_t* cr = UIGraphicsGetCurrentContext();
    if (!cr) return;
    const CGRect b = bounds();
    const unsigned s = state();
    // Fading needs both the disabled state and adjustsImageWhenDisabled.
    const bool disabled = !isEnabled() && m_adjustDisabled;
    const double alpha = disabled ? kDisabledAlpha : 1;

    if (auto bg = currentBackgroundImage()) UIGraphics::drawImage(cr, *bg, b, alpha);

    auto image = currentImage();
    const CGRect r = imageRect();
    // An empty box (insets past the bounds) shows no image; cairo cannot scale by 0.
    if (image && !r.isEmpty()) {
        const double w = r.width(), h = r.height();
        // A filled box spills over the image box; only the box shows.
        cairo_save(cr);
        // The clip is the same inset box, with negative sizes held at zero, so an aspect-fill
        // image never paints past it.
        const CGRect box = UIEdgeInsetsInsetRect(b, m_imageInsets);
        cairo_rectangle(cr, box.x(), box.y(), std::max(0.0, box.width()), std::max(0.0, box.height()));
        cairo_clip(cr);
        UIGraphics::drawImage(cr, *image, r, alpha);
        // A highlighted image set for the highlighted state replaces darkening, so only a fallback
        // image gets darkened.
        bool ownHighlight = (s & UIControlStateHighlighted) && m_images.count(UIControlStateHighlighted);
        if (isHighlighted() && m_adjustHighlighted && !ownHighlight) {
            // Darker where the image is, nowhere else.
            cairo_save(cr);
            cairo_translate(cr, r.x(), r.y());
            // The mask is scaled from the image's pixels to the drawn rect's points so that it
            // lines up exactly with the image just drawn.
            cairo_scale(cr, w / image->pixelWidth(), h / image->pixelHeight());
            cairo_set_source_rgba(cr, 0, 0, 0, kHighlightDarkening);
            cairo_mask_surface(cr, image->surface(), 0, 0);
            cairo_restore(cr);
        }
        cairo_restore(cr);
    }

    std::string title = currentTitle();
    if (!title.empty()) {
        Color c = currentTitleColor();
        // The title fades with the same alpha as the images.
        c.alpha *= alpha;
        UIGraphics::setColor(cr, c);
        double width = m_titleFont.widthOfText(title);
        double x = b.x() + (b.width() - width) / 2;
        // The baseline is placed from the font's ascender and descender so the single line sits
        // centred in the bounds' height.
        double y = b.y() + (b.height() + m_titleFont.ascender() - m_titleFont.descender()) / 2;
        UIGraphics::drawText(cr, title, m_titleFont, x, y);
    }
}
