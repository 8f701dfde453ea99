/*
 * Shows a two-page help picture under a toolbar. loadView builds a full-screen image view and a
 * toolbar. viewDidLoad picks the starting orientation, fills the toolbar and loads the picture.
 * The page is kept in a file-level flag rather than in the controller, so pictureName reads it
 * together with the stored orientation, while nextAction and viewWillDisappear change it. Every
 * change of page or orientation goes through assetChange, which reloads the picture; the toolbar
 * items are built lazily and cached in members.
 */
#include "app/HelpViewController.h"

#include "app/CustomColor.h"

#include "app/platform/Image.h"
#include "ios/platform/Application.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/UIImageView.h"
#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UIToolbar.h"

namespace {

// Shared by every help controller in the process; false is the first page.
bool g_secondPage = false;

// A clear, non-opaque holder of the given size for a toolbar's custom view.
std::shared_ptr<UIView> holder(double width, double height) {
    auto view = std::make_shared<UIView>(CGRect{0, 0, width, height});
    view->setBackgroundColor(Color{0, 0, 0, 0});
    view->setOpaque(false);
    return view;
}

// The pictures are JPEG, which the platform's named images do not read.
std::shared_ptr<UIImage> picture(const std::string& name) {
    auto image = Image::named(name);
    // A picture that cannot be read gives null, which assetChange passes on to the image view.
    if (!image) return nullptr;
    // The decoded pixels are rebuilt into a platform image from their width, height and RGBA
    // bytes.
    return UIImage::imageWithRGBA(image->width, image->height, image->rgba.data());
}

}  // namespace

HelpViewController::HelpViewController()
    : BaseViewController("HelpViewController"), m_interfaceOrientation(Application::ORIENTATION_PORTRAIT) {}

HelpViewController::~HelpViewController() = default;

bool HelpViewController::pageFlag() { return g_secondPage; }

void HelpViewController::setPageFlag(bool second) { g_secondPage = second; }

std::shared_ptr<UIBarButtonItem> HelpViewController::topToolbarDoneButton() {
    // Built once; later calls return the same item, so its button and target are not added twice.
    if (!m_doneItem) {
        auto view = holder(70, 22);
        auto button = UIButton::buttonWithType(UIButtonTypeRoundedRect);
        button->setFrame({0, 0, 70, 22});
        button->setTitle("Done", UIControlStateNormal);
        // The sender is cast to a button because only this button is wired to the handler.
        button->addTarget(this, [this](UIControl* sender, UIEvent*) { doneAction(static_cast<UIButton*>(sender)); },
                          UIControlEventTouchUpInside);
        view->addSubview(button);
        m_doneItem = UIBarButtonItem::withCustomView(view);
    }
    return m_doneItem;
}

std::shared_ptr<UIBarButtonItem> HelpViewController::topToolbarTitle() {
    if (!m_titleItem) {
        auto view = holder(150, 22);
        auto label = std::make_shared<UILabel>(CGRect{0, 0, 150, 22});
        // The phone's toolbar is tight: the blanks move the title clear of
        // "Done".
        label->setText(isTablet() ? "Instructions" : "    Instructions");
        label->setTextColor(CustomColor::colorWithHex(kTitleColorHex, 1.0));
        label->setBackgroundColor(Color{0, 0, 0, 0});
        label->setFont(UIFont::boldSystemFontOfSize(21));
        label->setTextAlignment(UITextAlignmentCenter);
        // The fall-back face is wider than the phone's: the title shrinks
        // rather than lose its end.
        label->setAdjustsFontSizeToFitWidth(true);
        view->addSubview(label);
        m_titleItem = UIBarButtonItem::withCustomView(view);
    }
    return m_titleItem;
}

std::shared_ptr<UIBarButtonItem> HelpViewController::topToolNextButton() {
    if (!m_nextItem) {
        // The tablet has room for the longer title "Next Page", so its button is 100 points wide
        // instead of 70.
        const double width = isTablet() ? 100 : 70;
        auto view = holder(width, 22);
        auto button = UIButton::buttonWithType(UIButtonTypeRoundedRect);
        button->setFrame({0, 0, width, 22});
        button->setTitle(isTablet() ? "Next Page" : "Next", UIControlStateNormal);
        button->addTarget(this, [this](UIControl* sender, UIEvent*) { nextAction(static_cast<UIButton*>(sender)); },
                          UIControlEventTouchUpInside);
        view->addSubview(button);
        m_nextItem = UIBarButtonItem::withCustomView(view);
    }
    return m_nextItem;
}

