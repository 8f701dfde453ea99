/*
 * Keeps a registry from a view's address to its gesture recognisers and installs an observer on
 * the touch injector. For each changed touch, the observer informs the edit menu and feeds the
 * scroll views and recognisers along the chain from the touch's view up to the root. The base
 * recogniser follows one finger through the began, moved, ended and cancelled hooks; setState
 * calls the actions for recognising states and reset returns to possible. Tap and long-press
 * recognisers build their state machines on those hooks, the long press with a main-loop timer.
 */
#include "ios/platform/ui/UIGestureRecognizer.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "ios/platform/MainLoop.h"
#include "ios/platform/ui/UIEvent.h"
#include "ios/platform/ui/UIMenuController.h"
#include "ios/platform/ui/UIScrollView.h"
#include "ios/platform/ui/UITouchInjector.h"
#include "ios/platform/ui/UIView.h"

namespace {

// The weak view tells a live entry from one whose view died and whose address may now belong to
// another view.
struct Entry {
    std::weak_ptr<UIView> view;
    std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers;
};

std::map<const UIView*, Entry>& registry() {
    static std::map<const UIView*, Entry> r;
    return r;
}

// The live entry of view (a dead view's entry is dropped: its address may
// come back for a new view).
Entry* entryOf(const UIView* view) {
    auto& r = registry();
    auto it = r.find(view);
    if (it == r.end()) return nullptr;
    if (it->second.view.expired()) {
        r.erase(it);
        return nullptr;
    }
    return &it->second;
}

void dispatch(UITouchPhase phase, const UITouchSet& changed, UIEvent*) {
    for (const std::shared_ptr<UITouch>& t : changed) {
        if (phase == UITouchPhaseBegan) UIMenuController::sharedMenuController().touchBegan(t.get());
        // The chain from the touch's view up, taken first: handlers may
        // change the tree.
        std::vector<std::shared_ptr<UIView>> chain;
        // Views not held by a shared_ptr are left out of the chain, but the walk still climbs
        // through them to their superviews.
        for (UIView* v = t->view(); v; v = v->superview()) {
            auto held = v->weak_from_this().lock();
            if (held) chain.push_back(std::move(held));
        }
        for (const auto& v : chain) {
            // At each level, from the touch's view outward, the scroll view sees the touch before
            // that level's recognisers.
            if (auto* scroll = dynamic_cast<UIScrollView*>(v.get())) scroll->trackTouch(phase, t.get());
            Entry* e = entryOf(v.get());
            if (!e) continue;
            // A copy, so actions that add or remove recognisers do not disturb this loop, and each
            // recogniser stays held while it runs.
            const auto recognizers = e->recognizers;
            for (const auto& g : recognizers) g->handle(phase, t);
        }
    }
}

}  // namespace

void UIGestureDispatch::install() {
    static bool installed = false;
    if (installed) return;
    // Later calls return at once, so the observer is set only one time.
    installed = true;
    UITouchInjector::setPhaseObserver(dispatch);
}

bool addGestureRecognizer(UIView& view, std::shared_ptr<UIGestureRecognizer> recognizer) {
    if (!recognizer) return false;
    std::weak_ptr<UIView> weak = view.weak_from_this();
    // A view not owned by a shared_ptr has an expired weak reference and is refused.
    if (weak.expired()) return false;
    UIGestureDispatch::install();
    // Moving a recogniser to another view first removes it from the old one, which also resets it.
    if (UIView* old = recognizer->view(); old && old != &view) removeGestureRecognizer(*old, recognizer.get());
    Entry* e = entryOf(&view);
    if (!e) {
        e = &registry()[&view];
        e->view = weak;
    }
    // Adding the same recogniser twice keeps one copy and still returns true.
    if (std::find(e->recognizers.begin(), e->recognizers.end(), recognizer) == e->recognizers.end()) {
        recognizer->m_view = weak;
        e->recognizers.push_back(std::move(recognizer));
    }
    return true;
}

