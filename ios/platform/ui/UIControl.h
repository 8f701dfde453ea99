#pragma once

#include <functional>
#include <vector>

#include "ios/platform/ui/UIEvent.h"
#include "ios/platform/ui/UIView.h"

// Control events a target can ask for (a bit mask).
enum UIControlEvents : unsigned {
    UIControlEventTouchDown = 1u << 0,
    UIControlEventTouchDownRepeat = 1u << 1,  // a touch-down with a tap count above 1
    UIControlEventTouchDragInside = 1u << 2,
    UIControlEventTouchDragOutside = 1u << 3,
    UIControlEventTouchDragEnter = 1u << 4,
    UIControlEventTouchDragExit = 1u << 5,
    UIControlEventTouchUpInside = 1u << 6,
    UIControlEventTouchUpOutside = 1u << 7,
    UIControlEventTouchCancel = 1u << 8,
    UIControlEventValueChanged = 1u << 12,
    UIControlEventAllTouchEvents = 0x0FFFu,
    UIControlEventAllEvents = 0xFFFFFFFFu,
};

// Control states (a bit mask); normal is 0.
enum UIControlState : unsigned {
    UIControlStateNormal = 0,
    UIControlStateHighlighted = 1u << 0,
    UIControlStateDisabled = 1u << 1,
    UIControlStateSelected = 1u << 2,
};

// A view that turns touches into control events and sends them to its
// targets' actions. A touch that begins on an enabled control is tracked:
// touch-down (and touch-down-repeat for a tap count above 1) at began, the
// drag events while it moves (inside or outside the bounds), touch-up
// inside or outside at ended, cancel at cancelled. The control is
// highlighted while the finger is down inside it. A disabled control sends
// nothing and passes its touches to the next responder. Main thread only.
class UIControl : public UIView {
public:
    // sender: this control; event: the touch event that caused it, null for
    // an event sent by sendActionsForControlEvents without one.
    using Action = std::function<void(UIControl* sender, UIEvent* event)>;

    explicit UIControl(const CGRect& frame = {}, std::string className = "UIControl");
    ~UIControl() override;

    // Adds action for target for every event in events; target only names
    // the pair for removeTarget (any address; null is allowed). Actions run
    // in the order they were added.
    void addTarget(const void* target, Action action, unsigned events);
    // Removes target's actions for the events (a null target: every
    // target's).
    void removeTarget(const void* target, unsigned events);
    // The events some action is registered for.
    unsigned allControlEvents() const;

    // Calls the actions of every target registered for any of events, with
    // event (may be null).
    void sendActionsForControlEvents(unsigned events, UIEvent* event = nullptr);

    bool isEnabled() const { return m_enabled; }
    virtual void setEnabled(bool enabled);
    bool isHighlighted() const { return m_highlighted; }
    virtual void setHighlighted(bool highlighted);
    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected);
    // The state bits of the three flags.
    unsigned state() const;

    // While a touch that began on this control is down.
    bool isTracking() const { return m_tracking != nullptr; }
    // Whether the tracked touch is inside the bounds now.
    bool isTouchInside() const { return m_touchInside; }

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;

private:
    struct Target {
        const void* target;
        Action action;
        unsigned events;
    };

    UITouch* trackedIn(const UITouchSet& touches) const;

    std::vector<Target> m_targets;
    bool m_enabled = true;
    bool m_highlighted = false;
    bool m_selected = false;
    UITouch* m_tracking = nullptr;  // kept alive by the event while down
    bool m_touchInside = false;
};
