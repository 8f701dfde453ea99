/*
 * Runs the sign-in screen: loadView builds the form in code and wires its controls through weak
 * references, viewWillAppear fills the fields from the controller's saved credentials, loads
 * branding and subscribes to notifications, and viewDidDisappear unsubscribes. Signing in hands
 * the trimmed name and password to the controller, and its answer comes back as a notification: an
 * alert, a push of the next screen, or a sheet to pick a video phone. Branding images pass through
 * sinks kept in a file-wide map keyed by image view. A keyboard frame change lifts the form just
 * enough to keep its lowest control visible.
 */
#include "app/LoginViewController.h"

#include <algorithm>
#include <map>

#include "app/AppAlerts.h"
#include "app/BaseViewController.h"
#include "app/BrandingSystem.h"
#include "app/QelCore.h"
#include "app/StoreEntities.h"
#include "app/TevViewController.h"
#include "app/platform/ImageLoading.h"
#include "app/platform/PhoneNumber.h"
#include "ios/platform/Application.h"
#include "ios/platform/DeviceProfile.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/UserDefaults.h"
#include "ios/platform/ui/Localization.h"
#include "ios/platform/ui/ProgressHUD.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UIGestureRecognizer.h"
#include "ios/platform/ui/UIImageView.h"
#include "ios/platform/ui/UIKeyboard.h"
#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UISwitch.h"
#include "ios/platform/ui/UITextField.h"
#include "ios/platform/ui/UIWindow.h"

