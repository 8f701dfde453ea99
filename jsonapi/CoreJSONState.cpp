/*
 * Maps a CoreJSONState value to its enumerator's name for logs and gate refusals.
 */
#include "jsonapi/CoreJSONState.h"

const char* getCoreJSONStateName(int state) noexcept {
    static const char* const kNames[] = {
        "UNINITIALIZED",         "WAITING_FORCED_UPDATE_CONFIRM", "WAITING_CONDITIONAL_UPDATE_CONFIRM",
        "WAITING_USERSETTINGS",  "WAITING_PXS_CREDENTIALS",       "PXS_AUTHENTICATED",
        "MISSING_MANDATORY_CONFIGURATION", "INITIALIZED",         "QUIT_ASAP",
        "QUITTING",
    };
    // For example, -1 or 10 gives "UNKNOWN"; the array order must match the enumeration.
    if (state < 0 || state >= static_cast<int>(sizeof kNames / sizeof kNames[0])) return "UNKNOWN";
    return kNames[state];
}
