#pragma once

#include <memory>
#include <string>

#include "ios/platform/Color.h"
#include "ios/platform/ui/Geometry.h"

typedef struct _cairo cairo_t;
class UIImage;
class UIFont;

// The drawing context of a view's drawRect: a cairo context in the view's
// points (origin at the bounds' top left, y down), already scaled to the
// pixels of the surface and cut to the bounds. Null outside drawRect.
// Main thread only.
cairo_t* UIGraphicsGetCurrentContext();

// Made current by the renderer around each drawRect (nests).
void UIGraphicsPushContext(cairo_t* cr);
void UIGraphicsPopContext();

namespace UIGraphics {
// The source colour of cr.
void setColor(cairo_t* cr, const Color& color);
// A path of rect with rounded corners (radius 0: a plain rectangle).
void roundedRect(cairo_t* cr, const CGRect& rect, double radius);
// Draws image scaled into rect, with alpha; a resizable image keeps its
// caps and stretches its middle.
void drawImage(cairo_t* cr, const UIImage& image, const CGRect& rect, double alpha = 1);
// Fills the current path with image repeated at its size in points, the
// first tile at origin.
void fillWithPattern(cairo_t* cr, const UIImage& image, CGPoint origin);
// Draws one line of text with its baseline's left end at (x, y).
void drawText(cairo_t* cr, const std::string& text, const UIFont& font, double x, double y);
}  // namespace UIGraphics
