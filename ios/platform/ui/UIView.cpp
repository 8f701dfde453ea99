/*
 * Views are built on their layers: frame, bounds, centre, alpha, hidden and background are read
 * from and written to the CALayer. The frame, alpha and background setters pass the value from
 * before the change to a record step. Inside an animation block, that step stores a timed
 * Animation, and the presentation getters interpolate it on the main loop's clock. Tree changes go
 * through attach and removeFromSuperview, which keep m_superview and m_subviews in step, call
 * CALayer::noteChange and run the subclass hooks in a fixed order. A change of the bounds' size
 * autoresizes the subviews by their masks and asks for layout, which setNeedsLayout queues at most
 * once per view on the main loop.
 */
#include "ios/platform/ui/UIView.h"

#include <algorithm>
#include <array>

#include "ios/platform/Application.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/ui/UIViewController.h"
#include "ios/platform/ui/UIWindow.h"

namespace {

// Keys of an Animation's property; replaceAnimation keeps at most one animation per key in a view.
enum Property { FRAME = 0, ALPHA = 1, BACKGROUND = 2 };

// The animation block running now on the main thread (innermost first).
struct AnimationContext {
    // Main-loop milliseconds at which the block's animations start, delay included.
    int64_t startMs = 0;
    int64_t durationMs = 0;
    // The enclosing block's context, restored when this block returns.
    AnimationContext* outer = nullptr;
};
// Non-null only while an animateWithDuration block runs; the record steps read it to decide
// whether a change animates.
thread_local AnimationContext* t_animation = nullptr;

double lerp(double a, double b, double t) { return a + (b - a) * t; }

// Every channel, alpha included, moves linearly on its own.
Color lerp(const Color& a, const Color& b, double t) {
    return {lerp(a.red, b.red, t), lerp(a.green, b.green, t), lerp(a.blue, b.blue, t), lerp(a.alpha, b.alpha, t)};
}

// One axis of an autoresize: the flexible parts (left margin, size, right
// margin) share the change of the superview's size in proportion to what
// they are now, or equally when they are all 0.
void resizeAxis(double& origin, double& size, double oldSuper, double newSuper, bool flexLeading, bool flexSize,
                bool flexTrailing) {
    double delta = newSuper - oldSuper;
    if (delta == 0) return;
    // The trailing margin is whatever of the old superview is left after origin and size; it is
    // never written back, because the new origin and size fix it.
    std::array<double, 3> parts{origin, size, oldSuper - origin - size};
    std::array<bool, 3> flex{flexLeading, flexSize, flexTrailing};
    double total = 0;
    int count = 0;
    for (int i = 0; i < 3; ++i) {
        if (flex[i]) {
            // A negative part, such as a view sticking out past an edge, counts as 0 and so takes
            // no share.
            total += std::max(parts[i], 0.0);
            ++count;
        }
    }
    // No flexible part on this axis: the view keeps its origin and size.
    if (count == 0) return;
    auto share = [&](int i) {
        if (!flex[i]) return 0.0;
        // Example: origin 10, width 100 in a 200-wide superview (trailing 90) growing to 300, with
        // flexible width and right margin: total is 190, so the width takes 100*100/190 ≈ 52.6 and
        // the margin the rest. If every flexible part is 0, the change is split equally among
        // them.
        return total > 0 ? delta * std::max(parts[i], 0.0) / total : delta / count;
    };
    origin += share(0);
    size += share(1);
}

}  // namespace

// One recorded change of one property over a time span; only the from/to fields of that property's
// kind are used.
struct UIView::Animation {
    int property = FRAME;
    int64_t startMs = 0;
    int64_t durationMs = 0;
    CGRect fromFrame, toFrame;
    double fromAlpha = 0, toAlpha = 0;
    std::optional<Color> fromBackground, toBackground;

    // An animation whose delay has not passed yet also counts as running, so it already shows its
    // from value.
    bool runningAt(int64_t now) const { return now < startMs + durationMs; }
    double progress(int64_t now) const {
        if (durationMs <= 0 || now >= startMs + durationMs) return 1;
        if (now <= startMs) return 0;
        // Example: start 1000, duration 200, now 1050 gives 0.25.
        return static_cast<double>(now - startMs) / static_cast<double>(durationMs);
    }
};

