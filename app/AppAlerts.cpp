/*
 * Shows a one-button message alert through the application object and, when a key window exists,
 * also draws it as an alert view on screen. One shared closer is the delegate of both forms. A
 * click on the application's alert dismisses the matching drawn view, and a click on the drawn
 * view dismisses the matching application alert. Alerts are matched by title and message, so two
 * alerts with the same text cannot be told apart.
 */
#include "app/AppAlerts.h"

#include <memory>

#include "ios/platform/Application.h"
#include "ios/platform/ui/UIAlertView.h"
#include "ios/platform/ui/UserInterface.h"

namespace {

// Keeps the application object's record of an alert and its drawn form in
// step: answering either closes the other.
class DrawnAlertCloser : public UIAlertViewDelegate, public AlertDelegate {
public:
    void alertClickedButton(const Alert& alert, int buttonIndex) override {
        // Stops at the first visible view whose text matches, and dismisses it unanimated with the
        // same button index.
        for (auto& shown : UIModalAlert::visibleAlerts()) {
            auto* view = dynamic_cast<UIAlertView*>(shown.get());
            if (view && view->title() == alert.title && view->message() == alert.message) {
                view->dismissWithClickedButtonIndex(buttonIndex, false);
                break;
            }
        }
    }

    void alertViewClickedButtonAtIndex(UIAlertView* alert, int) override {
        Application& app = Application::shared();
        auto shown = app.presentedAlerts();
        // Counts down from the end, so when two presented alerts share the same text, the one
        // shown last is dismissed.
        for (size_t i = shown.size(); i-- > 0;) {
            if (shown[i].title == alert->title() && shown[i].message == alert->message()) {
                app.dismissAlert(i);
                break;
            }
        }
    }
};

std::shared_ptr<DrawnAlertCloser> closer() {
    // A single closer for the whole program: the alert keeps its delegate weakly, so this static
    // reference is what keeps the closer alive while alerts are up.
    static auto c = std::make_shared<DrawnAlertCloser>();
    return c;
}

}  // namespace

void showAlertMessage(const std::string& message) {
    Alert alert;
    alert.title = "Alert";
    alert.message = message;
    alert.buttons = {"OK"};
    // Drawn over the window as well when there is one to draw on.
    const bool drawn = UserInterface::keyWindow() != nullptr;
    if (drawn) alert.delegate = closer();
    Application::shared().showAlert(alert);
    if (drawn) {
        // Drawn only after the application has recorded the alert, with the one "OK" text as its
        // only button.
        auto view = std::make_shared<UIAlertView>(alert.title, alert.message, closer(), alert.buttons.front(),
                                                  std::vector<std::string>{});
        view->show();
    }
}

void showServerErrorAlert() { showAlertMessage(kServerErrorMessage); }
