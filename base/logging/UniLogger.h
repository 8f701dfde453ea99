#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/logging/UniLogFormat.h"
#include "base/threads/UniMutex.h"

class UniAppender;
class UniStrAbstract;
class UniStrBuf;
class UniStr;
class UniStrArray;
class UniPath;

#define UNILOG_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

// What the core hands to each appender for one message. Lives on the stack
// of UniLogger::log and is valid only during the appender call.
struct UniLogRecord {
    const struct tm* time = nullptr;   // local calendar time of the message
    int32_t millis = 0;                // 0..999 within the second
    int32_t utcOffset = 0;             // seconds east of UTC
    int32_t level = 0;                 // UniLogger::Level
    const char* category = "";         // the logger's name
    const char* tag = "";              // always empty (layout token %s)
    char thread[24] = {};              // "%5lu" of the thread handle
};

// A named logging category. Obtained once by name through getLogger and
// kept for the life of the process. What a category writes, and where, is
// decided by the logging configuration; until one is loaded every category
// is OFF and has no appender.
class UniLogger {
public:
    enum Level : int32_t {
        OFF = -1,
        FATAL = 0,
        ERROR = 1,
        WARN = 2,
        INFO = 3,
        DEBUG = 4,
    };

    // Longest formatted message kept whole; longer ones are cut here and
    // get kTruncMarker appended.
    static constexpr int kMaxMessage = 3996;
    static constexpr const char* kTruncMarker = " [...!TRUNCATED!...]";

    // Never null; one logger per exact (case-sensitive) name.
    static UniLogger* getLogger(const char* name);
    static UniLogger* getLogger(const UniStrBuf& name);

    // Five-character layout name ("WARN ", "OFF  "); "UNKNOWN" outside -1..4.
    static const char* getLevelName(int level);
    // Substring test in the order DEBUG, INFO, WARN, ERROR, FATAL, OFF;
    // none of them gives DEBUG.
    static int parseLevel(const char* text);

    // The level test is inline: a disabled message costs one compare.
    bool isEnabled(int level) const noexcept {
        return level <= m_level.load(std::memory_order_relaxed);
    }
    bool isDebugEnabled() const noexcept { return isEnabled(DEBUG); }
    bool isInfoEnabled() const noexcept { return isEnabled(INFO); }

    int getLevel() const noexcept { return m_level.load(std::memory_order_relaxed); }
    void setLevel(int level) noexcept { m_level.store(level, std::memory_order_relaxed); }
    const char* getName() const noexcept { return m_name.c_str(); }

    // printf-style entry points. The format is checked against the
    // arguments when the call is compiled (UniLogFormat); the level test is
    // inline, so a disabled message costs one compare and formats nothing.
    template <typename... Args>
    void debug(UniLogFormat<std::type_identity_t<Args>...> format, Args... args) {
        if (isEnabled(DEBUG)) logf(DEBUG, format.c_str(), args...);
    }
    template <typename... Args>
    void info(UniLogFormat<std::type_identity_t<Args>...> format, Args... args) {
        if (isEnabled(INFO)) logf(INFO, format.c_str(), args...);
    }
    template <typename... Args>
    void warn(UniLogFormat<std::type_identity_t<Args>...> format, Args... args) {
        if (isEnabled(WARN)) logf(WARN, format.c_str(), args...);
    }
    template <typename... Args>
    void error(UniLogFormat<std::type_identity_t<Args>...> format, Args... args) {
        if (isEnabled(ERROR)) logf(ERROR, format.c_str(), args...);
    }
    template <typename... Args>
    void fatal(UniLogFormat<std::type_identity_t<Args>...> format, Args... args) {
        if (isEnabled(FATAL)) logf(FATAL, format.c_str(), args...);
    }

    // A message without arguments is a plain text, never a format: a '%'
    // in it is written as it is.
    void debug(const char* text) { if (isEnabled(DEBUG)) logf(DEBUG, "%s", text); }
    void info(const char* text) { if (isEnabled(INFO)) logf(INFO, "%s", text); }
    void warn(const char* text) { if (isEnabled(WARN)) logf(WARN, "%s", text); }
    void error(const char* text) { if (isEnabled(ERROR)) logf(ERROR, "%s", text); }
    void fatal(const char* text) { if (isEnabled(FATAL)) logf(FATAL, "%s", text); }

    // Ready texts: written as they are, '%' is not interpreted.
    void debug(const UniStrAbstract& text) { if (isEnabled(DEBUG)) log(DEBUG, text); }
    void info(const UniStrAbstract& text) { if (isEnabled(INFO)) log(INFO, text); }
    void warn(const UniStrAbstract& text) { if (isEnabled(WARN)) log(WARN, text); }
    void error(const UniStrAbstract& text) { if (isEnabled(ERROR)) log(ERROR, text); }

    void logf(int level, const char* format, ...) UNILOG_PRINTF(3, 4);
    void logv(int level, const char* format, va_list args) UNILOG_PRINTF(3, 0);
    void log(int level, const char* text);
    void log(int level, const UniStrAbstract& text);

    // Each attached appender holds one reference taken here.
    void addAppender(UniAppender* appender);
    void removeAllAppenders();
    int getAppenderCount() const;

    // The logger's mutex guards its appender list; it is recursive, so the
    // configuration may hold it while removing and adding appenders.
    UniMutex& getMutex() noexcept { return m_mutex; }

    // Sets level and appenders from the loaded logging configuration (the
    // callers hold the registry mutex). Without a configuration the logger
    // becomes OFF with no appenders. The configuration installs the code
    // that does the work through setConfigureHook.
    void configure();
    using ConfigureHook = void (*)(UniLogger& logger);
    static void setConfigureHook(ConfigureHook hook);

    // The logging configuration (defined with it, not by the core).
    class UniLoggerConfigFileChangedEventHandler;
    static bool init(const UniStrArray& candidates);
    static void setRootPath(const UniPath& root);
    static bool reconfigureAll();
    static UniStr getCategoryValue(const UniStr& key);

    // Registry access for the configuration: the registry mutex (taken after
    // the getLogger lock, before any logger's mutex) and a walk over every
    // logger in name order, which holds the registry mutex while it runs.
    static UniMutex& getRegistryMutex();
    static void forEachLogger(const std::function<void(UniLogger&)>& visit);

    virtual ~UniLogger();

    UniLogger(const UniLogger&) = delete;
    UniLogger& operator=(const UniLogger&) = delete;

private:
    explicit UniLogger(const char* name);

    std::string m_name;
    std::atomic<int32_t> m_level{WARN};
    mutable UniMutex m_mutex;
    std::vector<UniAppender*> m_appenders;
};

// Traces a scope: "Entering <name>" when built, "Leaving  <name>" when left,
// both at the given level. The name is kept by pointer, not copied.
class UniLogScope {
public:
    UniLogScope(UniLogger* logger, int level, const char* name);
    ~UniLogScope();
    UniLogScope(const UniLogScope&) = delete;
    UniLogScope& operator=(const UniLogScope&) = delete;

private:
    UniLogger* m_logger;
    int m_level;
    const char* m_name;
};
