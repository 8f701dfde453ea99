/*
 * Turns the side panel's words into calls on the Application (orientation, state, proximity), or
 * into a reachability flag source that reports zero flags while the network is down.
 */
#include "app/qelphone/DeviceActions.h"

#include "ios/platform/Application.h"
#include "ios/platform/Reachability.h"

namespace {

// The reachability every target reports while the network is down (0) or
// up (the machine's own).
void setNetwork(bool up) {
    // With up, the source is cleared, so the flags reported are the machine's own again.
    if (up)
        Reachability::setFlagSource({});
    else
        Reachability::setFlagSource([](bool, uint32_t& flags) {
            flags = 0;
            return true;
        });
    // Runs after either branch, so observers hear of the change both ways.
    Reachability::flagsMayHaveChanged();
}

}  // namespace

bool DeviceActions::perform(Application& app, const std::string& action) {
    if (action == "rotate") {
        const int now = app.deviceOrientation();
        // Rotate toggles: either landscape side goes to portrait, and anything else goes to
        // landscape left.
        const bool landscape =
            now == Application::ORIENTATION_LANDSCAPE_LEFT || now == Application::ORIENTATION_LANDSCAPE_RIGHT;
        app.driveOrientation(landscape ? Application::ORIENTATION_PORTRAIT : Application::ORIENTATION_LANDSCAPE_LEFT);
    } else if (action == "foreground") {
        app.driveState(Application::STATE_ACTIVE);
    } else if (action == "inactive") {
        app.driveState(Application::STATE_INACTIVE);
    } else if (action == "background") {
        app.driveState(Application::STATE_BACKGROUND);
    } else if (action == "proximity-on" || action == "proximity-off") {
        app.driveProximity(action == "proximity-on");
    } else if (action == "network-up" || action == "network-down") {
        setNetwork(action == "network-up");
    } else {
        return false;
    }
    return true;
}