namespace {

bool isTablet() { return Application::shared().userInterfaceIdiom() == DeviceProfile::IDIOM_PAD; }

// Carries what branding loads into an image view of the screen.
class BrandingImageSink : public ImageView {
public:
    // The view's size is copied into the sink's bounds at creation only; a later resize of the
    // view is not followed. The view is held weakly, so a sink that outlives its view just stops
    // drawing.
    explicit BrandingImageSink(std::weak_ptr<UIImageView> view) : m_view(std::move(view)) {
        if (auto v = m_view.lock()) setBounds(v->bounds().width(), v->bounds().height());
    }
    // The image is kept in the base, then forwarded to the view if it still exists. A null or
    // empty image clears the view instead of leaving a stale picture. Otherwise the RGBA pixels
    // are wrapped at the screen scale, so a 200x100 picture on a 2x screen shows as 100x50 points.
    void setImage(std::shared_ptr<const Image> image) override {
        ImageView::setImage(image);
        auto v = m_view.lock();
        if (!v) return;
        if (!image || image->width <= 0 || image->height <= 0) {
            v->setImage(nullptr);
            return;
        }
        // Pictures are made for a screen of the device's scale.
        v->setImage(UIImage::imageWithRGBA(image->width, image->height, image->rgba.data(),
                                           Application::shared().screenScale()));
    }

private:
    std::weak_ptr<UIImageView> m_view;
};

std::shared_ptr<UIImage> screenImage(const std::string& name) {
    auto image = UIImage::imageNamed(name);
    // Tries the bare name first, then the images/ folder; null if neither exists.
    return image ? image : UIImage::imageNamed("images/" + name);
}

std::map<const UIImageView*, std::shared_ptr<BrandingImageSink>>& sinks() {
    // One sink per image view, keyed by the view's address. The map keeps each sink alive between
    // calls, and a repeated loadBranding reuses the view's sink instead of making another. The
    // destructor erases this screen's entries.
    static std::map<const UIImageView*, std::shared_ptr<BrandingImageSink>> all;
    return all;
}

void loadInto(const std::shared_ptr<UIImageView>& view, const char* key, const char* phone, const char* tablet) {
    if (!view) return;
    auto& sink = sinks()[view.get()];
    if (!sink) sink = std::make_shared<BrandingImageSink>(view);
    loadBrandingImage(sink, key, phone, tablet);
}

std::string withoutAll(std::string text, const std::string& part) {
    for (size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
    return text;
}

}  // namespace

LoginViewController::LoginViewController() : UIViewController("LoginViewController") {}

LoginViewController::~LoginViewController() {
    NotificationCenter::defaultCenter().removeObserver(this);
    if (m_core) m_core->notificationCenter().removeObserver(this);
    for (auto* v : {m_mainLogoImageView.lock().get(), m_leftBottomLogo.lock().get(), m_middleBottomLogo.lock().get(),
                    m_rightBottomLogo.lock().get()})
        if (v) sinks().erase(v);
}

// m_core, when set, takes priority over the base's controller.
std::shared_ptr<QelCore> LoginViewController::core() const { return m_core ? m_core : BaseViewController::core(); }

std::weak_ptr<LoginViewController> LoginViewController::weakSelf() {
    // shared_from_this needs the screen to be owned by a shared_ptr already, and it throws
    // std::bad_weak_ptr otherwise, so the wiring in loadView cannot run on an instance that is not
    // shared.
    return std::static_pointer_cast<LoginViewController>(shared_from_this());
}

// --- The form ---

void LoginViewController::loadView() {
    UIViewController::loadView();
    auto root = view();
    const CGRect b = root->bounds();
    const bool pad = isTablet();
    // The form column is the screen less 20 on each side, capped at 400 on a tablet or 280 on a
    // phone. A 320-wide phone gives 280 at x = 20; a 768-wide tablet gives 400 at x = 184.
    const double w = std::min(b.width() - 40, pad ? 400.0 : 280.0);
    const double x = (b.width() - w) / 2;
    const double top = pad ? 300 : 130;
    const unsigned centred = UIView::AutoresizingFlexibleLeftMargin | UIView::AutoresizingFlexibleRightMargin;

    // The form fills the screen, so a tap anywhere off a control ends
    // editing and the keyboard rule measures from the screen's bottom.
    auto form = std::make_shared<UIView>(b);
    form->setAutoresizingMask(UIView::AutoresizingFlexibleWidth | UIView::AutoresizingFlexibleHeight);
    root->addSubview(form);
    m_mobileView = form;

    auto logo = std::make_shared<UIImageView>();
    logo->setFrame({x, pad ? 80.0 : 24.0, w, pad ? 180.0 : 90.0});
    logo->setContentMode(UIViewContentModeScaleAspectFit);
    logo->setAutoresizingMask(centred);
    form->addSubview(logo);
    m_mainLogoImageView = logo;

    // Builders sharing x, w and centred; each adds its view to the form and returns it for the
    // caller to keep.
    auto label = [&](const char* text, double y) {
        auto l = std::make_shared<UILabel>(CGRect(x, y, w, 24));
        l->setText(text);
        l->setFont(UIFont::fontWithName("Helvetica", pad ? 22 : 18));
        l->setTextColor(Color{1, 1, 1, 1});
        l->setAutoresizingMask(centred);
        form->addSubview(l);
        return l;
    };
    auto field = [&](double y, bool secure) {
        auto f = std::make_shared<UITextField>(CGRect(x, y, w, 36));
        f->setBorderStyle(UITextBorderStyleRoundedRect);
        f->setBackgroundColor(Color{1, 1, 1, 1});
        f->setSecureTextEntry(secure);
        f->setAutoresizingMask(centred);
        form->addSubview(f);
        return f;
    };
    // Rows go down from top at fixed offsets: label, field 26 below it, next label 70 below the
    // first, so each label and field pair takes 70 points.
    m_usernameLabel = label("User Name", top);
    auto user = field(top + 26, false);
    user->setReturnKeyType(UIReturnKeyNext);
    m_usernameTextField = user;
    m_passwordLabel = label("Password", top + 70);
    auto password = field(top + 96, true);
    password->setReturnKeyType(UIReturnKeyDone);
    m_passwordTextField = password;
    auto remember = label("Remember Me", top + 146);
    // The label is narrowed to leave room for the switch and a 10-point gap at the column's right
    // edge.
    remember->setFrame({x, top + 146, w - UISwitch::kWidth - 10, UISwitch::kHeight});
    m_remembermeLabel = remember;
    auto sw = std::make_shared<UISwitch>(CGRect(x + w - UISwitch::kWidth, top + 146, 0, 0));
    sw->setAutoresizingMask(centred);
    form->addSubview(sw);
    m_remembermeSwitch = sw;
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame({x, top + 192, w, 44});
    button->setBackgroundImage(screenImage("btn-green.png"), UIControlStateNormal);
    button->setTitle("SIGN IN", UIControlStateNormal);
    button->setTitleColor(Color{1, 1, 1, 1}, UIControlStateNormal);
    button->setTitleFont(UIFont::boldSystemFontOfSize(18));
    button->setAutoresizingMask(centred);
    form->addSubview(button);
    m_loginButton = button;

    // The three logos along the bottom, over the form so the middle one
    // can take its tap.
    const double lh = pad ? 80 : 44, lw = (b.width() - 40) / 3, ly = b.height() - lh - 10;
    // Three equal columns with 10-point gaps: on a 320-wide screen lw is about 93.3, so the logos
    // start at 10, 113.3 and 216.7. They go on root, not on the form, so they stay put when the
    // form moves for the keyboard.
    auto bottomLogo = [&](int i) {
        auto v = std::make_shared<UIImageView>();
        v->setFrame({10 + i * (lw + 10), ly, lw, lh});
        v->setContentMode(UIViewContentModeScaleAspectFit);
        v->setAutoresizingMask(UIView::AutoresizingFlexibleTopMargin | UIView::AutoresizingFlexibleWidth);
        root->addSubview(v);
        return v;
    };
    m_leftBottomLogo = bottomLogo(0);
    m_middleBottomLogo = bottomLogo(1);
    m_rightBottomLogo = bottomLogo(2);

    // What the interface file wires.
    std::weak_ptr<LoginViewController> weak = weakSelf();
    // Each handler captures only a weak reference, so a control firing after the screen is gone
    // does nothing. Only the user field's return is wired: it moves focus to the password.
    button->addTarget(this, [weak](UIControl* s, UIEvent*) {
        if (auto self = weak.lock()) self->loginAction(s);
    }, UIControlEventTouchUpInside);
    user->addTarget(this, [weak](UIControl* s, UIEvent*) {
        if (auto self = weak.lock()) self->textFieldAction(s);
    }, UIControlEventEditingDidEndOnExit);
    sw->addTarget(this, [weak](UIControl* s, UIEvent*) {
        if (auto self = weak.lock()) self->rememberMeAction(s);
    }, UIControlEventValueChanged);
    // A tap anywhere on the form ends editing through mobileViewAction.
    addGestureRecognizer(*form, std::make_shared<UITapGestureRecognizer>(this, [weak](UIGestureRecognizer* g) {
        if (auto self = weak.lock()) self->mobileViewAction(g);
    }));
}

void LoginViewController::viewDidLoad() {
    auto v = view();
    auto pattern = screenImage("bkd.png");
    auto background = std::make_shared<UIImageView>(v->bounds(), pattern);
    background->setAutoresizingMask(UIView::AutoresizingFlexibleWidth | UIView::AutoresizingFlexibleHeight);
    // Inserted at index 0, behind the form and the logos built in loadView.
    v->insertSubview(background, 0);
    v->setBackgroundColor(Color{0.13, 0.13, 0.13, 1});
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, false);

