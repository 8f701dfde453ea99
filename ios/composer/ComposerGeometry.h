#pragma once

#include <array>
#include <optional>

#include "ios/composer/VideoStreamPositions.h"
#include "ios/video/Vector2f.h"

// Where the composer puts its three pictures, as pure functions of the view
// and of what the in-call screen answers, so the layout can be checked
// without a GL context. Rectangles are in points of the view, y downward,
// with the position at the top-left corner; a negative size mirrors the
// picture.
namespace composer_geometry {

// Stream indices of the geometry.
enum Stream { kRemote = 0, kPresentation = 1, kLocal = 2 };

using Point = Vector2f;

// The placement the stream-positions table gives has the same shape: the
// composer's own rules and the table's records are drawn alike.
using StreamRect = VideoStreamPositions::Placement;

// What the composer asks of the in-call screen at every draw.
struct ScreenAnswers {
    bool remoteShown = true;
    bool presentationShown = true;
    bool pipShown = true;
    int orientation = 1;  // 1, 2 portrait; 3, 4 landscape; else flat/unknown
    std::array<double, 4> pipFrame{};  // x, y, width, height
};

// Texture coordinates of a quad's corners: top-left, bottom-left,
// bottom-right, top-right.
using Quad = std::array<Point, 4>;

// The white frame drawn around a bordered picture, and how far in the
// picture sits.
constexpr float kBorderInsetX = 4.0f;
constexpr float kBorderInsetY = 3.0f;

inline bool isPortrait(int orientation) { return orientation == 1 || orientation == 2; }

// The rectangle of stream index. override is the stream-positions record's
// rectangle when that table is in force for the index (it then decides
// alone); aspect is the ring's current picture aspect ratio.
StreamRect computeStreamRect(int index, bool connected, Point viewSize, const ScreenAnswers& screen,
                             float aspect, const std::optional<StreamRect>& override = std::nullopt);

// Centres a picture of aspect ratio a in the rectangle, keeping mirroring.
void fitAspect(StreamRect& rect, float a);
// Cuts the middle of the picture so that it fills a rectangle of the size.
void cropTexCoords(Quad& coords, float width, float height, float a);
// The rectangle's corners in normalised view coordinates (0..1, y upward),
// in the order top-left, bottom-left, bottom-right, top-right.
Quad toVertices(const StreamRect& rect, Point viewSize);

// What drawStream draws for one picture: an optional opaque frame, then the
// picture with its texture coordinates.
struct StreamPlan {
    std::optional<StreamRect> frame;
    StreamRect picture;
    Quad texCoords{};
};
StreamPlan planStream(StreamRect rect, float aspect, const Quad& slotTexCoords);

}  // namespace composer_geometry
