#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "ios/incall/InCall_BaseMenu.h"

class UILabel;
struct Notification;

// The DTMF keypad the main menu shows in its state 3: twelve keys in a
// 3 by 4 block in the bottom right corner; each released key sends its
// digit on line 0 and flashes it in large type in the middle of the screen
// for kFlashMs. Nothing is sent or shown while the call is not connected.
// Main thread only.
class InCall_KeypadMenu : public InCall_BaseMenu {
public:
    static constexpr int64_t kFlashMs = 140;

    struct Key {
        int32_t code;
        const char* image;
        CGPoint position;
    };
    // Row by row.
    static const std::array<Key, 12>& keys();
    // The digit a code sends ("0" to "9", "#" for 10, "*" for 11); null for
    // any other code.
    static const char* digitForCode(int32_t code);

    // Adds the keypad (hidden) and then the feedback label (hidden) to
    // parentView.
    InCall_KeypadMenu(UIView* parentView, VorlixCore* core);
    ~InCall_KeypadMenu() override;

    // Touch-up of any in-call button.
    void buttonHandler(const Notification& notification);
    // The feedback label, then the keypad.
    void updatePosition(const CGRect& container) override;
    void uninit() override;

    UILabel* feedbackLabel() const { return feedbackLabel_.get(); }
    InCall_BaseMenu* feedbackView() const { return feedbackView_.get(); }

private:
    std::shared_ptr<UILabel> feedbackLabel_;
    std::unique_ptr<InCall_BaseMenu> feedbackView_;
    std::shared_ptr<InCall_KeypadMenu*> self_;
    bool observing_ = false;
};
