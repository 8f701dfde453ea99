#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ios/platform/ui/UIButton.h"

class UIEvent;
class UIImage;
class UniLogger;

// A square control of the in-call menus. It never calls the engine: on
// touch-down and on touch-up inside it posts a notification whose object is
// the button itself, and each menu acts only on the codes that are its own.
// So another layout of the same buttons, or anything that posts one of the
// notifications with a button, behaves like a press.
//
// A two-state button flips its status (and image) before it posts the
// touch-up notification, so observers read the new status. While the
// proximity sensor reports the phone at the ear nothing is posted.
// Main thread only; notifications are posted synchronously.
class InCall_Button : public UIButton {
public:
    static constexpr const char* kNotificationInCallBegan = "VorliOS_CoreSDK_NotificationInCallBegan";
    static constexpr const char* kNotificationInCall = "VorliOS_CoreSDK_NotificationInCall";
    static constexpr const char* kLogCategory = "vorlios.InCall_Button";
    static constexpr const char* kBackgroundColorKey = "color_bg_incall_button";
    static constexpr const char* kForegroundColorKey = "color_fg_incall_button";
    static constexpr double kTitleFontSize = 15;

    // The codes; 0 to 9 are the digits themselves.
    enum Code {
        CODE_HASH = 10,
        CODE_ASTERISK = 11,
        CODE_FECC_LEFT = 12,
        CODE_FECC_RIGHT = 13,
        CODE_FECC_UP = 14,
        CODE_FECC_DOWN = 15,
        CODE_FECC_FOCUS_IN = 16,
        CODE_FECC_FOCUS_OUT = 17,
        CODE_FECC_ZOOM_IN = 18,
        CODE_FECC_ZOOM_OUT = 19,
        CODE_DROP = 20,
        CODE_FECC_PAD = 23,
        CODE_KEYPAD = 24,
        CODE_MIC = 25,
        CODE_VIDEO_OUT = 26,
        CODE_PIP = 27,
        CODE_H239 = 28,
    };

    // A text button: status false, no images.
    static std::shared_ptr<InCall_Button> withLabel(CGPoint point, const std::string& label, int code, CGSize size);
    // A one-state button showing the bundle image (type "png"): status true.
    static std::shared_ptr<InCall_Button> withImage(CGPoint point, const std::string& imageName, int code,
                                                    CGSize size);
    // A two-state button: the on image for true, the off image for false.
    static std::shared_ptr<InCall_Button> withImages(CGPoint point, const std::string& onImageName,
                                                     const std::string& offImageName, bool initStatus, int code,
                                                     CGSize size);

    // The bare button (logger, colours, layer style); the factories above
    // give it its kind.
    explicit InCall_Button(const CGRect& frame);
    ~InCall_Button() override;

    int NotificationCode() const { return notificationCode_; }
    bool SwitchStatus() const { return switchStatus_; }
    // The status resetState returns to.
    void resetInitState(bool status) { originalSwitchStatus_ = status; }
    void resetState();
    // The image of the current status for the normal state.
    void updateImageForButton();

    // The actions, for touch-down and touch-up inside.
    void defaultButtonAction(UIEvent* event);
    void switchImageButtonAction(UIEvent* event);
    // Posts the began or the ended notification by the phase of one touch
    // of the event; nothing for other phases or without a touch.
    void notifyRegisteredObserversWithEvent(UIEvent* event);

    const std::shared_ptr<UIImage>& imageOn() const { return imageOn_; }
    const std::shared_ptr<UIImage>& imageOff() const { return imageOff_; }

private:
    // Registers the action for touch-down and touch-up inside.
    void setAction(void (InCall_Button::*action)(UIEvent*));
    static std::shared_ptr<UIImage> loadImage(const std::string& name);

    UniLogger* logger_;
    int notificationCode_ = 0;
    bool switchStatus_ = false;
    bool originalSwitchStatus_ = false;
    std::shared_ptr<UIImage> imageOn_;
    std::shared_ptr<UIImage> imageOff_;
    std::optional<Color> buttonBGColor_;
    std::optional<Color> buttonFGColor_;
};
