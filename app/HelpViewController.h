#pragma once

#include <memory>
#include <string>

#include "app/BaseViewController.h"

class UIBarButtonItem;
class UIButton;
class UIImageView;
class UIToolbar;

// The instructions: one full-screen picture of two pages under a toolbar
// with "Done", the title and a button that turns the page. The page is
// one flag for the whole process, so a new help screen opens where the
// last one was left until that one goes away (which turns it back to the
// first page). A device that cannot tell its idiom counts as a phone.
// Main thread only.
class HelpViewController : public BaseViewController {
public:
    // The pictures by page (first, second) and orientation.
    static constexpr const char* kFirstPagePortrait = "Halvern-Instructions-Back-iOS7.jpg";
    static constexpr const char* kFirstPageLandscape = "Halvern-Instructions-Back-iOS7-landscape.jpg";
    static constexpr const char* kSecondPagePortrait = "Halvern-Instructions.jpg";
    static constexpr const char* kSecondPageLandscape = "Halvern-Instructions-landscape.jpg";
    // The title's colour.
    static constexpr const char* kTitleColorHex = "276397";

    HelpViewController();
    ~HelpViewController() override;

    // The process-wide page flag: false on the first page, true on the
    // second.
    static bool pageFlag();
    static void setPageFlag(bool second);

    // The toolbar, styled again each time it is read: black, translucent,
    // "Done", a flexible space, the title, a flexible space and the page
    // button.
    std::shared_ptr<UIToolbar> topToolbar();
    // Items made on first use and kept.
    std::shared_ptr<UIBarButtonItem> topToolbarDoneButton();
    std::shared_ptr<UIBarButtonItem> topToolbarTitle();
    std::shared_ptr<UIBarButtonItem> topToolNextButton();

    // The name of the picture for the page flag and orientation.
    std::string pictureName() const;
    // Whether the screen stands in one of the two landscape orientations.
    bool isLandscape() const;
    // Shows the picture of the page flag and orientation.
    void assetChange();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    // Turns the page and retitles button by the page it leaves.
    void nextAction(UIButton* button);
    // Back to the screen below, animated.
    void doneAction(UIButton* button);
    // A tablet follows the turn with the landscape or portrait picture.
    void willAnimateRotationToInterfaceOrientation(int orientation, double duration) override;

private:
    std::shared_ptr<UIToolbar> m_topToolbar;
    std::shared_ptr<UIBarButtonItem> m_doneItem;
    std::shared_ptr<UIBarButtonItem> m_titleItem;
    std::shared_ptr<UIBarButtonItem> m_nextItem;
    std::shared_ptr<UIImageView> m_picture;
    int m_interfaceOrientation;
};
