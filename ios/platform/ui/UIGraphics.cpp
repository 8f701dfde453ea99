/*
 * Keeps a per-thread stack of cairo contexts for drawRect and supplies drawing helpers on a cairo
 * context: colour, rounded-rectangle paths, images drawn plain or in nine slices, pattern fills
 * and single-line text. Push and pop must pair around each drawRect so that the current context is
 * always the innermost one. drawImage maps image pixels to points through paintSlice, which clips
 * to each destination rectangle and scales the surface into it.
 */
#include "ios/platform/ui/UIGraphics.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ios/platform/ui/UIFont.h"
#include "ios/platform/ui/UIImage.h"

namespace {
// The innermost context is at the back; being thread_local, each thread sees only its own stack.
thread_local std::vector<cairo_t*> t_contexts;
}  // namespace

cairo_t* UIGraphicsGetCurrentContext() { return t_contexts.empty() ? nullptr : t_contexts.back(); }

void UIGraphicsPushContext(cairo_t* cr) { t_contexts.push_back(cr); }

void UIGraphicsPopContext() {
    // A pop without a matching push is ignored rather than underflowing the stack.
    if (!t_contexts.empty()) t_contexts.pop_back();
}

namespace UIGraphics {

void setColor(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

void roundedRect(cairo_t* cr, const CGRect& r, double radius) {
    // The radius is capped at half the shorter side, so a 40x20 rect asked for radius 15 gets 10
    // and its short ends become semicircles; a zero or negative result falls back to a plain
    // rectangle.
    radius = std::min({radius, r.width() / 2, r.height() / 2});
    if (radius <= 0) {
        cairo_rectangle(cr, r.x(), r.y(), r.width(), r.height());
        return;
    }
    // A new sub-path keeps the first arc from being joined by a line to any current point; the
    // arcs then run clockwise in y-down space, starting at the top-right corner.
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.maxX() - radius, r.y() + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, r.x() + radius, r.maxY() - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, r.x() + radius, r.y() + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

namespace {

// Paints the source rectangle src (image pixels) into dst (points).
void paintSlice(cairo_t* cr, const UIImage& image, double sx, double sy, double sw, double sh, const CGRect& dst,
                double alpha) {
    // An empty source or destination would divide by zero in the scale below, so it draws nothing.
    if (sw <= 0 || sh <= 0 || dst.width() <= 0 || dst.height() <= 0) return;
    cairo_save(cr);
    cairo_rectangle(cr, dst.x(), dst.y(), dst.width(), dst.height());
    cairo_clip(cr);
    // Applied in this order, the transforms put source pixel (sx, sy) at dst's origin and stretch
    // the sw by sh pixels over dst; the clip keeps the rest of the surface out of neighbouring
    // slices.
    cairo_translate(cr, dst.x(), dst.y());
    cairo_scale(cr, dst.width() / sw, dst.height() / sh);
    cairo_translate(cr, -sx, -sy);
    cairo_set_source_surface(cr, image.surface(), 0, 0);
    // PAD repeats the surface's edge pixels, so filtering at the outer edges does not blend in
    // transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}

}  // namespace

void drawImage(cairo_t* cr, const UIImage& image, const CGRect& rect, double alpha) {
    const int pw = image.pixelWidth(), ph = image.pixelHeight();
    // Nothing is drawn for an empty rect or for an image without pixels.
    if (rect.isEmpty() || pw == 0 || ph == 0) return;
    if (!image.isResizable()) {
        paintSlice(cr, image, 0, 0, pw, ph, rect, alpha);
        return;
    }
    // Nine slices: the caps keep their size in points (shrunk together when
    // the rectangle is smaller than both caps), the middle stretches.
    const UIEdgeInsets& in = image.capInsets();
    const double scale = image.scale();
    auto fit = [](double a, double b, double total) {
        // The shrink factor for a pair of caps: caps of 10 and 10 in a rect 15 points wide give
        // 0.75, so each cap is drawn 7.5 points wide; caps that fit give 1.
        return a + b > total && a + b > 0 ? total / (a + b) : 1.0;
    };
    const double fx = fit(in.left, in.right, rect.width()), fy = fit(in.top, in.bottom, rect.height());
    // Caps are in points, so source edges multiply them by the scale: at scale 2 a 10-point left
    // cap ends at pixel 20.
    const double xs[4] = {0, in.left * scale, pw - in.right * scale, static_cast<double>(pw)};
    const double ys[4] = {0, in.top * scale, ph - in.bottom * scale, static_cast<double>(ph)};
    // When the caps shrink, dx[1] meets dx[2] and the middle column has zero width; paintSlice
    // skips such slices.
    const double dx[4] = {rect.x(), rect.x() + in.left * fx, rect.maxX() - in.right * fx, rect.maxX()};
    const double dy[4] = {rect.y(), rect.y() + in.top * fy, rect.maxY() - in.bottom * fy, rect.maxY()};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            paintSlice(cr, image, xs[c], ys[r], xs[c + 1] - xs[c], ys[r + 1] - ys[r],
                       CGRect(dx[c], dy[r], dx[c + 1] - dx[c], dy[r + 1] - dy[r]), alpha);
}

void fillWithPattern(cairo_t* cr, const UIImage& image, CGPoint origin) {
    if (image.pixelWidth() == 0 || image.pixelHeight() == 0) {
        // With nothing to tile, the path is still discarded, just as cairo_fill would have
        // consumed it.
        cairo_new_path(cr);
        return;
    }
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image.surface());
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    cairo_matrix_t m;
    // Pattern space is pixels; user space is points.
    cairo_matrix_init_scale(&m, image.scale(), image.scale());
    // The matrix maps user space to pattern space, subtracting origin before scaling: point origin
    // gives pixel (0, 0), and at scale 2 a point 5 to its right gives pixel 10.
    cairo_matrix_translate(&m, -origin.x, -origin.y);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    // The context holds its own reference to the source, so the pattern can be released once the
    // fill is done.
    cairo_pattern_destroy(pattern);
}

void drawText(cairo_t* cr, const std::string& text, const UIFont& font, double x, double y) {
    if (text.empty()) return;
    font.selectInto(cr);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
    // cairo_show_text leaves the current point after the text; clearing the path stops it joining
    // a later path.
    cairo_new_path(cr);
}

}  // namespace UIGraphics
