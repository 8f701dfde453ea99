#pragma once

#include <memory>

class UIViewController;

// The screens the launch puts on the navigation stack: a new sign-in
// screen for its root and the main screen's shared instance.
namespace AppScreens {
std::shared_ptr<UIViewController> makeLoginScreen();
std::shared_ptr<UIViewController> mainScreen();
}  // namespace AppScreens
