#include "app/AppScreens.h"

#include "ios/platform/ui/UIViewController.h"

// Bare screens of the right class names until the real ones land.
std::shared_ptr<UIViewController> AppScreens::makeLoginScreen() {
    return std::make_shared<UIViewController>("LoginViewController");
}

std::shared_ptr<UIViewController> AppScreens::mainScreen() {
    static std::shared_ptr<UIViewController> shared = std::make_shared<UIViewController>("TevViewController");
    return shared;
}
