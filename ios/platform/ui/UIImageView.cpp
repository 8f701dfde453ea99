/*
 * Draws one of two images into a view's bounds according to a content mode. Every setter stores
 * its value and asks for a redraw. drawRect takes the highlighted image only while highlighted and
 * when one is set, works out a target rectangle and hands it to UIGraphics::drawImage.
 */
#include "ios/platform/ui/UIImageView.h"

#include <cairo.h>

#include <algorithm>

#include "ios/platform/ui/UIGraphics.h"

UIImageView::UIImageView(std::shared_ptr<UIImage> image, std::string className)
    : UIView(image ? CGRect{{0, 0}, image->size()} : CGRect{}, std::move(className)), m_image(std::move(image)) {
    setUserInteractionEnabled(false);
}

UIImageView::UIImageView(const CGRect& frame, std::shared_ptr<UIImage> image, std::string className)
    : UIView(frame, std::move(className)), m_image(std::move(image)) {
    setUserInteractionEnabled(false);
}

void UIImageView::setImage(std::shared_ptr<UIImage> image) {
    m_image = std::move(image);
    setNeedsDisplay();
}

void UIImageView::setHighlightedImage(std::shared_ptr<UIImage> image) {
    m_highlightedImage = std::move(image);
    setNeedsDisplay();
}

void UIImageView::setHighlighted(bool highlighted) {
    m_highlighted = highlighted;
    setNeedsDisplay();
}

void UIImageView::setContentMode(UIViewContentMode mode) {
    m_contentMode = mode;
    setNeedsDisplay();
}

void UIImageView::drawRect(const CGRect&) {
    cairo_t* cr = UIGraphicsGetCurrentContext();
    // Highlighted without a highlighted image falls back to the normal image.
    const auto& image = m_highlighted && m_highlightedImage ? m_highlightedImage : m_image;
    if (!cr || !image) return;
    CGRect b = bounds();
    CGSize s = image->size();
    CGRect target = b;
    // An image of zero width or height keeps the whole bounds as target, and drawImage then draws
    // nothing.
    if (s.width > 0 && s.height > 0) {
        switch (m_contentMode) {
            case UIViewContentModeScaleToFill:
                break;
            case UIViewContentModeScaleAspectFit:
            case UIViewContentModeScaleAspectFill: {
                double fx = b.width() / s.width, fy = b.height() / s.height;
                // Fit takes the smaller factor, fill the larger: a 100x50 image in 200x200 bounds
                // fits at 2 (200x100, 50 down) or fills at 4 (400x200, starting 100 left of the
                // bounds), which overflows and is cut by the context's clip.
                double f = m_contentMode == UIViewContentModeScaleAspectFit ? std::min(fx, fy) : std::max(fx, fy);
                double w = s.width * f, h = s.height * f;
                target = {b.x() + (b.width() - w) / 2, b.y() + (b.height() - h) / 2, w, h};
                break;
            }
            case UIViewContentModeCenter:
                // Centre mode keeps the image's own size in points, so an image larger than the
                // bounds overflows evenly on both sides.
                target = {b.x() + (b.width() - s.width) / 2, b.y() + (b.height() - s.height) / 2, s.width, s.height};
                break;
        }
    }
    UIGraphics::drawImage(cr, *image, target);
}
