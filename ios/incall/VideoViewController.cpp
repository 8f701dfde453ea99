/*
 * Passes the host view's frame, rotations and appearance calls on to the hosted in-call screen,
 * doing nothing for any call while no screen has been set. Rotation calls always go through.
 * Appearance calls first run the base class. On appearing, the hosted view is then given this
 * view's frame. The appearance calls themselves reach the hosted screen only when the
 * application's delegate reports a device that needs them.
 */
#include "ios/incall/VideoViewController.h"

#include "ios/incall/iosOGLViewController.h"
#include "ios/platform/ui/UserInterface.h"

void VideoViewController::forceFrameUpdate(int orientation, const CGRect& frame, bool updatePIP) {
    // The host's view is resized first. With force set, the hosted screen uses orientation as
    // given instead of reading the device, and its own view takes the same frame.
    view()->setFrame(frame);
    if (m_hostedViewController)
        m_hostedViewController->setupReferenceFrameAndForceOrientation(true, orientation, updatePIP, frame);
}

void VideoViewController::willRotateToInterfaceOrientation(int orientation, double duration) {
    if (m_hostedViewController) m_hostedViewController->willRotateToInterfaceOrientation(orientation, duration);
}

void VideoViewController::didRotateFromInterfaceOrientation(int fromOrientation) {
    if (m_hostedViewController) m_hostedViewController->didRotateFromInterfaceOrientation(fromOrientation);
}

void VideoViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    if (!m_hostedViewController) return;
    // The frame is copied even when the appearance call itself is not forwarded, so the hosted
    // view matches the host before it shows.
    m_hostedViewController->view()->setFrame(view()->frame());
    if (isDeviceWithForcedViewCallbacksCheck()) m_hostedViewController->viewWillAppear(animated);
}

void VideoViewController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    if (m_hostedViewController && isDeviceWithForcedViewCallbacksCheck())
        m_hostedViewController->viewWillDisappear(animated);
}

bool VideoViewController::isDeviceWithForcedViewCallbacksCheck() const {
    std::shared_ptr<UIApplicationDelegate> delegate = UserInterface::delegate();
    if (!delegate) return false;
    // An empty optional from the delegate counts as no.
    return delegate->isDeviceWithForcedViewCallbacks().value_or(false);
}