UIView::UIView(const CGRect& frame, std::string className, std::shared_ptr<CALayer> layer)
    : UIResponder(std::move(className)), m_layer(layer ? std::move(layer) : std::make_shared<CALayer>()) {
    // The layer points back at its view; the destructor clears this only if the layer still points
    // here.
    m_layer->m_delegate = this;
    m_layer->setFrame(frame);
    m_layer->setContentsScale(Application::shared().screenScale());
}

UIView::~UIView() {
    // Subviews held elsewhere that outlive this view are left with no superview instead of a
    // dangling pointer.
    for (auto& sub : m_subviews) sub->m_superview = nullptr;
    if (m_layer->m_delegate == this) m_layer->m_delegate = nullptr;
}

// ---- Geometry

CGRect UIView::frame() const { return m_layer->frame(); }

// The layer is changed first; recordFrame then compares the old frame with the new model frame.
void UIView::setFrame(const CGRect& frame) {
    CGRect before = m_layer->frame();
    m_layer->setFrame(frame);
    recordFrame(before);
    // Only a size change autoresizes and asks for layout; a move alone touches neither.
    if (before.size != frame.size) resizeSubviews(before.size);
}

CGRect UIView::bounds() const { return m_layer->bounds(); }

void UIView::setBounds(const CGRect& bounds) {
    // The old frame feeds recordFrame, while the old bounds size drives the autoresize.
    CGRect before = m_layer->frame();
    CGSize oldSize = m_layer->bounds().size;
    m_layer->setBounds(bounds);
    recordFrame(before);
    if (oldSize != bounds.size) resizeSubviews(oldSize);
}

CGPoint UIView::center() const { return m_layer->position(); }

void UIView::setCenter(CGPoint center) {
    CGRect before = m_layer->frame();
    m_layer->setPosition(center);
    // A change of centre keeps the size, so no autoresize or layout follows.
    recordFrame(before);
}

void UIView::resizeSubviews(const CGSize& oldSize) {
    if (m_autoresizesSubviews) {
        CGSize newSize = bounds().size;
        // Iterates over a copy, so a change to m_subviews during a subview's resize cannot
        // invalidate the loop.
        for (auto& sub : std::vector<std::shared_ptr<UIView>>(m_subviews)) sub->autoresize(oldSize, newSize);
    }
    // Layout is asked for even with autoresizing off, so layoutSubviews can place subviews itself.
    setNeedsLayout();
}

void UIView::autoresize(const CGSize& oldSuper, const CGSize& newSuper) {
    unsigned m = m_autoresizingMask;
    if (m == AutoresizingNone) return;
    CGRect f = frame();
    // Example: with FlexibleLeftMargin only, a view at x 250, width 50, in a superview going from
    // 300 to 400 wide: the left margin takes all 100, so x becomes 350.
    resizeAxis(f.origin.x, f.size.width, oldSuper.width, newSuper.width, m & AutoresizingFlexibleLeftMargin,
               m & AutoresizingFlexibleWidth, m & AutoresizingFlexibleRightMargin);
    resizeAxis(f.origin.y, f.size.height, oldSuper.height, newSuper.height, m & AutoresizingFlexibleTopMargin,
               m & AutoresizingFlexibleHeight, m & AutoresizingFlexibleBottomMargin);
    // setFrame may in turn resize this view's own subviews.
    setFrame(f);
}

// ---- The tree

void UIView::detach(const UIView* view) {
    // Removes the entry only: callers take care of m_superview, the hooks and the change notice.
    auto it = std::find_if(m_subviews.begin(), m_subviews.end(), [&](auto& v) { return v.get() == view; });
    if (it != m_subviews.end()) m_subviews.erase(it);
}

