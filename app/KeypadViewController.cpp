/*
 * Builds a dialling pad in code. loadView creates a panel holding an editable number label and
 * fourteen keys; the panel's layoutSubviews calls layoutKeys, so the keys are laid out again
 * whenever its size changes. Key taps append to, trim or clear m_phoneNumber, and every change
 * goes through showNumber, which puts the formatted number in the label. The label's edit menu
 * comes back here through the delegate methods to cut, copy or paste the number, and the call key
 * leaves the screen and dials. Sizes come from the tablet, tall or regular metrics, the tall
 * choice resting on the layout name set in the constructor.
 */
#include "app/KeypadViewController.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "app/platform/PhoneNumber.h"
#include "ios/platform/Application.h"
#include "ios/platform/ui/Localization.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UIPasteboard.h"
#include "ios/platform/ui/UserInterface.h"

namespace {

// The keys' panel lays its keys out whenever its size changes: the pad is
// made at the screen's size and then fitted under a navigation bar.
class KeypadPanel : public UIView {
public:
    explicit KeypadPanel(const CGRect& frame) : UIView(frame, "KeypadPanel") {}
    // Set by the controller in loadView; until then layoutSubviews does nothing.
    std::function<void(const CGRect&)> layout;
    void layoutSubviews() override {
        if (layout) layout(bounds());
    }
};

// Sizes of one layout, in points.
struct Metrics {
    double keyWidth;
    double maxKeyHeight;
    double columnGap;
    double rowGap;
    double labelHeight;
    double labelFont;
    double keyFont;
    double actionFont;
};

// Field order as in Metrics: key width, maximum key height, column gap, row gap, label height,
// then the label, key and action font sizes.
constexpr Metrics kRegular{90, 50, 10, 8, 50, 30, 26, 18};
constexpr Metrics kTall{90, 62, 10, 12, 64, 34, 30, 20};
constexpr Metrics kTablet{150, 110, 20, 20, 90, 56, 48, 30};

// The keys in grid order; the last two share the bottom row.
const char* const kKeyTitles[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#", "Delete", "Call"};
// Indices into kKeyTitles and m_keys; the keys before kDeleteKey form four rows of three.
constexpr size_t kDeleteKey = 12;
constexpr size_t kCallKey = 13;

}  // namespace

KeypadViewController::KeypadViewController() : KeypadViewController(std::string(), std::string()) {}

KeypadViewController::KeypadViewController(const std::string& nibName, const std::string&)
    : VorlixViewController("KeypadViewController") {
    // A four-inch screen always takes the tall layout name; otherwise the given name is used, or
    // the default when it is empty. usesTallLayout recognises the tall layout only by this exact
    // name.
    m_nibName = isFourInchScreen() ? std::string(kLayoutName) + kTallLayoutSuffix
                                   : (nibName.empty() ? std::string(kLayoutName) : nibName);
}

KeypadViewController::~KeypadViewController() = default;

std::shared_ptr<KeypadViewController> KeypadViewController::controller() {
    return sharedInstance<KeypadViewController>();
}

bool KeypadViewController::isFourInchScreen() {
    const bool hidden = UserInterface::isStatusBarHidden();
    const double frameHeight =
        Application::shared().screenHeight() - (hidden ? 0 : UserInterface::kStatusBarHeight);
    // Heights are compared exactly, so only a screen whose usable height equals the stored
    // constant counts.
    return hidden ? frameHeight == kTallFrameWithoutStatusBar : frameHeight == kTallFrameWithStatusBar;
}

bool KeypadViewController::usesTallLayout() const {
    return m_nibName == std::string(kLayoutName) + kTallLayoutSuffix;
}

void KeypadViewController::setPhoneNumber(const std::string& number) {
    m_phoneNumber = number;
    showNumber();
}

void KeypadViewController::appendDigit(const std::string& digit) {
    m_phoneNumber += digit;
    showNumber();
}

void KeypadViewController::deleteDigit() {
    // Deleting from an empty number does nothing and leaves the label as it was.
    if (m_phoneNumber.empty()) return;
    m_phoneNumber.pop_back();
    showNumber();
}

void KeypadViewController::clearDigits() {
    m_phoneNumber.clear();
    showNumber();
}

void KeypadViewController::showNumber() {
    // When the number cannot be formatted, the label is emptied rather than showing the raw
    // digits.
    if (phoneNumberLabel) phoneNumberLabel->setText(formattedPhoneNumber(m_phoneNumber).value_or(std::string()));
}

void KeypadViewController::numberKeyTapped(UIControl* key) {
    // The tag holds the digit set in loadView, so key 7 appends "7".
    if (key) appendDigit(std::to_string(key->tag()));
}

void KeypadViewController::starKeyTapped(UIControl*) { appendDigit("*"); }

void KeypadViewController::hashKeyTapped(UIControl*) { appendDigit("#"); }

void KeypadViewController::deleteKeyTapped(UIControl*) { deleteDigit(); }

void KeypadViewController::callKeyTapped(UIControl*) {
    // The number stays in m_phoneNumber while the screen is left, so the call gets the digits
    // typed.
    exitViewControllerWithButton();
    makeCallWithNumber(m_phoneNumber);
}

void KeypadViewController::cutOnEditableLabel(EditableLabel* label) {
    // What the person sees goes to the pasteboard, not the raw digits.
    UIPasteboard::generalPasteboard().setString(label ? label->text() : std::string());
    // Clearing through setPhoneNumber also empties the label.
    setPhoneNumber(std::string());
}

void KeypadViewController::copyOnEditableLabel(EditableLabel* label) {
    UIPasteboard::generalPasteboard().setString(label ? label->text() : std::string());
}

void KeypadViewController::pasteOnEditableLabel(EditableLabel*) {
    // The filtered text replaces the whole number rather than adding to it; with no string on the
    // pasteboard, an empty one is filtered instead.
    setPhoneNumber(digitsOnly(UIPasteboard::generalPasteboard().string().value_or(std::string())));
}

void KeypadViewController::loadView() {
    BaseViewController::loadView();
    auto root = view();
    const CGRect b = root->bounds();
    // The bottom bar of the base stays visible below the keys.
    auto bar = bottomBackgroundImageView();
    const double barHeight = bar ? bar->frame().height() : 0;

    // The height never goes negative, even when the bottom bar is taller than the view.
    auto panel = std::make_shared<KeypadPanel>(CGRect(0, 0, b.width(), std::max(0.0, b.height() - barHeight)));
    panel->setAutoresizingMask(UIView::AutoresizingFlexibleWidth | UIView::AutoresizingFlexibleHeight);
    // Hooking the layout before any key exists is harmless because layoutKeys waits until every
    // key and the label are made.
    panel->layout = [this](const CGRect& bounds) { layoutKeys(bounds); };
    root->addSubview(panel);
    m_panel = panel;

    // Tablet metrics take precedence over the tall layout.
    const Metrics& m = isTablet() ? kTablet : usesTallLayout() ? kTall : kRegular;
    // Made with an empty frame; layoutKeys gives it its place.
    phoneNumberLabel = EditableLabel::initWithFrame({});
    phoneNumberLabel->setEditableLabelDelegate(selfAs<EditableLabelDelegate>());
    phoneNumberLabel->setTextColor(Color{1, 1, 1, 1});
    phoneNumberLabel->setTextAlignment(UITextAlignmentCenter);
    phoneNumberLabel->setFont(UIFont::boldSystemFontOfSize(m.labelFont));
    phoneNumberLabel->setAdjustsFontSizeToFitWidth(true);
    // The number can shrink down to half the label font, e.g. 15 points in the regular layout.
    phoneNumberLabel->setMinimumFontSize(m.labelFont / 2);
    panel->addSubview(phoneNumberLabel);

    m_keys.clear();
    for (size_t i = 0; i < std::size(kKeyTitles); ++i) {
        auto key = std::make_shared<UIButton>();
        const std::string title = kKeyTitles[i];
        // Delete and Call are localised and use the smaller action font; digits and symbols show
        // as they are.
        const bool action = i >= kDeleteKey;
        key->setTitle(action ? LocalizedString(title) : title, UIControlStateNormal);
        key->setTitleColor(Color{1, 1, 1, 1}, UIControlStateNormal);
        key->setTitleFont(UIFont::boldSystemFontOfSize(action ? m.actionFont : m.keyFont));
        UIControl::Action handler;
        // Symbols are matched by title and the two action keys by index; everything else is a
        // digit key.
        if (title == "*") {
            handler = [this](UIControl* c, UIEvent*) { starKeyTapped(c); };
        } else if (title == "#") {
            handler = [this](UIControl* c, UIEvent*) { hashKeyTapped(c); };
        } else if (i == kDeleteKey) {
            handler = [this](UIControl* c, UIEvent*) { deleteKeyTapped(c); };
        } else if (i == kCallKey) {
            handler = [this](UIControl* c, UIEvent*) { callKeyTapped(c); };
        } else {
            // The digit lives in the tag, e.g. "7" gives 7, for numberKeyTapped to read back.
            key->setTag(title[0] - '0');
            handler = [this](UIControl* c, UIEvent*) { numberKeyTapped(c); };
        }
        key->addTarget(this, std::move(handler), UIControlEventTouchUpInside);
        panel->addSubview(key);
        m_keys.push_back(key);
    }
    // Index 13 is the call key, exposed as callButton.
    callButton = m_keys[kCallKey];
    // Laid out once here with the panel's initial bounds; later size changes come through
    // layoutSubviews.
    layoutKeys(panel->bounds());
}

void KeypadViewController::layoutKeys(const CGRect& bounds) {
    // Layout passes can arrive before loadView has made every key and the label.
    if (m_keys.size() != std::size(kKeyTitles) || !phoneNumberLabel) return;
    const Metrics& m = isTablet() ? kTablet : usesTallLayout() ? kTall : kRegular;
    // Three keys and two gaps: 3 x 90 + 2 x 10 = 290 in the regular layout.
    const double column = 3 * m.keyWidth + 2 * m.columnGap;
    const double x0 = std::floor((bounds.width() - column) / 2);
    // Five rows of keys under the label, as tall as fits up to the
    // layout's own size, the whole block centred in the panel.
    const double room = bounds.height() - m.labelHeight - 6 * m.rowGap;
    // Keys are never taller than the layout allows and never below 1. Regular layout in a 320x416
    // panel: x0 = 15, room = 416 - 50 - 48 = 318, floor(318/5) = 63 is capped at 50, block = 340
    // and y = floor(76/2) = 38.
    const double keyHeight = std::max(1.0, std::min(m.maxKeyHeight, std::floor(room / 5)));
    const double block = m.labelHeight + 5 * keyHeight + 5 * m.rowGap;
    // At least one row gap from the top, even when the block does not fit.
    double y = std::max(m.rowGap, std::floor((bounds.height() - block) / 2));

    phoneNumberLabel->setFrame({x0, y, column, m.labelHeight});
    y += m.labelHeight + m.rowGap;
    for (size_t i = 0; i < kDeleteKey; ++i) {
        const double x = x0 + (i % 3) * (m.keyWidth + m.columnGap);
        // Digit and symbol keys fill four rows of three; in the example, i = 4 ("5") lands at
        // column 1, row 1, with x = 115 and y = 96 + 58 = 154.
        m_keys[i]->setFrame({x, y + (i / 3) * (keyHeight + m.rowGap), m.keyWidth, keyHeight});
    }
    // Skips the four rows to the bottom row, 96 + 232 = 328 in the example.
    y += 4 * (keyHeight + m.rowGap);
    m_keys[kDeleteKey]->setFrame({x0, y, m.keyWidth, keyHeight});
    // Call spans the two right columns and the gap between them, 190 points wide in the regular
    // layout.
    m_keys[kCallKey]->setFrame({x0 + m.keyWidth + m.columnGap, y, 2 * m.keyWidth + m.columnGap, keyHeight});
}

void KeypadViewController::viewDidLoad() {
    VorlixViewController::viewDidLoad();
    setTitle(LocalizedString("Keypad"));
    // The base made the stretchable images in its own step.
    for (size_t i = 0; i < m_keys.size(); ++i) {
        // The call key is green, Delete blue and every other key black.
        const auto& image = i == kCallKey     ? strechingGreenButtonBackground()
                            : i == kDeleteKey ? strechingBlueButtonBackground()
                                              : strechingBlackButtonBackground();
        m_keys[i]->setBackgroundImage(image, UIControlStateNormal);
    }
}

void KeypadViewController::viewWillAppear(bool animated) {
    VorlixViewController::viewWillAppear(animated);
    if (phoneNumberLabel) phoneNumberLabel->setText(std::string());
    // Each appearance starts with an empty number.
    setPhoneNumber(std::string());
    // The keypad hides the navigation bar, animated as the appearance is.
    if (auto navigation = applicationNavigationController()) navigation->setNavigationBarHidden(true, animated);
}

void KeypadViewController::viewWillDisappear(bool animated) { VorlixViewController::viewWillDisappear(animated); }
