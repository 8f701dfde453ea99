/*
 * The shared base for the application's screens. It builds a background and a translucent bottom
 * bar holding three logos, and fills those logos from branding addresses through bridges that copy
 * the loaded pixels into the views. Each screen observes the controller's sign-in, branding,
 * sign-out and no-endpoint notifications only between appearing and disappearing. It also manages
 * a progress overlay that blocks touches until it is hidden, a repeating sign-out retry timer, and
 * moves the view when the keyboard comes up. The destructor undoes each piece of state that is
 * still active.
 */
#include "app/BaseViewController.h"

#include <mutex>

#include "app/AppAlerts.h"
#include "app/BrandingSystem.h"
#include "app/QelCore.h"
#include "app/platform/ImageLoading.h"
#include "ios/platform/Application.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/UserDefaults.h"
#include "ios/platform/ui/Localization.h"
#include "ios/platform/ui/UIColor.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UserInterface.h"

namespace {

// Shows what image loading puts into the stand-in image view on a logo of
// the view tree.
class LogoBridge : public ImageView {
public:
    // The bridge's size is taken from the target's bounds when it is made and is not updated
    // afterwards.
    explicit LogoBridge(const std::shared_ptr<UIImageView>& target)
        : ImageView(target->bounds().width(), target->bounds().height()), m_target(target) {}

    // An expired target never matches, so loadLogo replaces the bridge once its view has gone.
    bool shows(const UIImageView* view) const { return m_target.lock().get() == view; }

    void setImage(std::shared_ptr<const Image> image) override {
        ImageView::setImage(image);
        auto target = m_target.lock();
        if (!target) return;
        // An empty image or one with a zero side clears the logo, rather than drawing nothing over
        // the previous one.
        if (!image || image->width <= 0 || image->height <= 0) {
            target->setImage(nullptr);
            return;
        }
        target->setImage(UIImage::imageWithRGBA(image->width, image->height, image->rgba.data(),
                                                Application::shared().screenScale()));
    }

private:
    // Weak, so a pending load never keeps a removed logo view alive.
    std::weak_ptr<UIImageView> m_target;
};

std::shared_ptr<QelCore>& coreOverride() {
    // Set only by setCoreForTesting; while null, core() uses the controller's shared instance.
    static std::shared_ptr<QelCore> core;
    return core;
}

std::string removeAll(std::string text, const std::string& part) {
    for (size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
    return text;
}

// Bottom bar heights in points.
constexpr double kBottomBarPhone = 50;
// Both heights also set the logo sizes: each logo is the bar height less 12 points of padding.
constexpr double kBottomBarTablet = 80;

}  // namespace

BaseViewController::BaseViewController(std::string className) : UIViewController(std::move(className)) {}

BaseViewController::~BaseViewController() {
    NotificationCenter::defaultCenter().removeObserver(observerToken());
    stopLogoutTimer();
    // Without this, a screen destroyed while its overlay was up would leave the whole application
    // ignoring touches.
    if (m_ignoringTouches) UserInterface::endIgnoringInteractionEvents();
}

std::shared_ptr<BaseViewController> BaseViewController::controller() {
    return sharedInstance<BaseViewController>();
}

std::shared_ptr<QelCore> BaseViewController::core() {
    if (auto& c = coreOverride()) return c;
    return QelCore::instance();
}

void BaseViewController::setCoreForTesting(std::shared_ptr<QelCore> core) { coreOverride() = std::move(core); }

std::shared_ptr<UINavigationController> BaseViewController::applicationNavigationController() {
    if (auto delegate = UserInterface::delegate()) {
        // The delegate's stack is used only when it is present, non-null and really a navigation
        // controller; otherwise the controller's stack is used, which may be null.
        if (auto nav = delegate->navigationController(); nav && *nav) {
            if (auto asNav = std::dynamic_pointer_cast<UINavigationController>(*nav)) return asNav;
        }
    }
    return core()->navigationController();
}

bool BaseViewController::isTablet() {
    return Application::shared().userInterfaceIdiom() == DeviceProfile::IDIOM_PAD;
}

UserDefaults& BaseViewController::preferences() const { return UserDefaults::standard(); }

// --- Life cycle ---

void BaseViewController::loadView() {
    // Subviews are added back to front: background, then bar, then logos, so the logos draw above
    // the bar.
    UIViewController::loadView();
    auto root = view();
    const CGRect b = root->bounds();
    const double bar = isTablet() ? kBottomBarTablet : kBottomBarPhone;

    auto background = std::make_shared<UIImageView>(b, nullptr);
    background->setAutoresizingMask(UIView::AutoresizingFlexibleWidth | UIView::AutoresizingFlexibleHeight);
    root->addSubview(background);
    m_backgroundImageView = background;

    auto bottom = std::make_shared<UIImageView>(CGRect(0, b.height() - bar, b.width(), bar), nullptr);
    bottom->setBackgroundColor(Color{0, 0, 0, 0.55});
    bottom->setAutoresizingMask(UIView::AutoresizingFlexibleWidth | UIView::AutoresizingFlexibleTopMargin);
    root->addSubview(bottom);
    m_bottomBackgroundImageView = bottom;

    // Three logos across the bar: left, middle (wider), right.
    const double pad = 6, h = bar - 2 * pad, side = b.width() / 4, middle = b.width() / 2 - 2 * pad;
    // On a 320-point-wide phone with a 50-point bar, the logos span x 6 to 80, 86 to 234 and 240
    // to 314, each 38 points tall and 44 points above the bottom. A 768-point tablet with an
    // 80-point bar gives 6 to 192, 198 to 570 and 576 to 762.
    const double y = b.height() - bar + pad;
    auto makeLogo = [&](const CGRect& frame, unsigned mask) {
        auto logo = std::make_shared<UIImageView>(frame, nullptr);
        logo->setContentMode(UIViewContentModeScaleAspectFit);
        logo->setAutoresizingMask(mask | UIView::AutoresizingFlexibleTopMargin);
        root->addSubview(logo);
        return logo;
    };
    auto left = makeLogo(CGRect(pad, y, side - pad, h), UIView::AutoresizingFlexibleRightMargin);
    auto mid = makeLogo(CGRect(side + pad, y, middle, h),
                        UIView::AutoresizingFlexibleLeftMargin | UIView::AutoresizingFlexibleRightMargin);
    auto right = makeLogo(CGRect(b.width() - side, y, side - pad, h), UIView::AutoresizingFlexibleLeftMargin);
    m_leftBottomLogo = left;
    m_middleBottomLogo = mid;
    m_rightButtonLogo = right;
}

void BaseViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    UserInterface::setStatusBarHidden(false, false);

