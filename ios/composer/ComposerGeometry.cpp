/*
 * Works out where each picture of the composer and its optional frame go in view points, and how
 * the picture's texture is cut to fill that place. computeStreamRect picks a rectangle from the
 * connection state, the screen's answers and an optional stream-positions record. planStream then
 * insets a bordered rectangle inside its frame and either shrinks the rectangle to the picture's
 * aspect ratio or crops the texture coordinates. toVertices turns the final rectangle into
 * normalised corners for drawing.
 */
#include "ios/composer/ComposerGeometry.h"

#include <cmath>

namespace composer_geometry {

namespace {
// Zero counts as positive, so only a negative (mirrored) size turns a correction around.
float sign(float v) { return v < 0.0f ? -1.0f : 1.0f; }
}  // namespace

StreamRect computeStreamRect(int index, bool connected, Point viewSize, const ScreenAnswers& screen,
                             float aspect, const std::optional<StreamRect>& override) {
    if (override) return *override;
    StreamRect r;
    if (!connected) {
        // Before the call connects only the local picture is seen, on the
        // whole view.
        if (index == kLocal) {
            r.width = viewSize.x;
            r.height = viewSize.y;
        }
        return r;
    }
    if (index == kLocal) {
        r.x = static_cast<float>(screen.pipFrame[0]);
        r.y = static_cast<float>(screen.pipFrame[1]);
        r.width = static_cast<float>(screen.pipFrame[2]);
        r.height = static_cast<float>(screen.pipFrame[3]);
        r.border = !isPortrait(screen.orientation);
        return r;
    }
    if (isPortrait(screen.orientation)) {
        // The portrait PiP takes the lower half: these pictures the upper.
        r.width = viewSize.x;
        // The pictures run from the view top down to where the PiP starts. On a 320x480 view with
        // a PiP y of 240, the rectangle is 320x240; with the PiP hidden it is centred at y
        // (480-240)/2 = 120.
        r.height = static_cast<float>(screen.pipFrame[1]);
    } else {
        r.width = aspect * viewSize.y;
        r.height = viewSize.y;
        // With aspect 16/9 on a 480x320 view the width would be about 569, so it is clamped to
        // 480.
        if (r.width > viewSize.x) r.width = viewSize.x;
    }
    if (!screen.pipShown) {
        r.x = (viewSize.x - r.width) / 2.0f;
        r.y = (viewSize.y - r.height) / 2.0f;
    }
    return r;
}

void fitAspect(StreamRect& rect, float a) {
    if (!(a > 0.0f)) return;  // no picture: nothing to fit to
    const float aw = std::fabs(rect.width);
    const float ah = std::fabs(rect.height);
    // The rectangle is too wide, so its width shrinks by d and the rest stays centred. At a=1 a
    // 400x300 rectangle gives d=100, x+=50 and width 300. A mirrored width of -400 gives d=-100,
    // so width -300 and x-=50.
    if (ah * a < aw) {
        const float d = (aw - ah * a) * sign(rect.width);
        rect.x += d / 2.0f;
        rect.width -= d;
    } else {
        const float d = sign(rect.height) * (ah - aw / a);
        rect.y += d / 2.0f;
        rect.height -= d;
    }
}

void cropTexCoords(Quad& coords, float width, float height, float a) {
    if (!(a > 0.0f)) return;
    const float aw = std::fabs(width);
    const float ah = std::fabs(height);
    if (ah * a < aw) {
        const float m = (coords[0].y + coords[1].y + coords[2].y + coords[3].y) / 4.0f;
        // f is the fraction of the picture's height that is cut away. At a=1 a 400x300 place gives
        // f=(400-300)/400=0.25, so each y moves 25% toward the mean, and 0..1 becomes
        // 0.125..0.875.
        const float f = (aw / a - ah) / (aw / a);
        for (Point& p : coords) p.y -= f * (p.y - m);
    } else {
        // A zero or negative height would divide by zero below.
        if (!(ah > 0.0f)) return;
        const float m = (coords[0].x + coords[1].x + coords[2].x + coords[3].x) / 4.0f;
        const float f = (ah * a - aw) / (ah * a);
        for (Point& p : coords) p.x -= f * (p.x - m);
    }
}

Quad toVertices(const StreamRect& rect, Point viewSize) {
    const float w = viewSize.x;
    const float h = viewSize.y;
    const float left = rect.x / w;
    const float right = (rect.x + rect.width) / w;
    // Flips y from top-down points to upward GL coordinates. With h=480, rect y 0 and height 240,
    // bottom is 0.5 and top is 1.
    const float bottom = (h - (rect.y + rect.height)) / h;
    const float top = bottom + rect.height / h;
    return {Point{left, top}, Point{left, bottom}, Point{right, bottom}, Point{right, top}};
}

StreamPlan planStream(StreamRect rect, float aspect, const Quad& slotTexCoords) {
    StreamPlan plan;
    if (rect.border) {
        if (rect.keepAspect) fitAspect(rect, aspect);
        // The frame keeps the aspect-fitted outer rectangle. The picture is then inset by 4 points
        // on each side horizontally and 3 points vertically, so the frame shows as a border around
        // it.
        plan.frame = rect;
        rect.x += kBorderInsetX;
        rect.y += kBorderInsetY;
        rect.width -= 2.0f * kBorderInsetX;
        rect.height -= 2.0f * kBorderInsetY;
    }
    plan.texCoords = slotTexCoords;
    if (rect.keepAspect)
        fitAspect(rect, aspect);
    else
        cropTexCoords(plan.texCoords, rect.width, rect.height, aspect);
    plan.picture = rect;
    return plan;
}

}  // namespace composer_geometry
