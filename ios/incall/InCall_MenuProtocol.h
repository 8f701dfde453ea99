#pragma once

#include <cstdint>

#include "ios/platform/ui/Geometry.h"

class PlatformObject;

// What the in-call screen asks of its menu: it passes on every drawn frame,
// taps, swipes, rotations and the call's connected state, and asks which
// pictures to draw. Main thread only.
class InCall_MenuProtocol {
public:
    virtual ~InCall_MenuProtocol() = default;

    // Once per drawn frame of the in-call screen.
    virtual void frame() = 0;
    // Releases the menu's views and observers.
    virtual void uninit() = 0;
    // Returns the controls to their call-start state.
    virtual void resetState() = 0;
    virtual bool isPIPShown() = 0;
    virtual bool isRemoteShown() = 0;
    virtual bool isPresentationShown() = 0;
    virtual void setMenuVisibility(int32_t state) = 0;
    virtual void setCallConnected(bool connected) = 0;
    // Movement since the screen's last reference point; true when the swipe
    // was used (the screen then moves its reference point).
    virtual bool swipeOnX(double x, double y) = 0;
    // The user touched the screen or a button; the object is ignored.
    virtual void notifyUserInteraction(const PlatformObject* sender) = 0;
    // A single-finger touch ended with this tap count.
    virtual void notifyUserTap(uint64_t tapCount) = 0;
    // Re-places the menu's views in the container's frame.
    virtual void updatePosition(const CGRect& container) = 0;
};
