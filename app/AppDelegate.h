#pragma once

#include <memory>
#include <optional>

#include "ios/platform/Application.h"
#include "ios/platform/NotificationCenter.h"

class QelCore;
class UINavigationController;

// The application delegate's part in an incoming call: the Accept and
// Reject alert shown for the controller's incoming-call notification, and
// closed, with no action, when the call ends or the account is seized.
// Main thread only.
class AppDelegate : public AlertDelegate, public std::enable_shared_from_this<AppDelegate> {
public:
    // Tells the alert apart from the other alerts of the application.
    static constexpr int kCallingAlertTag = 0x1ca11;
    static constexpr int kRejectButton = 0;
    static constexpr int kAcceptButton = 1;

    // Observes the incoming, terminated and seizure notifications of center
    // until it goes.
    static std::shared_ptr<AppDelegate> create(QelCore& core, Application& application, NotificationCenter& center);
    ~AppDelegate() override;

    void incomingCallNotification(const Notification& notification);
    void callTerminatedNotification(const Notification& notification);
    void pxsSeizedNotification(const Notification& notification);
    // alertView:clickedButtonAtIndex:
    void alertClickedButton(const Alert& alert, int buttonIndex) override;

    // The alert on screen; none when no alert is up.
    const std::optional<Alert>& callingAlertView() const { return m_callingAlertView; }

private:
    AppDelegate(QelCore& core, Application& application, NotificationCenter& center);
    void closeCallingAlert();

    QelCore& m_core;
    Application& m_application;
    NotificationCenter& m_center;
    std::optional<Alert> m_callingAlertView;
};