void UIView::attach(const std::shared_ptr<UIView>& view, size_t index) {
    // Refuses null, the view itself, and any ancestor of this view, since adding one would make a
    // cycle.
    if (!view || view.get() == this || isDescendantOfView(view.get())) return;
    // view may be a reference into the old superview's list, which detach erases; keep holds the
    // view alive across that.
    std::shared_ptr<UIView> keep = view;
    // Read before the move so that movedToWindow can tell whether the window changed.
    UIWindow* windowBefore = view->window();
    if (view->m_superview == this) {
        detach(view.get());
        // A move within the same superview only reorders: the index is clamped after the detach,
        // and no hooks run.
        m_subviews.insert(m_subviews.begin() + static_cast<std::ptrdiff_t>(std::min(index, m_subviews.size())), keep);
        CALayer::noteChange();
        return;
    }
    if (view->m_superview) {
        view->m_superview->willRemoveSubview(view.get());
        view->m_superview->detach(view.get());
    }
    view->m_superview = this;
    CALayer::noteChange();
    m_subviews.insert(m_subviews.begin() + static_cast<std::ptrdiff_t>(std::min(index, m_subviews.size())), keep);
    // Hook order: willRemoveSubview on the old superview, didMoveToSuperview, the window hooks
    // down the subtree, didAddSubview here, then a layout request.
    view->didMoveToSuperview();
    view->movedToWindow(windowBefore);
    didAddSubview(view.get());
    view->setNeedsLayout();
}

void UIView::movedToWindow(UIWindow* before) {
    // Same window as before the move (possibly both null): neither this view nor its subviews hear
    // didMoveToWindow.
    if (window() == before) return;
    didMoveToWindow();
    for (auto& sub : std::vector<std::shared_ptr<UIView>>(m_subviews)) sub->movedToWindow(before);
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) { attach(view, m_subviews.size()); }

void UIView::insertSubview(const std::shared_ptr<UIView>& view, size_t index) { attach(view, index); }

void UIView::insertSubviewAbove(const std::shared_ptr<UIView>& view, const UIView* sibling) {
    auto it = std::find_if(m_subviews.begin(), m_subviews.end(), [&](auto& v) { return v.get() == sibling; });
    // An unknown sibling puts the view on top.
    if (it == m_subviews.end()) return addSubview(view);
    size_t index = static_cast<size_t>(it - m_subviews.begin()) + 1;
    // Moving a view from below the sibling shifts the sibling down by one.
    auto self = std::find_if(m_subviews.begin(), m_subviews.end(), [&](auto& v) { return v == view; });
    // Example: in [view, A, sibling], sibling is at 2, so index is 3. Detaching view leaves [A,
    // sibling], so index 2 is the place right above sibling.
    if (self != m_subviews.end() && self < it) --index;
    attach(view, index);
}

void UIView::insertSubviewBelow(const std::shared_ptr<UIView>& view, const UIView* sibling) {
    auto it = std::find_if(m_subviews.begin(), m_subviews.end(), [&](auto& v) { return v.get() == sibling; });
    // An unknown sibling puts the view at the back.
    if (it == m_subviews.end()) return insertSubview(view, 0);
    size_t index = static_cast<size_t>(it - m_subviews.begin());
    auto self = std::find_if(m_subviews.begin(), m_subviews.end(), [&](auto& v) { return v == view; });
    // Example: in [view, A, sibling], index 2 less one is 1. After the detach that gives [A, view,
    // sibling]; without the decrement the view would land above sibling.
    if (self != m_subviews.end() && self < it) --index;
    attach(view, index);
}

void UIView::bringSubviewToFront(const UIView* view) {
    // Only reorders, with no tree hooks; a view that is not a subview is ignored.
    auto it = std::find_if(m_subviews.begin(), m_subviews.end(), [&](auto& v) { return v.get() == view; });
    if (it == m_subviews.end()) return;
    std::shared_ptr<UIView> keep = *it;
    m_subviews.erase(it);
    m_subviews.push_back(keep);
    CALayer::noteChange();
}

void UIView::sendSubviewToBack(const UIView* view) {
    auto it = std::find_if(m_subviews.begin(), m_subviews.end(), [&](auto& v) { return v.get() == view; });
    if (it == m_subviews.end()) return;
    std::shared_ptr<UIView> keep = *it;
    m_subviews.erase(it);
    m_subviews.insert(m_subviews.begin(), keep);
    CALayer::noteChange();
}

