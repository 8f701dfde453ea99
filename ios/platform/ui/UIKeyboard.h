#pragma once

#include <memory>
#include <string>

#include "ios/platform/ui/Geometry.h"

class UIView;
class UIWindow;

// The software keyboard of the model. It rises when a text field becomes
// the first responder and falls when the last one resigns; each move
// posts the will-change-frame notification (and will-show or will-hide)
// on the default centre with the end frame in the window's points, the
// duration and the curve, then slides a keyboard view over the key window.
// A driver or test types through it into the first responder. Main thread
// only.
class UIKeyboard {
public:
    static constexpr const char* kWillChangeFrameNotification = "UIKeyboardWillChangeFrameNotification";
    static constexpr const char* kWillShowNotification = "UIKeyboardWillShowNotification";
    static constexpr const char* kWillHideNotification = "UIKeyboardWillHideNotification";
    // User-info keys: CGRect, CGRect, double seconds, int curve.
    static constexpr const char* kFrameBeginKey = "UIKeyboardFrameBeginUserInfoKey";
    static constexpr const char* kFrameEndKey = "UIKeyboardFrameEndUserInfoKey";
    static constexpr const char* kAnimationDurationKey = "UIKeyboardAnimationDurationUserInfoKey";
    static constexpr const char* kAnimationCurveKey = "UIKeyboardAnimationCurveUserInfoKey";
    static constexpr double kAnimationDuration = 0.25;
    // The keyboard's own curve, as the phone reports it.
    static constexpr int kAnimationCurve = 7;

    static UIKeyboard& shared();

    bool isVisible() const { return m_visible; }
    // Where the keyboard is (shown) or would rest off screen (hidden), in
    // the key window's points.
    CGRect frame() const;
    // Height in points: 216 on a phone and 264 on a tablet upright, 162 and
    // 352 lying.
    double height() const;

    // Called by the text fields as they gain and lose the first responder.
    void show();
    void hide();

    // Typing into the first responder; false when nothing takes keys.
    bool type(const std::string& text);
    bool pressDelete();
    bool pressReturn();

    // The keyboard view while shown (null when hidden).
    std::shared_ptr<UIView> view() const { return m_view; }

    // Hidden without notifications, view removed (for tests).
    void reset();

private:
    CGRect frameFor(bool visible) const;
    void post(bool showing, const CGRect& begin, const CGRect& end);

    bool m_visible = false;
    std::shared_ptr<UIView> m_view;
};
