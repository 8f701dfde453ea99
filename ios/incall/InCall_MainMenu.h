#pragma once

#include <cstdint>
#include <memory>

#include "ios/incall/InCall_BaseMenu.h"
#include "ios/incall/InCall_MenuProtocol.h"

class InCall_Button;
class InCall_FeccMenu;
class InCall_H239Menu;
class InCall_KeypadMenu;
struct Notification;

// The built-in in-call menu: a bar of six buttons along the bottom edge
// (hang up, camera control, keypad, microphone, video out, picture in
// picture) that owns the camera-control pad, the keypad and the
// presentation button and shows at most one of them. It acts on the engine
// core directly, always on line 0.
//
// Menu states: 0 everything hidden, 1 the bar's buttons, 2 the
// camera-control pad, 3 the keypad. State 1 falls back to 0 five seconds
// after the last interaction (checked once per drawn frame); a muted
// microphone button stays visible while the call is connected.
//
// Main thread only. The core's own locking covers the JSON workers that
// call the same core at the same time.
class InCall_MainMenu : public InCall_BaseMenu, public InCall_MenuProtocol {
public:
    static constexpr const char* kMicMutedStatusNotification = "VORLIOS_MICMUTED_STATUS";
    static constexpr const char* kRequestInCallUIVisibilityNotification =
        "VorliOS_CoreSDK_RequestInCallUIVisibility";
    static constexpr const char* kRequestRefreshViewCoreSettingsNotification =
        "VorliOS_CoreSDK_RequestRefreshViewCoreSettings";
    // The two posted notifications carry their boolean (object null) in
    // the user info under this key.
    static constexpr const char* kValueKey = "value";
    // "inCallLayoutConfiguration" value that starts calls without the
    // picture in picture.
    static constexpr const char* kLayoutHidden = "hidden";

    enum MenuState { MENU_HIDDEN = 0, MENU_MAIN = 1, MENU_FECC = 2, MENU_KEYPAD = 3 };

    static constexpr uint32_t kAutoHideMs = 5000;
    static constexpr double kButtonSize = 50;
    static constexpr double kBarWidth = 300;

    // Builds the bar and the sub-menus in parent; core may be null (every
    // core call is skipped then).
    InCall_MainMenu(UIView* parent, VorlixCore* core);
    ~InCall_MainMenu() override;

    // InCall_MenuProtocol
    void frame() override;
    void uninit() override;
    void resetState() override;
    bool isPIPShown() override;
    bool isRemoteShown() override;
    bool isPresentationShown() override;
    void setMenuVisibility(int32_t state) override;
    void setCallConnected(bool connected) override;
    bool swipeOnX(double x, double y) override;
    void notifyUserInteraction(const PlatformObject* sender) override;
    void notifyUserTap(uint64_t tapCount) override;
    void updatePosition(const CGRect& container) override;

    void toggleMenuVisibility();
    // Shows or hides every button of the bar (a muted microphone stays while
    // connected).
    void updateInCall_MainMenuVisibility(bool visible);

    // Observers.
    void buttonHandler(const Notification& notification);
    void dataNotificationHandler(const Notification& notification);

    int32_t currentMenuStatus() const { return currentMenuStatus_; }
    InCall_Button* micButton() const { return micButton_.get(); }
    InCall_FeccMenu* feccMenu() const { return feccMenu_.get(); }
    InCall_KeypadMenu* keypadMenu() const { return keypadMenu_.get(); }
    InCall_H239Menu* h239Menu() const { return h239Menu_.get(); }

    // The clock of the auto-hide: monotonic milliseconds in 32 bits,
    // compared by signed difference; the main loop's own clock when that
    // is virtual (tests drive it).
    static uint32_t currentMillis();

private:
    // showPIP_ from the settings and the camera.
    bool computeShowPIP(bool virtualCamera) const;
    bool isVirtualCamera() const;
    InCall_Button* barButton(int code) const;
    void postBool(const char* name, bool value);

    std::unique_ptr<InCall_FeccMenu> feccMenu_;
    std::unique_ptr<InCall_KeypadMenu> keypadMenu_;
    std::unique_ptr<InCall_H239Menu> h239Menu_;
    std::shared_ptr<InCall_Button> micButton_;
    bool showPIP_ = true;
    uint32_t lastInteractionMillis_ = 0;
    int32_t currentMenuStatus_ = MENU_HIDDEN;
    bool observing_ = false;
};

// The menu of a screen laid out with the application's own controls: no
// views, nothing to do, and the pictures shown as the shared stream
// position table says.
class InCall_ExternalMenu : public PlatformObject, public InCall_MenuProtocol {
public:
    InCall_ExternalMenu() : PlatformObject("InCall_ExternalMenu") {}

    void frame() override {}
    void uninit() override {}
    void resetState() override {}
    bool isPIPShown() override;
    bool isRemoteShown() override;
    bool isPresentationShown() override;
    void setMenuVisibility(int32_t) override {}
    void setCallConnected(bool) override {}
    bool swipeOnX(double, double) override { return true; }
    void notifyUserInteraction(const PlatformObject*) override {}
    void notifyUserTap(uint64_t) override {}
    void updatePosition(const CGRect&) override {}
};
