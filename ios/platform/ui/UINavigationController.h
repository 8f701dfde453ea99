#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ios/platform/ui/UIViewController.h"

// A stack of view controllers of which the top one is on screen inside the
// navigation controller's view, under an optional navigation bar and above
// an optional toolbar. Push and pop move the top's view in and out and pass
// the appearance calls (only while the navigation controller itself is on
// screen); an animated one finishes after kTransitionMs on the main loop,
// and a new push or pop first finishes a transition still running.
//
// Callers that need a true navigation controller compare the class name
// exactly: a subclass passes its own name.
class UINavigationController : public UIViewController {
public:
    // Heights in points of the two bars while shown.
    static constexpr double kNavigationBarHeight = 44;
    static constexpr double kToolbarHeight = 44;

    explicit UINavigationController(std::shared_ptr<UIViewController> root = nullptr,
                                    std::string className = "UINavigationController");
    ~UINavigationController() override;

    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return m_stack; }
    // Replaces the stack (the last is the top).
    void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers, bool animated);
    std::shared_ptr<UIViewController> topViewController() const;
    // The top's presented controller when it presents one, else the top.
    std::shared_ptr<UIViewController> visibleViewController() const;

    // A controller already on the stack is refused.
    void pushViewController(std::shared_ptr<UIViewController> controller, bool animated);
    // Null when only the root is left.
    std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);
    // The popped controllers, the lowest first.
    std::vector<std::shared_ptr<UIViewController>> popToRootViewControllerAnimated(bool animated);
    // Pops down to controller, which must be on the stack (else nothing).
    std::vector<std::shared_ptr<UIViewController>> popToViewController(const UIViewController* controller,
                                                                       bool animated);

    bool isNavigationBarHidden() const { return m_navBarHidden; }
    void setNavigationBarHidden(bool hidden, bool animated);
    bool isToolbarHidden() const { return m_toolbarHidden; }
    void setToolbarHidden(bool hidden, bool animated);
    // Whether the last bar change asked for animation (a renderer may fade).
    bool lastBarChangeAnimated() const { return m_barAnimated; }
    // The area the top view gets: the view's bounds less the shown bars.
    CGRect contentFrame();

    void loadView() override;
    void beginAppearanceTransition(bool appearing, bool animated) override;
    void endAppearanceTransition() override;

private:
    void transition(const std::shared_ptr<UIViewController>& from, const std::shared_ptr<UIViewController>& to,
                    bool animated, std::vector<std::shared_ptr<UIViewController>> leaving);
    void finishTransition();
    void layoutTop();

    std::vector<std::shared_ptr<UIViewController>> m_stack;
    bool m_navBarHidden = false;
    bool m_toolbarHidden = true;
    bool m_barAnimated = false;
    struct Pending;
    std::shared_ptr<Pending> m_pending;
};
