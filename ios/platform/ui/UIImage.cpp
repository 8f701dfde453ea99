/*
 * Loads, builds and reads cairo-backed images. Resource names are checked and resolved under the
 * resource folder, and files load as PNG, preferring the @2x file on high-scale screens. Every
 * surface this file creates is ARGB32, so drawing and pixel probing see one premultiplied format.
 * Resizable copies share the same surface by reference and carry clamped cap insets; each
 * destructor drops one reference.
 */
#include "ios/platform/ui/UIImage.h"

#include <cairo.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/platform/OsInfo.h"
#include "ios/platform/Application.h"

namespace {

bool isFile(const std::string& path) {
    // Only regular files count; directories and missing paths both fail.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Resource names come from settings and callers: keep them in the folder.
bool acceptableName(const std::string& name) {
    // Splits on '/' and refuses a part that is exactly "..": "a/../b" fails, "a/..b" passes; empty
    // parts, as in "a//b" or after a trailing slash, are let through.
    if (name.empty() || name.front() == '/') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (end - start == 2 && name.compare(start, 2, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::shared_ptr<UIImage> loadPNG(const std::string& path, double scale) {
    // cairo gives back an error surface rather than null for a missing or bad file, and that
    // surface must still be destroyed.
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    // PNGs without alpha load as RGB24; keep one format for drawing and
    // probing.
    if (cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) {
        // Painting onto a fresh ARGB32 surface converts the pixels; the original surface is then
        // released and replaced.
        int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
        cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(argb);
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        s = argb;
    }
    return std::make_shared<UIImage>(s, scale);
}

}  // namespace

UIImage::UIImage(cairo_surface_t* surface, double scale)
    : PlatformObject("UIImage"), m_surface(surface), m_scale(scale > 0 ? scale : 1) {}

UIImage::~UIImage() { cairo_surface_destroy(m_surface); }

std::shared_ptr<UIImage> UIImage::resizableImageWithCapInsets(const UIEdgeInsets& insets) const {
    // The copy takes an extra reference to the same surface, so pixels are shared and the copy
    // starts with the same scale.
    auto image = std::make_shared<UIImage>(cairo_surface_reference(m_surface), m_scale);
    CGSize s = size();
    auto clampPair = [](double a, double b, double total, double& outA, double& outB) {
        a = std::max(0.0, a);
        b = std::max(0.0, b);
        // Negative insets become 0, and a pair larger than the size is scaled down in proportion:
        // top 30 and bottom 10 on an image 20 points high become 15 and 5.
        if (a + b > total && a + b > 0) {
            double f = total / (a + b);
            a *= f;
            b *= f;
        }
        outA = a;
        outB = b;
    };
    clampPair(insets.top, insets.bottom, s.height, image->m_capInsets.top, image->m_capInsets.bottom);
    clampPair(insets.left, insets.right, s.width, image->m_capInsets.left, image->m_capInsets.right);
    return image;
}

std::string UIImage::pathForResource(const std::string& name, const std::string& type) {
    // The type is appended to the path, so it may not contain '/' or be "..".
    if (!acceptableName(name) || type.find('/') != std::string::npos || type == "..") return {};
    std::string rel = name;
    static const std::string kAppdata = "appdata/";
    // Only a leading prefix is stripped; "x/appdata/y" keeps it.
    if (rel.rfind(kAppdata, 0) == 0) rel = rel.substr(kAppdata.size());
    std::string path = OsInfo::resourceFolder() + "/" + rel;
    if (!type.empty()) path += "." + type;
    return isFile(path) ? path : std::string{};
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::string& path) {
    if (path.empty()) return nullptr;
    // Only a plain ".png" path is tried with "@2x"; a path already ending in "@2x.png" skips this
    // and loads below at scale 2.
    if (Application::shared().screenScale() >= 2 && endsWith(path, ".png") && !endsWith(path, "@2x.png")) {
        std::string twice = path.substr(0, path.size() - 4) + "@2x.png";
        if (isFile(twice))
            if (auto image = loadPNG(twice, 2)) return image;
    }
    return loadPNG(path, endsWith(path, "@2x.png") ? 2 : 1);
}

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name) {
    // pathForResource adds ".png" itself, so "icon.png" and "icon" give the same path; an empty
    // path makes the load return null.
    std::string base = endsWith(name, ".png") ? name.substr(0, name.size() - 4) : name;
    return imageWithContentsOfFile(pathForResource(base, "png"));
}

std::shared_ptr<UIImage> UIImage::imageWithRGBA(int width, int height, const uint8_t* rgba, double scale) {
    if (width <= 0 || height <= 0 || !rgba) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // cairo requires a flush before the pixel data is touched directly and mark_dirty after it is
    // changed.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; ++y) {
        // Output rows step by cairo's stride, which can exceed width*4; input rows are packed at
        // exactly width*4 bytes.
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        const uint8_t* in = rgba + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x, in += 4) {
            uint32_t a = in[3];
            // Premultiplied with rounding, so red 255 at alpha 128 becomes (255*128+127)/255 =
            // 128; the word is packed alpha, red, green, blue from the top byte down, as ARGB32
            // holds it.
            uint32_t r = (in[0] * a + 127) / 255, g = (in[1] * a + 127) / 255, b = (in[2] * a + 127) / 255;
            row[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(s);
    return std::make_shared<UIImage>(s, scale);
}

int UIImage::pixelWidth() const { return cairo_image_surface_get_width(m_surface); }

int UIImage::pixelHeight() const { return cairo_image_surface_get_height(m_surface); }

CGSize UIImage::size() const { return {pixelWidth() / m_scale, pixelHeight() / m_scale}; }

uint32_t UIImage::pixelRGBA(int x, int y) const {
    // Coordinates outside the image give 0, a transparent black.
    if (x < 0 || y < 0 || x >= pixelWidth() || y >= pixelHeight()) return 0;
    cairo_surface_flush(m_surface);
    const unsigned char* data = cairo_image_surface_get_data(m_surface);
    int stride = cairo_image_surface_get_stride(m_surface);
    uint32_t p;
    std::memcpy(&p, data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
    uint32_t a = p >> 24;
    // A fully transparent pixel keeps no colour, and dividing by its alpha would be by zero.
    if (a == 0) return 0;
    // Undoes premultiplication with rounding, capped at 255: stored 64 at alpha 128 gives
    // (64*255+64)/128 = 128.
    auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
    return (un((p >> 16) & 0xff) << 24) | (un((p >> 8) & 0xff) << 16) | (un(p & 0xff) << 8) | a;
}

Color UIImage::pixel(int x, int y) const {
    uint32_t p = pixelRGBA(x, y);
    return {((p >> 24) & 0xff) / 255.0, ((p >> 16) & 0xff) / 255.0, ((p >> 8) & 0xff) / 255.0, (p & 0xff) / 255.0};
}

bool UIImage::writePNG(const std::string& path) const {
    // Any cairo status other than success, not only an unwritable file, gives false.
    return cairo_surface_write_to_png(m_surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}
