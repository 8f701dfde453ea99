/*
 * Implements two rolling file appenders and a helper thread. UniPeriodicRollingFileAppender names
 * its file after the start of the current FreqMins slot and switches files in rollCheck. write
 * calls rollCheck before each line, and when ForceCreate is set PRFAHelper's thread also calls it
 * on a timer. UniDailyRollingFileAppender opens its file in the constructor; when the pattern
 * holds a '%', it reopens under a new name at the first write after the day of year changes.
 */
#include "base/logging/UniRollingFileAppender.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "base/system/OSUtils.h"
#include "base/config/UniConfig.h"
#include "base/threads/UniThread.h"

namespace {

// strftime returns 0 when the result would not fit in 98 characters plus the terminator, which
// gives an empty name.
std::string strftimeName(const std::string& pattern, const struct tm& t) {
    char buf[99];
    size_t n = strftime(buf, sizeof buf, pattern.c_str(), &t);
    return std::string(buf, n);
}

}  // namespace

// ---- PRFAHelper ----

PRFAHelper::PRFAHelper(UniPeriodicRollingFileAppender* appender, int checkIntervalMs)
    : m_appender(appender), m_intervalMs(checkIntervalMs) {
    m_thread = new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL, 0);
    m_thread->setName("UniPeriodicRollingFileAppender");
    m_thread->start();
}

PRFAHelper::~PRFAHelper() {
    m_thread->stop(true);
    m_thread->release();
}

bool PRFAHelper::isRunning() const { return m_thread->isRunning(); }

void PRFAHelper::run() {
    // With FreqMins 0 there is no slot to roll, so the thread ends at once.
    if (m_appender->getFreqMins() <= 0) return;
    // Sleeps in 100 ms steps so that a stop is seen quickly.
    const int steps = m_intervalMs / 100 > 0 ? m_intervalMs / 100 : 1;
    while (!isStopRequested()) {
        for (int i = 0; i < steps; ++i) {
            if (isStopRequested()) return;
            UniThreadAbstract::sleepMillis(m_intervalMs < 100 ? m_intervalMs : 100);
        }
        if (isStopRequested()) return;
        m_appender->rollCheck();
    }
}

// ---- UniPeriodicRollingFileAppender ----

UniPeriodicRollingFileAppender::UniPeriodicRollingFileAppender(const char* name,
                                                               const UniConfig& config)
    : UniFileAppender(name, config) {
    int f = config.getInt(configKey(m_name, "FreqMins").c_str(), 0);
    // Clamped to 0..1440: -5 gives 0 and 2000 gives 1440.
    m_freqMins = f <= 0 ? 0 : (f > kMaxFreqMins ? kMaxFreqMins : f);
    m_forceCreate = config.getBool(configKey(m_name, "ForceCreate").c_str(), false);
    if (m_forceCreate) m_helper = new PRFAHelper(this);
}

UniPeriodicRollingFileAppender::~UniPeriodicRollingFileAppender() {
    // The helper goes first, so its thread, which calls rollCheck on this object, has stopped
    // before the file is closed.
    delete m_helper;
    m_helper = nullptr;
    close();
}

void UniPeriodicRollingFileAppender::localNow(struct tm& out) const {
    time_t now = time(nullptr);
    localtime_r(&now, &out);
}

std::string UniPeriodicRollingFileAppender::slotFileName(const std::string& pattern, int freqMins,
                                                         const struct tm& now) {
    struct tm t = now;
    if (freqMins > 0) {
        // Slots restart at midnight.
        int minutes = t.tm_hour * 60 + t.tm_min;
        // Rounds down to the slot start: with FreqMins 15, 10:37 becomes 10:30, and with 1440
        // every time maps to 00:00. Only hour and minute change.
        minutes -= minutes % freqMins;
        t.tm_hour = minutes / 60;
        t.tm_min = minutes % 60;
    }
    return strftimeName(pattern, t);
}

