#include "ios/incall/InCall_KeypadMenu.h"

#include "base/logging/UniLogger.h"
#include "base/strings/UniStr.h"
#include "engine/calls/CallHandler.h"
#include "engine/core/VorlixCore.h"
#include "ios/sdk/CustomizationManager.h"
#include "ios/incall/InCall_Button.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UILabel.h"

namespace {
constexpr double kKeySize = 50;
}  // namespace

// Positions are multiples of kKeySize in pad coordinates, so the three columns start at x 0, 50
// and 100 and the four rows at y 0 to 150. That fills the 150 by 200 pad exactly. Codes 10 and 11
// stand for hash and asterisk, matching digitForCode.
const std::array<InCall_KeypadMenu::Key, 12>& InCall_KeypadMenu::keys() {
    static const std::array<Key, 12> table{{
        {1, "appdata/media/incall_1", {0, 0}},
        {2, "appdata/media/incall_2", {50, 0}},
        {3, "appdata/media/incall_3", {100, 0}},
        {4, "appdata/media/incall_4", {0, 50}},
        {5, "appdata/media/incall_5", {50, 50}},
        {6, "appdata/media/incall_6", {100, 50}},
        {7, "appdata/media/incall_7", {0, 100}},
        {8, "appdata/media/incall_8", {50, 100}},
        {9, "appdata/media/incall_9", {100, 100}},
        {11, "appdata/media/incall_asterisk", {0, 150}},
        {0, "appdata/media/incall_0", {50, 150}},
        {10, "appdata/media/incall_hash", {100, 150}},
    }};
    return table;
}

const char* InCall_KeypadMenu::digitForCode(int32_t code) {
    // The code is the index: for example, code 10 gives digits[10], "#", and code 11 gives "*".
    static const char* const digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "#", "*"};
    // Any code outside 0 to 11 gives null, and buttonHandler then returns without sending
    // anything.
    return code >= 0 && code <= 11 ? digits[code] : nullptr;
}

InCall_KeypadMenu::InCall_KeypadMenu(UIView* parentView, VorlixCore* core)
    : InCall_BaseMenu(core), self_(std::make_shared<InCall_KeypadMenu*>(this)) {
    NotificationCenter::defaultCenter().addObserver(this, InCall_Button::kNotificationInCall, nullptr,
                                                    [this](const Notification& n) { buttonHandler(n); });
    // Lets uninit remove the observer once only, so the destructor's second uninit does nothing
    // more.
    observing_ = true;

    // A 150 by 200 block in the bottom right corner.
    auto pad = std::make_shared<UIView>(CGRect(150, 200, 150, 200));
    pad->setBackgroundColor(Color{0, 0, 0, 0});
    setView(pad);
    // Stays hidden until the main menu shows it for its keypad state.
    hide();
    for (const Key& k : keys())
        pad->addSubview(InCall_Button::withImage(k.position, k.image, k.code, CGSize{kKeySize, kKeySize}));
    // With a null parent the views are built but not attached.
    if (parentView) parentView->addSubview(pad);

    CustomizationManager* custom = CustomizationManager::sharedManager();
    feedbackLabel_ = std::make_shared<UILabel>(CGRect(kCentred, kCentred, 200, 200));
    feedbackLabel_->setBackgroundColor(Color{0, 0, 0, 0});
    feedbackLabel_->setTextColor(custom->colorForKey("color_fg_incall_button").value_or(Color{1, 1, 1, 1}));
    feedbackLabel_->setFont(UIFont("Helvetica", 200));
    feedbackLabel_->setText("");
    feedbackLabel_->setTextAlignment(UITextAlignmentCenter);
    // Shrinks the 200-point font when the digit would not fit the 200-wide label.
    feedbackLabel_->setAdjustsFontSizeToFitWidth(true);
    CALayer& layer = feedbackLabel_->layer();
    layer.setBackgroundColor(custom->colorForKey("color_bg_incall_button").value_or(Color{0, 0, 0, 1}));
    layer.setBorderWidth(1);
    layer.setBorderColor(Color{0, 0, 0, 1});
    layer.setCornerRadius(15);
    // Wraps the label in a plain menu so it gets the same show, hide and updatePosition handling
    // as the other menus. It is built without a core.
    feedbackView_ = std::make_unique<InCall_BaseMenu>();
    feedbackView_->setView(feedbackLabel_);
    feedbackView_->hide();
    // Added after the pad, so the label lies above it in the parent's subviews.
    if (parentView) parentView->addSubview(feedbackLabel_);
}

InCall_KeypadMenu::~InCall_KeypadMenu() { uninit(); }

void InCall_KeypadMenu::buttonHandler(const Notification& notification) {
    if (!core_) {
        logger_->warn("VorlixCore is null, exiting inCallHandler");
        return;
    }
    // Key presses while the call is not connected are ignored.
    if (!callConnected_) return;
    const auto* button = dynamic_cast<const InCall_Button*>(notification.object);
    if (!button) {
        logger_->warn("InCall notification sent without valid payload");
        return;
    }
    const char* digit = digitForCode(button->NotificationCode());
    if (!digit) return;

    // Sent even when the feedback view has already been released by uninit.
    core_->sendDTMF(0, UniStr(digit), CallHandler::DTMF_AUTO);
    if (!feedbackView_) return;
    feedbackView_->show();
    feedbackLabel_->setText(digit);
    // Each press schedules its own hide, 140 ms after that press.
    std::weak_ptr<InCall_KeypadMenu*> alive = self_;
    MainLoop::main().after(kFlashMs, [alive] {
        if (auto self = alive.lock())
            if ((*self)->feedbackView_) (*self)->feedbackView_->hide();
    });
}

void InCall_KeypadMenu::updatePosition(const CGRect& container) {
    if (feedbackView_) feedbackView_->updatePosition(container);
    InCall_BaseMenu::updatePosition(container);
}

void InCall_KeypadMenu::uninit() {
    if (observing_) {
        NotificationCenter::defaultCenter().removeObserver(this, InCall_Button::kNotificationInCall);
        observing_ = false;
    }
    if (feedbackView_) {
        feedbackView_->uninit();
        feedbackView_.reset();
    }
    // Released after the wrapper's uninit, which still uses the label as its view.
    feedbackLabel_.reset();
    InCall_BaseMenu::uninit();
}
