#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ios/incall/InCall_BaseMenu.h"
#include "ios/platform/MainLoop.h"

class InCall_Button;
class PolygonView;
struct Notification;

// The far-end camera pad the main menu shows in its state 2: eight buttons
// that move the far camera while held (start on touch-down, stop on
// touch-up), each start flashing a large arrow in the middle of the screen.
// A straight swipe over the video moves the camera for half a second.
//
// The pad acts only on its own codes and only while the call is connected;
// a swipe's stop goes out in any case, since the engine ignores it without a
// movement. Main thread only.
class InCall_FeccMenu : public InCall_BaseMenu {
public:
    // A swipe runs at least kSwipeMin points along one axis and at most
    // kSwipeDrift along the other.
    static constexpr double kSwipeMin = 120;
    static constexpr double kSwipeDrift = 25;
    static constexpr int64_t kSwipeStopMs = 500;
    static constexpr int64_t kFlashMs = 140;

    // A button of the pad: its code, image, place in the pad, the engine's
    // camera action and the arrow it flashes.
    struct Key {
        int32_t code;
        const char* image;
        CGPoint position;
        int action;
        int32_t shape;
        int32_t direction;
    };
    // In creation order.
    static const std::array<Key, 8>& keys();
    // Null for a code that is not the pad's.
    static const Key* keyForCode(int32_t code);

    // Adds the pad (hidden) and then the arrow (hidden) to parentView.
    InCall_FeccMenu(UIView* parentView, VorlixCore* core);
    ~InCall_FeccMenu() override;

    // Touch-down and touch-up of any in-call button.
    void buttonHandler(const Notification& notification);
    // Movement since the screen's reference point, in points; true when it
    // was a swipe (its touch-down is posted and the stop follows).
    bool swipeOnX(double x, double y);
    // The arrow, then the pad.
    void updatePosition(const CGRect& container) override;
    void uninit() override;

    PolygonView* shapeView() const { return shapeView_.get(); }
    InCall_BaseMenu* shapeViewWrapped() const { return shapeViewWrapped_.get(); }

private:
    void sendSwipeStop();

    std::shared_ptr<PolygonView> shapeView_;
    std::unique_ptr<InCall_BaseMenu> shapeViewWrapped_;
    // Held by the pad's view; gone with it.
    std::weak_ptr<InCall_Button> buttonFECC_Up;
    std::weak_ptr<InCall_Button> buttonFECC_Down;
    std::weak_ptr<InCall_Button> buttonFECC_Left;
    std::weak_ptr<InCall_Button> buttonFECC_Right;
    // Lets the delayed hide and stop know the pad is still there.
    std::shared_ptr<InCall_FeccMenu*> self_;
    std::vector<MainLoop::Id> pendingStops_;
    bool observing_ = false;
};
