/*
 * Handles the engine notifications shared by the call screens. Observers are added when the screen
 * appears and, apart from the takeover one, removed when it disappears. Each observer calls its
 * handler only while the screen still exists. A takeover shows the sign-out alert once and removes
 * its own observer, and tapping that alert pops the navigation stack to its root. A connected call
 * closes the presented screen on the next main-loop turn, and calls are placed through
 * TevViewController and ended through the core.
 */
#include "app/VorlixViewController.h"

#include "app/AppAlerts.h"
#include "app/QelCore.h"
#include "app/TevViewController.h"
#include "base/logging/UniLogger.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/Localization.h"
#include "ios/platform/ui/UINavigationController.h"

namespace {

// Indexed together with the handler table in viewWillAppear, so an entry moved here must move
// there too.
const char* const kObserved[] = {
    QelCore::kPXSSeizedNotification,       QelCore::kCallConnectedNotification,
    QelCore::kCallTerminatedNotification,  QelCore::kMakeCallErrorNotification,
    QelCore::kDroppedCallNotification,     QelCore::kContactsUpdatedNotification,
};

}  // namespace

VorlixViewController::VorlixViewController(std::string className) : BaseViewController(std::move(className)) {}

VorlixViewController::~VorlixViewController() = default;

std::shared_ptr<VorlixViewController> VorlixViewController::controller() {
    return sharedInstance<VorlixViewController>();
}

void VorlixViewController::viewDidLoad() { BaseViewController::viewDidLoad(); }

void VorlixViewController::viewWillAppear(bool animated) {
    BaseViewController::viewWillAppear(animated);
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Observers hold the screen weakly, so a notification that arrives after it is gone calls
    // nothing.
    std::weak_ptr<UIViewController> weak = weak_from_this();
    using Handler = void (VorlixViewController::*)(const Notification&);
    const Handler handlers[] = {
        &VorlixViewController::pxsSeizedNotification,      &VorlixViewController::callConnectedNotification,
        &VorlixViewController::callTerminatedNotification, &VorlixViewController::makeCallErrorNotification,
        &VorlixViewController::droppedCallNotification,    &VorlixViewController::updateContactNotification,
    };
    for (size_t i = 0; i < std::size(kObserved); ++i) {
        Handler handler = handlers[i];
        center.addObserver(observerToken(), kObserved[i], nullptr, [weak, handler](const Notification& n) {
            // dynamic_pointer_cast yields null for an object of another class, so the handler runs
            // only on a VorlixViewController.
            if (auto self = std::dynamic_pointer_cast<VorlixViewController>(weak.lock())) ((*self).*handler)(n);
        });
    }
}

void VorlixViewController::viewWillDisappear(bool animated) {
    BaseViewController::viewWillDisappear(animated);
    hideHUD();
    NotificationCenter& center = NotificationCenter::defaultCenter();
    for (const char* name : kObserved)
        if (std::string(name) != QelCore::kPXSSeizedNotification) center.removeObserver(observerToken(), name);
}

void VorlixViewController::pxsSeizedNotification(const Notification&) {
    // One takeover, one alert.
    NotificationCenter::defaultCenter().removeObserver(observerToken(), QelCore::kPXSSeizedNotification);
    // m_seizedAlert is weak, so seizedAlert() reports null once nothing else holds the alert.
    auto alert = std::make_shared<UIAlertView>(LocalizedString(kSeizedTitle), LocalizedString(kSeizedMessage),
                                               selfAs<UIAlertViewDelegate>(), LocalizedString(kSeizedButton),
                                               std::vector<std::string>{});
    alert->setTag(kSeizedAlertTag);
    alert->show();
    m_seizedAlert = alert;
}

void VorlixViewController::alertViewClickedButtonAtIndex(UIAlertView* alertView, int) {
    // The badge is cleared for any alert of this screen; only the takeover alert also pops to the
    // root.
    core()->application().setApplicationIconBadgeNumber(0);
    if (alertView && alertView->tag() == kSeizedAlertTag) {
        if (auto nav = applicationNavigationController()) nav->popToRootViewControllerAnimated(false);
    }
}

void VorlixViewController::callConnectedNotification(const Notification&) {
    // The dismissal is posted to the main loop, while the overlay is hidden at once.
    exitViewControllerWithButton();
    hideHUD();
}

void VorlixViewController::callTerminatedNotification(const Notification&) { hideHUD(); }

void VorlixViewController::makeCallErrorNotification(const Notification& notification) {
    hideHUD();
    const std::string* context = notification.info<std::string>("context");
    // With no "context" entry, the alert shows the localization of an empty string.
    showAlertMessage(LocalizedString(context ? *context : std::string()));
}

void VorlixViewController::droppedCallNotification(const Notification&) {
    UniLogger::getLogger("VorlixViewController")->info("droppedCallNotification");
}

void VorlixViewController::updateContactNotification(const Notification&) { TevViewController::controller()->updateUI(); }

void VorlixViewController::makeCallWithNumber(const std::string& number) {
    TevViewController::controller()->makeCall(number);
}

void VorlixViewController::callCancelBtnTapped(UIView*) {
    hideHUD();
    core()->endCall();
}

void VorlixViewController::exitViewControllerWithButton() {
    std::weak_ptr<UIViewController> weak = weak_from_this();
    MainLoop::main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (UINavigationController* nav = self->navigationController()) nav->dismissViewControllerAnimated(true, [] {});
    });
}