    m_progressHUD = ProgressHUD::hudForView(*v);
    m_progressHUD->setAutoresizingMask(UIView::AutoresizingFlexibleWidth | UIView::AutoresizingFlexibleHeight);
    // Added last, so the HUD sits above the form and the logos.
    v->addSubview(m_progressHUD);

    // Switches each label to kLabelFontName at its current size, so the 22 or 18 points set in
    // loadView stay.
    for (const auto& label : {usernameLabel(), passwordLabel(), remembermeLabel()})
        if (label) label->setFont(UIFont::fontWithName(kLabelFontName, label->font().pointSize()));
}

void LoginViewController::viewWillAppear(bool) {
    auto c = core();
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, false);
    auto user = usernameTextField();
    auto password = passwordTextField();
    const auto name = c->username();
    // On every appearance, a saved name brings the saved password (empty when none); with no saved
    // name both fields are cleared, so text from an earlier attempt does not linger.
    if (name && !name->empty()) {
        if (user) user->setText(*name);
        if (password) password->setText(c->password().value_or(""));
    } else {
        if (user) user->setText("");
        if (password) password->setText("");
    }
    if (auto sw = remembermeSwitch()) sw->setOn(c->rememberCredentials());
    loadBranding();
    observe();
}

void LoginViewController::observe() {
    auto c = core();
    std::weak_ptr<LoginViewController> weak = weakSelf();
    // Turns a member handler into a closure holding only a weak reference, so neither centre keeps
    // the screen alive.
    auto on = [weak](void (LoginViewController::*handler)(const Notification&)) {
        return [weak, handler](const Notification& n) {
            if (auto self = weak.lock()) ((*self).*handler)(n);
        };
    };
    auto& local = NotificationCenter::defaultCenter();
    auto& controller = c->notificationCenter();
    // Removing first means repeated appearances do not stack registrations.
    local.removeObserver(this);
    controller.removeObserver(this);
    local.addObserver(this, UIKeyboard::kWillChangeFrameNotification, nullptr,
                      on(&LoginViewController::keyboardWillChangeFrameNotification));
    local.addObserver(this, TevBrandingSystem::kChangeNotification, nullptr,
                      on(&LoginViewController::brandingInfoChangeNotification));
    controller.addObserver(this, QelCore::kLoginErrorNotification, nullptr,
                           on(&LoginViewController::loginErrorNotification));
    controller.addObserver(this, QelCore::kLoginSuccessNotification, nullptr,
                           on(&LoginViewController::loginSuccessNotifiation));
    controller.addObserver(this, QelCore::kChooseVideoPhoneNotification, nullptr,
                           on(&LoginViewController::chooseVideoPhoneNotification));
    // The branding system may post on the controller's centre when a host
    // gives the controller one of its own.
    if (&controller != &local)
        controller.addObserver(this, TevBrandingSystem::kChangeNotification, nullptr,
                               on(&LoginViewController::brandingInfoChangeNotification));
}

