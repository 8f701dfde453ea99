#pragma once

#include <string>

class Application;

// The device's side panel: what a person does to the phone around the
// application. Words: "rotate" (portrait and landscape in turn),
// "foreground", "inactive", "background", "proximity-on", "proximity-off",
// "network-up", "network-down". Main thread.
namespace DeviceActions {
// False for an unknown word.
bool perform(Application& application, const std::string& action);
}  // namespace DeviceActions
