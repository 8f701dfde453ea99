#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ios/platform/PlatformObject.h"
#include "ios/platform/ui/UIResponder.h"
#include "ios/platform/ui/UIView.h"

class UINavigationController;

// A controller of one screen: it makes its view on first use (loadView,
// then viewDidLoad), is told when that view comes on and goes off screen
// (will/did appear, will/did disappear) and may drop the view under memory
// pressure while off screen (viewDidUnload). Controllers are held with
// shared_ptr; the navigation controller owns those on its stack, a
// presenting controller the one it presents. Main thread only.
class UIViewController : public UIResponder, public std::enable_shared_from_this<UIViewController> {
public:
    // How long an animated transition (push, pop, present, dismiss) takes
    // on the main loop's clock.
    static constexpr int64_t kTransitionMs = 350;

    explicit UIViewController(std::string className = "UIViewController");
    ~UIViewController() override;
    UIViewController(const UIViewController&) = delete;
    UIViewController& operator=(const UIViewController&) = delete;

    // The view, loaded on first access.
    std::shared_ptr<UIView> view();
    // Replaces the view without the load calls; null unloads it.
    void setView(std::shared_ptr<UIView> view);
    bool isViewLoaded() const { return m_view != nullptr; }

    // From viewWillAppear until viewWillDisappear.
    bool isVisible() const { return m_appearance == Appearance::APPEARING || m_appearance == Appearance::APPEARED; }

    // Life cycle, overridden by subclasses; each default does nothing but
    // loadView, which makes a plain view of the main screen's size.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    virtual void viewDidUnload() {}
    // Drops the view, then viewDidUnload, when it is loaded and off screen.
    virtual void didReceiveMemoryWarning();

    // Touches its view does not handle come here; what the controller does
    // not handle goes on to its view's superview.
    UIResponder* nextResponder() const override;

    // Rotation. The window turns its front controller when the device
    // turns (turnToInterfaceOrientation); hosts pass the calls on.
    static constexpr double kRotationSeconds = 0.3;
    virtual bool shouldAutorotateToInterfaceOrientation(int orientation) { return orientation == 1; }
    virtual void willRotateToInterfaceOrientation(int /*orientation*/, double /*duration*/) {}
    // Inside the turn: where a screen lays itself out for the new side.
    virtual void willAnimateRotationToInterfaceOrientation(int /*orientation*/, double /*duration*/) {}
    virtual void didRotateFromInterfaceOrientation(int /*fromOrientation*/) {}
    // The orientation the screen stands in: portrait until it turns.
    int interfaceOrientation() const { return m_interfaceOrientation; }
    // A turn to orientation (1 to 4) that the controller allows and that
    // changes its side: will rotate, will animate rotation, did rotate from
    // the old side, in that order. False when it does not turn.
    bool turnToInterfaceOrientation(int orientation, double duration = kRotationSeconds);

    // The navigation controller whose stack holds this controller, or null.
    UINavigationController* navigationController() const;
    // Set by the navigation controller as it takes or gives up the
    // controller.
    void setNavigationController(UINavigationController* navigation) { m_navigation = navigation; }
    bool hidesBottomBarWhenPushed() const { return m_hidesBottomBar; }
    void setHidesBottomBarWhenPushed(bool hides) { m_hidesBottomBar = hides; }
    const std::string& title() const { return m_title; }
    void setTitle(std::string title) { m_title = std::move(title); }

    // Modal presentation: controller covers this one's screen (its view goes
    // on top of the window's). completion runs once the transition is over:
    // at once without animation, after kTransitionMs on the main loop with.
    // Presenting while this controller already presents one is refused
    // (returns false, completion not called).
    bool presentViewController(std::shared_ptr<UIViewController> controller, bool animated,
                               std::function<void()> completion = {});
    // Dismisses the controller this one presents, or, for a presented
    // controller, itself. False when there is nothing to dismiss.
    bool dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
    std::shared_ptr<UIViewController> presentedViewController() const { return m_presented; }
    UIViewController* presentingViewController() const { return m_presenting; }

    // Appearance transitions, driven by containers (navigation controller,
    // window, presentation). Each step is passed once: will appear before did
    // appear, and so on; repeated or out-of-order calls are ignored.
    virtual void beginAppearanceTransition(bool appearing, bool animated);
    virtual void endAppearanceTransition();

private:
    enum class Appearance { DISAPPEARED, APPEARING, APPEARED, DISAPPEARING };

    std::shared_ptr<UIView> m_view;
    UINavigationController* m_navigation = nullptr;
    bool m_hidesBottomBar = false;
    std::string m_title;
    std::shared_ptr<UIViewController> m_presented;
    UIViewController* m_presenting = nullptr;
    Appearance m_appearance = Appearance::DISAPPEARED;
    bool m_loading = false;
    bool m_transitionAnimated = false;
    int m_interfaceOrientation = 1;
};
