#pragma once

#include <cstdint>

#include "base/strings/UniStr.h"

// What an outgoing call carries from the engine's call entry to the
// endpoint's new-call callback. The last receiver deletes it. The ten
// limits travel as one block; -1 means "no limit" everywhere.
class CallApplicationParameters {
public:
    struct Limits {
        int32_t maxTxBitrate = -1;
        int32_t maxRxBitrate = -1;
        int32_t rxClasses = -1;
        int32_t txClasses = -1;
        // Filters of the receive and send video-format masks.
        int32_t rxVideoFormats = -1;
        int32_t txVideoFormats = -1;
        int32_t presentationRxClasses = -1;
        int32_t presentationTxClasses = -1;
        int32_t presentationRxFormats = -1;
        int32_t presentationTxFormats = -1;
    };

    virtual ~CallApplicationParameters() = default;

    int32_t lineNumber = -1;  // -1: the first free line
    UniStr dialString;        // as encoded for the endpoint
    UniStr userDialString;    // as the user gave it
    Limits limits;
};
