/*
 * Draws and toggles an on/off switch. The constructor fixes the size at kWidth by kHeight and adds
 * a touch-up-inside target on the switch itself; that target flips the value and then sends
 * value-changed. setOn and setOnTintColor only store the value and redraw.
 */
#include "ios/platform/ui/UISwitch.h"

#include <cairo.h>

#include <cmath>

#include "ios/platform/ui/UIGraphics.h"

UISwitch::UISwitch(const CGRect& frame, std::string className)
    : UIControl(CGRect{frame.x(), frame.y(), kWidth, kHeight}, std::move(className)) {
    addTarget(
        this,
        [this](UIControl*, UIEvent* event) {
            // Flips first, so value-changed handlers read the new state.
            setOn(!m_on, true);
            sendActionsForControlEvents(UIControlEventValueChanged, event);
        },
        UIControlEventTouchUpInside);
}

void UISwitch::setOn(bool on, bool) {
    // Setting the same value does not redraw.
    if (m_on == on) return;
    m_on = on;
    setNeedsDisplay();
}

void UISwitch::setOnTintColor(const Color& color) {
    m_onTint = color;
    setNeedsDisplay();
}

void UISwitch::drawRect(const CGRect&) {
    cairo_t* cr = UIGraphicsGetCurrentContext();
    if (!cr) return;
    const CGRect b = bounds();
    const double r = b.height() / 2;
    // Inset half a point so the 1-point outline stays inside the bounds.
    UIGraphics::roundedRect(cr, {0.5, 0.5, b.width() - 1, b.height() - 1}, r - 0.5);
    UIGraphics::setColor(cr, m_on ? m_onTint : Color{1, 1, 1, 1});
    cairo_fill_preserve(cr);
    UIGraphics::setColor(cr, m_on ? m_onTint : Color{0.85, 0.85, 0.85, 1});
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // For the 51x31 size, r is 15.5, so the knob sits at x 35.5 while on and at x 15.5 while off.
    // Its radius r - 2 keeps it inside the track.
    const double cx = m_on ? b.width() - r : r;
    cairo_arc(cr, cx, r, r - 2, 0, 2 * M_PI);
    UIGraphics::setColor(cr, Color{1, 1, 1, 1});
    cairo_fill_preserve(cr);
    UIGraphics::setColor(cr, Color{0.75, 0.75, 0.75, 1});
    cairo_stroke(cr);
}
