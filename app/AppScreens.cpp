/*
 * Builds the launch's screens: each call makes a fresh sign-in screen wired to the given
 * controller, while the main screen is the shared call-capable instance, and the controller
 * argument goes unused.
 */
#include "app/AppScreens.h"

#include "app/LoginViewController.h"
#include "app/TevViewController.h"

std::shared_ptr<UIViewController> AppScreens::makeLoginScreen(const std::shared_ptr<QelCore>& core) {
    auto screen = std::make_shared<LoginViewController>();
    screen->setCore(core);
    return screen;
}

std::shared_ptr<UIViewController> AppScreens::mainScreen(const std::shared_ptr<QelCore>&) {
    // The call-capable screens reach the controller through their base.
    return TevViewController::controller();
}
