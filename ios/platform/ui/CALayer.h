#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ios/platform/Color.h"
#include "ios/platform/PlatformObject.h"
#include "ios/platform/ui/Geometry.h"

class UIImage;
class UIView;

// The layer behind a view: its geometry (the view's frame and bounds live
// here, as on the phone), its look (background, corner radius, border,
// clipping, opacity) and the scale from points to pixels of whatever
// stores its contents. A view subclass that draws in its own way gives its
// view a layer subclass (the GL drawing view's layer holds a renderbuffer).
// Main thread only.
class CALayer : public PlatformObject {
public:
    explicit CALayer(std::string className = "CALayer");
    ~CALayer() override;
    CALayer(const CALayer&) = delete;
    CALayer& operator=(const CALayer&) = delete;

    // The view the layer belongs to; null for a layer of its own.
    UIView* delegate() const { return m_delegate; }

    // Frame in the superlayer's points; bounds in the layer's own. Setting
    // either keeps the two sizes equal (there is no transform).
    CGRect frame() const;
    void setFrame(const CGRect& frame);
    CGRect bounds() const { return m_bounds; }
    void setBounds(const CGRect& bounds);
    // The centre of the frame.
    CGPoint position() const { return m_position; }
    void setPosition(CGPoint position) {
        m_position = position;
        noteChange();
    }

    std::optional<Color> backgroundColor() const { return m_background; }
    void setBackgroundColor(std::optional<Color> color) {
        m_background = color;
        noteChange();
    }
    // A pattern colour: the image repeated over the bounds from their top
    // left, above the background colour. Null: none.
    std::shared_ptr<UIImage> backgroundPattern() const { return m_backgroundPattern; }
    void setBackgroundPattern(std::shared_ptr<UIImage> image) {
        m_backgroundPattern = std::move(image);
        noteChange();
    }
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius) {
        m_cornerRadius = radius;
        noteChange();
    }
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double width) {
        m_borderWidth = width;
        noteChange();
    }
    // Opaque black unless set.
    Color borderColor() const { return m_borderColor; }
    void setBorderColor(Color color) {
        m_borderColor = color;
        noteChange();
    }
    // Sublayers (and so subviews) are cut to the bounds.
    bool masksToBounds() const { return m_masksToBounds; }
    void setMasksToBounds(bool masks) {
        m_masksToBounds = masks;
        noteChange();
    }
    double opacity() const { return m_opacity; }
    void setOpacity(double opacity);
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden) {
        m_hidden = hidden;
        noteChange();
    }
    // Whether the contents cover every pixel (nothing behind shows through).
    bool isOpaque() const { return m_opaque; }
    void setOpaque(bool opaque) { m_opaque = opaque; }
    // Pixels per point of the layer's contents.
    double contentsScale() const { return m_contentsScale; }
    void setContentsScale(double scale) {
        m_contentsScale = scale;
        noteChange();
    }

    // The bounds' size in pixels (size times contents scale, rounded).
    int pixelWidth() const;
    int pixelHeight() const;

    // Pixels the layer holds of its own (a GL layer's last present), shown
    // in its bounds: visit gets RGBA rows, top first, straight alpha, and
    // runs under the layer's lock. False (visit not called) without any.
    using ContentsVisitor = std::function<void(int width, int height, const uint8_t* rgba)>;
    virtual bool visitContents(const ContentsVisitor& visit) const;

    // A counter that moves with every change to what any layer or view
    // shows; the renderer's dirty flag compares it. Any thread.
    static uint64_t changeCount();
    static void noteChange();

private:
    friend class UIView;

    UIView* m_delegate = nullptr;
    CGRect m_bounds;
    CGPoint m_position;
    std::optional<Color> m_background;
    std::shared_ptr<UIImage> m_backgroundPattern;
    double m_cornerRadius = 0;
    double m_borderWidth = 0;
    Color m_borderColor{0, 0, 0, 1};
    bool m_masksToBounds = false;
    double m_opacity = 1;
    bool m_hidden = false;
    bool m_opaque = false;
    double m_contentsScale = 1;
};
