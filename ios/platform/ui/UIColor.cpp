/*
 * Applies a UIColor to a view, setting either the view's plain background colour or its layer's
 * pattern and clearing the other.
 */
#include "ios/platform/ui/UIColor.h"

#include "ios/platform/ui/UIView.h"

void setBackgroundColor(UIView& view, const UIColor& color) {
    // A pattern clears the plain colour so it cannot show alongside the pattern; a plain colour
    // clears the pattern.
    if (color.isPattern()) {
        view.setBackgroundColor(std::nullopt);
        view.layer().setBackgroundPattern(color.patternImage());
    } else {
        view.layer().setBackgroundPattern(nullptr);
        view.setBackgroundColor(color.color());
    }
}
