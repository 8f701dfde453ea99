/*
 * Maps between method names and single-bit values, where bit i stands for kNames[i] in the order
 * of the header's enum.
 */
#include "sip/SIPMethodMask.h"

#include <strings.h>

namespace {

constexpr const char* kNames[15] = {"ACK",     "BYE",    "CANCEL",   "INFO",      "INVITE",
                                    "MESSAGE", "NOTIFY", "OPTIONS",  "PRACK",     "REFER",
                                    "REGISTER", "SERVICE", "SUBSCRIBE", "UPDATE", "PUBLISH"};

}  // namespace

const char* SIPMethodMask::nameOf(int method) {
    // Zero, negatives and values with several bits, such as INVITE|ACK = 17, give "?".
    if (method <= 0 || (method & (method - 1)) != 0) return "?";
    for (int i = 0; i < 15; ++i)
        if (method == (1 << i)) return kNames[i];
    return "?";
}

int SIPMethodMask::valueOf(std::string_view name) {
    for (int i = 0; i < 15; ++i) {
        std::string_view n(kNames[i]);
        // The lengths must match first, so "INVITES" never matches "INVITE"; letter case is
        // ignored.
        if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return 1 << i;
    }
    return 0;
}
