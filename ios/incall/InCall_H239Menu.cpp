/*
 * Shows a single 50-point presentation-switch button whose visibility follows presentation-state
 * notifications. It toggles showPresentation_ when that button is released during a connected call
 * that has at least one call handler. State notifications may come on any thread and are applied
 * on the main loop. A weak copy of self_ stops a queued update from reaching a destroyed menu.
 */
#include "ios/incall/InCall_H239Menu.h"

#include "base/logging/UniLogger.h"
#include "engine/calls/CallHandler.h"
#include "engine/core/VorlixCore.h"
#include "ios/incall/InCall_Button.h"
#include "ios/incall/iosOGLViewControllerJSONListener.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UIView.h"

InCall_H239Menu::InCall_H239Menu(UIView* parentView, VorlixCore* core)
    : InCall_BaseMenu(core), self_(std::make_shared<InCall_H239Menu*>(this)) {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Only the ended notification is observed, so one tap toggles once.
    center.addObserver(this, InCall_Button::kNotificationInCall, nullptr,
                       [this](const Notification& n) { buttonHandler(n); });
    center.addObserver(this, iosOGLViewControllerJSONListener::kPresentationStateNotification, nullptr,
                       [this](const Notification& n) { presentationStateHandler(n); });
    observing_ = true;

    auto view = std::make_shared<UIView>(CGRect(0, 0, 50, 50));
    view->setBackgroundColor(Color{0, 0, 0, 0});
    view->setAlpha(kAlpha);
    // Visibility is governed by the hidden flag, which the presentation state drives, while alpha
    // stays at kAlpha.
    view->setHidden(true);
    setView(view);
    view->addSubview(InCall_Button::withImage(CGPoint{0, 0}, "appdata/media/incall_switch_h239", kSwitchCode,
                                                CGSize{50, 50}));
    if (parentView) parentView->addSubview(view);
}

// uninit clears observing_, so running it again here removes nothing twice.
InCall_H239Menu::~InCall_H239Menu() { uninit(); }

void InCall_H239Menu::buttonHandler(const Notification& notification) {
    const auto* button = dynamic_cast<const InCall_Button*>(notification.object);
    if (!button) {
        logger_->warn("InCall notification sent without valid payload");
        return;
    }
    if (!core_) {
        logger_->warn("VorlixCore is null, exiting inCallHandler");
        return;
    }
    if (!callConnected_ || button->NotificationCode() != kSwitchCode) return;
    const int lines = core_->getNumLines();
    // The loop stops at the first line that has a handler, so the toggle happens at most once, and
    // not at all when no line has one.
    for (int line = 0; line < lines; ++line) {
        // The reference goes with the handle at the end of the turn.
        UniRef<CallHandler> handler = core_->getCallHandler(line);
        if (!handler) continue;
        showPresentation_ = !showPresentation_;
        return;
    }
}

void InCall_H239Menu::presentationStateHandler(const Notification& notification) {
    const bool* value = notification.info<bool>(iosOGLViewControllerJSONListener::kStateKey);
    // A notification whose info has no state value is ignored.
    if (!value) return;
    const bool shown = *value;
    MainLoop& loop = MainLoop::main();
    // On the main thread the state applies at once; otherwise it is queued with the state copied
    // into the task.
    if (loop.isMainThread()) {
        applyPresentationState(shown);
        return;
    }
    std::weak_ptr<InCall_H239Menu*> alive = self_;
    loop.async([alive, shown] {
        if (auto self = alive.lock()) (*self)->applyPresentationState(shown);
    });
}

void InCall_H239Menu::applyPresentationState(bool shown) {
    // The flag follows the incoming state, so a later button press toggles from what is actually
    // shown.
    showPresentation_ = shown;
    if (view_) view_->setHidden(!shown);
}

void InCall_H239Menu::resetState() {
    // Only the view is hidden; showPresentation_ keeps its value until the next state or press.
    if (view_) view_->setHidden(true);
}

void InCall_H239Menu::uninit() {
    if (observing_) {
        NotificationCenter& center = NotificationCenter::defaultCenter();
        center.removeObserver(this, InCall_Button::kNotificationInCall);
        center.removeObserver(this, iosOGLViewControllerJSONListener::kPresentationStateNotification);
        observing_ = false;
    }
    InCall_BaseMenu::uninit();
}
