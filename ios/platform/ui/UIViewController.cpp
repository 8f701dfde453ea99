/*
 * Implements one screen's controller. The view is made on first access through loadView and
 * viewDidLoad. Appearance is a four-state machine that turns calls from containers into will and
 * did callbacks, each sent once per transition. Modal presentation links a presenter, which owns
 * the controller in m_presented, to that controller, which points back through the raw
 * m_presenting. presentViewController and dismissViewControllerAnimated begin the appearance
 * transitions at once and end them in finishTransition. That happens either before they return or
 * after kTransitionMs on the main loop, so the will callbacks come before the did callbacks and
 * the completion.
 */
#include "ios/platform/ui/UIViewController.h"

#include "ios/platform/Application.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"

UIViewController::UIViewController(std::string className) : UIResponder(std::move(className)) {}

// Clears the links others hold back to this controller: the presented controller's presenting
// pointer, and the view's controller. The view's link is cleared only while it still names this
// controller, because setView on another controller may have taken the view since.
UIViewController::~UIViewController() {
    if (m_presented) m_presented->m_presenting = nullptr;
    if (m_view && m_view->viewController() == this) m_view->setViewController(nullptr);
}

bool UIViewController::turnToInterfaceOrientation(int orientation, double duration) {
    // Refused without any callback when the side is outside the portrait to landscape-right range,
    // is the current side, or is declined by the subclass. With the default
    // shouldAutorotateToInterfaceOrientation only 1 is accepted, and 1 is also the starting side,
    // so a plain controller never turns.
    if (orientation < Application::ORIENTATION_PORTRAIT || orientation > Application::ORIENTATION_LANDSCAPE_RIGHT ||
        orientation == m_interfaceOrientation || !shouldAutorotateToInterfaceOrientation(orientation))
        return false;
    const int from = m_interfaceOrientation;
    willRotateToInterfaceOrientation(orientation, duration);
    // The side changes between the two will calls: willRotate still reads the old
    // interfaceOrientation and willAnimate reads the new one, while didRotate gets the old side
    // saved in from.
    m_interfaceOrientation = orientation;
    willAnimateRotationToInterfaceOrientation(orientation, duration);
    didRotateFromInterfaceOrientation(from);
    return true;
}

// The chain goes from the controller to its view's superview, so unhandled touches climb the view
// tree past it; with no view, or a view outside any tree, the chain ends here.
UIResponder* UIViewController::nextResponder() const { return m_view ? m_view->superview() : nullptr; }

std::shared_ptr<UIView> UIViewController::view() {
    // m_loading stops recursion when loadView or its callees call view() before a view is set;
    // such an inner call gets null. If an override of loadView sets no view, the base version
    // makes a full-screen one, so the first outer call never returns null. viewDidLoad runs after
    // the flag is cleared, so it may call view() freely.
    if (!m_view && !m_loading) {
        m_loading = true;
        loadView();
        if (!m_view) UIViewController::loadView();
        m_loading = false;
        viewDidLoad();
    }
    return m_view;
}

void UIViewController::setView(std::shared_ptr<UIView> view) {
    // Unlinks the old view only if it still points back here. Passing null leaves the controller
    // unloaded, and the next view() call loads it again with viewDidLoad.
    if (m_view && m_view->viewController() == this) m_view->setViewController(nullptr);
    m_view = std::move(view);
    if (m_view) m_view->setViewController(this);
}

void UIViewController::loadView() {
    Application& app = Application::shared();
    // The frame is the whole main screen as it measures at load time; the flexible width and
    // height let a window or container resize it later.
    setView(std::make_shared<UIView>(CGRect{0, 0, app.screenWidth(), app.screenHeight()}));
    m_view->setAutoresizingMask(UIView::AutoresizingFlexibleWidth | UIView::AutoresizingFlexibleHeight);
}

void UIViewController::didReceiveMemoryWarning() {
    // Only a loaded view that is off screen by both tests is dropped: its appearance state must
    // not be visible, and it must be in no window.
    if (!m_view || isVisible() || m_view->window()) return;
    // The view may be rebuilt by the next access; what it showed is gone.
    m_view->removeFromSuperview();
    setView(nullptr);
    viewDidUnload();
}

UINavigationController* UIViewController::navigationController() const {
    // The controller's own navigation pointer wins. Otherwise the lookup walks up the presenting
    // chain: a controller presented from one on a navigation stack answers with that stack's
    // navigation controller.
    if (m_navigation) return m_navigation;
    // A presented controller answers for the one that presents it.
    return m_presenting ? m_presenting->navigationController() : nullptr;
}

