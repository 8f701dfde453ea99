#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "ios/platform/ui/ProgressHUD.h"
#include "ios/platform/ui/UIAlertView.h"
#include "ios/platform/ui/UIGestureRecognizer.h"
#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/UIImageView.h"
#include "ios/platform/ui/UITableView.h"
#include "ios/platform/ui/UIViewController.h"

class ImageView;
class QelCore;
class UINavigationController;
class UserDefaults;
struct Notification;

// The base of every screen after sign-in: the shared look (background
// pattern, stretchable button images, the three branding logos), the
// progress overlay, the reaction to the controller's sign-out, sign-in
// error, branding and no-endpoint notifications, a delayed sign-out and a
// simple keyboard move. Observations exist only while the screen is on
// screen. Main thread only.
class BaseViewController : public UIViewController,
                           public UIGestureRecognizerDelegate,
                           public ProgressHUDDelegate,
                           public UIActionSheetDelegate,
                           public UITableViewDelegate {
public:
    // Period of the sign-out retry timer.
    static constexpr int64_t kLogoutRetryMs = 1000;
    // Cap insets of the stretchable button images, in points.
    static constexpr double kButtonCapInset = 15;
    // How far leaving a screen moves a raised view back down.
    static constexpr int kKeyboardMovePhone = 100;
    static constexpr int kKeyboardMoveTablet = 250;
    static constexpr double kKeyboardMoveSeconds = 0.25;
    static constexpr const char* kNoEndpointMessage = "Unable to connect call. Please log in and try again.";
    static constexpr const char* kVerifyingText = "Verifying Account Information";

    explicit BaseViewController(std::string className = "BaseViewController");
    ~BaseViewController() override;

    // The base's one shared instance (made on first use, then
    // initializeSharedInstance). Screens that need their own declare their
    // own controller() over sharedInstance<T>().
    static std::shared_ptr<BaseViewController> controller();
    // One-time set-up of a shared instance; nothing in the base.
    virtual void initializeSharedInstance() {}

    // --- Outlets and look ---
    std::shared_ptr<UIImageView> backgroundImageView() const { return m_backgroundImageView.lock(); }
    void setBackgroundImageView(const std::shared_ptr<UIImageView>& view) { m_backgroundImageView = view; }
    std::shared_ptr<UIImageView> bottomBackgroundImageView() const { return m_bottomBackgroundImageView.lock(); }
    void setBottomBackgroundImageView(const std::shared_ptr<UIImageView>& view) { m_bottomBackgroundImageView = view; }
    std::shared_ptr<UIImageView> leftBottomLogo() const { return m_leftBottomLogo.lock(); }
    void setLeftBottomLogo(const std::shared_ptr<UIImageView>& view) { m_leftBottomLogo = view; }
    std::shared_ptr<UIImageView> middleBottomLogo() const { return m_middleBottomLogo.lock(); }
    void setMiddleBottomLogo(const std::shared_ptr<UIImageView>& view) { m_middleBottomLogo = view; }
    std::shared_ptr<UIImageView> rightButtonLogo() const { return m_rightButtonLogo.lock(); }
    void setRightButtonLogo(const std::shared_ptr<UIImageView>& view) { m_rightButtonLogo = view; }

    const std::shared_ptr<ProgressHUD>& HUD() const { return m_HUD; }
    const std::shared_ptr<UIImage>& strechingGreenButtonBackground() const { return m_green; }
    const std::shared_ptr<UIImage>& strechingBlueButtonBackground() const { return m_blue; }
    const std::shared_ptr<UIImage>& strechingBlackButtonBackground() const { return m_black; }
    bool isKeyboardOn() const { return m_isKeyboardOn; }
    void setKeyboardOn(bool on) { m_isKeyboardOn = on; }
    bool isItSelected() const { return m_isItSelected; }
    void setItSelected(bool selected) { m_isItSelected = selected; }
    UserDefaults& preferences() const;

    // --- Life cycle ---
    // Lays out the base screen (background, bottom bar, logos) when the
    // subclass has not made a view of its own.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) override;

    // --- Branding ---
    void loadBranding();
    // Records the controller's link with the application (see
    // Application::openURL) when it is a plain http or https URL.
    void linkAction(UIGestureRecognizer* sender);
    void linkHalvernAction(UIGestureRecognizer* sender);

    // --- Overlay ---
    void showHUDwithMessage(const std::string& text);
    void hideHUD();

    // --- Sign-out ---
    // Retries attemptLogout every second until the controller is ready
    // (then asks it to log out) or signed out.
    void logout();
    void attemptLogout();
    // The running retry timer; 0 when none.
    uint64_t logoutTimer() const { return m_logoutTimer; }

    // --- Keyboard ---
    // Moves the view down by points (up for a negative number) over 0.25 s.
    void keyboardUpWithNumber(int points);
    void keyboardUpAndDown(bool up, int points);

    // --- Notification handlers ---
    void loginErrorNotification(const Notification& notification);
    void brandingInfoChangeNotification(const Notification& notification);
    void loggedOutNotification(const Notification& notification);
    void makeCallNoEndpointErrorNotification(const Notification& notification);

    // --- Delegates ---
    void actionSheetDidDismissWithButtonIndex(UIActionSheet* sheet, int buttonIndex) override;
    void tableViewWillDisplayCell(UITableView* tableView, UITableViewCell* cell, const NSIndexPath& path) override;

    // The application controller the screens talk to: the one set for a
    // test or host, else the shared one.
    static std::shared_ptr<QelCore> core();
    static void setCoreForTesting(std::shared_ptr<QelCore> core);

    // The application's navigation controller (the application delegate's,
    // else the controller's), or null.
    static std::shared_ptr<UINavigationController> applicationNavigationController();
    // True on a tablet (an unknown device counts as a phone).
    static bool isTablet();

protected:
    // The shared instance of T, made once (thread-safe) with T's default
    // constructor followed by initializeSharedInstance.
    template <class T>
    static std::shared_ptr<T> sharedInstance() {
        static std::once_flag once;
        static std::shared_ptr<T> instance;
        std::call_once(once, [] {
            instance = std::make_shared<T>();
            instance->initializeSharedInstance();
        });
        return instance;
    }

    // This object as a delegate pointer of type D.
    template <class D>
    std::weak_ptr<D> selfAs() {
        return std::dynamic_pointer_cast<D>(shared_from_this());
    }

    // Observations, so a subclass may end only its own.
    const void* observerToken() const { return this; }

private:
    void addTapRecognizer(const std::shared_ptr<UIImageView>& view, bool halvern);
    void loadLogo(const std::shared_ptr<UIImageView>& view, std::shared_ptr<ImageView>& bridge,
                  const std::string& key, const std::string& phonePlaceholder, const std::string& tabletPlaceholder);
    void stopLogoutTimer();

    std::weak_ptr<UIImageView> m_backgroundImageView;
    std::weak_ptr<UIImageView> m_bottomBackgroundImageView;
    std::weak_ptr<UIImageView> m_leftBottomLogo;
    std::weak_ptr<UIImageView> m_middleBottomLogo;
    std::weak_ptr<UIImageView> m_rightButtonLogo;
    std::shared_ptr<ImageView> m_leftBridge, m_middleBridge, m_rightBridge;
    std::shared_ptr<ProgressHUD> m_HUD;
    std::shared_ptr<UIImage> m_green, m_blue, m_black;
    bool m_isKeyboardOn = false;
    bool m_isItSelected = false;
    bool m_ignoringTouches = false;
    uint64_t m_logoutTimer = 0;
};
