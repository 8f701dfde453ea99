#pragma once

// Start-up state of the JSON interface; the order matters to the start-up
// pass, which only ever moves forward through the waiting states.
enum CoreJSONState : int {
    UNINITIALIZED = 0,
    WAITING_FORCED_UPDATE_CONFIRM,
    WAITING_CONDITIONAL_UPDATE_CONFIRM,
    WAITING_USERSETTINGS,
    WAITING_PXS_CREDENTIALS,
    PXS_AUTHENTICATED,
    MISSING_MANDATORY_CONFIGURATION,
    INITIALIZED,
    QUIT_ASAP,
    QUITTING,
};

// The state's name as logged and as the error word of a gate refusal;
// "UNKNOWN" outside the enumeration.
const char* getCoreJSONStateName(int state) noexcept;
