/*
 * Draws one line of text in a view, shrinking the font to fit the width when asked and cutting the
 * text with an ellipsis when it still does not fit. fittedFontSize and displayedText are worked
 * out again on each draw from the current bounds, font and text; drawRect then aligns the line
 * horizontally and centres it vertically.
 */
#include "ios/platform/ui/UILabel.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "ios/platform/ui/UIGraphics.h"

namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";

// The byte length of the UTF-8 text without its last character.
size_t dropLastCharacter(const std::string& s, size_t length) {
    if (length == 0) return 0;
    // Steps back over continuation bytes (10xxxxxx) to the start of the last character: for one
    // ASCII byte followed by a two-byte character, length 3 gives 1.
    size_t i = length - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

}  // namespace

UILabel::UILabel(const CGRect& frame, std::string className)
    : UIView(frame, std::move(className)), m_font(UIFont::systemFontOfSize(17)) {
    setUserInteractionEnabled(false);
}

void UILabel::setText(const std::string& text) {
    // Setting the same text again causes no redraw.
    if (text == m_text) return;
    m_text = text;
    setNeedsDisplay();
}

void UILabel::setFont(const UIFont& font) {
    m_font = font;
    setNeedsDisplay();
}

void UILabel::setTextColor(const Color& color) {
    m_textColor = color;
    setNeedsDisplay();
}

void UILabel::setTextAlignment(UITextAlignment alignment) {
    m_alignment = alignment;
    setNeedsDisplay();
}

void UILabel::setAdjustsFontSizeToFitWidth(bool adjusts) {
    m_adjustsToFit = adjusts;
    setNeedsDisplay();
}

void UILabel::setMinimumFontSize(double size) {
    m_minimumFontSize = std::max(0.0, size);
    setNeedsDisplay();
}

double UILabel::fittedFontSize() const {
    double size = m_font.pointSize();
    if (!m_adjustsToFit || m_text.empty()) return size;
    double avail = bounds().width();
    double width = m_font.widthOfText(m_text);
    // Text that already fits, or measures nothing, keeps the font size.
    if (width <= avail || width <= 0) return size;
    // The floor is at least 1 point even when the minimum is 0.
    double floor = std::max(1.0, m_minimumFontSize);
    // Width grows with the size almost in proportion; step down by whole
    // tenths of a point from the proportional guess until it fits.
    double guess = std::floor(size * avail / width * 10) / 10;
    // For example size 17 with text 200 wide in 100 available guesses 8.5, clamps it between the
    // floor and 17, then lowers it by 0.1 while it is still too wide.
    double s = std::clamp(guess, floor, size);
    while (s > floor && m_font.fontWithSize(s).widthOfText(m_text) > avail) s = std::max(floor, s - 0.1);
    return s;
}

std::string UILabel::displayedText() const {
    UIFont f = m_font.fontWithSize(fittedFontSize());
    double avail = bounds().width();
    if (f.widthOfText(m_text) <= avail) return m_text;
    size_t n = m_text.size();
    while (n > 0) {
        // One whole character is dropped per step and the ellipsis added; if even the ellipsis
        // alone is too wide the result is empty.
        n = dropLastCharacter(m_text, n);
        std::string cut = m_text.substr(0, n) + kEllipsis;
        if (f.widthOfText(cut) <= avail) return cut;
    }
    return {};
}

void UILabel::drawRect(const CGRect&) {
    cairo_t* cr = UIGraphicsGetCurrentContext();
    if (!cr || m_text.empty()) return;
    UIFont f = m_font.fontWithSize(fittedFontSize());
    std::string text = displayedText();
    const CGRect b = bounds();
    double width = f.widthOfText(text);
    double x = b.x();
    // Left alignment uses the bounds' left edge; centre and right shift by the spare width.
    if (m_alignment == UITextAlignmentCenter)
        x += (b.width() - width) / 2;
    else if (m_alignment == UITextAlignmentRight)
        x += b.width() - width;
    // Bounds 40 high with ascender 15 and descender 5 put the baseline 25 down, which centres a
    // 20-point box when the descender is a depth below the baseline.
    double y = b.y() + (b.height() + f.ascender() - f.descender()) / 2;
    UIGraphics::setColor(cr, m_textColor);
    UIGraphics::drawText(cr, text, f, x, y);
}
