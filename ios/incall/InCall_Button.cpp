/*
 * Builds the in-call buttons in three kinds (label, one image, two images) and styles them from
 * the customization manager's colours. One action is wired to both touch-down and touch-up inside.
 * The action turns the touch's phase into one of two notifications that carry the button as their
 * object. The two-state action first flips the status on touch-up, and observers read the code and
 * status back from the button.
 */
#include "ios/incall/InCall_Button.h"

#include "base/logging/UniLogger.h"
#include "ios/sdk/CustomizationManager.h"
#include "ios/platform/Application.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UIEvent.h"
#include "ios/platform/ui/UIImage.h"

InCall_Button::InCall_Button(const CGRect& frame)
    : UIButton(frame, "InCall_Button"), logger_(UniLogger::getLogger(kLogCategory)) {
    CustomizationManager* custom = CustomizationManager::sharedManager();
    buttonBGColor_ = custom->colorForKey(kBackgroundColorKey);
    buttonFGColor_ = custom->colorForKey(kForegroundColorKey);
    layer().setBackgroundColor(buttonBGColor_);
    layer().setBorderWidth(0);
    layer().setBorderColor(Color{0, 0, 0, 1});
}

InCall_Button::~InCall_Button() = default;

std::shared_ptr<UIImage> InCall_Button::loadImage(const std::string& name) {
    const std::string path = UIImage::pathForResource(name, "png");
    // A resource that is not found leaves the image null instead of loading from an empty path.
    return path.empty() ? nullptr : UIImage::imageWithContentsOfFile(path);
}

void InCall_Button::setAction(void (InCall_Button::*action)(UIEvent*)) {
    // The lambda holds the raw this, and a single registration covers both events, so the action
    // runs once per phase of a tap.
    addTarget(
        this, [this, action](UIControl*, UIEvent* event) { (this->*action)(event); },
        UIControlEventTouchDown | UIControlEventTouchUpInside);
}

std::shared_ptr<InCall_Button> InCall_Button::withLabel(CGPoint point, const std::string& label, int code,
                                                        CGSize size) {
    auto b = std::make_shared<InCall_Button>(CGRect(point, size));
    b->notificationCode_ = code;
    b->setTitle(label, UIControlStateNormal);
    b->setTitleFont(UIFont::systemFontOfSize(kTitleFontSize));
    // When the manager has no colour for the key, the optional is empty and the title keeps its
    // default colour.
    if (b->buttonFGColor_) b->setTitleColor(*b->buttonFGColor_, UIControlStateNormal);
    b->setAction(&InCall_Button::defaultButtonAction);
    return b;
}

std::shared_ptr<InCall_Button> InCall_Button::withImage(CGPoint point, const std::string& imageName, int code,
                                                        CGSize size) {
    auto b = std::make_shared<InCall_Button>(CGRect(point, size));
    b->notificationCode_ = code;
    b->imageOn_ = loadImage(imageName);
    // Status true means updateImageForButton, when resetState calls it, keeps showing imageOn_.
    b->switchStatus_ = b->originalSwitchStatus_ = true;
    b->setImage(b->imageOn_, UIControlStateNormal);
    b->setAction(&InCall_Button::defaultButtonAction);
    return b;
}

std::shared_ptr<InCall_Button> InCall_Button::withImages(CGPoint point, const std::string& onImageName,
                                                         const std::string& offImageName, bool initStatus,
                                                         int code, CGSize size) {
    auto b = std::make_shared<InCall_Button>(CGRect(point, size));
    b->notificationCode_ = code;
    b->imageOn_ = loadImage(onImageName);
    b->imageOff_ = loadImage(offImageName);
    b->switchStatus_ = b->originalSwitchStatus_ = initStatus;
    // The normal state shows the image for the initial status, while the highlighted state is
    // always the on image, so pressing an off button shows on.
    b->updateImageForButton();
    b->setImage(b->imageOn_, UIControlStateHighlighted);
    b->setAction(&InCall_Button::switchImageButtonAction);
    return b;
}

void InCall_Button::resetState() {
    switchStatus_ = originalSwitchStatus_;
    // Label buttons have no imageOn_, so resetting them only restores the status and leaves the
    // title untouched.
    if (imageOn_) updateImageForButton();
}

void InCall_Button::updateImageForButton() { setImage(switchStatus_ ? imageOn_ : imageOff_, UIControlStateNormal); }

void InCall_Button::defaultButtonAction(UIEvent* event) {
    // The phone at the ear must not press buttons with the cheek.
    if (Application::shared().proximityState()) return;
    logger_->info("Button clicked with code: %d", notificationCode_);
    notifyRegisteredObserversWithEvent(event);
}

void InCall_Button::switchImageButtonAction(UIEvent* event) {
    if (Application::shared().proximityState()) return;
    // Only a touch-up flips the status. A touch-down reaches the notification with the old status,
    // and any ended touch among all the touches counts.
    bool ended = false;
    if (event)
        for (const auto& touch : event->allTouches())
            if (touch->phase() == UITouchPhaseEnded) ended = true;
    if (ended) {
        switchStatus_ = !switchStatus_;
        logger_->info("Image Button Clicked %d, new Status: %s", notificationCode_,
                      switchStatus_ ? "ON" : "OFF");
        updateImageForButton();
    }
    notifyRegisteredObserversWithEvent(event);
}

void InCall_Button::notifyRegisteredObserversWithEvent(UIEvent* event) {
    UITouch* touch = event ? event->allTouches().anyObject() : nullptr;
    // A null event or an event without touches posts nothing.
    if (!touch) return;
    // Phases other than began and ended, such as moved or cancelled, post nothing.
    if (touch->phase() == UITouchPhaseBegan)
        NotificationCenter::defaultCenter().post(kNotificationInCallBegan, this);
    else if (touch->phase() == UITouchPhaseEnded)
        NotificationCenter::defaultCenter().post(kNotificationInCall, this);
}
