#pragma once

#include <span>
#include <string_view>

#include "base/strings/UniStr.h"

class JSON_object;
class VorlixCoreJSON;

// The front end's command list, in matching order: a name is compared with
// each entry ignoring ASCII case and the first match wins. The order puts
// the frequent call commands first.
struct DispatcherCommandJSON {
    enum Route {
        HANDLER,          // the front end's handler (none yet: not handled)
        CONTACTS,         // forwarded to a table handler
        HISTORY,
        RECORDED_CALLS,
        NO_EFFECT,        // matched, nothing done, nothing answered
        DRIVER_SETTINGS,  // the driver-settings job on its own thread
    };
    using Handler = void (*)(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);

    const char* name;
    Route route;
    Handler handler;
};

std::span<const DispatcherCommandJSON> getDispatcherCommands();
// Index of the first entry matching the name, -1 for none.
int findDispatcherCommand(std::string_view name);
// Same-length ASCII comparison ignoring case.
bool sameCommandName(std::string_view a, std::string_view b) noexcept;

// The dispatcher: true when the command was handled (or is dropped while
// the front end quits); false for a name it does not know or whose
// handler is not there.
bool dispatchCommandJSON(VorlixCoreJSON& frontEnd, int appID, int seqN, bool broadcast, const UniStr& command,
                         const JSON_object& params, JSON_object& result, const UniStr& appData);
