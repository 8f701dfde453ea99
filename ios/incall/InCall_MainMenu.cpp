/*
 * Implements the built-in in-call menu and, at the end, the pass-through external menu. The
 * constructor builds the six-button bar, sets the starting microphone, camera privacy and
 * picture-in-picture states from the core's settings and the camera, and registers three
 * observers. It then creates the three sub-menus, which register their own. Button releases arrive
 * through buttonHandler and act on the core directly. Taps, the per-frame auto-hide check and call
 * state changes all funnel into setMenuVisibility, which is the one place that decides which bar
 * or sub-menu is visible. lastInteractionMillis_ is shared between the interaction notifications
 * and frame().
 */
#include "ios/incall/InCall_MainMenu.h"

#include "base/logging/UniLogger.h"
#include "base/time/UniTime.h"
#include "engine/calls/CallHandler.h"
#include "engine/media/MediaManager.h"
#include "engine/core/VorlixCore.h"
#include "ios/devices/CameraManager.h"
#include "ios/incall/InCall_Button.h"
#include "ios/incall/InCall_FeccMenu.h"
#include "ios/incall/InCall_H239Menu.h"
#include "ios/incall/InCall_KeypadMenu.h"
#include "ios/composer/VideoStreamPositions.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UIView.h"

namespace {

// The only call line the menu acts on: drop goes to this line.
constexpr int kLine = 0;
const CGSize kButton{InCall_MainMenu::kButtonSize, InCall_MainMenu::kButtonSize};

}  // namespace

InCall_MainMenu::InCall_MainMenu(UIView* parent, VorlixCore* core) : InCall_BaseMenu(core) {
    // A bar along the bottom edge, centred.
    auto bar = std::make_shared<UIView>(CGRect(kCentred, kButtonSize, kBarWidth, kButtonSize));
    bar->setBackgroundColor(Color{0, 0, 0, 0});
    setView(bar);
    show();

    // Buttons sit 50 apart from x 0 to 250, which fills the 300-wide bar.
    bar->addSubview(InCall_Button::withImage({0, 0}, "appdata/media/incall_drop", InCall_Button::CODE_DROP, kButton));
    bar->addSubview(
        InCall_Button::withImage({50, 0}, "appdata/media/incall_fecc", InCall_Button::CODE_FECC_PAD, kButton));
    bar->addSubview(
        InCall_Button::withImage({100, 0}, "appdata/media/incall_keypad", InCall_Button::CODE_KEYPAD, kButton));

    // Without a core the microphone starts off and no mute status is posted.
    bool micOn = false;
    if (core_) {
        const bool mutedByDefault = core_->getCfgParams().micDefaultMutedOnCall;
        // Lets listeners start with the same mute state the button shows.
        postBool(kMicMutedStatusNotification, mutedByDefault);
        micOn = !mutedByDefault;
    }
    // The switch status is true for "on": buttonHandler reads muted as its negation.
    micButton_ = InCall_Button::withImages({150, 0}, "appdata/media/incall_mic_on", "appdata/media/incall_mic_off",
                                           micOn, InCall_Button::CODE_MIC, kButton);
    bar->addSubview(micButton_);

    const bool virtualCamera = isVirtualCamera();
    // A virtual camera starts with privacy mode on and the video-out button off.
    if (core_) core_->setCameraPrivacyMode(virtualCamera);
    auto videoOut = InCall_Button::withImages({200, 0}, "appdata/media/incall_videoout_on",
                                              "appdata/media/incall_videoout_off", !virtualCamera,
                                              InCall_Button::CODE_VIDEO_OUT, kButton);
    // A virtual camera has nothing to send.
    videoOut->setEnabled(!virtualCamera);
    bar->addSubview(videoOut);

    showPIP_ = computeShowPIP(virtualCamera);
    bar->addSubview(InCall_Button::withImages({250, 0}, "appdata/media/incall_pip_on", "appdata/media/incall_pip_off",
                                              showPIP_, InCall_Button::CODE_PIP, kButton));

    if (parent) parent->addSubview(bar);
    // Hides the bar's buttons before the sub-menus exist; showSub skips them while they are null.
    setMenuVisibility(MENU_HIDDEN);

    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(this, InCall_Button::kNotificationInCall, nullptr,
                       [this](const Notification& n) { buttonHandler(n); });
    center.addObserver(this, InCall_Button::kNotificationInCallBegan, nullptr,
                       [this](const Notification& n) { notifyUserInteraction(n.object); });
    center.addObserver(this, kRequestRefreshViewCoreSettingsNotification, nullptr,
                       [this](const Notification& n) { dataNotificationHandler(n); });
    observing_ = true;

    // Built after the observers, each sub-menu registering its own. The keypad therefore also sees
    // every button release this menu handles.
    feccMenu_ = std::make_unique<InCall_FeccMenu>(parent, core_);
    keypadMenu_ = std::make_unique<InCall_KeypadMenu>(parent, core_);
    h239Menu_ = std::make_unique<InCall_H239Menu>(parent, core_);
}

