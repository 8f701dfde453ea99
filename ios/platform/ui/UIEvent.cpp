/*
 * Finds a touch's view and root through weak references and converts its root-point locations into
 * a given view's points; an event picks out the touches that began on one view.
 */
#include "ios/platform/ui/UIEvent.h"

#include "ios/platform/ui/UIView.h"

UIView* UITouch::view() const { return m_view.lock().get(); }

CGPoint UITouch::convert(CGPoint inRoot, const UIView* view) const {
    auto root = m_root.lock();
    // With the root gone or a null view, the root's points come back unconverted.
    if (!root || !view) return inRoot;
    return root->convertPointToView(inRoot, view);
}

CGPoint UITouch::locationInView(const UIView* view) const { return convert(m_location, view); }

CGPoint UITouch::previousLocationInView(const UIView* view) const { return convert(m_previous, view); }

UITouchSet UIEvent::touchesForView(const UIView* view) const {
    UITouchSet set;
    for (auto& t : m_all)
        if (t->view() == view) set.add(t);
    return set;
}
