#pragma once

#include "base/strings/UniStr.h"

class JSON_object;

// A list handler (contacts, history, recorded calls) that the dispatcher
// forwards its commands to. It gets the envelope fields so that it can
// answer later from its own thread; false when it does not know the
// command.
class TableHandlerJSON {
public:
    enum Kind { CONTACTS = 0, HISTORY = 1, RECORDED_CALLS = 2, KIND_COUNT = 3 };

    virtual ~TableHandlerJSON() = default;
    virtual bool handleCommand(const UniStr& command, int appID, int seqN, bool broadcast, const JSON_object& params,
                               JSON_object& result, const UniStr& appData) = 0;
};
