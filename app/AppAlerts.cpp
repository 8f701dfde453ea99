#include "app/AppAlerts.h"

#include "ios/platform/Application.h"

void showAlertMessage(const std::string& message) {
    Alert alert;
    alert.title = "Alert";
    alert.message = message;
    alert.buttons = {"OK"};
    Application::shared().showAlert(std::move(alert));
}

void showServerErrorAlert() { showAlertMessage(kServerErrorMessage); }
