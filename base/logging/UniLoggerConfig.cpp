/*
 * Holds the process-wide logging settings and turns them into logger setups. init picks the first
 * readable candidate file and calls reconfigureAll, which reloads the settings, releases the
 * shared appenders and has each registered logger configure again. configureLogger, installed as
 * the configure hook, reads the logger's category value, sets its level and attaches appenders by
 * name, creating each one on first use. An optional observer calls reconfigureAll when the loaded
 * file changes.
 */
#include "base/logging/UniLoggerConfig.h"

#include <strings.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/logging/UniAppender.h"
#include "base/config/UniConfig.h"
#include "base/logging/UniConsoleAppender.h"
#include "base/logging/UniFileAppender.h"
#include "base/logging/UniRollingFileAppender.h"
#include "base/strings/UniStr.h"
#include "base/containers/UniStrArray.h"
#include "base/logging/UniSyslogAppender.h"

namespace {

// observerMutex guards observer and observe; configMutex guards config and root. Code that needs
// several locks takes the registry mutex first, then a logger's mutex, then configMutex.
struct ConfigState {
    UniMutex observerMutex;
    UniMutex configMutex;
    // Case-insensitive keys, word booleans, no file name and no logger of
    // its own (its read errors are not logged).
    UniConfig config{nullptr, false, UniConfig::BOOL_WORDS};
    UniPath root;
    // Guarded by the logger registry mutex.
    std::vector<std::pair<std::string, UniAppender*>> appenders;
    ConfigFileObserver* observer = nullptr;
    bool observe = false;
    UniLogger::UniLoggerConfigFileChangedEventHandler handler;
};

// Never destroyed: loggers may still log from static destructors.
ConfigState& state() {
    static ConfigState* s = new ConfigState();
    return *s;
}

// Strips spaces only, not tabs; an all-blank text gives an empty string.
std::string trimBlanks(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// Level, then appender names: split at ',', trimmed, empty ones dropped.
std::vector<std::string> splitCategoryValue(const std::string& value) {
    std::vector<std::string> out;
    size_t start = 0;
    // Looping while start <= size also takes the piece after the last comma: "INFO, A1,,A2 " gives
    // INFO, A1 and A2, and an empty value gives nothing.
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        std::string e = trimBlanks(value.substr(start, comma - start));
        if (!e.empty()) out.push_back(e);
        start = comma + 1;
    }
    return out;
}

UniAppender* findAppender(const std::string& name) {
    for (auto& [n, a] : state().appenders)
        if (n == name) return a;
    return nullptr;
}

void configureLogger(UniLogger& logger) {
    ConfigState& st = state();
    UniMutexLock registryLock(UniLogger::getRegistryMutex());
    UniMutexLock loggerLock(logger.getMutex());
    // The old appenders are dropped first, so a category that lost an appender no longer writes to
    // it.
    logger.removeAllAppenders();

    UniMutexLock configLock(st.configMutex);
    UniStr value = UniLogger::getCategoryValue(UniStr((std::string("category.") + logger.getName()).c_str()));
    std::vector<std::string> elems = splitCategoryValue(value.c_str());
    // With no elements the logger keeps its former level and stays without appenders.
    if (elems.empty()) return;
    logger.setLevel(UniLogger::parseLevel(elems[0].c_str()));
    for (size_t i = 1; i < elems.size(); ++i) {
        const std::string& name = elems[i];
        UniAppender* a = findAppender(name);
        // The first logger naming an appender creates it from the type stored under the appender's
        // key; later loggers share that same object.
        if (!a) {
            std::string type = UniAppender::configValue(st.config, UniAppender::configKey(name), "");
            a = UniLoggerConfig::createAppender(type.c_str(), name.c_str(), st.config);
            st.appenders.emplace_back(name, a);  // keeps the construction reference
        }
        logger.addAppender(a);
    }
}

void installHook() { UniLogger::setConfigureHook(&configureLogger); }

}  // namespace

void UniLogger::UniLoggerConfigFileChangedEventHandler::onFileChanged(void*) {
    UniLogger::reconfigureAll();
}

