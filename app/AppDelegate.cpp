#include "app/AppDelegate.h"

#include "app/QelCore.h"
#include "base/UniLogger.h"
#include "ios/platform/ui/UINavigationController.h"

namespace {

UniLogger* logger() { return UniLogger::getLogger("AppDelegate"); }

}  // namespace

std::shared_ptr<AppDelegate> AppDelegate::create(QelCore& core, Application& application,
                                                 NotificationCenter& center) {
    std::shared_ptr<AppDelegate> d(new AppDelegate(core, application, center));
    std::weak_ptr<AppDelegate> weak = d;
    center.addObserver(d.get(), QelCore::kIncomingCallNotification, nullptr, [weak](const Notification& n) {
        if (auto self = weak.lock()) self->incomingCallNotification(n);
    });
    center.addObserver(d.get(), QelCore::kCallTerminatedNotification, nullptr, [weak](const Notification& n) {
        if (auto self = weak.lock()) self->callTerminatedNotification(n);
    });
    center.addObserver(d.get(), QelCore::kPXSSeizedNotification, nullptr, [weak](const Notification& n) {
        if (auto self = weak.lock()) self->pxsSeizedNotification(n);
    });
    return d;
}

AppDelegate::AppDelegate(QelCore& core, Application& application, NotificationCenter& center)
    : m_core(core), m_application(application), m_center(center) {}

AppDelegate::~AppDelegate() { m_center.removeObserver(this); }

void AppDelegate::incomingCallNotification(const Notification& notification) {
    if (m_callingAlertView) return;
    const std::string* number = notification.info<std::string>("number");
    const std::string text = number ? *number : std::string();
    logger()->info("incomingCallNotification number : %s", text.c_str());
    Alert alert;
    alert.title = "Incoming Call";
    alert.message = text;
    alert.buttons = {"Reject", "Accept"};
    alert.tag = kCallingAlertTag;
    alert.delegate = weak_from_this();
    m_callingAlertView = alert;
    m_application.showAlert(std::move(alert));
}

void AppDelegate::alertClickedButton(const Alert& alert, int buttonIndex) {
    if (alert.tag != kCallingAlertTag) return;
    m_application.setApplicationIconBadgeNumber(0);
    if (buttonIndex == kAcceptButton) {
        auto nav = m_core.navigationController();
        auto top = nav ? nav->topViewController() : nullptr;
        if (top && top->presentedViewController()) {
            // The call's screen must not open under the modal one.
            QelCore* core = &m_core;
            top->dismissViewControllerAnimated(true, [core] { core->answerIncomingCall(); });
        } else {
            m_core.answerIncomingCall();
        }
    } else if (buttonIndex == kRejectButton) {
        m_core.endCall();
    }
    m_callingAlertView.reset();
}

void AppDelegate::callTerminatedNotification(const Notification&) { closeCallingAlert(); }

void AppDelegate::pxsSeizedNotification(const Notification&) { closeCallingAlert(); }

void AppDelegate::closeCallingAlert() {
    if (!m_callingAlertView) return;
    const std::vector<Alert> alerts = m_application.presentedAlerts();
    for (size_t i = 0; i < alerts.size(); ++i) {
        if (alerts[i].tag == kCallingAlertTag && alerts[i].delegate.lock().get() == this) {
            m_application.dismissAlert(i);
            break;
        }
    }
    m_callingAlertView.reset();
}