std::shared_ptr<UIToolbar> HelpViewController::topToolbar() {
    // Null until loadView has made the toolbar.
    if (!m_topToolbar) return nullptr;
    m_topToolbar->setBarStyle(UIBarStyleBlack);
    m_topToolbar->setTranslucent(true);
    // The items are the cached ones, so a repeated call shows the same buttons, including a page
    // button whose title nextAction has changed.
    m_topToolbar->setItems({topToolbarDoneButton(), UIBarButtonItem::flexibleSpace(), topToolbarTitle(),
                            UIBarButtonItem::flexibleSpace(), topToolNextButton()},
                           false);
    m_topToolbar->setMultipleTouchEnabled(false);
    return m_topToolbar;
}

std::string HelpViewController::pictureName() const {
    // For example, the second page in landscape left gives kSecondPageLandscape; any orientation
    // other than the two landscape ones gives a portrait name.
    if (g_secondPage) return isLandscape() ? kSecondPageLandscape : kSecondPagePortrait;
    return isLandscape() ? kFirstPageLandscape : kFirstPagePortrait;
}

bool HelpViewController::isLandscape() const {
    return m_interfaceOrientation == Application::ORIENTATION_LANDSCAPE_LEFT ||
           m_interfaceOrientation == Application::ORIENTATION_LANDSCAPE_RIGHT;
}

void HelpViewController::assetChange() {
    // Before loadView there is no image view and nothing happens.
    if (m_picture) m_picture->setImage(picture(pictureName()));
}

void HelpViewController::loadView() {
    // The view is sized from the screen itself; the picture and toolbar then stretch with it.
    const CGRect b{0, 0, Application::shared().screenWidth(), Application::shared().screenHeight()};
    auto root = std::make_shared<UIView>(b);
    setView(root);
    m_picture = std::make_shared<UIImageView>(CGRect{0, 0, b.width(), b.height()}, nullptr);
    m_picture->setContentMode(UIViewContentModeScaleToFill);
    m_picture->setAutoresizingMask(UIView::AutoresizingFlexibleWidth | UIView::AutoresizingFlexibleHeight);
    root->addSubview(m_picture);
    // The same image view is also handed to the base controller as its background image view.
    setBackgroundImageView(m_picture);
    m_topToolbar = std::make_shared<UIToolbar>(CGRect{0, 0, b.width(), UIToolbar::kHeight});
    m_topToolbar->setAutoresizingMask(UIView::AutoresizingFlexibleWidth);
    root->addSubview(m_topToolbar);
}

void HelpViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    // The screen takes the orientation it stands in when it may turn to it.
    const int device = Application::shared().deviceOrientation();
    // Values outside the range from portrait to landscape right, or ones the screen may not turn
    // to, keep the current orientation.
    if (device >= Application::ORIENTATION_PORTRAIT && device <= Application::ORIENTATION_LANDSCAPE_RIGHT &&
        shouldAutorotateToInterfaceOrientation(device))
        m_interfaceOrientation = device;
    // Called for its styling; the toolbar it returns is the member already in the view.
    topToolbar();
    assetChange();
}

void HelpViewController::nextAction(UIButton* button) {
    // A null button still turns the page, only without retitling.
    if (button) {
        const bool tablet = isTablet();
        // Leaving the second page, the button offers the next page again; leaving the first, it
        // offers the previous one.
        if (g_secondPage)
            button->setTitle(tablet ? "Next Page" : "Next", UIControlStateNormal);
        else
            button->setTitle(tablet ? "Previous Page" : "Previous", UIControlStateNormal);
    }
    g_secondPage = !g_secondPage;
    assetChange();
}

void HelpViewController::doneAction(UIButton*) {
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

void HelpViewController::willAnimateRotationToInterfaceOrientation(int orientation, double) {
    // A phone keeps the picture chosen in viewDidLoad whatever the turn.
    if (!isTablet()) return;
    m_interfaceOrientation = orientation;
    assetChange();
}

void HelpViewController::viewWillDisappear(bool animated) {
    g_secondPage = false;
    BaseViewController::viewWillDisappear(animated);
}
