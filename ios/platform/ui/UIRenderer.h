#pragma once

#include <cstdint>
#include <memory>
#include <string>

typedef struct _cairo_surface cairo_surface_t;
class UIImage;
class UIView;

// Draws a view tree (a window) into an image with cairo, as the screen
// shows it: every view not hidden, in order (the last subview on top), at
// its presentation frame and alpha, with its layer's background, corner
// radius, border and clipping, its own drawing (drawRect: images, labels,
// buttons, custom views) and the pixels a layer holds of its own (a GL
// layer's last present) scaled into its bounds. The image is the root's
// bounds in points times the scale, on opaque black.
//
// The dirty flag: a change to the look of any view or layer, a running
// animation or a new GL present since the last render makes the screen
// dirty. Main thread only.
class UIRenderer {
public:
    // scale 0: the root view's content scale.
    explicit UIRenderer(UIView* root, double scale = 0);
    ~UIRenderer();
    UIRenderer(const UIRenderer&) = delete;
    UIRenderer& operator=(const UIRenderer&) = delete;

    // Renders now; the image is the renderer's own copy.
    std::shared_ptr<UIImage> image();
    // Renders and writes a PNG; false when it cannot be written.
    bool writePNG(const std::string& path);

    // Whether the screen changed since the last render.
    bool isDirty() const;

    double scale() const;

private:
    void renderInto(cairo_surface_t* surface);

    UIView* m_root;
    double m_scale;
    uint64_t m_renderedChange = UINT64_MAX;
};
