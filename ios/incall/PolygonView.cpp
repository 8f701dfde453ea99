/*
 * Draws a filled arrow centred in the view with cairo, optionally labelled for zoom or focus.
 * outline gives the arrow's points around the centre in tenths of the side, pointing along
 * positive x. drawArrow rotates that outline by the direction, fills it, and then writes the
 * labels unrotated. The two colours come from the customization manager, with white and black as
 * fallbacks. setShape and setDirection only store values used by the next drawRect.
 */
#include "ios/incall/PolygonView.h"

#include <cairo.h>

#include <numbers>

#include "ios/sdk/CustomizationManager.h"
#include "ios/platform/ui/UIFont.h"
#include "ios/platform/ui/UIGraphics.h"

PolygonView::PolygonView(const CGRect& frame) : UIView(frame, "PolygonView") {
    CustomizationManager* custom = CustomizationManager::sharedManager();
    viewBGColor_ = custom->colorForKey("color_fg_incall_button").value_or(Color{1, 1, 1, 1});
    viewFGColor_ = custom->colorForKey("color_bg_incall_button").value_or(Color{0, 0, 0, 1});
}

void PolygonView::setDirection(int32_t direction) { arrowDir_ = direction; }

void PolygonView::setShape(int32_t shape) { shape_ = shape; }

std::vector<CGPoint> PolygonView::outline(int32_t shape, double s) {
    // One unit is a tenth of the side. For example, s = 50 gives g = 5, so the plain arrow runs
    // from x -20 to its tip at (20, 0).
    const double g = s / 10;
    switch (shape) {
    case kPlain:
        return {{-4 * g, -2 * g}, {g, -2 * g}, {g, -4 * g}, {4 * g, 0}, {g, 4 * g}, {g, 2 * g}, {-4 * g, 2 * g}};
    case kZoom:
    case kFocus:
        return {{-3.5 * g, -3.5 * g}, {g, -1.5 * g}, {g, -3 * g}, {4 * g, 0},
                {g, 3 * g},           {g, 1.5 * g},  {-3.5 * g, 3.5 * g}};
    default:
        // An unknown shape yields no points, so drawArrow fills nothing and writes no label.
        return {};
    }
}

void PolygonView::drawArrow(cairo_t* cr, double s, int32_t shape, int32_t direction, const Color& fg,
                            const Color& bg) {
    const double g = s / 10;
    // The outer save undoes the line width and translation for the caller.
    cairo_save(cr);
    cairo_set_line_width(cr, 2);
    // The width serves for both axes: the view is square in use.
    cairo_translate(cr, s / 2, s / 2);

    // The inner save limits the rotation to the outline, so the labels drawn later stay upright.
    cairo_save(cr);
    // The direction's angle in degrees is converted to radians for cairo.
    cairo_rotate(cr, rotationDegrees(direction) * std::numbers::pi / 180);
    const std::vector<CGPoint> points = outline(shape, s);
    if (!points.empty()) {
        cairo_move_to(cr, points[0].x, points[0].y);
        for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x, points[i].y);
        cairo_close_path(cr);
        // The fill uses the bg argument; drawRect passes viewBGColor_ there.
        UIGraphics::setColor(cr, bg);
        cairo_fill(cr);
    }
    cairo_restore(cr);

    // The labels stay upright whatever the direction.
    if (shape == kZoom || shape == kFocus) {
        UIGraphics::setColor(cr, fg);
        // The letter sits near the centre; the sign goes at (3g, 3g), below and right of the
        // centre, since cairo's y axis points down.
        UIGraphics::drawText(cr, shape == kZoom ? "Z" : "F", UIFont("Helvetica", 2 * g), -0.5 * g, 0.5 * g);
        UIGraphics::setColor(cr, bg);
        // Plus for right or up, minus for every other direction.
        UIGraphics::drawText(cr, direction == kRight || direction == kUp ? "+" : "-", UIFont("Helvetica", 3 * g),
                             3 * g, 3 * g);
    }
    cairo_restore(cr);
}

void PolygonView::drawRect(const CGRect&) {
    cairo_t* cr = UIGraphicsGetCurrentContext();
    // Nothing is drawn without a current cairo context.
    if (!cr) return;
    // The side comes from the width alone, so a non-square view gets a square drawing.
    drawArrow(cr, bounds().width(), shape_, arrowDir_, viewFGColor_, viewBGColor_);
}
