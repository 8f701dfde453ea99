#pragma once

#include <string>

#include "ios/platform/Color.h"
#include "ios/platform/ui/UIFont.h"
#include "ios/platform/ui/UIView.h"

enum UITextAlignment {
    UITextAlignmentLeft = 0,
    UITextAlignmentCenter = 1,
    UITextAlignmentRight = 2,
};

// One line of text in a view, centred vertically. With adjusting to fit
// the width, a text wider than the bounds is drawn in a smaller size, down
// to the minimum font size; a text still too wide (or any too wide text
// without adjusting) is cut at its end with "…". Made without user
// interaction and with a clear background, as on the phone.
class UILabel : public UIView {
public:
    explicit UILabel(const CGRect& frame = {}, std::string className = "UILabel");

    const std::string& text() const { return m_text; }
    void setText(const std::string& text);
    const UIFont& font() const { return m_font; }
    void setFont(const UIFont& font);
    // Opaque black unless set.
    const Color& textColor() const { return m_textColor; }
    void setTextColor(const Color& color);
    UITextAlignment textAlignment() const { return m_alignment; }
    void setTextAlignment(UITextAlignment alignment);
    bool adjustsFontSizeToFitWidth() const { return m_adjustsToFit; }
    void setAdjustsFontSizeToFitWidth(bool adjusts);
    // The smallest size a fitting text shrinks to (0: no limit but 1 point).
    double minimumFontSize() const { return m_minimumFontSize; }
    void setMinimumFontSize(double size);

    // The font size the text is drawn in at the current bounds.
    double fittedFontSize() const;
    // The text as drawn (cut with "…" when it does not fit).
    std::string displayedText() const;

    void drawRect(const CGRect& rect) override;

private:
    std::string m_text;
    UIFont m_font;
    Color m_textColor{0, 0, 0, 1};
    UITextAlignment m_alignment = UITextAlignmentLeft;
    bool m_adjustsToFit = false;
    double m_minimumFontSize = 0;
};
