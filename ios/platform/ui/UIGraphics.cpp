#include "ios/platform/ui/UIGraphics.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ios/platform/ui/UIFont.h"
#include "ios/platform/ui/UIImage.h"

namespace {
thread_local std::vector<cairo_t*> t_contexts;
}  // namespace

cairo_t* UIGraphicsGetCurrentContext() { return t_contexts.empty() ? nullptr : t_contexts.back(); }

void UIGraphicsPushContext(cairo_t* cr) { t_contexts.push_back(cr); }

void UIGraphicsPopContext() {
    if (!t_contexts.empty()) t_contexts.pop_back();
}

namespace UIGraphics {

void setColor(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

void roundedRect(cairo_t* cr, const CGRect& r, double radius) {
    radius = std::min({radius, r.width() / 2, r.height() / 2});
    if (radius <= 0) {
        cairo_rectangle(cr, r.x(), r.y(), r.width(), r.height());
        return;
    }
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.maxX() - radius, r.y() + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, r.x() + radius, r.maxY() - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, r.x() + radius, r.y() + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void drawImage(cairo_t* cr, const UIImage& image, const CGRect& rect, double alpha) {
    if (rect.isEmpty() || image.pixelWidth() == 0 || image.pixelHeight() == 0) return;
    cairo_save(cr);
    cairo_rectangle(cr, rect.x(), rect.y(), rect.width(), rect.height());
    cairo_clip(cr);
    cairo_translate(cr, rect.x(), rect.y());
    cairo_scale(cr, rect.width() / image.pixelWidth(), rect.height() / image.pixelHeight());
    cairo_set_source_surface(cr, image.surface(), 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}

void drawText(cairo_t* cr, const std::string& text, const UIFont& font, double x, double y) {
    if (text.empty()) return;
    font.selectInto(cr);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
    cairo_new_path(cr);
}

}  // namespace UIGraphics
