#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/EditableLabel.h"
#include "app/VorlixViewController.h"
#include "ios/platform/ui/UIButton.h"

// The dial pad: the subscriber types a number and calls it. The number is
// kept as typed (digits, "*" and "#") and shown formatted; the call key
// closes the pad and hands the raw string on. The number label is an
// editable label whose cut, copy and paste this screen does. One shared
// instance for the process; each showing starts with an empty number.
// Main thread only.
class KeypadViewController : public VorlixViewController, public EditableLabelDelegate {
public:
    // The layouts: the regular one (also the tablet's) and the one of a
    // 4-inch phone, whose name is the class's with this suffix.
    static constexpr const char* kLayoutName = "KeypadViewController";
    static constexpr const char* kTallLayoutSuffix = "-568h@2x";
    // Application frame heights of a 4-inch phone, with the status bar
    // shown and hidden.
    static constexpr double kTallFrameWithStatusBar = 548;
    static constexpr double kTallFrameWithoutStatusBar = 568;

    // init: the regular layout's name, swapped as initWithNibName does.
    KeypadViewController();
    // initWithNibName:bundle: on a 4-inch phone the tall layout is used in
    // place of nibName (empty: the class's own).
    KeypadViewController(const std::string& nibName, const std::string& bundle);
    ~KeypadViewController() override;

    // The dial pad's own shared instance.
    static std::shared_ptr<KeypadViewController> controller();

    // Whether the main screen's application frame is a 4-inch phone's.
    static bool isFourInchScreen();
    // The layout the screen builds its view from.
    const std::string& nibName() const { return m_nibName; }
    bool usesTallLayout() const;

    // Outlets.
    std::shared_ptr<EditableLabel> phoneNumberLabel;
    std::shared_ptr<UIButton> callButton;

    // The number as typed.
    const std::string& phoneNumber() const { return m_phoneNumber; }
    // Each of these updates the label to the formatted number.
    void setPhoneNumber(const std::string& number);
    void appendDigit(const std::string& digit);
    // Nothing on an empty number.
    void deleteDigit();
    void clearDigits();

    // Key actions; a number key's tag is its digit.
    void numberKeyTapped(UIControl* key);
    void starKeyTapped(UIControl* key);
    void hashKeyTapped(UIControl* key);
    void deleteKeyTapped(UIControl* key);
    // Closes the pad, then places the call to the number as typed (an
    // empty one too: the controller answers it with its own error).
    void callKeyTapped(UIControl* key);

    // The number label's edit menu.
    void cutOnEditableLabel(EditableLabel* label) override;
    void copyOnEditableLabel(EditableLabel* label) override;
    void pasteOnEditableLabel(EditableLabel* label) override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void showNumber();
    void layoutKeys(const CGRect& bounds);

    std::string m_nibName;
    std::string m_phoneNumber;
    std::shared_ptr<UIView> m_panel;
    std::vector<std::shared_ptr<UIButton>> m_keys;  // 1..9, *, 0, #, delete, call
};
