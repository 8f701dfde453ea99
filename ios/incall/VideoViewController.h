#pragma once

#include "ios/platform/ui/UIViewController.h"

class iosOGLViewController;

// Host of the in-call screen for an application that embeds it in a view of
// its own: it passes its frame, its rotation and (on devices that need it)
// its appearance to the hosted screen. The application keeps the hosted
// screen alive; the host only points at it.
class VideoViewController : public UIViewController {
public:
    VideoViewController() : UIViewController("VideoViewController") {}

    void setHostedViewController(iosOGLViewController* controller) { m_hostedViewController = controller; }
    iosOGLViewController* hostedViewController() const { return m_hostedViewController; }

    // This view takes frame; the hosted screen is laid out for orientation.
    void forceFrameUpdate(int orientation, const CGRect& frame, bool updatePIP);

    void willRotateToInterfaceOrientation(int orientation, double duration) override;
    void didRotateFromInterfaceOrientation(int fromOrientation) override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // Whether the application's delegate asks for the appearance calls to
    // be passed on; false when it does not answer.
    bool isDeviceWithForcedViewCallbacksCheck() const;

private:
    iosOGLViewController* m_hostedViewController = nullptr;
};
