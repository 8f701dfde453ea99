/*
 * Implements a one-line editable field that is both a control and a first responder. A tap ending
 * inside it starts editing, which shows the shared keyboard and sends editing-did-begin. Key input
 * then arrives through insertText, deleteBackward and returnKey; each edit redraws and sends
 * editing-changed. Resigning hides the keyboard unless the incoming responder also takes key
 * input, then sends editing-did-end. Cut, copy and paste use the general pasteboard, gated by
 * canPerformAction, and drawRect paints the border, the text or placeholder, and a caret while
 * editing.
 */
#include "ios/platform/ui/UITextField.h"

#include <cairo.h>

#include "ios/platform/ui/UIEvent.h"
#include "ios/platform/ui/UIGraphics.h"
#include "ios/platform/ui/UIKeyboard.h"
#include "ios/platform/ui/UIPasteboard.h"

namespace {

// Characters, not bytes: a dot per character and delete takes one whole.
size_t countChars(const std::string& s) {
    size_t n = 0;
    // Each byte counts unless its top two bits are 10, which marks a UTF-8 continuation byte; "é"
    // stored as 0xC3 0xA9 counts as 1.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

UITextField::UITextField(const CGRect& frame, std::string className)
    : UIControl(frame, std::move(className)), m_font(UIFont::systemFontOfSize(17)) {}

// When destroyed while editing, this drops first-responder status through the base directly and
// hides the keyboard itself. It skips the delegate questions and editing events that this class's
// resignFirstResponder would send.
UITextField::~UITextField() {
    if (isFirstResponder()) {
        UIFirstResponder::resignFirstResponder();
        UIKeyboard::shared().hide();
    }
}

void UITextField::setText(const std::string& text) {
    m_text = text;
    setNeedsDisplay();
}

void UITextField::setPlaceholder(const std::string& placeholder) {
    m_placeholder = placeholder;
    setNeedsDisplay();
}

void UITextField::setFont(const UIFont& font) {
    m_font = font;
    setNeedsDisplay();
}

void UITextField::setTextColor(const Color& color) {
    m_textColor = color;
    setNeedsDisplay();
}

void UITextField::setTextAlignment(UITextAlignment alignment) {
    m_alignment = alignment;
    setNeedsDisplay();
}

void UITextField::setSecureTextEntry(bool secure) {
    m_secure = secure;
    setNeedsDisplay();
}

void UITextField::setBorderStyle(UITextBorderStyle style) {
    m_borderStyle = style;
    setNeedsDisplay();
}

std::string UITextField::displayedText() const {
    if (!m_secure) return m_text;
    std::string dots;
    // One U+2022 per counted character, so a three-character text of any byte length shows three
    // dots, and an empty text gives an empty string.
    for (size_t i = countChars(m_text); i > 0; --i) dots += "\u2022";
    return dots;
}

// The delegate may veto before the responder state changes. The keyboard, the did-begin action and
// the delegate notice come only after the base accepts, so a refused attempt leaves no keyboard
// up. A field already editing returns true without sending the events again.
bool UITextField::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder()) return false;
    auto d = delegate();
    if (d && !d->textFieldShouldBeginEditing(this)) return false;
    if (!UIFirstResponder::becomeFirstResponder()) return false;
    UIKeyboard::shared().show();
    sendActionsForControlEvents(UIControlEventEditingDidBegin);
    if (d) d->textFieldDidBeginEditing(this);
    setNeedsDisplay();
    return true;
}

// A field that is not editing returns true with no events. The delegate's veto is skipped while
// forcing() is true, so a forced resign always ends editing and sends did-end.
bool UITextField::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    auto d = delegate();
    if (!forcing() && d && !d->textFieldShouldEndEditing(this)) return false;
    UIFirstResponder::resignFirstResponder();
    // A field that takes over keeps the keyboard up.
    UIFirstResponder* next = UIFirstResponder::incoming();
    if (!next || !next->takesKeyInput()) UIKeyboard::shared().hide();
    sendActionsForControlEvents(UIControlEventEditingDidEnd);
    if (d) d->textFieldDidEndEditing(this);
    setNeedsDisplay();
    return true;
}

// Appends at the end, since no cursor position is kept. Empty input returns true with no
// editing-changed event.
bool UITextField::insertText(const std::string& text) {
    if (text.empty()) return true;
    m_text += text;
    setNeedsDisplay();
    sendActionsForControlEvents(UIControlEventEditingChanged);
    return true;
}

// Walks back from the last byte over continuation bytes to the lead byte and erases from there, so
// one whole character goes. For "aé" (61 C3 A9), cut moves from 2 to 1, leaving "a". An empty text
// returns true with no event.
bool UITextField::deleteBackward() {
    if (m_text.empty()) return true;
    size_t cut = m_text.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(m_text[cut]) & 0xC0) == 0x80) --cut;
    m_text.erase(cut);
    setNeedsDisplay();
    sendActionsForControlEvents(UIControlEventEditingChanged);
    return true;
}

