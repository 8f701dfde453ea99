#pragma once

#include <memory>
#include <string>

#include "ios/platform/ui/UIButton.h"

class UIImageView;
class UILabel;

// A button of the main screen's pages of language buttons: a small icon at
// the top right, a large primary text and a smaller secondary text below
// it. The two texts form a block 58 points high centred vertically; both
// shrink to fit their width rather than being cut. The icon keeps its
// distance from the right edge as the button grows (the main screen makes
// its buttons with an empty frame and sizes them later).
//
// The three views are held by the button's subview list; the accessors
// answer null once a view has been taken out of it. Main thread only.
class TevButton : public UIButton {
public:
    static constexpr const char* kFontName = "LeagueGothic";
    static constexpr double kPrimaryFontSize = 30;
    static constexpr double kSecondaryFontSize = 20;
    // Height of the two texts together.
    static constexpr double kTextBlockHeight = 58;

    explicit TevButton(const CGRect& frame = {});
    ~TevButton() override;

    void setIconImage(std::shared_ptr<UIImage> image);
    void setPrimaryText(const std::string& text);
    void setSecondaryText(const std::string& text);

    std::shared_ptr<UIImageView> iconImageView() const { return m_iconImageView.lock(); }
    std::shared_ptr<UILabel> primaryLabel() const { return m_primaryLabel.lock(); }
    std::shared_ptr<UILabel> secondaryLabel() const { return m_secondaryLabel.lock(); }

    void layoutSubviews() override;

private:
    std::weak_ptr<UIImageView> m_iconImageView;
    std::weak_ptr<UILabel> m_primaryLabel;
    std::weak_ptr<UILabel> m_secondaryLabel;
};