std::string UniPeriodicRollingFileAppender::getCurrentFileName() const {
    UniMutexLock lock(m_mutex);
    return m_currentName;
}

bool UniPeriodicRollingFileAppender::reopen() {
    UniMutexLock lock(m_mutex);
    close();
    m_opened = openPath(m_currentName);
    return m_opened;
}

void UniPeriodicRollingFileAppender::rollCheck() {
    UniMutexLock lock(m_mutex);
    struct tm now;
    localNow(now);
    std::string name = slotFileName(m_path, m_freqMins, now);
    // A positive FreqMins reopens only when the slot name changed. With 0 the file is opened once
    // from the current time, and after a failed open it is retried on each call.
    if ((name != m_currentName && m_freqMins > 0) || (!m_opened && m_freqMins == 0)) {
        m_currentName = name;
        if (!reopen())
            printf("UniFileAppender [%s]: cannot open file [%s]\n", m_name.c_str(), name.c_str());
    }
}

void UniPeriodicRollingFileAppender::write(const UniLogRecord*, const char* line) {
    UniMutexLock lock(m_mutex);
    rollCheck();
    if (m_file) {
        fputs(line, m_file);
        fflush(m_file);
    }
}

// ---- UniDailyRollingFileAppender ----

UniDailyRollingFileAppender::UniDailyRollingFileAppender(const char* name, const UniConfig& config)
    : UniAppender(name, config) {
    m_filePattern = configValue(config, configKey(m_name, "File"), "");
    for (char& c : m_filePattern)
        if (c == '\\') c = '/';
    m_usesPattern = m_filePattern.find('%') != std::string::npos;
    start();
}

UniDailyRollingFileAppender::~UniDailyRollingFileAppender() { closeFile(); }

void UniDailyRollingFileAppender::localNow(struct tm& out) const {
    time_t now = time(nullptr);
    localtime_r(&now, &out);
}

void UniDailyRollingFileAppender::start() {
    UniMutexLock lock(m_mutex);
    closeFile();
    compute();
    if (!openFile())
        printf("UniDailyRollingFileAppender [%s]: cannot open file [%s]\n", m_name.c_str(),
               m_filePattern.c_str());
}

void UniDailyRollingFileAppender::compute() {
    // A pattern without '%' is used as the fixed name and m_dayOfYear stays -1, since write checks
    // the day only when there is a pattern.
    if (!m_usesPattern) {
        m_currentName = m_filePattern;
        return;
    }
    struct tm now;
    localNow(now);
    m_dayOfYear = now.tm_yday;
    m_currentName = strftimeName(m_filePattern, now);
}

bool UniDailyRollingFileAppender::openFile() {
    if (m_currentName.empty()) return false;
    OSUtils::createFolders(m_currentName.c_str(), false);
    // Appends, creates a missing file with mode 0600 and closes on exec; if fdopen fails, the
    // descriptor is closed here.
    int fd = ::open(m_currentName.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    m_file = fdopen(fd, "a+b");
    if (!m_file) ::close(fd);
    return m_file != nullptr;
}

void UniDailyRollingFileAppender::closeFile() {
    if (m_file) fclose(m_file);
    m_file = nullptr;
}

std::string UniDailyRollingFileAppender::getCurrentFileName() const {
    UniMutexLock lock(m_mutex);
    return m_currentName;
}

bool UniDailyRollingFileAppender::isOpen() const {
    UniMutexLock lock(m_mutex);
    return m_file != nullptr;
}

void UniDailyRollingFileAppender::write(const UniLogRecord*, const char* line) {
    UniMutexLock lock(m_mutex);
    if (m_usesPattern) {
        struct tm now;
        localNow(now);
        // A day of year different from the recorded one switches the file. If that open fails,
        // m_file stays null and nothing is written until the next day change reopens it.
        if (now.tm_yday != m_dayOfYear) {
            closeFile();
            compute();
            openFile();
        }
        m_dayOfYear = now.tm_yday;
    }
    if (m_file) {
        fputs(line, m_file);
        fflush(m_file);
    }
}