void UIView::removeFromSuperview() {
    UIView* super = m_superview;
    if (!super) return;
    // The superview may hold the last reference.
    std::shared_ptr<UIView> keep;
    for (auto& v : super->m_subviews)
        if (v.get() == this) keep = v;
    UIWindow* windowBefore = window();
    // willRemoveSubview runs while the view is still listed; didMoveToSuperview and the window
    // hooks run after m_superview is cleared.
    super->willRemoveSubview(this);
    super->detach(this);
    m_superview = nullptr;
    CALayer::noteChange();
    didMoveToSuperview();
    movedToWindow(windowBefore);
}

bool UIView::isDescendantOfView(const UIView* view) const {
    for (const UIView* v = this; v; v = v->m_superview)
        if (v == view) return true;
    return false;
}

UIView* UIView::viewWithTag(int tag) {
    // The view itself is checked before its subviews, in subview order. Because m_tag starts at 0,
    // a tag of 0 matches any view whose tag was never set, starting with this one.
    if (m_tag == tag) return this;
    for (auto& sub : m_subviews)
        if (UIView* found = sub->viewWithTag(tag)) return found;
    return nullptr;
}

UIWindow* UIView::window() const {
    const UIView* root = this;
    while (root->m_superview) root = root->m_superview;
    // A tree whose root is not a UIWindow yields null.
    return dynamic_cast<UIWindow*>(const_cast<UIView*>(root));
}

// ---- Look

double UIView::alpha() const { return m_layer->opacity(); }

void UIView::setAlpha(double alpha) {
    // The value the layer held before is kept, so recordAlpha compares it with what the layer now
    // holds.
    double before = m_layer->opacity();
    m_layer->setOpacity(alpha);
    recordAlpha(before);
}

bool UIView::isHidden() const { return m_layer->isHidden(); }
// Hidden has no record step, so it never animates.
void UIView::setHidden(bool hidden) { m_layer->setHidden(hidden); }

std::optional<Color> UIView::backgroundColor() const { return m_layer->backgroundColor(); }

void UIView::setBackgroundColor(std::optional<Color> color) {
    std::optional<Color> before = m_layer->backgroundColor();
    m_layer->setBackgroundColor(color);
    recordBackground(before);
}

bool UIView::isOpaque() const { return m_layer->isOpaque(); }
void UIView::setOpaque(bool opaque) { m_layer->setOpaque(opaque); }
bool UIView::clipsToBounds() const { return m_layer->masksToBounds(); }
void UIView::setClipsToBounds(bool clips) { m_layer->setMasksToBounds(clips); }
double UIView::contentScaleFactor() const { return m_layer->contentsScale(); }

void UIView::setContentScaleFactor(double scale) {
    // An equal scale returns early, so no layout is asked for.
    if (scale == m_layer->contentsScale()) return;
    m_layer->setContentsScale(scale);
    setNeedsLayout();
}

// ---- Layout

void UIView::setNeedsLayout() {
    m_needsLayout = true;
    // At most one queued task per view; further requests only keep the flag set.
    if (m_layoutQueued) return;
    std::weak_ptr<UIView> weak = weak_from_this();
    // Not yet (or no longer) held by a shared_ptr: the next layoutIfNeeded
    // of a superview picks it up.
    if (weak.expired()) return;
    m_layoutQueued = true;
    // The task holds a weak pointer, so it does nothing for a view destroyed before it runs.
    MainLoop::main().async([weak] {
        if (auto view = weak.lock()) {
            // Cleared before the layout runs, so a request made during layout queues a fresh task.
            view->m_layoutQueued = false;
            view->layoutIfNeeded();
        }
    });
}

void UIView::layoutIfNeeded() {
    if (m_needsLayout) {
        // Cleared before layoutSubviews, so a setNeedsLayout from inside it stays pending.
        m_needsLayout = false;
        layoutSubviews();
    }
    // Every subview is visited, whether or not this view needed layout, over a copy in case
    // layoutSubviews changes the list.
    for (auto& sub : std::vector<std::shared_ptr<UIView>>(m_subviews)) sub->layoutIfNeeded();
}

