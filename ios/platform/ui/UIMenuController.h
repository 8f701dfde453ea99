#pragma once

#include <memory>
#include <vector>

#include "ios/platform/PlatformObject.h"
#include "ios/platform/ui/Geometry.h"
#include "ios/platform/ui/UIFirstResponder.h"

class UITouch;
class UIView;

// The shared edit menu: a bar of "Cut", "Copy" and "Paste" over a target
// rectangle, offering what the first responder says it can do. Choosing
// an item runs it on the first responder and hides the menu; a touch that
// begins anywhere else hides it too. Showing and hiding post the menu's
// notifications on the default centre with the menu as object.
// Main thread only.
class UIMenuController : public PlatformObject {
public:
    static constexpr const char* kWillShowMenuNotification = "UIMenuControllerWillShowMenuNotification";
    static constexpr const char* kDidShowMenuNotification = "UIMenuControllerDidShowMenuNotification";
    static constexpr const char* kWillHideMenuNotification = "UIMenuControllerWillHideMenuNotification";
    static constexpr const char* kDidHideMenuNotification = "UIMenuControllerDidHideMenuNotification";
    static constexpr double kItemWidth = 64;
    static constexpr double kHeight = 36;

    static UIMenuController& sharedMenuController();

    // Where the menu points, in view's points.
    void setTargetRect(const CGRect& rect, UIView* view);
    bool isMenuVisible() const { return m_view != nullptr; }
    // Showing needs a first responder that offers at least one action (it
    // does nothing otherwise); the menu stands above the target, or below
    // it when there is no room above, within the window.
    void setMenuVisible(bool visible, bool animated);

    // The items shown now (empty while hidden).
    std::vector<UIEditAction> items() const { return m_items; }
    // Chooses an item as a tap on it does; false when it is not shown.
    bool perform(UIEditAction action);
    // The menu's bar while shown, in the window.
    std::shared_ptr<UIView> menuView() const { return m_view; }

    // Told by the touch dispatch of every touch that begins.
    void touchBegan(UITouch* touch);

    // Hidden without notifications (for tests).
    void reset();

private:
    UIMenuController() : PlatformObject("UIMenuController") {}

    CGRect m_target;
    std::weak_ptr<UIView> m_targetView;
    std::vector<UIEditAction> m_items;
    std::shared_ptr<UIView> m_view;
};