void removeGestureRecognizer(UIView& view, const UIGestureRecognizer* recognizer) {
    Entry* e = entryOf(&view);
    if (!e) return;
    auto& list = e->recognizers;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() != recognizer) continue;
        (*it)->reset();
        (*it)->m_view.reset();
        list.erase(it);
        break;
    }
    // A view left with no recognisers loses its registry entry.
    if (list.empty()) registry().erase(&view);
}

std::vector<std::shared_ptr<UIGestureRecognizer>> gestureRecognizers(const UIView& view) {
    Entry* e = entryOf(&view);
    return e ? e->recognizers : std::vector<std::shared_ptr<UIGestureRecognizer>>{};
}

UIGestureRecognizer::UIGestureRecognizer(const void* target, Action action, std::string className)
    : PlatformObject(std::move(className)) {
    // The constructor registers only a non-empty action.
    if (action) addTarget(target, std::move(action));
}

UIGestureRecognizer::~UIGestureRecognizer() = default;

void UIGestureRecognizer::addTarget(const void* target, Action action) {
    m_targets.push_back({target, std::move(action)});
}

void UIGestureRecognizer::removeTarget(const void* target) {
    // Every pair with that target goes, including pairs registered with a null target when target
    // is null.
    std::erase_if(m_targets, [target](const Target& t) { return t.target == target; });
}

UIView* UIGestureRecognizer::view() const { return m_view.lock().get(); }

void UIGestureRecognizer::setEnabled(bool enabled) {
    m_enabled = enabled;
    if (!enabled) {
        // A gesture already begun tells its actions it was cancelled before going back to
        // possible; enabling only sets the flag.
        if (m_state == UIGestureRecognizerStateBegan || m_state == UIGestureRecognizerStateChanged)
            setState(UIGestureRecognizerStateCancelled);
        reset();
    }
}

CGPoint UIGestureRecognizer::locationInView(const UIView* view) const {
    auto own = m_view.lock();
    if (!own || !view) return m_lastLocation;
    // The touch's points are the root's: convert from the root down.
    UIView* root = own.get();
    while (root->superview()) root = root->superview();
    // Touch locations are in root points, so the root is found by walking up from the recogniser's
    // view; with that view gone or a null view, the raw root points come back.
    return root->convertPointToView(m_lastLocation, view);
}

void UIGestureRecognizer::handle(int phase, const std::shared_ptr<UITouch>& touch) {
    if (!m_enabled || !touch) return;
    if (phase == UITouchPhaseBegan) {
        if (m_touch) return;  // one finger per gesture
        // A recogniser left failed or ended by an earlier finger starts the new one from possible,
        // e.g. a tap that failed by moving can be recognised on the next touch.
        if (m_state != UIGestureRecognizerStatePossible) reset();
        // A delegate that says no leaves the touch untaken, so its later phases are ignored here.
        if (auto d = delegate(); d && !d->gestureRecognizerShouldReceiveTouch(this, touch.get())) return;
        m_touch = touch;
        m_lastLocation = touch->locationInView(nullptr);
        // An action may remove this recogniser from its view, dropping the registry's reference;
        // this keeps it alive until the hook returns.
        auto keep = shared_from_this();
        began(touch.get());
        return;
    }
    if (touch != m_touch) return;
    m_lastLocation = touch->locationInView(nullptr);
    auto keep = shared_from_this();
    if (phase == UITouchPhaseMoved) {
        moved(touch.get());
    } else if (phase == UITouchPhaseEnded) {
        // The touch is dropped before ended runs, so a pending long-press timer that fires later
        // finds no touch and does nothing.
        m_touch.reset();
        ended(touch.get());
    } else if (phase == UITouchPhaseCancelled) {
        m_touch.reset();
        cancelled(touch.get());
    }
}

void UIGestureRecognizer::cancelled(UITouch*) {
    if (m_state == UIGestureRecognizerStateBegan || m_state == UIGestureRecognizerStateChanged)
        setState(UIGestureRecognizerStateCancelled);
    reset();
}

void UIGestureRecognizer::reset() {
    m_state = UIGestureRecognizerStatePossible;
    m_touch.reset();
}

