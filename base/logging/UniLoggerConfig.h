#pragma once

#include "base/config/ConfigFileObserver.h"
#include "base/logging/UniLogger.h"
#include "base/system/UniPath.h"

class UniAppender;
class UniConfig;

// Runs reconfigureAll when the logging configuration file changes.
class UniLogger::UniLoggerConfigFileChangedEventHandler : public FileChangedEventHandler {
public:
    void onFileChanged(void* data) override;
};

// Process-wide state of the logging configuration ("unilog.cfg"): the
// loaded key = value settings, the shared appenders by name and the log
// root. The work itself is done by UniLogger::init, reconfigureAll,
// configure, getCategoryValue and setRootPath.
class UniLoggerConfig {
public:
    // Whether init starts a ConfigFileObserver on the loaded file. Off, and
    // the engine never turns it on.
    static void setObserve(bool on);
    static bool getObserve();

    static UniPath getRootPath();

    // The shared appender of that name with a reference for the caller, or
    // null when no category uses it.
    static UniAppender* getAppender(const char* name);
    static int getAppenderCount();

    // Creates an appender by its type name (case-insensitive; anything
    // unknown gives a console appender), reading its settings from config.
    static UniAppender* createAppender(const char* type, const char* name, UniConfig& config);
};
