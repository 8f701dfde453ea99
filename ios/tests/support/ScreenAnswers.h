#pragma once

#include <array>

#include "ios/composer/ComposerGeometry.h"

// What the in-call screen answers the composer: an orientation, whether
// the PiP is shown and its frame (the other pictures shown).
inline composer_geometry::ScreenAnswers screenAnswers(int orientation, bool pip, std::array<double, 4> pipFrame) {
    composer_geometry::ScreenAnswers a;
    a.orientation = orientation;
    a.pipShown = pip;
    a.pipFrame = pipFrame;
    return a;
}
