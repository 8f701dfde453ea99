/*
 * Synthesizes multi-finger touches for a view tree. begin hit-tests each point and assigns it an
 * id and a tap count. deliver then builds one UIEvent holding every finger down and hands each
 * view only its own changed touches. move, end and cancel update live touches by id and deliver
 * the same way, and end and cancel then forget them. m_down and m_startPoints share the ids, while
 * the last tap's time, point and count carry over between calls to count repeated taps.
 */
#include "ios/platform/ui/UITouchInjector.h"

#include <algorithm>
#include <cmath>

#include "ios/platform/MainLoop.h"
#include "ios/platform/ui/UIEvent.h"
#include "ios/platform/ui/UIView.h"
#include "ios/platform/ui/UserInterface.h"

// deliver indexes kPhases with this enum's int value, so the two must stay in the same order.
enum class UITouchInjector::Phase { BEGAN, MOVED, ENDED, CANCELLED };

namespace {

double distance(CGPoint a, CGPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

// A function-local static, so one observer is shared by every injector and exists from its first
// use.
UITouchInjector::PhaseObserver& phaseObserver() {
    static UITouchInjector::PhaseObserver observer;
    return observer;
}

}  // namespace

void UITouchInjector::setPhaseObserver(PhaseObserver observer) { phaseObserver() = std::move(observer); }

UITouchInjector::UITouchInjector(UIView* root) : m_root(root) {}

UITouchInjector::~UITouchInjector() = default;

// The main loop's milliseconds converted to seconds for touch and event timestamps.
double UITouchInjector::now() const { return static_cast<double>(MainLoop::main().nowMs()) / 1000.0; }

UIView* UITouchInjector::hitTest(CGPoint point) const {
    if (!m_root) return nullptr;
    // The root's own frame origin does not move its points.
    CGRect b = m_root->bounds();
    return m_root->hitTest({point.x + b.origin.x, point.y + b.origin.y}, nullptr);
}

// A touch counts as on the view if it is in m_down or was begun earlier in the same begin call, so
// a second finger in one batch is also seen.
bool UITouchInjector::hasFingerOn(const UIView* view, const std::vector<std::shared_ptr<UITouch>>& beginning) const {
    auto on = [view](const std::shared_ptr<UITouch>& t) { return t->m_view.lock().get() == view; };
    for (const auto& [id, t] : m_down)
        if (on(t)) return true;
    return std::any_of(beginning.begin(), beginning.end(), on);
}

std::vector<int> UITouchInjector::begin(const std::vector<CGPoint>& points) {
    std::vector<int> ids;
    std::vector<std::shared_ptr<UITouch>> changed;
    const int64_t nowMs = MainLoop::main().nowMs();
    for (CGPoint p : points) {
        auto t = std::make_shared<UITouch>();
        t->m_phase = UITouchPhaseBegan;
        t->m_location = t->m_previous = p;
        t->m_timestamp = now();
        // A touch takes its view from the hit test. A view without multiple touch enabled takes
        // only its first finger, so later fingers keep no view and reach no view.
        if (m_root) t->m_root = m_root->weak_from_this();
        // While the application ignores interaction a touch goes nowhere.
        if (UIView* hit = UserInterface::isIgnoringInteractionEvents() ? nullptr : hitTest(p))
            if (hit->isMultipleTouchEnabled() || !hasFingerOn(hit, changed)) t->m_view = hit->weak_from_this();
        // The tap count grows when the last finished touch was a tap within kMultiTapMs and
        // kMultiTapDistance of this point. A second tap soon after a count-1 tap starts at count
        // 2.
        bool repeat = m_lastWasTap && nowMs - m_lastTapMs <= kMultiTapMs &&
                      distance(p, m_lastTapPoint) <= kMultiTapDistance;
        t->m_tapCount = repeat ? m_lastTapCount + 1 : 1;
        int id = m_nextId++;
        m_down[id] = t;
        m_startPoints[id] = p;
        ids.push_back(id);
        changed.push_back(t);
    }
    deliver(static_cast<int>(Phase::BEGAN), changed);
    return ids;
}

int UITouchInjector::begin(CGPoint point) { return begin(std::vector<CGPoint>{point}).front(); }

// Unknown ids are skipped, and a batch matching none sends nothing.
void UITouchInjector::move(const std::vector<std::pair<int, CGPoint>>& moves) {
    std::vector<std::shared_ptr<UITouch>> changed;
    for (auto& [id, p] : moves) {
        auto it = m_down.find(id);
        if (it == m_down.end()) continue;
        auto& t = it->second;
        t->m_previous = t->m_location;
        t->m_location = p;
        t->m_phase = UITouchPhaseMoved;
        t->m_timestamp = now();
        changed.push_back(t);
    }
    if (!changed.empty()) deliver(static_cast<int>(Phase::MOVED), changed);
}

void UITouchInjector::move(int id, CGPoint point) { move(std::vector<std::pair<int, CGPoint>>{{id, point}}); }

// The ends are delivered while the touches are still in m_down, so they appear in the event. end
// does not move a touch, so its tap test uses the last moved location. With several ids, the last
// one decides m_lastWasTap.
void UITouchInjector::end(const std::vector<int>& ids) {
    std::vector<std::shared_ptr<UITouch>> changed;
    for (int id : ids) {
        auto it = m_down.find(id);
        if (it == m_down.end()) continue;
        auto& t = it->second;
        t->m_previous = t->m_location;
        t->m_phase = UITouchPhaseEnded;
        t->m_timestamp = now();
        changed.push_back(t);
    }
    if (changed.empty()) return;
    deliver(static_cast<int>(Phase::ENDED), changed);
    for (int id : ids) {
        auto it = m_down.find(id);
        if (it == m_down.end()) continue;
        bool tap = distance(it->second->m_location, m_startPoints[id]) <= kTapSlop;
        m_lastWasTap = tap;
        if (tap) {
            m_lastTapPoint = it->second->m_location;
            m_lastTapMs = MainLoop::main().nowMs();
            m_lastTapCount = it->second->m_tapCount;
        }
        m_startPoints.erase(id);
        m_down.erase(it);
    }
}

void UITouchInjector::end(int id) { end(std::vector<int>{id}); }

// An empty list cancels every finger down. Once anything was cancelled, the last-tap flag clears,
// so the next begin starts a fresh tap count.
void UITouchInjector::cancel(const std::vector<int>& idsIn) {
    std::vector<int> ids = idsIn;
    if (ids.empty())
        for (auto& [id, t] : m_down) ids.push_back(id);
    std::vector<std::shared_ptr<UITouch>> changed;
    for (int id : ids) {
        auto it = m_down.find(id);
        if (it == m_down.end()) continue;
        it->second->m_phase = UITouchPhaseCancelled;
        it->second->m_timestamp = now();
        changed.push_back(it->second);
    }
    if (changed.empty()) return;
    deliver(static_cast<int>(Phase::CANCELLED), changed);
    for (int id : ids) {
        m_down.erase(id);
        m_startPoints.erase(id);
    }
    m_lastWasTap = false;
}

// Each round begins and ends at the same point, so while the main loop clock stays within
// kMultiTapMs, the second of two rounds gets tap count 2.
void UITouchInjector::tap(CGPoint point, int times) {
    for (int i = 0; i < times; ++i) end(begin(point));
}

// At least one move happens. With 4 steps from (0,0) to (40,0), the touch moves to x 10, 20, 30
// and 40, ending exactly on the target.
void UITouchInjector::drag(CGPoint from, CGPoint to, int steps) {
    int id = begin(from);
    steps = std::max(1, steps);
    for (int i = 1; i <= steps; ++i) {
        double f = static_cast<double>(i) / steps;
        move(id, {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    }
    end(id);
}

std::shared_ptr<UITouch> UITouchInjector::touch(int id) const {
    auto it = m_down.find(id);
    return it == m_down.end() ? nullptr : it->second;
}

void UITouchInjector::deliver(int phase, const std::vector<std::shared_ptr<UITouch>>& changed) {
    // The event holds every finger down; those not changed are stationary.
    UITouchSet all;
    // Marking overwrites the phase of every touch not in changed, so each touch's phase reflects
    // only the latest delivery.
    for (auto& [id, t] : m_down) {
        bool isChanged = false;
        for (auto& c : changed) isChanged |= c == t;
        if (!isChanged) t->m_phase = UITouchPhaseStationary;
        all.add(t);
    }
    // The event is built after the phases are set, so the observer and the views see the same
    // touch states.
    UIEvent event(all, now());
    if (auto observer = phaseObserver()) {
        static constexpr UITouchPhase kPhases[] = {UITouchPhaseBegan, UITouchPhaseMoved, UITouchPhaseEnded,
                                                   UITouchPhaseCancelled};
        observer(kPhases[phase], UITouchSet(changed), &event);
    }
    // Each view gets its own touches of this phase, in the order they
    // began; a view that goes away in between gets nothing more.
    std::vector<std::weak_ptr<UIView>> order;
    std::vector<UITouchSet> sets;
    for (auto& t : changed) {
        // Touches with no hit view or a destroyed view are skipped. The linear scan groups by view
        // and keeps the views in first-seen order.
        auto view = t->m_view.lock();
        if (!view) continue;
        size_t i = 0;
        while (i < order.size() && order[i].lock() != view) ++i;
        if (i == order.size()) {
            order.push_back(view);
            sets.emplace_back();
        }
        sets[i].add(t);
    }
    for (size_t i = 0; i < order.size(); ++i) {
        auto view = order[i].lock();
        if (!view) continue;
        switch (static_cast<Phase>(phase)) {
            case Phase::BEGAN: view->touchesBegan(sets[i], &event); break;
            case Phase::MOVED: view->touchesMoved(sets[i], &event); break;
            case Phase::ENDED: view->touchesEnded(sets[i], &event); break;
            case Phase::CANCELLED: view->touchesCancelled(sets[i], &event); break;
        }
    }
}
