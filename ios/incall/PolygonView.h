#pragma once

#include <cstdint>
#include <vector>

#include "ios/platform/Color.h"
#include "ios/platform/ui/UIView.h"

typedef struct _cairo cairo_t;

// The large arrow flashed in the middle of the in-call screen when the
// far camera starts to move: a block arrow for pan and tilt, a flared one
// with "Z" or "F" and "+" or "-" for zoom and focus. The view is square in
// use; its width sets the arrow's size on both axes.
class PolygonView : public UIView {
public:
    // Which way the arrow points on the screen.
    enum Direction { kDown = 0, kRight = 1, kUp = 2, kLeft = 3 };
    enum Shape { kPlain = 0, kZoom = 1, kFocus = 2 };

    // Fill "color_fg_incall_button", outline and initial
    // "color_bg_incall_button" of the customisation.
    explicit PolygonView(const CGRect& frame);

    // Both take effect at the next draw.
    void setDirection(int32_t direction);
    void setShape(int32_t shape);
    int32_t direction() const { return arrowDir_; }
    int32_t shape() const { return shape_; }

    void drawRect(const CGRect& rect) override;

    // The outline of a shape pointing right, around the origin, for a view
    // of width s; empty for an unknown shape.
    static std::vector<CGPoint> outline(int32_t shape, double s);
    // Degrees the outline turns to point in the direction (y down: positive
    // turns clockwise on the screen).
    static double rotationDegrees(int32_t direction) { return 90.0 - 90.0 * direction; }
    // The arrow into a context in the view's points. fg: outline colour and
    // the initial; bg: the fill and the sign.
    static void drawArrow(cairo_t* cr, double s, int32_t shape, int32_t direction, const Color& fg,
                          const Color& bg);

private:
    int32_t arrowDir_ = kUp;
    int32_t shape_ = kPlain;
    Color viewBGColor_;
    Color viewFGColor_;
};
