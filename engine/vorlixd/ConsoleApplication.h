#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "base/streams/ArcHandler.h"
#include "base/core/UniRef.h"
#include "engine/core/JsonLineApplication.h"

// The console front end of vorlixd: every notification of the engine as one
// JSON object on a line, named as the JSON front end names its events
// ({"notification":"callNotification","op":"onCallEvent",...}). Operations
// the front end turns into no event (timers, share-type changes) print
// nothing. Lines go out whole and in arrival order, whatever thread raised
// them.
class ConsoleApplication : public JsonLineApplication {
public:
    // Called after a call event is printed, on the call's thread; it must not
    // block on the engine (the daemon queues the work for its main thread).
    using CallEventHook = std::function<void(int line, int event, int detail)>;

    // out: where the lines go (stdout in the daemon). callsOnly: print only
    // call (with the far end's keys) and endpoint notifications.
    ConsoleApplication(const char* name, std::FILE* out, bool callsOnly = false);
    ~ConsoleApplication() override;

    void setCallEventHook(CallEventHook hook);
    // The folder the engine reads its resources (slides, sounds) from; set
    // before the core starts.
    void setResourceFolder(const std::string& folder);
    ArcHandler* getResourceArchive() override;
    void onCallEvent(int line, int event, int detail) override;

    // The front end's event name of an operation; null when it makes none,
    // the operation's own name when the front end has no other.
    static const char* frontEndName(const std::string& op);
    // A recorded line with its front-end name in front; empty to drop it.
    static std::string rename(const std::string& line, bool callsOnly);

private:
    std::FILE* m_out;
    CallEventHook m_hook;
    UniRef<ArcHandler> m_resources;
};
