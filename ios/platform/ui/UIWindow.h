#pragma once

#include <memory>

#include "ios/platform/ui/UIView.h"
#include "ios/platform/ui/UIViewController.h"

// The root of a view tree on the screen. Its root view controller's view
// fills it; making it key and visible shows that controller (it gets its
// appearance calls) and makes it the application's key window.
class UIWindow : public UIView {
public:
    // A window of the main screen's bounds.
    UIWindow();
    explicit UIWindow(const CGRect& frame);
    ~UIWindow() override;

    std::shared_ptr<UIViewController> rootViewController() const { return m_root; }
    // The old root's view leaves, the new root's view fills the window.
    void setRootViewController(std::shared_ptr<UIViewController> controller);

    void makeKeyAndVisible();
    bool isKeyWindow() const;

    // Keeps the root's view filling the window.
    void layoutSubviews() override;

    // The controller in front: the root, or what it presents, or the top
    // of a navigation stack, followed to the end.
    std::shared_ptr<UIViewController> frontViewController() const;

private:
    std::shared_ptr<UIViewController> m_root;
    bool m_visible = false;
};
