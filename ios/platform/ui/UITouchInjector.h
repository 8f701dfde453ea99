#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ios/platform/ui/Geometry.h"
#include "ios/platform/ui/UIEvent.h"

class UIView;

// Puts touches on a view tree as a finger would: each touch that begins is
// hit-tested from the root (hidden views, views of alpha below 0.01 and
// views without user interaction are skipped with everything in them; a
// point outside a view misses its subviews too), and each phase is
// delivered to the views the touches began on, which pass what they do not
// handle along their responder chain up to the view controllers.
//
// Tap counts: a touch that begins within kMultiTapMs on the main loop's
// clock of the end of the last tap, and within kMultiTapDistance points of
// it, counts one more than that tap; a touch that moved more than
// kTapSlop points is no tap for the next one. Points are in the root
// view's coordinates. Main thread only; every delivery is synchronous.
class UITouchInjector {
public:
    static constexpr int64_t kMultiTapMs = 350;
    static constexpr double kMultiTapDistance = 40;
    static constexpr double kTapSlop = 10;

    // Sees every phase's changed touches before the views get them (the
    // gesture recognisers, scroll views and the edit menu watch through
    // it). Null: none.
    using PhaseObserver = std::function<void(UITouchPhase phase, const UITouchSet& changed, UIEvent* event)>;
    static void setPhaseObserver(PhaseObserver observer);

    // root: usually the window; not owned, must outlive the injector.
    explicit UITouchInjector(UIView* root);
    ~UITouchInjector();
    UITouchInjector(const UITouchInjector&) = delete;
    UITouchInjector& operator=(const UITouchInjector&) = delete;

    // The view a touch at point would begin on (null: none).
    UIView* hitTest(CGPoint point) const;

    // Fingers down at the points, in one event. Returns their ids.
    std::vector<int> begin(const std::vector<CGPoint>& points);
    int begin(CGPoint point);
    // Fingers moving to new points, in one event (the other fingers down
    // are stationary in it).
    void move(const std::vector<std::pair<int, CGPoint>>& moves);
    void move(int id, CGPoint point);
    // Fingers lifted (where they are now), in one event.
    void end(const std::vector<int>& ids);
    void end(int id);
    // Touches cancelled (every finger down when ids is empty).
    void cancel(const std::vector<int>& ids = {});

    // A tap (began and ended at point); times > 1 gives that many quick
    // taps with rising tap counts.
    void tap(CGPoint point, int times = 1);
    // One finger from -> to in steps moves, then lifted.
    void drag(CGPoint from, CGPoint to, int steps = 4);

    // The touch of an id while it is down (null after it ended).
    std::shared_ptr<UITouch> touch(int id) const;
    size_t touchesDown() const { return m_down.size(); }

private:
    enum class Phase;
    void deliver(int phase, const std::vector<std::shared_ptr<UITouch>>& changed);
    // A finger already down (or beginning in the same event) on view.
    bool hasFingerOn(const UIView* view, const std::vector<std::shared_ptr<UITouch>>& beginning) const;
    double now() const;

    UIView* m_root;
    int m_nextId = 1;
    std::map<int, std::shared_ptr<UITouch>> m_down;
    std::map<int, CGPoint> m_startPoints;
    // The last tap, for the next touch's tap count.
    bool m_lastWasTap = false;
    CGPoint m_lastTapPoint;
    int64_t m_lastTapMs = 0;
    unsigned m_lastTapCount = 0;
};
