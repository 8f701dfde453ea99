#pragma once

#include <span>
#include <string_view>

#include "base/strings/UniStr.h"

class JSON_object;
class VorlixCore;

// The second command table: commands answered straight from the core.
// One per worker, living as long as it; it holds the core without a
// reference (the front end outlives its workers).
class JSONProxy_VorlixCore {
public:
    using Handler = void (*)(JSONProxy_VorlixCore& proxy, const JSON_object& params, JSON_object& result);
    struct Command {
        const char* name;
        Handler handler;
    };

    explicit JSONProxy_VorlixCore(VorlixCore* core) noexcept : m_core(core) {}
    virtual ~JSONProxy_VorlixCore() = default;

    // True when the name matched a command whose handler ran.
    bool dispatch(const UniStr& command, const JSON_object& params, JSON_object& result);

    VorlixCore* getCore() const noexcept { return m_core; }

    // The proxy's commands in matching order.
    static std::span<const Command> getCommands();
    static int findCommand(std::string_view name);

private:
    VorlixCore* m_core;
};