InCall_MainMenu::~InCall_MainMenu() {
    // The observers hold this menu: they must not outlive it even when
    // uninit was never called.
    if (observing_) NotificationCenter::defaultCenter().removeObserver(this);
}

uint32_t InCall_MainMenu::currentMillis() {
    MainLoop& loop = MainLoop::main();
    // Truncates the 64-bit virtual time to 32 bits. For example, 4294967396 ms becomes 100, as the
    // real clock would wrap.
    if (loop.clock() == MainLoop::Clock::VIRTUAL) return static_cast<uint32_t>(loop.nowMs());
    return UniTime::currentTimeMillis();
}

bool InCall_MainMenu::isVirtualCamera() const { return CameraManager::sharedCameraManager()->isVirtualCamera(); }

bool InCall_MainMenu::computeShowPIP(bool virtualCamera) const {
    if (virtualCamera) return false;
    // The picture in picture also starts hidden when the layout setting's view is "hidden".
    if (core_ && core_->getCfgParams().inCallLayoutConfiguration.view() == kLayoutHidden) return false;
    return true;
}

InCall_Button* InCall_MainMenu::barButton(int code) const {
    if (!view_) return nullptr;
    // Linear search in subview order; the first button with the code wins, and null is returned
    // when none matches or there is no view.
    for (const auto& v : view_->subviews()) {
        auto* b = dynamic_cast<InCall_Button*>(v.get());
        if (b && b->NotificationCode() == code) return b;
    }
    return nullptr;
}

void InCall_MainMenu::postBool(const char* name, bool value) {
    // The object is null; the boolean travels in the user info under kValueKey.
    NotificationCenter::defaultCenter().post(name, nullptr, {{kValueKey, value}});
}

void InCall_MainMenu::buttonHandler(const Notification& notification) {
    if (!core_) {
        logger_->warn("VorlixCore is null, exiting inCallHandler");
        return;
    }
    // While not connected, every button is ignored, hang-up included.
    if (!callConnected_) return;
    if (!notification.object) {
        logger_->warn("InCall notification sent without valid payload");
        return;
    }
    const auto* button = dynamic_cast<const InCall_Button*>(notification.object);
    // A non-null object that is not a button is dropped without a warning.
    if (!button) return;
    switch (button->NotificationCode()) {
    case InCall_Button::CODE_DROP:
        core_->dropCall(kLine, CallHandler::APP_DROP_REASON_UNDEFINED);
        setMenuVisibility(MENU_HIDDEN);
        break;
    case InCall_Button::CODE_FECC_PAD:
        setMenuVisibility(MENU_FECC);
        break;
    case InCall_Button::CODE_KEYPAD:
        setMenuVisibility(MENU_KEYPAD);
        break;
    case InCall_Button::CODE_MIC: {
        // Muted is the opposite of the button's status as it stands when the notification is
        // handled.
        const bool muted = !button->SwitchStatus();
        postBool(kMicMutedStatusNotification, muted);
        if (MediaManager* media = core_->getMediaManager()) media->setUserMicMuted(muted);
        // From state 1 a microphone press goes to state 0; from state 0 it goes to 1.
        toggleMenuVisibility();
        break;
    }
    case InCall_Button::CODE_VIDEO_OUT:
        // Privacy mode is on while the video-out button is off.
        core_->setCameraPrivacyMode(!button->SwitchStatus());
        break;
    case InCall_Button::CODE_PIP:
        // isPIPShown reads this on the screen's next layout.
        showPIP_ = button->SwitchStatus();
        break;
    default:
        break;
    }
}