    // The overlay exists from here on; every overlay method returns early while it is null, as
    // before the view has loaded.
    m_HUD = ProgressHUD::hudForView(*view());
    m_HUD->setDelegate(selfAs<ProgressHUDDelegate>());

    if (auto background = backgroundImageView())
        setBackgroundColor(*background, UIColor::colorWithPatternImage(UIImage::imageNamed("images/bkd.png")));
    const UIEdgeInsets caps{kButtonCapInset, kButtonCapInset, kButtonCapInset, kButtonCapInset};
    auto stretch = [&caps](const char* name) -> std::shared_ptr<UIImage> {
        auto image = UIImage::imageNamed(name);
        return image ? image->resizableImageWithCapInsets(caps) : nullptr;
    };
    m_green = stretch("images/btn-green.png");
    m_blue = stretch("images/btn-blue.png");
    m_black = stretch("images/btn-black.png");

    addTapRecognizer(rightButtonLogo(), false);
    addTapRecognizer(middleBottomLogo(), false);
    // Only the left logo goes to linkHalvernAction, which does nothing.
    addTapRecognizer(leftBottomLogo(), true);

    // Runs after the taps are added and may remove the middle logo's tap again when no link is
    // stored.
    loadBranding();
}

void BaseViewController::addTapRecognizer(const std::shared_ptr<UIImageView>& view, bool halvern) {
    if (!view) return;
    std::weak_ptr<UIViewController> weak = weak_from_this();
    // The weak capture keeps the recognizer from holding the screen alive through its view.
    auto tap = std::make_shared<UITapGestureRecognizer>(this, [weak, halvern](UIGestureRecognizer* sender) {
        auto self = std::dynamic_pointer_cast<BaseViewController>(weak.lock());
        if (!self) return;
        if (halvern)
            self->linkHalvernAction(sender);
        else
            self->linkAction(sender);
    });
    tap->setDelegate(selfAs<UIGestureRecognizerDelegate>());
    // Image views take no touches of their own.
    view->setUserInteractionEnabled(true);
    addGestureRecognizer(*view, tap);
}

