#pragma once

#include <optional>
#include <string>
#include <string_view>

// Phone-number helpers of the screens. The display form comes from
// libphonenumber's as-you-type formatter for the region setting.

// Exactly ten characters, each 0-9.
bool isTenDigitNumber(std::string_view text);
// The characters 0-9 of text, in order.
std::string digitsOnly(std::string_view text);
// The number as it is shown while typed; none for an absent argument.
std::optional<std::string> formattedPhoneNumber(const std::optional<std::string>& text);

// The region the formatter formats for (two letters, default "US").
void setPhoneNumberRegion(const std::string& region);
std::string phoneNumberRegion();
