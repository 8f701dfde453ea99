/*
 * Keeps one UniLogger per name in a process-wide map; each is created and configured on first
 * request and never freed. A message passes the inline level test, logf and logv format it into a
 * stack buffer, and log wraps it in a UniLogRecord for each attached appender's format. The list
 * holds one reference per appender, and log takes another while one writes. Locks are taken in the
 * order getLoggerLock, registryMutex, then a logger's m_mutex; levels are atomics read without a
 * lock.
 */
#include "base/logging/UniLogger.h"

#include <pthread.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "base/logging/UniAppender.h"
#include "base/strings/UniStr.h"
#include "base/strings/UniStrBuf.h"

namespace {

// Process-wide state is created on first use and never destroyed, so that
// objects logging from their own static destructors still find it.
UniMutex& getLoggerLock() {
    static UniMutex* m = new UniMutex();
    return *m;
}

UniMutex& registryMutex() {
    static UniMutex* m = new UniMutex();
    return *m;
}

// Guarded by registryMutex.
std::map<std::string, UniLogger*>& registry() {
    static auto* r = new std::map<std::string, UniLogger*>();
    return *r;
}

std::atomic<UniLogger::ConfigureHook> g_configureHook{nullptr};

constexpr size_t kMarkerLen = std::char_traits<char>::length(UniLogger::kTruncMarker);

}  // namespace

UniLogger::UniLogger(const char* name) : m_name(name ? name : "") {
    m_appenders.reserve(32);
}

UniLogger::~UniLogger() {
    removeAllAppenders();
}

UniLogger* UniLogger::getLogger(const char* name) {
    if (!name) name = "";
    // Both locks stay held while the new logger is configured, so no other caller gets it before
    // its level and appenders are set.
    UniMutexLock outer(getLoggerLock());
    UniMutexLock inner(registryMutex());
    auto& reg = registry();
    auto it = reg.find(name);
    if (it != reg.end()) return it->second;
    auto* logger = new UniLogger(name);
    logger->configure();
    reg.emplace(logger->m_name, logger);
    return logger;
}

UniLogger* UniLogger::getLogger(const UniStrBuf& name) {
    return getLogger(name.c_str());
}

const char* UniLogger::getLevelName(int level) {
    switch (level) {
        case OFF: return "OFF  ";
        case FATAL: return "FATAL";
        case ERROR: return "ERROR";
        case WARN: return "WARN ";
        case INFO: return "INFO ";
        case DEBUG: return "DEBUG";
        default: return "UNKNOWN";
    }
}

int UniLogger::parseLevel(const char* text) {
    if (!text) return DEBUG;
    // Tested in this order, so a text holding both "ERROR" and "DEBUG" gives DEBUG.
    if (std::strstr(text, "DEBUG")) return DEBUG;
    if (std::strstr(text, "INFO")) return INFO;
    if (std::strstr(text, "WARN")) return WARN;
    if (std::strstr(text, "ERROR")) return ERROR;
    if (std::strstr(text, "FATAL")) return FATAL;
    if (std::strstr(text, "OFF")) return OFF;
    return DEBUG;
}

void UniLogger::logf(int level, const char* format, ...) {
    // Tested here too, since logf and logv can be called without the inline wrappers.
    if (!isEnabled(level)) return;
    va_list args;
    va_start(args, format);
    logv(level, format, args);
    va_end(args);
}

void UniLogger::logv(int level, const char* format, va_list args) {
    if (!isEnabled(level)) return;
    // No heap: the message is formatted on the stack and cut when too long.
    char buf[kMaxMessage + kMarkerLen + 1];
    if (!format) {
        log(level, "");
        return;
    }
    // At most kMaxMessage characters are written, while n is the full length. A 5000-character
    // message keeps 3996, and the 20-character marker with its terminator ends at index 4016,
    // inside the 4017-byte buffer.
    const int n = std::vsnprintf(buf, kMaxMessage + 1, format, args);
    if (n < 0) {
        // A formatting error still gives a line, with an empty message.
        buf[0] = '\0';
    } else if (n > kMaxMessage) {
        std::memcpy(buf + kMaxMessage, kTruncMarker, kMarkerLen + 1);
    }
    log(level, buf);
}

