#pragma once

#include <memory>

#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/UIView.h"

// How an image fills its view.
enum UIViewContentMode {
    UIViewContentModeScaleToFill = 0,
    UIViewContentModeScaleAspectFit = 1,
    UIViewContentModeScaleAspectFill = 2,
    UIViewContentModeCenter = 4,
};

// A view that shows an image (or, while highlighted, its highlighted image
// when it has one). Made without user interaction, as on the phone.
class UIImageView : public UIView {
public:
    explicit UIImageView(std::shared_ptr<UIImage> image = nullptr, std::string className = "UIImageView");
    // A frame of the image's size in points at (0, 0).
    UIImageView(const CGRect& frame, std::shared_ptr<UIImage> image, std::string className = "UIImageView");

    std::shared_ptr<UIImage> image() const { return m_image; }
    void setImage(std::shared_ptr<UIImage> image);
    std::shared_ptr<UIImage> highlightedImage() const { return m_highlightedImage; }
    void setHighlightedImage(std::shared_ptr<UIImage> image);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    UIViewContentMode contentMode() const { return m_contentMode; }
    void setContentMode(UIViewContentMode mode);

    void drawRect(const CGRect& rect) override;

private:
    std::shared_ptr<UIImage> m_image;
    std::shared_ptr<UIImage> m_highlightedImage;
    bool m_highlighted = false;
    UIViewContentMode m_contentMode = UIViewContentModeScaleToFill;
};
