#include "app/platform/PhoneNumber.h"

#include <memory>
#include <mutex>

#include <phonenumbers/asyoutypeformatter.h>
#include <phonenumbers/phonenumberutil.h>

namespace {
std::mutex g_regionMutex;
std::string g_region = "US";
}  // namespace

bool isTenDigitNumber(std::string_view text) {
    if (text.size() != 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string digitsOnly(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

void setPhoneNumberRegion(const std::string& region) {
    std::lock_guard lock(g_regionMutex);
    g_region = region;
}

std::string phoneNumberRegion() {
    std::lock_guard lock(g_regionMutex);
    return g_region;
}

std::optional<std::string> formattedPhoneNumber(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // A new formatter per number: it keeps the digits typed so far.
    std::unique_ptr<i18n::phonenumbers::AsYouTypeFormatter> formatter(
        i18n::phonenumbers::PhoneNumberUtil::GetInstance()->GetAsYouTypeFormatter(phoneNumberRegion()));
    std::string result;
    for (unsigned char c : *text) {
        // The formatter takes code points; bytes above ASCII are not digits
        // or signs it knows, so they are left out like other letters.
        if (c >= 0x80) continue;
        formatter->InputDigit(static_cast<char32_t>(c), &result);
    }
    return result;
}
