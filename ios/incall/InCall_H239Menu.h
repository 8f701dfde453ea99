#pragma once

#include <memory>

#include "ios/incall/InCall_BaseMenu.h"

struct Notification;

// The presentation button: one semi-transparent button in the top left
// corner, shown while the far end sends a presentation, that switches the
// main area between the presentation and the far end's camera. Nothing goes
// to the engine: the in-call screen reads isPresentationShown when it lays
// out its next frame. Main thread; the presentation state may be posted from
// any thread.
class InCall_H239Menu : public InCall_BaseMenu {
public:
    static constexpr double kAlpha = 0.65;
    static constexpr int32_t kSwitchCode = 28;

    // Adds the button's view, hidden, to parentView.
    InCall_H239Menu(UIView* parentView, VorlixCore* core);
    ~InCall_H239Menu() override;

    // Touch-up of any in-call button: code 28 toggles what the main area
    // shows, while connected and while a line has a call.
    void buttonHandler(const Notification& notification);
    // The presentation started (true) or ended (false): shows or hides the
    // button and the presentation. Any thread.
    void presentationStateHandler(const Notification& notification);
    // Hides the button; what the main area shows stays.
    void resetState();
    bool isPresentationShown() const { return showPresentation_; }
    void uninit() override;

private:
    void applyPresentationState(bool shown);

    bool showPresentation_ = false;
    std::shared_ptr<InCall_H239Menu*> self_;
    bool observing_ = false;
};
