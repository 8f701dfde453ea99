#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "ios/platform/ui/Geometry.h"

class UIView;
class UIWindow;

enum UITouchPhase {
    UITouchPhaseBegan = 0,
    UITouchPhaseMoved = 1,
    UITouchPhaseStationary = 2,
    UITouchPhaseEnded = 3,
    UITouchPhaseCancelled = 4,
};

// One finger on the screen, from its began to its ended or cancelled
// phase. It stays with the view it began on (the hit-tested view) even when
// it moves off it. Made and moved by the touch injector.
class UITouch {
public:
    UITouchPhase phase() const { return m_phase; }
    // 1 for a first tap; 2, 3... for quick taps at the same place.
    unsigned tapCount() const { return m_tapCount; }
    // The view the touch began on (null when it began on nothing or the
    // view went away).
    UIView* view() const;
    // Seconds on the main loop's clock of the last change.
    double timestamp() const { return m_timestamp; }

    // Where the finger is (was before the last move), in view's points;
    // null: the window's.
    CGPoint locationInView(const UIView* view) const;
    CGPoint previousLocationInView(const UIView* view) const;

private:
    friend class UITouchInjector;

    CGPoint convert(CGPoint inRoot, const UIView* view) const;

    UITouchPhase m_phase = UITouchPhaseBegan;
    unsigned m_tapCount = 1;
    std::weak_ptr<UIView> m_view;
    std::weak_ptr<UIView> m_root;
    CGPoint m_location;  // root view's points
    CGPoint m_previous;
    double m_timestamp = 0;
};

// A set of touches as a responder gets it.
class UITouchSet {
public:
    UITouchSet() = default;
    explicit UITouchSet(std::vector<std::shared_ptr<UITouch>> touches) : m_touches(std::move(touches)) {}

    size_t count() const { return m_touches.size(); }
    bool empty() const { return m_touches.empty(); }
    // Any one of the touches (the first); null when empty.
    UITouch* anyObject() const { return m_touches.empty() ? nullptr : m_touches.front().get(); }
    UITouch* operator[](size_t i) const { return m_touches[i].get(); }
    auto begin() const { return m_touches.begin(); }
    auto end() const { return m_touches.end(); }
    void add(std::shared_ptr<UITouch> touch) { m_touches.push_back(std::move(touch)); }

private:
    std::vector<std::shared_ptr<UITouch>> m_touches;
};

// One touch event: every touch on the screen now, the changed ones in
// their new phase, the others stationary.
class UIEvent {
public:
    explicit UIEvent(UITouchSet all, double timestamp) : m_all(std::move(all)), m_timestamp(timestamp) {}

    const UITouchSet& allTouches() const { return m_all; }
    // The touches that began on view.
    UITouchSet touchesForView(const UIView* view) const;
    double timestamp() const { return m_timestamp; }

private:
    UITouchSet m_all;
    double m_timestamp;
};
