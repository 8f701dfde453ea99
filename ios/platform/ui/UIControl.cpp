/*
 * Turns the touches a control receives into control-event bits and hands them to the actions
 * registered for them. Each registration holds an event mask: addTarget appends one, removeTarget
 * clears bits and drops registrations left with none, and sendActionsForControlEvents calls every
 * action whose mask meets the sent bits. The touch handlers follow one tracked finger from began
 * through moved to ended or cancelled, keeping the highlight and the inside flag in step and
 * sending the matching events. A disabled control hands its touches to UIView's handlers instead.
 */
#include "ios/platform/ui/UIControl.h"

#include <algorithm>

#include "ios/platform/ui/UIEvent.h"

UIControl::UIControl(const CGRect& frame, std::string className) : UIView(frame, std::move(className)) {}

UIControl::~UIControl() = default;

void UIControl::addTarget(const void* target, Action action, unsigned events) {
    // A null action or an empty mask stores nothing, so every kept registration can fire; the same
    // pair added twice is stored twice and fires twice.
    if (!action || events == 0) return;
    m_targets.push_back({target, std::move(action), events});
}

void UIControl::removeTarget(const void* target, unsigned events) {
    // Only the given bits are cleared; a registration for TouchDown|TouchUpInside (0x41) keeps
    // 0x40 after removing TouchDown, and the erase below drops it once a later call clears 0x40
    // too.
    for (auto& t : m_targets)
        if (!target || t.target == target) t.events &= ~events;
    std::erase_if(m_targets, [](const Target& t) { return t.events == 0; });
}

unsigned UIControl::allControlEvents() const {
    unsigned all = 0;
    for (auto& t : m_targets) all |= t.events;
    return all;
}

void UIControl::sendActionsForControlEvents(unsigned events, UIEvent* event) {
    // An action may add or remove targets, or drop the last reference to
    // this control: work on a copy and keep the control alive.
    std::shared_ptr<UIView> keep = weak_from_this().lock();
    std::vector<Target> targets = m_targets;
    for (auto& t : targets)
        if (t.events & events) t.action(this, event);
}

void UIControl::setEnabled(bool enabled) {
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    // Disabling drops the highlight and forgets the tracked touch without sending a cancel; that
    // touch's later phases reach UIView's handlers.
    if (!enabled) {
        m_highlighted = false;
        m_tracking = nullptr;
    }
    setNeedsDisplay();
}

void UIControl::setHighlighted(bool highlighted) {
    if (highlighted == m_highlighted) return;
    m_highlighted = highlighted;
    setNeedsDisplay();
}

void UIControl::setSelected(bool selected) {
    if (selected == m_selected) return;
    m_selected = selected;
    setNeedsDisplay();
}

unsigned UIControl::state() const {
    // Flags combine as bits: a disabled, selected control gives 2|4 = 6.
    unsigned s = UIControlStateNormal;
    if (m_highlighted) s |= UIControlStateHighlighted;
    if (!m_enabled) s |= UIControlStateDisabled;
    if (m_selected) s |= UIControlStateSelected;
    return s;
}

// Matches the tracked touch by address, so touches of other fingers in the same set come back null
// and are ignored by the handlers.
UITouch* UIControl::trackedIn(const UITouchSet& touches) const {
    for (auto& t : touches)
        if (t.get() == m_tracking) return t.get();
    return nullptr;
}

void UIControl::touchesBegan(const UITouchSet& touches, UIEvent* event) {
    if (!m_enabled) return UIView::touchesBegan(touches, event);
    // One finger drives a control; a second one on it is ignored.
    if (m_tracking || touches.empty()) return;
    UITouch* touch = touches.anyObject();
    m_tracking = touch;
    m_touchInside = true;
    setHighlighted(true);
    unsigned events = UIControlEventTouchDown;
    // A second quick tap (tap count 2) sends TouchDown|TouchDownRepeat in one call.
    if (touch->tapCount() > 1) events |= UIControlEventTouchDownRepeat;
    sendActionsForControlEvents(events, event);
}

void UIControl::touchesMoved(const UITouchSet& touches, UIEvent* event) {
    if (!m_enabled) return UIView::touchesMoved(touches, event);
    UITouch* touch = trackedIn(touches);
    if (!touch) return;
    bool inside = pointInside(touch->locationInView(this), event);
    bool was = m_touchInside;
    m_touchInside = inside;
    setHighlighted(inside);
    unsigned events = inside ? UIControlEventTouchDragInside : UIControlEventTouchDragOutside;
    // Enter and exit mark only the crossing: moving out after being inside sends
    // DragOutside|DragExit (0x8|0x20); staying outside sends DragOutside alone.
    if (inside && !was) events |= UIControlEventTouchDragEnter;
    if (!inside && was) events |= UIControlEventTouchDragExit;
    sendActionsForControlEvents(events, event);
}

void UIControl::touchesEnded(const UITouchSet& touches, UIEvent* event) {
    if (!m_enabled) return UIView::touchesEnded(touches, event);
    UITouch* touch = trackedIn(touches);
    if (!touch) return;
    // Inside is measured before tracking is cleared, and tracking is cleared before the actions
    // run, so they see isTracking() false.
    bool inside = pointInside(touch->locationInView(this), event);
    m_tracking = nullptr;
    m_touchInside = false;
    setHighlighted(false);
    sendActionsForControlEvents(inside ? UIControlEventTouchUpInside : UIControlEventTouchUpOutside, event);
}

void UIControl::touchesCancelled(const UITouchSet& touches, UIEvent* event) {
    if (!m_enabled) return UIView::touchesCancelled(touches, event);
    // Cancels for other fingers are ignored; only the tracked touch ends tracking and sends
    // TouchCancel.
    if (!trackedIn(touches)) return;
    m_tracking = nullptr;
    m_touchInside = false;
    setHighlighted(false);
    sendActionsForControlEvents(UIControlEventTouchCancel, event);
}
