/*
 * Builds and removes the shared edit menu bar. Showing asks the current first responder which of
 * Cut, Copy and Paste it can perform, lays a bar of buttons over the target rectangle in
 * key-window coordinates and records the offered items. Each button calls perform, which runs the
 * action on the first responder and then hides the menu. touchBegan hides it for touches outside
 * the bar. m_view doubles as the visible flag, so hiding clears it together with m_items.
 */
#include "ios/platform/ui/UIMenuController.h"

#include <algorithm>

#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UIEvent.h"
#include "ios/platform/ui/UIGestureRecognizer.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"

namespace {

// Button title for an action; the empty return only covers a value outside the three enumerators.
const char* titleOf(UIEditAction a) {
    switch (a) {
        case UIEditAction::Cut:
            return "Cut";
        case UIEditAction::Copy:
            return "Copy";
        case UIEditAction::Paste:
            return "Paste";
    }
    return "";
}

}  // namespace

UIMenuController& UIMenuController::sharedMenuController() {
    // Allocated on first call and never deleted, so no destructor runs for it at exit.
    static UIMenuController* menu = new UIMenuController();  // lives for the process
    return *menu;
}

void UIMenuController::setTargetRect(const CGRect& rect, UIView* view) {
    m_target = rect;
    // Held weakly: if the target view is destroyed before showing, lock fails and showing does
    // nothing.
    m_targetView = view ? view->weak_from_this() : std::weak_ptr<UIView>{};
}

void UIMenuController::setMenuVisible(bool visible, bool) {
    auto& center = NotificationCenter::defaultCenter();
    if (!visible) {
        // Hiding a menu that is already hidden posts no notifications.
        if (!m_view) return;
        center.post(kWillHideMenuNotification, this);
        // A tap on an item hides the menu from inside the item's own touch:
        // the bar is let go only after that touch is over.
        auto old = std::move(m_view);
        old->removeFromSuperview();
        // The lambda's copy of old keeps the bar, and the button whose handler is running, alive
        // until the main loop runs the empty task.
        MainLoop::main().async([old] {});
        m_items.clear();
        center.post(kDidHideMenuNotification, this);
        return;
    }
    UIFirstResponder* r = UIFirstResponder::current();
    UIWindow* window = UserInterface::keyWindow();
    auto target = m_targetView.lock();
    // Without a responder, key window and live target nothing is shown and the current state is
    // left as it is.
    if (!r || !window || !target) return;
    std::vector<UIEditAction> items;
    for (UIEditAction a : {UIEditAction::Cut, UIEditAction::Copy, UIEditAction::Paste})
        if (r->canPerformAction(a)) items.push_back(a);
    if (items.empty()) return;
    // A menu already shown is replaced; its old bar goes without hide notifications.
    if (m_view) m_view->removeFromSuperview();

    UIGestureDispatch::install();
    const CGRect t = target->convertRectToView(m_target, window);
    const CGRect w = window->bounds();
    const double width = kItemWidth * items.size();
    double x = t.center().x - width / 2;
    // Example: two items give width 128; a target centred at x 30 gives -34, clamped to 0; in a
    // 320-wide window a target centred at 300 gives 236, clamped to 192 so the bar ends at the
    // right edge.
    x = std::max(0.0, std::min(x, w.width() - width));
    double y = t.y() - kHeight - 4;
    // Above the target with a 4-point gap; if that would start above the window's top, below it
    // with the same gap.
    if (y < 0) y = t.maxY() + 4;
    center.post(kWillShowMenuNotification, this);
    m_items = items;
    auto bar = std::make_shared<UIView>(CGRect{x, y, width, kHeight}, "UICalloutBar");
    bar->setBackgroundColor(Color{0.1, 0.1, 0.1, 0.95});
    bar->layer().setCornerRadius(6);
    bar->setClipsToBounds(true);
    for (size_t i = 0; i < items.size(); ++i) {
        auto b = std::make_shared<UIButton>(CGRect{i * kItemWidth, 0, kItemWidth, kHeight});
        b->setTitle(titleOf(items[i]), UIControlStateNormal);
        b->setTitleColor(Color{1, 1, 1, 1}, UIControlStateNormal);
        const UIEditAction a = items[i];
        // The action is captured by value so each button runs its own item, through the same path
        // as a programmatic choice.
        b->addTarget(this, [this, a](UIControl*, UIEvent*) { perform(a); }, UIControlEventTouchUpInside);
        bar->addSubview(b);
    }
    m_view = bar;
    window->addSubview(bar);
    center.post(kDidShowMenuNotification, this);
}

bool UIMenuController::perform(UIEditAction action) {
    // Refuses an action not currently offered, so a late call after hiding does nothing.
    if (!m_view || std::find(m_items.begin(), m_items.end(), action) == m_items.end()) return false;
    if (UIFirstResponder* r = UIFirstResponder::current()) {
        switch (action) {
            case UIEditAction::Cut:
                r->cut();
                break;
            case UIEditAction::Copy:
                r->copy();
                break;
            case UIEditAction::Paste:
                r->paste();
                break;
        }
    }
    // The menu hides and true is returned even when no first responder remains to run the action.
    setMenuVisible(false, true);
    return true;
}

void UIMenuController::touchBegan(UITouch* touch) {
    if (!m_view || !touch) return;
    UIView* v = touch->view();
    // Touches inside the bar are left to its buttons.
    if (v && v->isDescendantOfView(m_view.get())) return;
    setMenuVisible(false, true);
}

void UIMenuController::reset() {
    // The target rectangle and view are kept.
    if (m_view) m_view->removeFromSuperview();
    m_view.reset();
    m_items.clear();
}
