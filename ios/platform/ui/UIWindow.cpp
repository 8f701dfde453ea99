/*
 * Implements a window that holds one root controller's view and forwards appearance and rotation
 * to controllers. m_visible becomes true only in makeKeyAndVisible. Before that, setting the root
 * places its view with no appearance calls; after it, a root change sends the old root a full
 * disappear and the new root a full appear, unanimated. Becoming visible also subscribes to device
 * orientation changes, which turn the controller frontViewController finds. The destructor drops
 * that subscription and clears the key window if it is this one.
 */
#include "ios/platform/ui/UIWindow.h"

#include "ios/platform/Application.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UserInterface.h"

namespace {

CGRect screenBounds() {
    Application& app = Application::shared();
    return {0, 0, app.screenWidth(), app.screenHeight()};
}

}  // namespace

// Takes the screen bounds as they are when the window is made; it does not follow later screen
// changes.
UIWindow::UIWindow() : UIWindow(screenBounds()) {}

UIWindow::UIWindow(const CGRect& frame) : UIView(frame, "UIWindow") {}

UIWindow::~UIWindow() {
    NotificationCenter::defaultCenter().removeObserver(this);
    if (UserInterface::keyWindow() == this) UserInterface::setKeyWindow(nullptr);
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
    // Setting the same root again does nothing, so no appearance calls repeat.
    if (controller == m_root) return;
    if (m_root) {
        // The old view leaves between begin and end, so viewWillDisappear runs while it is still
        // in the window. isViewLoaded guards view(), so an unloaded root is not loaded just to be
        // removed.
        if (m_visible) m_root->beginAppearanceTransition(false, false);
        if (m_root->isViewLoaded()) m_root->view()->removeFromSuperview();
        if (m_visible) m_root->endAppearanceTransition();
    }
    m_root = std::move(controller);
    if (!m_root) return;
    // view() loads the new root's view if needed. It goes in at index 0, ahead of views already
    // added to the window, such as alerts.
    auto v = m_root->view();
    v->setFrame(bounds());
    v->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    insertSubview(v, 0);
    if (m_visible) {
        m_root->beginAppearanceTransition(true, false);
        m_root->endAppearanceTransition();
    }
}

void UIWindow::makeKeyAndVisible() {
    // Every call shows the window and makes it key. Only the first subscribes and sends the root
    // its appearance calls, so a repeat neither doubles the observer nor repeats viewWillAppear.
    setHidden(false);
    UserInterface::setKeyWindow(this);
    if (m_visible) return;
    m_visible = true;
    // A turn of the device turns the screen in front, as far as it allows.
    NotificationCenter::defaultCenter().addObserver(this, Application::kOrientationDidChangeNotification, nullptr,
                                                    [this](const Notification&) {
                                                        // The device side may be one the front controller
                                                        // refuses or already has; turnToInterfaceOrientation
                                                        // then returns false with no callbacks.
                                                        if (auto front = frontViewController())
                                                            front->turnToInterfaceOrientation(
                                                                Application::shared().deviceOrientation());
                                                    });
    if (m_root) {
        m_root->beginAppearanceTransition(true, false);
        m_root->endAppearanceTransition();
    }
}

std::shared_ptr<UIViewController> UIWindow::frontViewController() const {
    std::shared_ptr<UIViewController> front = m_root;
    // Follows a presented controller before the top of a navigation stack, then repeats. A root
    // navigation controller whose top controller presents another yields that presented one. A
    // navigation controller with an empty stack is itself the front.
    while (front) {
        if (auto presented = front->presentedViewController()) {
            front = presented;
        } else if (auto* navigation = dynamic_cast<UINavigationController*>(front.get());
                   navigation && navigation->topViewController()) {
            front = navigation->topViewController();
        } else {
            break;
        }
    }
    return front;
}

bool UIWindow::isKeyWindow() const { return UserInterface::keyWindow() == this; }

void UIWindow::layoutSubviews() {
    // Resizes the root's view only while it is a direct subview of this window, so a view a
    // presentation or container has taken is not moved.
    if (m_root && m_root->isViewLoaded() && m_root->view()->superview() == this) m_root->view()->setFrame(bounds());
}
