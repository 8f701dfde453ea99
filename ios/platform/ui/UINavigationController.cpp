/*
 * Keeps a stack of child controllers and shows the top one's view inside its own view. Each
 * mutation first completes any pending animated transition, updates m_stack and the children's
 * navigation-controller pointers, then calls transition. transition adds the new top's view,
 * begins appearance calls while visible and builds a finish step that removes the old view, ends
 * those calls and detaches leaving controllers. Unanimated, finish runs at once; animated, it
 * waits in m_pending until a main-loop timer fires after kTransitionMs or the next
 * finishTransition runs it.
 */
#include "ios/platform/ui/UINavigationController.h"

#include <algorithm>

#include "ios/platform/MainLoop.h"

// A transition still to finish: the timer that finishes it and the work.
struct UINavigationController::Pending {
    MainLoop::Id timer = 0;
    std::function<void()> finish;
};

UINavigationController::UINavigationController(std::shared_ptr<UIViewController> root, std::string className)
    : UIViewController(std::move(className)) {
    if (root) {
        root->setNavigationController(this);
        m_stack.push_back(std::move(root));
    }
}

UINavigationController::~UINavigationController() {
    // The pending finish is dropped unrun; only the timer is cancelled.
    if (m_pending) MainLoop::main().cancel(m_pending->timer);
    // Only back-pointers still aimed at this controller are cleared.
    for (auto& c : m_stack)
        if (c->navigationController() == this) c->setNavigationController(nullptr);
}

std::shared_ptr<UIViewController> UINavigationController::topViewController() const {
    return m_stack.empty() ? nullptr : m_stack.back();
}

std::shared_ptr<UIViewController> UINavigationController::visibleViewController() const {
    auto top = topViewController();
    // Only one level: a controller presented by the presented one is not followed.
    if (top && top->presentedViewController()) return top->presentedViewController();
    return top;
}

