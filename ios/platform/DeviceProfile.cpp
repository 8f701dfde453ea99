/*
 * Builds a profile by model prefix alone. Phones and unmatched models keep the struct's default
 * screen and scale, and unmatched ones stay IDIOM_UNSPECIFIED.
 */
#include "ios/platform/DeviceProfile.h"

DeviceProfile DeviceProfile::forModel(const std::string& model) {
    DeviceProfile p;
    p.model = model;
    if (model.starts_with("iPad")) {
        p.idiom = IDIOM_PAD;
        p.screenWidth = 768.0;
        p.screenHeight = 1024.0;
    } else if (model.starts_with("iPhone") || model.starts_with("iPod")) {
        p.idiom = IDIOM_PHONE;
    }
    return p;
}
