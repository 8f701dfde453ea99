#pragma once

#include <string>

// The application's modal alerts, shown through the application object:
// title "Alert", the message, one "OK" button, no delegate.
void showAlertMessage(const std::string& message);
// The alert for a server that could not be reached.
void showServerErrorAlert();

inline constexpr const char* kServerErrorMessage = "There was a server error. Please try again later.";
