#pragma once

#include <memory>
#include <string>

#include "app/BaseViewController.h"
#include "ios/platform/Application.h"
#include "ios/platform/ui/UIAlertView.h"
#include "ios/platform/ui/UILabel.h"

// The base of the two screens a call is placed from (the language-button
// screen and the dial pad): it hides the overlay and shows call errors,
// closes a modally shown screen when the call connects, refreshes the
// language buttons when the contacts change, shows the forced sign-out
// alert once per takeover, and places every call through the
// language-button screen's shared instance. Main thread only.
class VorlixViewController : public BaseViewController, public UIAlertViewDelegate {
public:
    // Marks the forced sign-out alert.
    static constexpr int kSeizedAlertTag = 848;
    static constexpr const char* kSeizedTitle = "Multiple Logins";
    static constexpr const char* kSeizedMessage = "Your account has logged in from another location.";
    static constexpr const char* kSeizedButton = "Log Off";

    explicit VorlixViewController(std::string className = "VorlixViewController");
    ~VorlixViewController() override;

    // This class's own shared instance.
    static std::shared_ptr<VorlixViewController> controller();

    // Outlets of the layout; the class itself leaves them alone.
    std::shared_ptr<UILabel> connectingLabel;
    std::shared_ptr<UIView> connectingView;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // --- Notification handlers ---
    void pxsSeizedNotification(const Notification& notification);
    void callConnectedNotification(const Notification& notification);
    void callTerminatedNotification(const Notification& notification);
    void makeCallErrorNotification(const Notification& notification);
    void droppedCallNotification(const Notification& notification);
    void updateContactNotification(const Notification& notification);

    // alertView:clickedButtonAtIndex: (any alert of this screen; the index
    // is not looked at).
    void alertViewClickedButtonAtIndex(UIAlertView* alertView, int buttonIndex) override;

    // Places a call through the language-button screen.
    void makeCallWithNumber(const std::string& number);
    // The action of a cancel button: hides the overlay and ends the call.
    void callCancelBtnTapped(UIView* sender);
    // On the next turn of the main loop, the navigation controller dismisses
    // what it presents (the "Done" of a modal screen; closes the dial pad).
    void exitViewControllerWithButton();

    // The forced sign-out alert on screen, or null.
    std::shared_ptr<UIAlertView> seizedAlert() const { return m_seizedAlert.lock(); }

private:
    std::weak_ptr<UIAlertView> m_seizedAlert;
};
