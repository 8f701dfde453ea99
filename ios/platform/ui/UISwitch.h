#pragma once

#include "ios/platform/Color.h"
#include "ios/platform/ui/UIControl.h"

// An on/off switch of the phone's own size. A tap flips it and sends
// value-changed; setting the value in code sends nothing.
class UISwitch : public UIControl {
public:
    static constexpr double kWidth = 51;
    static constexpr double kHeight = 31;

    // Only the frame's origin is taken: the switch keeps its own size.
    explicit UISwitch(const CGRect& frame = {}, std::string className = "UISwitch");

    bool isOn() const { return m_on; }
    void setOn(bool on, bool animated = false);

    // The track's colour while on.
    const Color& onTintColor() const { return m_onTint; }
    void setOnTintColor(const Color& color);

    void drawRect(const CGRect& rect) override;

private:
    bool m_on = false;
    Color m_onTint{0.30, 0.85, 0.39, 1};
};