void UINavigationController::pushViewController(std::shared_ptr<UIViewController> controller, bool animated) {
    // Null, this controller itself or a duplicate is refused before any pending transition is
    // finished.
    if (!controller || controller.get() == this || std::find(m_stack.begin(), m_stack.end(), controller) != m_stack.end())
        return;
    // Finishing first makes from the settled top.
    finishTransition();
    auto from = topViewController();
    controller->setNavigationController(this);
    m_stack.push_back(controller);
    transition(from, controller, animated, {});
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool animated) {
    finishTransition();
    // With only the root left nothing is popped and no transition runs.
    if (m_stack.size() < 2) return nullptr;
    auto from = m_stack.back();
    m_stack.pop_back();
    // The popped controller is passed as leaving so it loses its navigation controller when finish
    // runs.
    transition(from, m_stack.back(), animated, {from});
    return from;
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToRootViewControllerAnimated(bool animated) {
    if (m_stack.empty()) return {};
    // Gives an empty list when only the root is on the stack.
    return popToViewController(m_stack.front().get(), animated);
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToViewController(
    const UIViewController* controller, bool animated) {
    finishTransition();
    auto it = std::find_if(m_stack.begin(), m_stack.end(), [&](auto& c) { return c.get() == controller; });
    // A controller not on the stack, or already the top, pops nothing.
    if (it == m_stack.end() || it + 1 == m_stack.end()) return {};
    // Example: stack A B C D, pop to B: popped is C D, the stack becomes A B, and the transition
    // goes from D to B with C and D leaving.
    std::vector<std::shared_ptr<UIViewController>> popped(it + 1, m_stack.end());
    m_stack.erase(it + 1, m_stack.end());
    // Only the old top was on screen; the ones between just leave.
    transition(popped.back(), m_stack.back(), animated, popped);
    return popped;
}

void UINavigationController::setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers,
                                                bool animated) {
    finishTransition();
    // Null entries are dropped before the stack is replaced.
    std::erase(controllers, nullptr);
    auto from = topViewController();
    std::vector<std::shared_ptr<UIViewController>> leaving;
    for (auto& c : m_stack)
        if (std::find(controllers.begin(), controllers.end(), c) == controllers.end()) leaving.push_back(c);
    m_stack = std::move(controllers);
    for (auto& c : m_stack) c->setNavigationController(this);
    // If the top is unchanged, transition only detaches the leaving controllers.
    transition(from, topViewController(), animated, std::move(leaving));
}

void UINavigationController::transition(const std::shared_ptr<UIViewController>& from,
                                        const std::shared_ptr<UIViewController>& to, bool animated,
                                        std::vector<std::shared_ptr<UIViewController>> leaving) {
    // Visibility is read once and captured into finish, so begin and end appearance calls pair up.
    bool visible = isVisible();
    if (from == to) {
        for (auto& c : leaving) c->setNavigationController(nullptr);
        return;
    }
    // With our view not loaded yet, loadView adds the top's view later.
    if (isViewLoaded() && to) {
        auto v = to->view();
        v->setFrame(contentFrame());
        v->setAutoresizingMask(UIView::AutoresizingFlexibleWidth | UIView::AutoresizingFlexibleHeight);
        view()->addSubview(v);
    }
    if (visible) {
        if (from) from->beginAppearanceTransition(false, animated);
        if (to) to->beginAppearanceTransition(true, animated);
    }
    auto finish = [this, from, to, visible, leaving = std::move(leaving)] {
        // The old view stays if by then it is the top again.
        if (from && from->isViewLoaded() && from != topViewController()) from->view()->removeFromSuperview();
        if (visible) {
            if (from) from->endAppearanceTransition();
            if (to) to->endAppearanceTransition();
        }
        // Only controllers still pointing here are detached.
        for (auto& c : leaving)
            if (c->navigationController() == this) c->setNavigationController(nullptr);
    };
    if (!animated) return finish();
    m_pending = std::make_shared<Pending>();
    m_pending->finish = std::move(finish);
    std::weak_ptr<Pending> weak = m_pending;
    // The timer holds only the pending record: a navigation controller
    // destroyed first cancels it.
    m_pending->timer = MainLoop::main().after(kTransitionMs, [this, weak] {
        if (weak.lock()) finishTransition();
    });
}

void UINavigationController::finishTransition() {
    if (!m_pending) return;
    // Moved out before finish runs, so a call made from within finish finds nothing pending and
    // cannot run it twice.
    auto pending = std::move(m_pending);
    MainLoop::main().cancel(pending->timer);
    pending->finish();
}

void UINavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    m_navBarHidden = hidden;
    // The flag is only recorded; layoutTop resizes the top's view at once.
    m_barAnimated = animated;
    layoutTop();
}

void UINavigationController::setToolbarHidden(bool hidden, bool animated) {
    m_toolbarHidden = hidden;
    m_barAnimated = animated;
    layoutTop();
}

CGRect UINavigationController::contentFrame() {
    CGRect b = view()->bounds();
    // Example: a 480-high view with both bars shown gives {0, 44, width, 392}; bars taller than
    // the view give height 0.
    double top = m_navBarHidden ? 0 : kNavigationBarHeight;
    double bottom = m_toolbarHidden ? 0 : kToolbarHeight;
    return {0, top, b.width(), std::max(0.0, b.height() - top - bottom)};
}

void UINavigationController::layoutTop() {
    auto top = topViewController();
    // Only resized while the top's view is actually inside ours.
    if (isViewLoaded() && top && top->isViewLoaded() && top->view()->superview() == view().get())
        top->view()->setFrame(contentFrame());
}

void UINavigationController::loadView() {
    UIViewController::loadView();
    if (auto top = topViewController()) {
        auto v = top->view();
        v->setFrame(contentFrame());
        v->setAutoresizingMask(UIView::AutoresizingFlexibleWidth | UIView::AutoresizingFlexibleHeight);
        view()->addSubview(v);
    }
}

void UINavigationController::beginAppearanceTransition(bool appearing, bool animated) {
    // A pending transition completes before our own appearance changes.
    finishTransition();
    bool was = isVisible();
    UIViewController::beginAppearanceTransition(appearing, animated);
    // Forwarded to the top only when our visibility actually flipped, so a repeated call does not
    // reach the child twice.
    if (was != isVisible())
        if (auto top = topViewController()) top->beginAppearanceTransition(appearing, animated);
}

void UINavigationController::endAppearanceTransition() {
    UIViewController::endAppearanceTransition();
    if (auto top = topViewController()) top->endAppearanceTransition();
}