void UIGestureRecognizer::setState(UIGestureRecognizerState state) {
    m_state = state;
    if (state == UIGestureRecognizerStateFailed || state == UIGestureRecognizerStatePossible) return;
    // Failed and possible return before this point, so only began, changed, ended and cancelled
    // reach the actions; a copy lets an action change the targets.
    const auto targets = m_targets;
    for (const auto& t : targets) t.action(this);
}

UITapGestureRecognizer::UITapGestureRecognizer(const void* target, Action action)
    : UIGestureRecognizer(target, std::move(action), "UITapGestureRecognizer") {}

void UITapGestureRecognizer::began(UITouch* touch) { m_start = touch->locationInView(nullptr); }

void UITapGestureRecognizer::moved(UITouch* touch) {
    const CGPoint p = touch->locationInView(nullptr);
    // More than kSlop points from the start fails: a move of (6, 8) is exactly 10 and still
    // counts, (9, 9) is about 12.7 and fails.
    if (std::hypot(p.x - m_start.x, p.y - m_start.y) > kSlop) setState(UIGestureRecognizerStateFailed);
}

void UITapGestureRecognizer::ended(UITouch* touch) {
    if (state() == UIGestureRecognizerStateFailed) return;
    // Fewer taps than asked: wait for the next one (its tap count rises).
    if (touch->tapCount() % m_taps != 0) return;
    setState(UIGestureRecognizerStateEnded);
    reset();
}

UILongPressGestureRecognizer::UILongPressGestureRecognizer(const void* target, Action action)
    : UIGestureRecognizer(target, std::move(action), "UILongPressGestureRecognizer") {}

UILongPressGestureRecognizer::~UILongPressGestureRecognizer() {
    // Cancels a pending timer; the callback also holds only a weak reference and does nothing once
    // the recogniser is gone.
    if (m_timer) MainLoop::main().cancel(m_timer);
}

void UILongPressGestureRecognizer::began(UITouch* touch) {
    m_start = touch->locationInView(nullptr);
    std::weak_ptr<UIGestureRecognizer> self = weak_from_this();
    // Seconds become milliseconds: the default 0.5 waits 500 ms; a timer id of 0 means none
    // pending.
    m_timer = MainLoop::main().after(static_cast<int64_t>(m_duration * 1000), [self] {
        auto g = std::static_pointer_cast<UILongPressGestureRecognizer>(self.lock());
        if (!g) return;
        g->m_timer = 0;
        // Begins only if nothing failed it meanwhile and the finger is still down.
        if (g->state() == UIGestureRecognizerStatePossible && g->touch()) g->setState(UIGestureRecognizerStateBegan);
    });
}

void UILongPressGestureRecognizer::moved(UITouch* touch) {
    const auto s = state();
    // Once begun, any move is a change, however far the finger goes.
    if (s == UIGestureRecognizerStateBegan || s == UIGestureRecognizerStateChanged) {
        setState(UIGestureRecognizerStateChanged);
        return;
    }
    const CGPoint p = touch->locationInView(nullptr);
    // Before the timer fires, moving farther than the allowed distance cancels the wait and fails
    // the gesture.
    if (s == UIGestureRecognizerStatePossible && std::hypot(p.x - m_start.x, p.y - m_start.y) > m_movement) {
        if (m_timer) MainLoop::main().cancel(m_timer);
        m_timer = 0;
        setState(UIGestureRecognizerStateFailed);
    }
}

void UILongPressGestureRecognizer::ended(UITouch*) {
    const auto s = state();
    // A finger lifted before the timer fired leaves the state possible, so no action runs; the
    // reset below cancels the timer.
    if (s == UIGestureRecognizerStateBegan || s == UIGestureRecognizerStateChanged)
        setState(UIGestureRecognizerStateEnded);
    reset();
}

void UILongPressGestureRecognizer::reset() {
    // Reset runs on cancel, on disable and on removal from a view, so each of these stops a
    // pending timer.
    if (m_timer) MainLoop::main().cancel(m_timer);
    m_timer = 0;
    UIGestureRecognizer::reset();
}