void InCall_MainMenu::setMenuVisibility(int32_t state) {
    // Logs only real changes, but every call reapplies the views.
    if (state != currentMenuStatus_) logger_->debug("Menu %d -> %d", int(currentMenuStatus_), int(state));
    currentMenuStatus_ = state;
    auto showSub = [](InCall_BaseMenu* menu, bool visible) {
        if (!menu) return;
        if (visible)
            menu->show();
        else
            menu->hide();
    };
    switch (state) {
    case MENU_HIDDEN:
        updateInCall_MainMenuVisibility(false);
        showSub(feccMenu_.get(), false);
        showSub(keypadMenu_.get(), false);
        // Asks to hide the in-call UI only while connected; state 1 always asks to show it, and
        // states 2 and 3 ask nothing.
        if (callConnected_) postBool(kRequestInCallUIVisibilityNotification, false);
        break;
    case MENU_MAIN:
        updateInCall_MainMenuVisibility(true);
        showSub(feccMenu_.get(), false);
        showSub(keypadMenu_.get(), false);
        postBool(kRequestInCallUIVisibilityNotification, true);
        break;
    case MENU_FECC:
        updateInCall_MainMenuVisibility(false);
        showSub(feccMenu_.get(), true);
        showSub(keypadMenu_.get(), false);
        break;
    case MENU_KEYPAD:
        updateInCall_MainMenuVisibility(false);
        showSub(feccMenu_.get(), false);
        showSub(keypadMenu_.get(), true);
        break;
    // Any other value is stored but changes no view; toggleMenuVisibility then treats it as not
    // hidden and goes to state 0.
    default:
        break;
    }
}

void InCall_MainMenu::toggleMenuVisibility() {
    setMenuVisibility(currentMenuStatus_ == MENU_HIDDEN ? MENU_MAIN : MENU_HIDDEN);
}

void InCall_MainMenu::updateInCall_MainMenuVisibility(bool visible) {
    if (view_)
        for (const auto& v : view_->subviews())
            if (dynamic_cast<InCall_Button*>(v.get())) v->setAlpha(visible ? 1 : 0);
    // A muted microphone stays in sight so the user knows.
    if (micButton_ && !micButton_->SwitchStatus() && callConnected_) micButton_->setAlpha(1);
}

void InCall_MainMenu::frame() {
    // With the last interaction at 1000 ms, a frame at 6000 keeps state 1 (difference 5000) and a
    // frame at 6001 hides the menu.
    if (callConnected_ && currentMenuStatus_ == MENU_MAIN &&
        UniTime::diffMillis(currentMillis(), lastInteractionMillis_) > static_cast<int32_t>(kAutoHideMs))
        setMenuVisibility(MENU_HIDDEN);
}

void InCall_MainMenu::notifyUserInteraction(const PlatformObject*) { lastInteractionMillis_ = currentMillis(); }

void InCall_MainMenu::notifyUserTap(uint64_t tapCount) {
    logger_->debug("Tap (count %llu), call %s, menu %d", static_cast<unsigned long long>(tapCount),
                   callConnected_ ? "connected" : "not connected", int(currentMenuStatus_));
    // Double and longer taps are ignored.
    if (tapCount != 1) return;
    if (callConnected_)
        setMenuVisibility(currentMenuStatus_ == MENU_HIDDEN ? MENU_MAIN : MENU_HIDDEN);
    else
        setMenuVisibility(MENU_HIDDEN);
}

bool InCall_MainMenu::swipeOnX(double x, double y) { return feccMenu_ ? feccMenu_->swipeOnX(x, y) : false; }

void InCall_MainMenu::setCallConnected(bool connected) {
    // Repeated calls with the same state do nothing, so the reset below runs once per disconnect.
    if (connected == callConnected_) return;
    // Starts the auto-hide delay from the change of call state.
    notifyUserInteraction(nullptr);
    if (connected) {
        if (micButton_ && !micButton_->SwitchStatus()) micButton_->setAlpha(1);
    } else {
        postBool(kRequestInCallUIVisibilityNotification, true);
        // Runs while callConnected_ still reads true, so a muted microphone restored by the reset
        // keeps alpha 1.
        resetState();
    }
    // The base state first, then each sub-menu in turn.
    InCall_BaseMenu::setCallConnected(connected);
    if (feccMenu_) feccMenu_->setCallConnected(connected);
    if (keypadMenu_) keypadMenu_->setCallConnected(connected);
    if (h239Menu_) h239Menu_->setCallConnected(connected);
}

