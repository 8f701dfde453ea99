#include "ios/platform/ui/UIRenderer.h"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ios/platform/ui/CALayer.h"
#include "ios/platform/ui/UIGraphics.h"
#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/UIView.h"

namespace {

// A layer's own pixels (straight RGBA) as a cairo surface to paint from.
// An opaque layer shows its colours whatever alpha they carry, as the
// screen does: a GL drawing may leave any alpha in its buffer. The
// surface is kept for the next frame of the same size (the renderer runs
// on the main thread only): a new one per frame costs more in page faults
// than the copy itself.
cairo_surface_t* surfaceFromRGBA(int width, int height, const uint8_t* rgba, bool opaque) {
    thread_local struct Scratch {
        cairo_surface_t* surface = nullptr;
        ~Scratch() {
            if (surface) cairo_surface_destroy(surface);
        }
    } scratch;
    cairo_surface_t*& s = scratch.surface;
    if (!s || cairo_image_surface_get_width(s) != width || cairo_image_surface_get_height(s) != height) {
        if (s) cairo_surface_destroy(s);
        s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        const uint8_t* in = rgba + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x, in += 4) {
            const uint32_t a = opaque ? 255 : in[3];
            uint32_t r = in[0], g = in[1], b = in[2];
            if (a != 255) {
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                b = (b * a + 127) / 255;
            }
            row[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

bool anyAnimating(const UIView& view) {
    if (view.isAnimating()) return true;
    for (auto& sub : view.subviews())
        if (anyAnimating(*sub)) return true;
    return false;
}

void drawView(cairo_t* cr, UIView& view, bool isRoot) {
    const CALayer& layer = view.layer();
    if (view.isHidden()) return;
    double alpha = view.presentationAlpha();
    if (alpha <= 0) return;
    CGRect frame = isRoot ? CGRect{{0, 0}, view.bounds().size} : view.presentationFrame();
    CGRect b = view.bounds();
    b.size = frame.size;
    if (b.isEmpty() && view.subviews().empty()) return;

    cairo_save(cr);
    cairo_translate(cr, frame.x() - b.x(), frame.y() - b.y());
    const bool group = alpha < 1;
    if (group) cairo_push_group(cr);

    const double radius = layer.cornerRadius();
    if (auto bg = view.presentationBackgroundColor(); bg && bg->alpha > 0) {
        UIGraphics::roundedRect(cr, b, radius);
        UIGraphics::setColor(cr, *bg);
        cairo_fill(cr);
    }
    if (auto pattern = layer.backgroundPattern()) {
        UIGraphics::roundedRect(cr, b, radius);
        UIGraphics::fillWithPattern(cr, *pattern, b.origin);
    }

    layer.visitContents([&](int width, int height, const uint8_t* rgba) {
        if (width <= 0 || height <= 0 || b.isEmpty()) return;
        cairo_surface_t* s = surfaceFromRGBA(width, height, rgba, layer.isOpaque());
        cairo_save(cr);
        UIGraphics::roundedRect(cr, b, radius);
        cairo_clip(cr);
        cairo_translate(cr, b.x(), b.y());
        cairo_scale(cr, b.width() / width, b.height() / height);
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
    });

    cairo_save(cr);
    cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
    cairo_clip(cr);
    UIGraphicsPushContext(cr);
    view.drawRect(b);
    UIGraphicsPopContext();
    cairo_restore(cr);

    if (!view.subviews().empty()) {
        cairo_save(cr);
        if (layer.masksToBounds()) {
            UIGraphics::roundedRect(cr, b, radius);
            cairo_clip(cr);
        }
        // A copy: a drawRect must not change the tree, but one that does
        // must not break the walk.
        auto subs = view.subviews();
        for (auto& sub : subs) drawView(cr, *sub, false);
        cairo_restore(cr);
    }

    // The border lies inside the bounds, over the contents and sublayers.
    const double bw = layer.borderWidth();
    if (bw > 0) {
        CGRect inset{b.x() + bw / 2, b.y() + bw / 2, b.width() - bw, b.height() - bw};
        UIGraphics::roundedRect(cr, inset, std::max(0.0, radius - bw / 2));
        UIGraphics::setColor(cr, layer.borderColor());
        cairo_set_line_width(cr, bw);
        cairo_stroke(cr);
    }

    if (group) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alpha);
    }
    cairo_restore(cr);
}

}  // namespace

UIRenderer::UIRenderer(UIView* root, double scale) : m_root(root), m_scale(scale) {}

UIRenderer::~UIRenderer() = default;

double UIRenderer::scale() const {
    if (m_scale > 0) return m_scale;
    return m_root ? m_root->contentScaleFactor() : 1;
}

void UIRenderer::renderInto(cairo_surface_t* surface) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    if (m_root) {
        cairo_scale(cr, scale(), scale());
        drawView(cr, *m_root, true);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
}

std::shared_ptr<UIImage> UIRenderer::image() {
    const double s = scale();
    CGSize size = m_root ? m_root->bounds().size : CGSize{};
    int w = std::max(1, static_cast<int>(std::lround(size.width * s)));
    int h = std::max(1, static_cast<int>(std::lround(size.height * s)));
    // Changes while drawing count for the next render.
    m_renderedChange = CALayer::changeCount();
    // The last image is drawn over again when nobody else holds it.
    if (m_last && m_last.use_count() == 1 && m_last->pixelWidth() == w && m_last->pixelHeight() == h &&
        m_last->scale() == s) {
        renderInto(m_last->surface());
        return m_last;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    renderInto(surface);
    m_last = std::make_shared<UIImage>(surface, s);
    return m_last;
}

bool UIRenderer::writePNG(const std::string& path) { return image()->writePNG(path); }

bool UIRenderer::isDirty() const {
    if (CALayer::changeCount() != m_renderedChange) return true;
    return m_root && anyAnimating(*m_root);
}