UniAppender* UniLoggerConfig::createAppender(const char* type, const char* name,
                                             UniConfig& config) {
    // Matching ignores case; for FileAppender the Root written into the shared config replaces any
    // Root given in the file.
    if (strcasecmp(type, "FileAppender") == 0) {
        // The plain file appender always writes below the log root.
        config.setString(UniAppender::configKey(name, "Root").c_str(), state().root.c_str());
        return new UniFileAppender(name, config);
    }
    if (strcasecmp(type, "DailyRollingFileAppender") == 0)
        return new UniDailyRollingFileAppender(name, config);
    if (strcasecmp(type, "PeriodicRollingFileAppender") == 0)
        return new UniPeriodicRollingFileAppender(name, config);
    if (strcasecmp(type, "SyslogAppender") == 0) return new UniSyslogAppender(name, config);
    if (strcasecmp(type, "AndroidLogCatAppender") == 0)
        return new UniAndroidLogCatAppender(name, config);
    return new UniConsoleAppender(name, config);
}

void UniLoggerConfig::setObserve(bool on) {
    UniMutexLock lock(state().observerMutex);
    state().observe = on;
}

bool UniLoggerConfig::getObserve() {
    UniMutexLock lock(state().observerMutex);
    return state().observe;
}

UniPath UniLoggerConfig::getRootPath() {
    UniMutexLock lock(state().configMutex);
    return state().root;
}

// The caller must release the returned reference; a null name is looked up as the empty name.
UniAppender* UniLoggerConfig::getAppender(const char* name) {
    UniMutexLock lock(UniLogger::getRegistryMutex());
    UniAppender* a = findAppender(name ? name : "");
    if (a) a->addRef();
    return a;
}

int UniLoggerConfig::getAppenderCount() {
    UniMutexLock lock(UniLogger::getRegistryMutex());
    return static_cast<int>(state().appenders.size());
}

// Tries the key, then each prefix cut at its last dot: "category.net.http", then "category.net",
// then "category", then rootCategory, then OFF. Values are trimmed, so a blank entry counts as
// missing.
UniStr UniLogger::getCategoryValue(const UniStr& key) {
    ConfigState& st = state();
    UniMutexLock lock(st.configMutex);
    UniStr v = st.config.getString(key, UniStr()).trim();
    if (!v.isEmpty()) return v;
    int p = key.lastIndexOf('.');
    if (p >= 2) return getCategoryValue(key.substring(0, p));
    v = st.config.getString("rootCategory", "").trim();
    return v.isEmpty() ? UniStr("OFF") : v;
}

void UniLogger::setRootPath(const UniPath& root) {
    UniMutexLock lock(state().configMutex);
    state().root = root;
}

// Uses the first non-empty candidate that fopen can open for reading. It returns true once a file
// is chosen, even if its reload fails, and false with the file name unchanged when none opens.
bool UniLogger::init(const UniStrArray& candidates) {
    ConfigState& st = state();
    installHook();
    {
        UniMutexLock lock(st.observerMutex);
        // A former observer is deleted first, so only the newly chosen file is watched.
        if (st.observer) {
            delete st.observer;
            st.observer = nullptr;
        }
    }
    for (int i = 0; i < candidates.size(); ++i) {
        const UniStr* path = candidates.getPtr(i);
        if (!path || path->isEmpty()) continue;
        FILE* f = fopen(path->c_str(), "r");
        if (!f) continue;
        fclose(f);
        {
            UniMutexLock lock(st.configMutex);
            st.config.setFileName(path->c_str());
        }
        reconfigureAll();
        UniMutexLock lock(st.observerMutex);
        if (st.observe && !st.observer) {
            UniStr name;
            {
                UniMutexLock cl(st.configMutex);
                name = st.config.getFileName();
            }
            st.observer = new ConfigFileObserver(name.c_str(), 500, &st.handler, nullptr);
            st.observer->start();
        }
        return true;
    }
    return false;
}

bool UniLogger::reconfigureAll() {
    ConfigState& st = state();
    installHook();
    {
        // A failed read keeps the previous settings, so loggers stay as they are.
        UniMutexLock lock(st.configMutex);
        if (!st.config.reload()) return false;
    }
    UniMutexLock registryLock(getRegistryMutex());
    // Every appender is taken out of the list before it is released, so the next configure pass
    // rebuilds each one from the new settings.
    while (!st.appenders.empty()) {
        UniAppender* a = st.appenders.front().second;
        st.appenders.erase(st.appenders.begin());
        a->release();
    }
    // Each logger drops its references to the old appenders, then configure attaches new ones.
    forEachLogger([](UniLogger& logger) {
        UniMutexLock lock(logger.getMutex());
        logger.removeAllAppenders();
        logger.configure();
    });
    return true;
}