void BaseViewController::viewWillAppear(bool animated) {
    UserInterface::setStatusBarHidden(false, false);
    if (m_HUD) m_HUD->setFrame(CGRect(0, 0, view()->bounds().width(), view()->bounds().height()));

    NotificationCenter& center = NotificationCenter::defaultCenter();
    const void* token = observerToken();
    std::weak_ptr<UIViewController> weak = weak_from_this();
    // Every observation shares the screen's token, so viewWillDisappear and the destructor can
    // each remove them with one call.
    auto on = [&center, token, weak](const char* name, void (BaseViewController::*handler)(const Notification&)) {
        center.addObserver(token, name, nullptr, [weak, handler](const Notification& n) {
            if (auto self = std::dynamic_pointer_cast<BaseViewController>(weak.lock())) ((*self).*handler)(n);
        });
    };
    on(QelCore::kLoginErrorNotification, &BaseViewController::loginErrorNotification);
    on(QelCore::kBrandingInfoChangeNotification, &BaseViewController::brandingInfoChangeNotification);
    on(QelCore::kLoggedOutNotification, &BaseViewController::loggedOutNotification);
    on(QelCore::kMakeCallNoEndpointErrorNotification, &BaseViewController::makeCallNoEndpointErrorNotification);

    // Reloaded on every appearance, because branding may have changed while the screen was not
    // observing.
    loadBranding();
    UIViewController::viewWillAppear(animated);
}

void BaseViewController::viewWillDisappear(bool animated) {
    // A view that is still lifted for the keyboard is moved back before the screen leaves.
    if (m_isKeyboardOn) keyboardUpAndDown(false, isTablet() ? kKeyboardMoveTablet : kKeyboardMovePhone);
    NotificationCenter::defaultCenter().removeObserver(observerToken());
    UIViewController::viewWillDisappear(animated);
}

bool BaseViewController::shouldAutorotateToInterfaceOrientation(int orientation) {
    // Phones allow portrait only. Tablets allow every orientation and resize the overlay to the
    // current bounds.
    if (!isTablet()) return orientation == Application::ORIENTATION_PORTRAIT;
    if (m_HUD && isViewLoaded()) m_HUD->setFrame(CGRect(0, 0, view()->bounds().width(), view()->bounds().height()));
    return true;
}

// --- Branding ---

void BaseViewController::loadLogo(const std::shared_ptr<UIImageView>& view, std::shared_ptr<ImageView>& bridge,
                                  const std::string& key, const std::string& phonePlaceholder,
                                  const std::string& tabletPlaceholder) {
    if (!view) return;
    auto current = std::dynamic_pointer_cast<LogoBridge>(bridge);
    // Reuses the bridge while it still serves this view; a reloaded view gets a new bridge, which
    // the member then keeps alive during loading.
    if (!current || !current->shows(view.get())) bridge = std::make_shared<LogoBridge>(view);
    loadBrandingImage(bridge, key, phonePlaceholder, tabletPlaceholder);
}

void BaseViewController::loadBranding() {
    // The right logo reads a key written here as literal text, while the others use the
    // controller's constants.
    loadLogo(middleBottomLogo(), m_middleBridge, QelCore::kTevBottomImageURLKey, "img_halvern_copyright_iphone.png",
             "img_halvern_copyright_ipad.png");
    loadLogo(leftBottomLogo(), m_leftBridge, QelCore::kQelLogoURLKey, "img-placeholder-iphone-left.png",
             "img-placeholder-ipad-left.png");
    loadLogo(rightButtonLogo(), m_rightBridge, "TEV_IMAGE_URL", "img-placeholder-iphone.png",
             "img-placeholder-ipad.png");

    auto middle = middleBottomLogo();
    if (!middle) return;
    const std::string link = removeAll(preferences().stringForKey(QelCore::kLinkURLKey), "http://");
    // Every recognizer on the middle logo is removed first, so repeated branding loads never stack
    // taps.
    for (auto& recognizer : gestureRecognizers(*middle)) removeGestureRecognizer(*middle, recognizer.get());
    if (link.empty() || link == "null") return;
    addTapRecognizer(middle, false);
}

void BaseViewController::linkAction(UIGestureRecognizer*) {
    auto c = core();
    const std::string url = c->linkURL();
    // Only listed for the person to follow, and only a plain http(s) link:
    // the value comes from the provider's server.
    if (!url.empty()) c->application().openURL(url);
}

void BaseViewController::linkHalvernAction(UIGestureRecognizer*) {}

// --- Overlay ---

