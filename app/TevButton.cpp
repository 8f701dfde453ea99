/*
 * Builds a button with a top-right icon and two stacked labels, and places the labels again on
 * each layout pass so their frames follow the button's size. The setters reach the views through
 * weak references and do nothing once a view is gone.
 */
#include "app/TevButton.h"

#include "ios/platform/ui/UIImageView.h"
#include "ios/platform/ui/UILabel.h"

TevButton::TevButton(const CGRect& frame) : UIButton(frame, "TevButton") {
    setClipsToBounds(true);
    const CGRect b = bounds();

    // The icon sits 35 points from the right edge, with a flexible left margin so the gap stays as
    // the button widens.
    auto icon = std::make_shared<UIImageView>(CGRect(b.maxX() - 35, 10, 25, 25), nullptr);
    icon->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleBottomMargin);
    addSubview(icon);
    m_iconImageView = icon;

    // Both labels start at the same placeholder frame; layoutSubviews moves them.
    auto primary = std::make_shared<UILabel>(CGRect(15, 10, 190, 29));
    primary->setTextColor(Color{1, 1, 1, 1});
    primary->setAdjustsFontSizeToFitWidth(true);
    addSubview(primary);
    m_primaryLabel = primary;

    auto secondary = std::make_shared<UILabel>(CGRect(15, 10, 190, 29));
    secondary->setTextColor(Color{0, 0, 0, 1});
    secondary->setAdjustsFontSizeToFitWidth(true);
    addSubview(secondary);
    m_secondaryLabel = secondary;
}

TevButton::~TevButton() = default;

void TevButton::setIconImage(std::shared_ptr<UIImage> image) {
    if (auto icon = iconImageView()) icon->setImage(std::move(image));
}

void TevButton::setPrimaryText(const std::string& text) {
    if (auto label = primaryLabel()) label->setText(text);
}

void TevButton::setSecondaryText(const std::string& text) {
    if (auto label = secondaryLabel()) label->setText(text);
}

void TevButton::layoutSubviews() {
    UIButton::layoutSubviews();
    const double w = bounds().width(), h = bounds().height();
    auto primary = primaryLabel();
    if (primary) {
        // The primary label is 34 high and the secondary 24, together kTextBlockHeight. Example: a
        // height of 100 puts the primary at y 21 and the secondary at 55. The widths stop short of
        // the icon's column.
        primary->setFrame(CGRect(10, (h - kTextBlockHeight) * 0.5, w - 55, 34));
        primary->setFont(UIFont(kFontName, kPrimaryFontSize));
    }
    if (auto secondary = secondaryLabel()) {
        // Without the primary label, the secondary still sits where it would be below it.
        const double top = primary ? primary->frame().maxY() : (h - kTextBlockHeight) * 0.5 + 34;
        secondary->setFrame(CGRect(10, top, w - 45, 24));
        secondary->setFont(UIFont(kFontName, kSecondaryFontSize));
    }
}