// ---- Coordinates

CGPoint UIView::convertPointToView(CGPoint point, const UIView* view) const {
    // Up to the root...
    for (const UIView* v = this; v; v = v->m_superview) {
        CGRect f = v->frame(), b = v->bounds();
        // Into the superview's points: subtract the bounds origin and add the frame origin. For
        // example, (5,5) in a view at frame origin (10,20) with bounds origin (0,0) becomes
        // (15,25).
        point = {point.x - b.origin.x + f.origin.x, point.y - b.origin.y + f.origin.y};
        if (!v->m_superview) {
            // ...and down to view, whose own root must be the same.
            if (!view) return point;
            std::vector<const UIView*> chain;
            for (const UIView* d = view; d; d = d->m_superview) chain.push_back(d);
            // view is in another tree: the point is returned in this tree's root coordinates.
            if (chain.back() != v) return point;
            // From the root down, each step undoes the upward step of that view.
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                CGRect df = (*it)->frame(), db = (*it)->bounds();
                point = {point.x - df.origin.x + db.origin.x, point.y - df.origin.y + db.origin.y};
            }
            return point;
        }
    }
    return point;
}

CGRect UIView::convertRectToView(const CGRect& rect, const UIView* view) const {
    // Only the origin is converted; the size is unchanged.
    return {convertPointToView(rect.origin, view), rect.size};
}

// ---- Animations

void UIView::animateWithDuration(double seconds, const std::function<void()>& animations,
                                 std::function<void(bool)> completion) {
    animateWithDuration(seconds, 0, animations, std::move(completion));
}

void UIView::animateWithDuration(double seconds, double delay, const std::function<void()>& animations,
                                 std::function<void(bool)> completion) {
    MainLoop& loop = MainLoop::main();
    AnimationContext context;
    // Rounded to whole milliseconds, with negatives becoming 0. For example, 0.3 s gives 300 and
    // 0.0004 s gives 0, which records nothing.
    context.durationMs = std::max<int64_t>(0, static_cast<int64_t>(seconds * 1000 + 0.5));
    int64_t delayMs = std::max<int64_t>(0, static_cast<int64_t>(delay * 1000 + 0.5));
    context.startMs = loop.nowMs() + delayMs;
    context.outer = t_animation;
    // Contexts stack: changes in a nested block take the inner timing, and the outer one is
    // current again once that block returns.
    t_animation = &context;
    if (animations) animations();
    t_animation = context.outer;
    if (!completion) return;
    int64_t endMs = delayMs + context.durationMs;
    // endMs counts from now and includes the delay. completion is always called with true.
    if (endMs <= 0)
        loop.async([completion = std::move(completion)] { completion(true); });
    else
        loop.after(endMs, [completion = std::move(completion)] { completion(true); });
}

const UIView::Animation* UIView::runningAnimation(int property) const {
    int64_t now = MainLoop::main().nowMs();
    for (auto& a : m_animations)
        if (a->property == property && a->runningAt(now)) return a.get();
    return nullptr;
}

namespace {

template <class A>
void replaceAnimation(std::vector<std::shared_ptr<A>>& list, std::shared_ptr<A> animation, int64_t now) {
    // Drops the older animation of the same property and every finished one.
    std::erase_if(list, [&](auto& a) { return a->property == animation->property || !a->runningAt(now); });
    list.push_back(std::move(animation));
}

}  // namespace

void UIView::recordFrame(const CGRect& from) {
    // Nothing is recorded outside a block, with a duration of 0 or less, or when the frame did not
    // change; any running frame animation is left as it is.
    if (!t_animation || t_animation->durationMs <= 0 || from == frame()) return;
    int64_t now = MainLoop::main().nowMs();
    auto a = std::make_shared<Animation>();
    a->property = FRAME;
    a->startMs = t_animation->startMs;
    a->durationMs = t_animation->durationMs;
    // A running animation of the same value goes on from where it is.
    a->fromFrame = runningAnimation(FRAME) ? presentationFrame() : from;
    a->toFrame = frame();
    replaceAnimation(m_animations, std::move(a), now);
}