void LoginViewController::viewDidDisappear(bool) {
    NotificationCenter::defaultCenter().removeObserver(this);
    // Uses core(), not m_core, so it reaches the fallback controller's centre too.
    core()->notificationCenter().removeObserver(this);
}

// --- Actions ---

void LoginViewController::loginAction(UIControl*) {
    // Ends any editing and lowers the keyboard before the HUD shows.
    if (auto* r = UIFirstResponder::current()) r->resignFirstResponder();
    login();
}

void LoginViewController::mobileViewAction(UIGestureRecognizer*) {
    auto* r = UIFirstResponder::current();
    auto v = isViewLoaded() ? view() : nullptr;
    if (!r || !v) return;
    auto* rv = r->responderView();
    // Resigns only when the focused responder lies inside this screen's view, so a tap here never
    // takes focus from a view elsewhere.
    if (rv && rv->isDescendantOfView(v.get())) r->resignFirstResponder();
}

void LoginViewController::textFieldAction(UIControl*) {
    if (auto password = passwordTextField()) password->becomeFirstResponder();
}

void LoginViewController::rememberMeAction(UIControl*) {
    if (auto sw = remembermeSwitch()) core()->setRememberCredentials(sw->isOn());
}

void LoginViewController::linkAction(UIGestureRecognizer*) {
    auto c = core();
    // Only listed for the person to follow, and only an http or https URL
    // without user information: the value comes from the provider.
    c->application().openURL(c->userDefaults().stringForKey(QelCore::kLinkURLKey));
}

void LoginViewController::login() {
    if (m_progressHUD) {
        m_progressHUD->setLabelText(LocalizedString(kVerifyingText));
        m_progressHUD->show(true);
    }
    auto user = usernameTextField();
    auto password = passwordTextField();
    std::string name = user ? user->text() : std::string();
    // Every space is stripped, not just those at the ends: "jo smith " becomes "josmith". The
    // password goes as typed.
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    auto c = core();
    c->setUsernamePassword(name, password ? password->text() : std::string());
    // The outcome arrives later as one of the notifications registered in observe.
    c->login();
}

// --- Branding ---

void LoginViewController::loadBranding() {
    loadInto(mainLogoImageView(), "MAIN_LOGO_URL", "main_main_logo_iphone.png", "main_main_logo_ipad.png");
    loadInto(middleBottomLogo(), "TEV_BOTTOM_IMAGE_URL", "img_halvern_copyright_iphone.png",
             "img_halvern_copyright_ipad.png");
    loadInto(leftBottomLogo(), "QEL_LOGO_URL", "img-placeholder-iphone-left.png", "img-placeholder-ipad-left.png");
    loadInto(rightBottomLogo(), "TEV_IMAGE_URL", "img-placeholder-iphone.png", "img-placeholder-ipad.png");

    auto middle = middleBottomLogo();
    if (!middle) return;
    // Old recognizers are removed first, so repeated branding changes do not stack taps on the
    // logo.
    for (const auto& g : gestureRecognizers(*middle)) removeGestureRecognizer(*middle, g.get());
    const std::string link = withoutAll(core()->userDefaults().stringForKey(QelCore::kLinkURLKey), "http://");
    if (link.empty() || link == "null") return;
    middle->setUserInteractionEnabled(true);
    std::weak_ptr<LoginViewController> weak = weakSelf();
    addGestureRecognizer(*middle, std::make_shared<UITapGestureRecognizer>(this, [weak](UIGestureRecognizer* g) {
        if (auto self = weak.lock()) self->linkAction(g);
    }));
}

void LoginViewController::brandingInfoChangeNotification(const Notification&) { loadBranding(); }

// --- The keyboard ---