void BaseViewController::showHUDwithMessage(const std::string& text) {
    if (!m_HUD) return;
    auto nav = applicationNavigationController();
    // Placed on the navigation stack's view when one exists, so it also covers the navigation bar.
    auto host = nav ? nav->view() : view();
    host->addSubview(m_HUD);
    m_HUD->setLabelText(LocalizedString(text));
    // The flag pairs each begin with exactly one end, so showing the overlay twice still needs
    // only one hide.
    if (!m_ignoringTouches) {
        UserInterface::beginIgnoringInteractionEvents();
        m_ignoringTouches = true;
    }
    m_HUD->show(true);
}

void BaseViewController::hideHUD() {
    if (m_HUD) m_HUD->hide(true);
    if (m_ignoringTouches) {
        UserInterface::endIgnoringInteractionEvents();
        m_ignoringTouches = false;
    }
}

void BaseViewController::actionSheetDidDismissWithButtonIndex(UIActionSheet*, int) {
    if (!m_HUD) return;
    auto root = view();
    root->addSubview(m_HUD);
    m_HUD->setFrame(CGRect(0, 0, root->bounds().width(), root->bounds().height()));
    // The overlay is shown on the screen's own view, sized to it and labelled with the verifying
    // text, whatever button was chosen.
    m_HUD->setLabelText(kVerifyingText);
    if (!m_ignoringTouches) {
        UserInterface::beginIgnoringInteractionEvents();
        m_ignoringTouches = true;
    }
    m_HUD->show(true);
}

void BaseViewController::tableViewWillDisplayCell(UITableView*, UITableViewCell*, const NSIndexPath&) {}

// --- Sign-out ---

void BaseViewController::logout() {
    // One retry timer per screen: a second request joins the running one.
    if (m_logoutTimer) return;
    std::weak_ptr<UIViewController> weak = weak_from_this();
    // The first attempt comes one interval after the request, not at once.
    m_logoutTimer = MainLoop::main().every(kLogoutRetryMs, [weak] {
        if (auto self = std::dynamic_pointer_cast<BaseViewController>(weak.lock())) self->attemptLogout();
    });
}

void BaseViewController::attemptLogout() {
    auto c = core();
    const int state = c->state();
    // Only state 4 signs out, and state 0 gives up without signing out; any other state keeps the
    // timer polling.
    if (state == 4) {
        c->logout();
        stopLogoutTimer();
    } else if (state == 0) {
        stopLogoutTimer();
    }
}

void BaseViewController::stopLogoutTimer() {
    if (m_logoutTimer) MainLoop::main().cancel(m_logoutTimer);
    // Zero means no timer, which lets logout() start a new one.
    m_logoutTimer = 0;
}

// --- Keyboard ---

void BaseViewController::keyboardUpWithNumber(int points) {
    auto v = view();
    UIView::animateWithDuration(kKeyboardMoveSeconds, [&v, points] {
        CGRect f = v->frame();
        // A negative number lifts the view: an origin of 0 moved by -100 ends at -100.
        f.origin.y += points;
        v->setFrame(f);
    });
}

void BaseViewController::keyboardUpAndDown(bool up, int points) {
    m_isKeyboardOn = up;
    // Going up subtracts the points and going down adds them back, so each pair of calls returns
    // the view to where it started.
    keyboardUpWithNumber(up ? -points : points);
}

// --- Notifications ---

void BaseViewController::loginErrorNotification(const Notification&) {
    // The application's stack is preferred; the screen's own stack is used only when there is
    // none.
    if (auto nav = applicationNavigationController())
        nav->popToRootViewControllerAnimated(true);
    else if (UINavigationController* own = navigationController())
        own->popToRootViewControllerAnimated(true);
}

void BaseViewController::brandingInfoChangeNotification(const Notification&) { loadBranding(); }

void BaseViewController::loggedOutNotification(const Notification&) {
    std::weak_ptr<UIViewController> weak = weak_from_this();
    auto done = [weak] {
        if (auto nav = applicationNavigationController()) nav->popToRootViewControllerAnimated(false);
        if (auto self = std::dynamic_pointer_cast<BaseViewController>(weak.lock()))
            NotificationCenter::defaultCenter().removeObserver(self->observerToken(),
                                                               QelCore::kLoggedOutNotification);
    };
    // With nothing presented there is no dismissal to wait for.
    UINavigationController* own = navigationController();
    if (!own || !own->dismissViewControllerAnimated(true, done)) done();
}

void BaseViewController::makeCallNoEndpointErrorNotification(const Notification&) {
    if (auto nav = applicationNavigationController()) nav->popToRootViewControllerAnimated(true);
    // The stack is popped before the alert appears, and then the controller signs out.
    showAlertMessage(kNoEndpointMessage);
    core()->logout();
}