void UIView::recordAlpha(double from) {
    if (!t_animation || t_animation->durationMs <= 0 || from == alpha()) return;
    int64_t now = MainLoop::main().nowMs();
    auto a = std::make_shared<Animation>();
    a->property = ALPHA;
    a->startMs = t_animation->startMs;
    a->durationMs = t_animation->durationMs;
    a->fromAlpha = runningAnimation(ALPHA) ? presentationAlpha() : from;
    a->toAlpha = alpha();
    replaceAnimation(m_animations, std::move(a), now);
}

void UIView::recordBackground(const std::optional<Color>& from) {
    // There is no check that the colour changed, so setting the same colour in a block still
    // records an animation and replaces a running one.
    if (!t_animation || t_animation->durationMs <= 0) return;
    int64_t now = MainLoop::main().nowMs();
    auto a = std::make_shared<Animation>();
    a->property = BACKGROUND;
    a->startMs = t_animation->startMs;
    a->durationMs = t_animation->durationMs;
    a->fromBackground = runningAnimation(BACKGROUND) ? presentationBackgroundColor() : from;
    a->toBackground = backgroundColor();
    replaceAnimation(m_animations, std::move(a), now);
}

CGRect UIView::presentationFrame() const {
    const Animation* a = runningAnimation(FRAME);
    if (!a) return frame();
    double t = a->progress(MainLoop::main().nowMs());
    // Each of x, y, width and height moves linearly; for example, x from 0 to 100 at progress 0.25
    // gives 25.
    return {lerp(a->fromFrame.x(), a->toFrame.x(), t), lerp(a->fromFrame.y(), a->toFrame.y(), t),
            lerp(a->fromFrame.width(), a->toFrame.width(), t), lerp(a->fromFrame.height(), a->toFrame.height(), t)};
}

double UIView::presentationAlpha() const {
    const Animation* a = runningAnimation(ALPHA);
    if (!a) return alpha();
    return lerp(a->fromAlpha, a->toAlpha, a->progress(MainLoop::main().nowMs()));
}

std::optional<Color> UIView::presentationBackgroundColor() const {
    const Animation* a = runningAnimation(BACKGROUND);
    if (!a) return backgroundColor();
    // No colour is clear: a fade from or to nothing.
    Color clear{0, 0, 0, 0};
    // Example: from none to red (1,0,0,1) at progress 0.5 gives (0.5,0,0,0.5).
    return lerp(a->fromBackground.value_or(clear), a->toBackground.value_or(clear),
                a->progress(MainLoop::main().nowMs()));
}

bool UIView::isAnimating() const {
    int64_t now = MainLoop::main().nowMs();
    // Also true while an animation is still waiting out its delay.
    return std::any_of(m_animations.begin(), m_animations.end(), [&](auto& a) { return a->runningAt(now); });
}

// ---- Touches and drawing

bool UIView::pointInside(CGPoint point, UIEvent*) const { return bounds().contains(point); }

UIView* UIView::hitTest(CGPoint point, UIEvent* event) {
    // A view refused here returns before its subviews are looked at, so they are refused too.
    if (isHidden() || alpha() < 0.01 || !m_userInteraction || !pointInside(point, event)) return nullptr;
    for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it) {
        UIView* sub = it->get();
        CGRect f = sub->frame(), b = sub->bounds();
        // Into the subview's bounds coordinates, the same step convertPointToView takes going
        // down.
        CGPoint inSub{point.x - f.origin.x + b.origin.x, point.y - f.origin.y + b.origin.y};
        if (UIView* hit = sub->hitTest(inSub, event)) return hit;
    }
    // No subview took the point, so the point lands on this view.
    return this;
}

UIResponder* UIView::nextResponder() const {
    // A view with a controller never passes straight to its superview.
    if (m_viewController) return m_viewController;
    return m_superview;
}

// Only CALayer::noteChange is called; no dirty rect is kept.
void UIView::setNeedsDisplay() { CALayer::noteChange(); }