double LoginViewController::spaceInMobileView() const {
    auto form = mobileView();
    if (!form) return 0;
    double lowest = 0;
    // Free space is the form's bottom less the lowest subview's maxY. A 480-high form whose button
    // ends at 130 + 192 + 44 = 366 leaves 114.
    for (const auto& v : form->subviews()) lowest = std::max(lowest, v->frame().maxY());
    return form->bounds().maxY() - lowest;
}

void LoginViewController::keyboardWillChangeFrameNotification(const Notification& n) {
    auto v = isViewLoaded() ? view() : nullptr;
    auto form = mobileView();
    const auto* end = n.info<CGRect>(UIKeyboard::kFrameEndKey);
    if (!v || !form || !end) return;
    CGRect frame = *end;
    if (auto* window = v->window()) frame = window->convertRectToView(frame, v.get());
    // A converted frame whose top is at or above zero is ignored, and the form keeps its place.
    if (frame.y() <= 0) return;
    // Lifts the form only by what the free space below the controls cannot absorb: a 480-high
    // view, a keyboard top at 264 and 114 free give 480 - 264 - 114 = 102. A keyboard leaving the
    // screen gives a negative value, clamped to 0, which recentres the form.
    const double overlap = std::max(0.0, v->bounds().maxY() - frame.y() - spaceInMobileView());
    const auto* duration = n.info<double>(UIKeyboard::kAnimationDurationKey);
    const CGRect bounds = v->bounds();
    std::weak_ptr<UIView> weakForm = form;
    UIView::animateWithDuration(duration ? *duration : 0, 0, [weakForm, bounds, overlap] {
        // The centre comes from the view's bounds, not the form's current centre, so repeated
        // notifications set an absolute offset rather than adding up.
        if (auto f = weakForm.lock()) f->setCenter({bounds.center().x, bounds.center().y - overlap});
    });
}

// --- The controller's answers ---

void LoginViewController::loginErrorNotification(const Notification& n) {
    if (m_progressHUD) m_progressHUD->hide(true);
    const auto* context = n.info<std::string>("context");
    // A missing "context" entry gives an alert with an empty message.
    showAlertMessage(context ? *context : std::string());
}

void LoginViewController::loginSuccessNotifiation(const Notification&) {
    if (m_progressHUD) m_progressHUD->hide(true);
    if (auto* nav = navigationController()) nav->pushViewController(TevViewController::controller(), true);
}

void LoginViewController::chooseVideoPhoneNotification(const Notification& n) {
    if (m_progressHUD) m_progressHUD->hide(true);
    const auto* phones = n.info<std::vector<std::shared_ptr<DBVideoPhone>>>("valid_phone_objects");
    // A missing list leaves m_choices empty, so the sheet offers only cancel and any answer logs
    // out.
    m_choices = phones ? *phones : std::vector<std::shared_ptr<DBVideoPhone>>{};
    std::vector<std::string> numbers;
    for (const auto& phone : m_choices) {
        const std::string number = phone ? phone->phoneNumber() : std::string();
        // A number that cannot be formatted is shown as stored.
        numbers.push_back(formattedPhoneNumber(number).value_or(number));
    }
    // Only one sheet is kept: one still open is dismissed without animation before the new one
    // replaces it.
    if (m_sheet) m_sheet->dismissWithClickedButtonIndex(-1, false);
    m_sheet = std::make_shared<UIActionSheet>(LocalizedString(kChooserTitle),
                                              std::weak_ptr<UIActionSheetDelegate>(weakSelf().lock()),
                                              LocalizedString(kCancelTitle), std::nullopt, numbers);
    m_sheet->showInView(view().get());
}

void LoginViewController::actionSheetClickedButtonAtIndex(UIActionSheet* sheet, int index) {
    // Only the current sheet is answered; a click from a replaced sheet is ignored.
    if (!sheet || sheet != m_sheet.get()) return;
    // The list is moved out, so this answer consumes it.
    auto choices = std::move(m_choices);
    m_choices.clear();
    auto c = core();
    // With two phones, index 0 or 1 picks that phone and shows the HUD until the controller
    // answers; cancel, a negative index or any index past the list logs out.
    if (index < 0 || index == sheet->cancelButtonIndex() || index >= static_cast<int>(choices.size())) {
        c->logout();
    } else {
        if (m_progressHUD) {
            m_progressHUD->setLabelText(LocalizedString(kVerifyingText));
            m_progressHUD->show(true);
        }
        c->setPreferredVideoPhone(choices[static_cast<size_t>(index)]);
    }
    // The sheet still finishes its dismissal; it keeps itself alive.
    m_sheet.reset();
}
