#pragma once

#include <memory>

class QelCore;
class UIViewController;

// The screens the launch puts on the navigation stack: a new sign-in
// screen for its root and the main screen's shared instance, both working
// with the launch's controller.
namespace AppScreens {
std::shared_ptr<UIViewController> makeLoginScreen(const std::shared_ptr<QelCore>& core);
std::shared_ptr<UIViewController> mainScreen(const std::shared_ptr<QelCore>& core);
}  // namespace AppScreens
