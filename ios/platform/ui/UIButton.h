#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ios/platform/ui/UIControl.h"
#include "ios/platform/ui/UIFont.h"
#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/UIImageView.h"

class UILabel;

enum UIButtonType {
    UIButtonTypeCustom = 0,
    UIButtonTypeRoundedRect = 1,
};

// A push button with a title, an image and a background image per control
// state. A state without its own value shows the normal state's. The image
// is drawn in the bounds less the image edge insets: centred at its size in
// points (shrunk to fit when larger) unless its content mode says
// otherwise. The background image is stretched to the bounds, the title
// centred in one line. Without a highlighted image the normal one is drawn
// darker while highlighted, and any image is drawn faded while disabled.
class UIButton : public UIControl {
public:
    explicit UIButton(const CGRect& frame = {}, std::string className = "UIButton");
    static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);

    UIButtonType buttonType() const { return m_type; }

    void setTitle(const std::string& title, unsigned state);
    std::optional<std::string> titleForState(unsigned state) const;
    void setTitleColor(const Color& color, unsigned state);
    std::optional<Color> titleColorForState(unsigned state) const;
    void setImage(std::shared_ptr<UIImage> image, unsigned state);
    std::shared_ptr<UIImage> imageForState(unsigned state) const;
    void setBackgroundImage(std::shared_ptr<UIImage> image, unsigned state);
    std::shared_ptr<UIImage> backgroundImageForState(unsigned state) const;

    // What the current state shows.
    std::string currentTitle() const;
    std::shared_ptr<UIImage> currentImage() const;
    std::shared_ptr<UIImage> currentBackgroundImage() const;
    Color currentTitleColor() const;

    // The title's font (system font of 15 points unless set).
    const UIFont& titleFont() const { return m_titleFont; }
    void setTitleFont(const UIFont& font);

    const UIEdgeInsets& imageEdgeInsets() const { return m_imageInsets; }
    void setImageEdgeInsets(const UIEdgeInsets& insets);
    UIViewContentMode imageContentMode() const { return m_imageMode; }
    void setImageContentMode(UIViewContentMode mode);

    // Where the current image is drawn, in the bounds' points (empty without
    // an image).
    CGRect imageRect() const;

    bool adjustsImageWhenHighlighted() const { return m_adjustHighlighted; }
    void setAdjustsImageWhenHighlighted(bool adjust) { m_adjustHighlighted = adjust; }
    bool adjustsImageWhenDisabled() const { return m_adjustDisabled; }
    void setAdjustsImageWhenDisabled(bool adjust) { m_adjustDisabled = adjust; }

    void drawRect(const CGRect& rect) override;

private:
    template <class T>
    static const T* lookup(const std::map<unsigned, T>& values, unsigned state);

    UIButtonType m_type = UIButtonTypeCustom;
    std::map<unsigned, std::string> m_titles;
    std::map<unsigned, Color> m_titleColors;
    std::map<unsigned, std::shared_ptr<UIImage>> m_images;
    std::map<unsigned, std::shared_ptr<UIImage>> m_backgrounds;
    UIFont m_titleFont;
    UIEdgeInsets m_imageInsets;
    UIViewContentMode m_imageMode = UIViewContentModeCenter;
    bool m_adjustHighlighted = true;
    bool m_adjustDisabled = true;
};