void UIViewController::beginAppearanceTransition(bool appearing, bool animated) {
    if (appearing) {
        // A second appear while appearing or appeared is ignored, and likewise for disappear, so
        // several containers may call without doubling callbacks. view() is called first so
        // viewWillAppear always sees a loaded view.
        if (m_appearance == Appearance::APPEARING || m_appearance == Appearance::APPEARED) return;
        view();
        m_appearance = Appearance::APPEARING;
        // The animated flag is kept so the matching did callback in endAppearanceTransition
        // reports the same value.
        m_transitionAnimated = animated;
        viewWillAppear(animated);
    } else {
        if (m_appearance == Appearance::DISAPPEARING || m_appearance == Appearance::DISAPPEARED) return;
        m_appearance = Appearance::DISAPPEARING;
        m_transitionAnimated = animated;
        viewWillDisappear(animated);
    }
}

void UIViewController::endAppearanceTransition() {
    // Only a transition in progress is completed. In either settled state the call does nothing,
    // so an end without a begin sends no callback.
    if (m_appearance == Appearance::APPEARING) {
        m_appearance = Appearance::APPEARED;
        viewDidAppear(m_transitionAnimated);
    } else if (m_appearance == Appearance::DISAPPEARING) {
        m_appearance = Appearance::DISAPPEARED;
        viewDidDisappear(m_transitionAnimated);
    }
}

namespace {

// Runs done now, or after an animated transition on the main loop; owner
// keeps the objects of the transition alive until then.
void finishTransition(bool animated, std::function<void()> done) {
    // Without animation, done runs before the caller returns, so a completion already sees the
    // final appearance states.
    if (!animated)
        done();
    else
        MainLoop::main().after(UIViewController::kTransitionMs, std::move(done));
}

}  // namespace

bool UIViewController::presentViewController(std::shared_ptr<UIViewController> controller, bool animated,
                                             std::function<void()> completion) {
    // Refuses a null controller, presenting itself, a second presentation from this controller,
    // and a controller already presented elsewhere. Nothing changes then, and completion is
    // dropped.
    if (!controller || controller.get() == this || m_presented || controller->m_presenting) return false;
    m_presented = controller;
    controller->m_presenting = this;

    // The presented view covers the window this screen is in.
    UIWindow* window = m_view ? m_view->window() : nullptr;
    // Falls back to the key window when this controller's view is not loaded or is in no window.
    // With neither, the two controllers are linked but the presented view is placed nowhere.
    if (!window) window = UserInterface::keyWindow();
    if (window) {
        auto view = controller->view();
        view->setFrame(window->bounds());
        window->addSubview(view);
    }
    // Appearance calls are sent only when this screen is visible. Presenting from a controller
    // that has not appeared leaves both appearance states as they were and only runs the
    // completion.
    bool visible = isVisible();
    if (visible) {
        beginAppearanceTransition(false, animated);
        controller->beginAppearanceTransition(true, animated);
    }
    // The transition holds both controllers (when shared) until it ends.
    std::shared_ptr<UIViewController> keep = weak_from_this().lock();
    // weak_from_this is empty when this controller is not held by a shared_ptr; keep is then null
    // and only the raw self pointer is captured.
    UIViewController* self = this;
    finishTransition(animated, [keep, self, controller, visible, completion = std::move(completion)] {
        if (visible) {
            controller->endAppearanceTransition();
            self->endAppearanceTransition();
        }
        if (completion) completion();
    });
    return true;
}

bool UIViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    // Works from either end: a presenter dismisses what it presents, and a presented controller
    // reaches its presenter through m_presenting.
    UIViewController* presenter = m_presented ? this : m_presenting;
    if (!presenter || !presenter->m_presented) return false;
    std::shared_ptr<UIViewController> presented = presenter->m_presented;
    // Visibility is read from the presented controller, since that is the one on screen.
    bool visible = presented->isVisible();
    if (visible) {
        presented->beginAppearanceTransition(false, animated);
        presenter->beginAppearanceTransition(true, animated);
    }
    // The presenter gives the controller up now, so that it may present
    // again from the completion.
    presenter->m_presented.reset();
    presented->m_presenting = nullptr;
    std::shared_ptr<UIViewController> keep = presenter->weak_from_this().lock();
    finishTransition(animated, [keep, presenter, presented, visible, completion = std::move(completion)] {
        // The view is removed at the end of the transition, so during an animated dismissal the
        // presented view stays in the window for kTransitionMs.
        if (presented->isViewLoaded()) presented->view()->removeFromSuperview();
        if (visible) {
            presented->endAppearanceTransition();
            presenter->endAppearanceTransition();
        }
        if (completion) completion();
    });
    return true;
}