void InCall_MainMenu::resetState() {
    const bool virtualCamera = isVirtualCamera();
    // Recomputes picture in picture and privacy mode exactly as the constructor did.
    showPIP_ = computeShowPIP(virtualCamera);
    if (core_) core_->setCameraPrivacyMode(virtualCamera);
    if (view_)
        for (const auto& v : view_->subviews()) {
            auto* b = dynamic_cast<InCall_Button*>(v.get());
            if (!b) continue;
            // The picture-in-picture button's starting state is updated first, so its reset lands
            // on the recomputed value.
            if (b->NotificationCode() == InCall_Button::CODE_PIP) b->resetInitState(showPIP_);
            b->resetState();
        }
    if (micButton_) {
        micButton_->resetState();
        if (core_)
            if (MediaManager* media = core_->getMediaManager()) media->setUserMicMuted(!micButton_->SwitchStatus());
    }
    updateInCall_MainMenuVisibility(false);
    // Hides the presentation button; what the main area shows is kept.
    if (h239Menu_) h239Menu_->resetState();
}

void InCall_MainMenu::dataNotificationHandler(const Notification& notification) {
    // The observer only matches this name, but the check keeps direct calls with other
    // notifications harmless.
    if (notification.name != kRequestRefreshViewCoreSettingsNotification) return;
    showPIP_ = computeShowPIP(isVirtualCamera());
    // Same rule as the constructor: without a core the microphone counts as off.
    const bool micOn = core_ ? !core_->getCfgParams().micDefaultMutedOnCall : false;
    if (InCall_Button* pip = barButton(InCall_Button::CODE_PIP)) {
        pip->resetInitState(showPIP_);
        // Only the picture-in-picture and microphone buttons are re-based on the refreshed
        // settings.
        pip->resetState();
    }
    if (micButton_) {
        micButton_->resetInitState(micOn);
        micButton_->resetState();
    }
}

// Before the call connects the picture in picture is always reported as shown.
bool InCall_MainMenu::isPIPShown() { return showPIP_ || !callConnected_; }

// The remote picture gives way to the presentation while the presentation button's state says so.
bool InCall_MainMenu::isRemoteShown() { return callConnected_ && !(h239Menu_ && h239Menu_->isPresentationShown()); }

bool InCall_MainMenu::isPresentationShown() { return callConnected_ && h239Menu_ && h239Menu_->isPresentationShown(); }

void InCall_MainMenu::updatePosition(const CGRect& container) {
    // The bar first, then each sub-menu against the same container.
    InCall_BaseMenu::updatePosition(container);
    if (keypadMenu_) keypadMenu_->updatePosition(container);
    if (feccMenu_) feccMenu_->updatePosition(container);
    if (h239Menu_) h239Menu_->updatePosition(container);
}

void InCall_MainMenu::uninit() {
    // Sub-menus first, then this menu's observers. The sub-menu objects stay owned until the
    // destructor.
    if (feccMenu_) feccMenu_->uninit();
    if (keypadMenu_) keypadMenu_->uninit();
    if (h239Menu_) h239Menu_->uninit();
    if (observing_) {
        NotificationCenter::defaultCenter().removeObserver(this);
        observing_ = false;
    }
    micButton_.reset();
    InCall_BaseMenu::uninit();
}

// The external menu only reads the shared stream position table; it keeps no state of its own.
bool InCall_ExternalMenu::isPIPShown() { return VideoStreamPositions::isShown(VideoStreamPositions::LOCAL); }

bool InCall_ExternalMenu::isRemoteShown() { return VideoStreamPositions::isShown(VideoStreamPositions::REMOTE); }

bool InCall_ExternalMenu::isPresentationShown() {
    return VideoStreamPositions::isShown(VideoStreamPositions::PRESENTATION);
}
