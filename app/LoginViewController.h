#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ios/platform/ui/UIAlertView.h"
#include "ios/platform/ui/UIViewController.h"

class DBVideoPhone;
class ProgressHUD;
class QelCore;
class UIButton;
class UIControl;
class UIGestureRecognizer;
class UIImageView;
class UILabel;
class UISwitch;
class UITextField;
struct Notification;

// The first screen, the root of the navigation stack: the subscriber's
// user name and password, whether they are remembered, the branding
// images, and the sign-in through the application controller. On success
// the main screen is pushed over it.
//
// An account with several usable video phones leaves the controller
// waiting for a choice: the screen then offers their numbers in an action
// sheet; a number goes to setPreferredVideoPhone, "Cancel" signs out.
//
// The screen checks nothing in the fields: what is typed goes to the
// controller (less the blanks of the user name), and every failure comes
// back as the controller's login-error notification. Main thread only.
class LoginViewController : public UIViewController, public UIActionSheetDelegate {
public:
    static constexpr const char* kVerifyingText = "Verifying Account Information";
    static constexpr const char* kChooserTitle = "Choose a video phone";
    static constexpr const char* kCancelTitle = "Cancel";
    static constexpr const char* kLabelFontName = "LeagueGothic";

    LoginViewController();
    ~LoginViewController() override;

    // The controller the screen works with: the screens' one unless set.
    std::shared_ptr<QelCore> core() const;
    void setCore(std::shared_ptr<QelCore> core) { m_core = std::move(core); }

    // Outlets.
    std::shared_ptr<UIImageView> mainLogoImageView() const { return m_mainLogoImageView.lock(); }
    std::shared_ptr<UILabel> usernameLabel() const { return m_usernameLabel.lock(); }
    std::shared_ptr<UITextField> usernameTextField() const { return m_usernameTextField.lock(); }
    std::shared_ptr<UILabel> passwordLabel() const { return m_passwordLabel.lock(); }
    std::shared_ptr<UITextField> passwordTextField() const { return m_passwordTextField.lock(); }
    std::shared_ptr<UILabel> remembermeLabel() const { return m_remembermeLabel.lock(); }
    std::shared_ptr<UISwitch> remembermeSwitch() const { return m_remembermeSwitch.lock(); }
    std::shared_ptr<UIView> mobileView() const { return m_mobileView.lock(); }
    std::shared_ptr<UIImageView> leftBottomLogo() const { return m_leftBottomLogo.lock(); }
    std::shared_ptr<UIImageView> middleBottomLogo() const { return m_middleBottomLogo.lock(); }
    std::shared_ptr<UIImageView> rightBottomLogo() const { return m_rightBottomLogo.lock(); }
    std::shared_ptr<UIButton> loginButton() const { return m_loginButton.lock(); }
    const std::shared_ptr<ProgressHUD>& progressHUD() const { return m_progressHUD; }
    // The chooser while it is shown (null otherwise).
    std::shared_ptr<UIActionSheet> videoPhoneSheet() const { return m_sheet; }

    // Actions.
    void loginAction(UIControl* sender);
    void mobileViewAction(UIGestureRecognizer* sender);
    void textFieldAction(UIControl* sender);
    void rememberMeAction(UIControl* sender);
    void linkAction(UIGestureRecognizer* sender);

    // Notifications observed while the screen shows.
    void keyboardWillChangeFrameNotification(const Notification& notification);
    void brandingInfoChangeNotification(const Notification& notification);
    void loginErrorNotification(const Notification& notification);
    void loginSuccessNotifiation(const Notification& notification);
    void chooseVideoPhoneNotification(const Notification& notification);

    // Shows the overlay and hands the fields to the controller's login.
    void login();
    // The four branding images and the link of the middle logo.
    void loadBranding();
    // The free height below the form's lowest control.
    double spaceInMobileView() const;

    // The chooser's answer: a number's index, or the cancel button.
    void actionSheetClickedButtonAtIndex(UIActionSheet* sheet, int buttonIndex) override;

    // View life.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    std::weak_ptr<LoginViewController> weakSelf();
    void observe();

    std::shared_ptr<QelCore> m_core;
    std::weak_ptr<UIImageView> m_mainLogoImageView;
    std::weak_ptr<UILabel> m_usernameLabel;
    std::weak_ptr<UITextField> m_usernameTextField;
    std::weak_ptr<UILabel> m_passwordLabel;
    std::weak_ptr<UITextField> m_passwordTextField;
    std::weak_ptr<UILabel> m_remembermeLabel;
    std::weak_ptr<UISwitch> m_remembermeSwitch;
    std::weak_ptr<UIView> m_mobileView;
    std::weak_ptr<UIImageView> m_leftBottomLogo;
    std::weak_ptr<UIImageView> m_middleBottomLogo;
    std::weak_ptr<UIImageView> m_rightBottomLogo;
    std::weak_ptr<UIButton> m_loginButton;
    std::shared_ptr<ProgressHUD> m_progressHUD;
    std::shared_ptr<UIActionSheet> m_sheet;
    std::vector<std::shared_ptr<DBVideoPhone>> m_choices;
};
