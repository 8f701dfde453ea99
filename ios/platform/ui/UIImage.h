#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ios/platform/Color.h"
#include "ios/platform/PlatformObject.h"
#include "ios/platform/ui/Geometry.h"

typedef struct _cairo_surface cairo_surface_t;

// A bitmap with a scale: its size in points is its pixels divided by the
// scale. Pixels are held premultiplied, as cairo draws them; pixel() gives
// them back straight. Immutable once made; any thread.
class UIImage : public PlatformObject {
public:
    // Takes over the surface (an image surface in ARGB32).
    UIImage(cairo_surface_t* surface, double scale);
    ~UIImage() override;
    UIImage(const UIImage&) = delete;
    UIImage& operator=(const UIImage&) = delete;

    // The path of the bundle resource name of type ("png"), or "" when it
    // does not exist or the name is refused (absolute, or with a ".."
    // part). Names are relative to the folder that holds "appdata", which
    // is the engine's resource folder: "appdata/media/incall_0" with "png"
    // is <resource folder>/media/incall_0.png.
    static std::string pathForResource(const std::string& name, const std::string& type);

    // A PNG file. On a screen of scale 2 or more the "@2x" file beside it
    // (name@2x.png) is taken when it exists, with scale 2. Null when the
    // file is missing or not a PNG.
    static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::string& path);
    // A bundle resource by name, with or without its ".png".
    static std::shared_ptr<UIImage> imageNamed(const std::string& name);
    // From straight RGBA rows, top first. Null for a size of 0.
    static std::shared_ptr<UIImage> imageWithRGBA(int width, int height, const uint8_t* rgba, double scale = 1);

    CGSize size() const;
    double scale() const { return m_scale; }
    int pixelWidth() const;
    int pixelHeight() const;
    // The straight colour of a pixel (0..1); transparent outside the image.
    Color pixel(int x, int y) const;
    // The pixel in 0..255 per channel: 0xRRGGBBAA.
    uint32_t pixelRGBA(int x, int y) const;
    // The same pixels, stretched by their middle only: the caps (insets in
    // points) keep their size when the image is drawn larger or smaller,
    // the middle stripes stretch. Caps that together exceed the image are
    // cut down to it.
    std::shared_ptr<UIImage> resizableImageWithCapInsets(const UIEdgeInsets& insets) const;
    const UIEdgeInsets& capInsets() const { return m_capInsets; }
    bool isResizable() const { return !m_capInsets.isZero(); }

    // Writes a PNG; false when the file cannot be written.
    bool writePNG(const std::string& path) const;

    // The surface, for drawing (not owned by the caller).
    cairo_surface_t* surface() const { return m_surface; }

private:
    cairo_surface_t* m_surface;
    double m_scale;
    UIEdgeInsets m_capInsets;
};