void UniLogger::log(int level, const char* text) {
    if (!isEnabled(level)) return;

    // Wall clock: log lines carry the date and time of day. One reading
    // gives both the seconds and the milliseconds, so they always agree.
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    const time_t now = tv.tv_sec;
    struct tm local;
    // record.time points at this local struct, so it is valid only during the appender calls
    // below.
    localtime_r(&now, &local);

    UniLogRecord record;
    record.time = &local;
    record.millis = static_cast<int32_t>(tv.tv_usec / 1000);
    record.utcOffset = static_cast<int32_t>(local.tm_gmtoff);
    record.level = level;
    record.category = m_name.c_str();
    record.tag = "";
    // The thread handle as a number, padded to five characters and cut to fit the 24-byte field.
    std::snprintf(record.thread, sizeof record.thread, "%5lu",
                  static_cast<unsigned long>(pthread_self()));

    if (!text) text = "";
    // The mutex is held only to pick the appender, never while it writes.
    for (size_t i = 0;; ++i) {
        UniAppender* appender;
        {
            // The lock is taken anew for each index and the size checked again, so appenders added
            // meanwhile are seen. The extra reference keeps the chosen appender alive if it is
            // removed while it formats.
            UniMutexLock lock(m_mutex);
            if (i >= m_appenders.size()) break;
            appender = m_appenders[i];
            appender->addRef();
        }
        appender->format(&record, text);
        appender->release();
    }
}

void UniLogger::log(int level, const UniStrAbstract& text) {
    if (!isEnabled(level)) return;
    log(level, text.c_str());
}

void UniLogger::addAppender(UniAppender* appender) {
    // The same appender may be added twice; it then holds two references and gets each message
    // twice.
    if (!appender) return;
    UniMutexLock lock(m_mutex);
    appender->addRef();
    m_appenders.push_back(appender);
}

void UniLogger::removeAllAppenders() {
    UniMutexLock lock(m_mutex);
    while (!m_appenders.empty()) {
        UniAppender* a = m_appenders.front();
        m_appenders.erase(m_appenders.begin());
        a->release();
    }
}

int UniLogger::getAppenderCount() const {
    UniMutexLock lock(m_mutex);
    return static_cast<int>(m_appenders.size());
}

void UniLogger::configure() {
    ConfigureHook hook = g_configureHook.load(std::memory_order_acquire);
    if (hook) {
        hook(*this);
        return;
    }
    // removeAllAppenders takes m_mutex again, which the recursive mutex allows.
    UniMutexLock lock(m_mutex);
    removeAllAppenders();
    setLevel(OFF);
}

void UniLogger::setConfigureHook(ConfigureHook hook) {
    g_configureHook.store(hook, std::memory_order_release);
}

UniMutex& UniLogger::getRegistryMutex() {
    return registryMutex();
}

void UniLogger::forEachLogger(const std::function<void(UniLogger&)>& visit) {
    UniMutexLock lock(registryMutex());
    for (auto& [name, logger] : registry()) visit(*logger);
}

UniLogScope::UniLogScope(UniLogger* logger, int level, const char* name)
    : m_logger(logger), m_level(level), m_name(name) {
    // The level is tested again in the destructor, so a level change inside the scope can log only
    // one of the pair. A null logger logs nothing.
    if (m_logger && m_logger->isEnabled(m_level)) {
        std::string text = "Entering ";
        text += m_name ? m_name : "";
        m_logger->log(m_level, text.c_str());
    }
}

UniLogScope::~UniLogScope() {
    if (m_logger && m_logger->isEnabled(m_level)) {
        std::string text = "Leaving  ";
        text += m_name ? m_name : "";
        m_logger->log(m_level, text.c_str());
    }
}
