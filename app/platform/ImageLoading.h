#pragma once

#include <memory>
#include <string>

#include "app/platform/HTTPClient.h"
#include "app/platform/Image.h"

// STAND-IN until the view model's image view lands in ios/platform/ui: the
// little of an image view that image loading and avatars use (bounds in
// points and the picture shown). Main thread only.
class ImageView {
public:
    ImageView(double width = 0, double height = 0) : m_width(width), m_height(height) {}
    virtual ~ImageView() = default;
    double width() const { return m_width; }
    double height() const { return m_height; }
    void setBounds(double width, double height) {
        m_width = width;
        m_height = height;
    }
    const std::shared_ptr<const Image>& image() const { return m_image; }
    virtual void setImage(std::shared_ptr<const Image> image) { m_image = std::move(image); }

private:
    double m_width;
    double m_height;
    std::shared_ptr<const Image> m_image;
};

// Image loading into image views. Main thread only. A newer load into a
// view cancels the older one; a load that fails (transport, status, bytes
// that are no PNG or JPEG) leaves the view as it is, placeholder included.
// The view is held weakly: a view gone before the answer is left alone.
class ImageLoading {
public:
    // Shows placeholder now (when given) and the loaded picture when it
    // arrives.
    static void setImageWithURL(const std::shared_ptr<ImageView>& view, const std::string& url,
                                std::shared_ptr<const Image> placeholder);
    static void setImageWithRequest(const std::shared_ptr<ImageView>& view, const HTTPRequest& request,
                                    std::shared_ptr<const Image> placeholder);
    // Cancels the view's running load, if any.
    static void cancelImageLoad(const ImageView& view);
    // True while a load for the view runs (tests).
    static bool isLoading(const ImageView& view);
};