// A delegate returning false swallows the key: nothing is sent and editing goes on. exits is read
// before sending, so it reflects whether the did-end-on-exit event is among the control's
// registered events. The field then resigns only if it is still first responder after the targets
// ran.
bool UITextField::returnKey() {
    auto d = delegate();
    if (d && !d->textFieldShouldReturn(this)) return true;
    const bool exits = (allControlEvents() & UIControlEventEditingDidEndOnExit) != 0;
    sendActionsForControlEvents(UIControlEventEditingDidEndOnExit);
    if (exits && isFirstResponder()) resignFirstResponder();
    return true;
}

bool UITextField::canPerformAction(UIEditAction action) const {
    switch (action) {
        case UIEditAction::Cut:
        case UIEditAction::Copy:
            // A password is never put on the pasteboard.
            return !m_text.empty() && !m_secure;
        // Any string on the pasteboard allows a paste, an empty one included; a secure field is
        // not refused here.
        case UIEditAction::Paste:
            return UIPasteboard::generalPasteboard().string().has_value();
    }
    return false;
}

// With no selection kept, cut takes the whole text to the pasteboard and empties the field. It
// does nothing when the text is empty or secure.
void UITextField::cut() {
    if (!canPerformAction(UIEditAction::Cut)) return;
    UIPasteboard::generalPasteboard().setString(m_text);
    m_text.clear();
    setNeedsDisplay();
    sendActionsForControlEvents(UIControlEventEditingChanged);
}

void UITextField::copy() {
    if (canPerformAction(UIEditAction::Copy)) UIPasteboard::generalPasteboard().setString(m_text);
}

// Goes through insertText, so an empty pasteboard string changes nothing and sends no event.
void UITextField::paste() {
    if (auto s = UIPasteboard::generalPasteboard().string()) insertText(*s);
}

void UITextField::touchesEnded(const UITouchSet& touches, UIEvent* event) {
    // inside is read before UIControl::touchesEnded runs, because that handler may change the
    // tracking state; a tap that ended inside an enabled field then starts editing.
    const bool inside = isTracking() && isTouchInside();
    UIControl::touchesEnded(touches, event);
    if (inside && isEnabled()) becomeFirstResponder();
}

void UITextField::drawRect(const CGRect&) {
    cairo_t* cr = UIGraphicsGetCurrentContext();
    if (!cr) return;
    const CGRect b = bounds();
    // Bezel and rounded rect share a white fill and a gray 1-point stroke, differing only in
    // corner radius, 6 against 0. The 0.5 offset and width minus 1 keep the stroke inside the
    // bounds.
    if (m_borderStyle == UITextBorderStyleRoundedRect || m_borderStyle == UITextBorderStyleBezel) {
        UIGraphics::roundedRect(cr, {0.5, 0.5, b.width() - 1, b.height() - 1},
                                m_borderStyle == UITextBorderStyleRoundedRect ? 6 : 0);
        UIGraphics::setColor(cr, Color{1, 1, 1, 1});
        cairo_fill_preserve(cr);
        UIGraphics::setColor(cr, Color{0.7, 0.7, 0.7, 1});
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    } else if (m_borderStyle == UITextBorderStyleLine) {
        cairo_rectangle(cr, 0.5, 0.5, b.width() - 1, b.height() - 1);
        UIGraphics::setColor(cr, Color{0, 0, 0, 1});
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
    const bool showPlaceholder = m_text.empty();
    const std::string shown = showPlaceholder ? m_placeholder : displayedText();
    // Any border leaves a 7-point inset. Centred text ignores the inset, while left and right
    // alignment use it; at width 100 and text width 40, right alignment gives x = 100 - 7 - 40 =
    // 53.
    const double inset = m_borderStyle == UITextBorderStyleNone ? 0 : 7;
    const double width = m_font.widthOfText(shown);
    double x = inset;
    if (m_alignment == UITextAlignmentCenter) x = (b.width() - width) / 2;
    if (m_alignment == UITextAlignmentRight) x = b.width() - inset - width;
    // Centres the line vertically: height 30, ascender 15 and descender -4 give (30 + 15 + 4) / 2
    // = 24.5.
    const double baseline = (b.height() + m_font.ascender() - m_font.descender()) / 2;
    if (!shown.empty()) {
        cairo_save(cr);
        // The clip keeps text wider than the inset area from running over the border; left-aligned
        // overflow loses its end.
        cairo_rectangle(cr, inset, 0, b.width() - 2 * inset, b.height());
        cairo_clip(cr);
        UIGraphics::setColor(cr, showPlaceholder ? Color{0.7, 0.7, 0.7, 1} : m_textColor);
        UIGraphics::drawText(cr, shown, m_font, x, baseline);
        cairo_restore(cr);
    }
    if (isFirstResponder()) {
        // The caret after the text.
        const double cx = showPlaceholder ? x : x + width + 1;
        // With only a placeholder showing, the caret sits at the text origin x; otherwise it sits
        // 1 point past the drawn text. It is 2 points wide and pointSize tall, centred vertically.
        cairo_rectangle(cr, cx, (b.height() - m_font.pointSize()) / 2, 2, m_font.pointSize());
        UIGraphics::setColor(cr, Color{0.26, 0.42, 0.95, 1});
        cairo_fill(cr);
    }
}
