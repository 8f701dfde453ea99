#pragma once

#include <ctime>
#include <string>

#include "base/threads/Runnable.h"
#include "base/logging/UniAppender.h"
#include "base/logging/UniFileAppender.h"
#include "base/threads/UniMutex.h"

class UniThread;
class UniPeriodicRollingFileAppender;

// Rolls a periodic appender about once a minute, so the next file exists
// even when nothing is logged (thread "UniPeriodicRollingFileAppender").
class PRFAHelper : public Runnable {
public:
    // Starts its thread at once.
    explicit PRFAHelper(UniPeriodicRollingFileAppender* appender, int checkIntervalMs = 60000);
    PRFAHelper(const PRFAHelper&) = delete;
    PRFAHelper& operator=(const PRFAHelper&) = delete;
    // Stops the thread and waits for it.
    ~PRFAHelper() override;

    void run() override;
    bool isRunning() const;

private:
    UniPeriodicRollingFileAppender* m_appender;
    int m_intervalMs;
    UniThread* m_thread;
};

// A file whose name is a strftime pattern of the start of the current
// FreqMins-minute slot of the day; a new slot starts a new file.
class UniPeriodicRollingFileAppender : public UniFileAppender {
public:
    static constexpr int kMaxFreqMins = 1440;

    UniPeriodicRollingFileAppender(const char* name, const UniConfig& config);
    ~UniPeriodicRollingFileAppender() override;

    void write(const UniLogRecord* record, const char* line) override;

    virtual bool reopen();
    // Switches to the file of the current slot when it changed.
    virtual void rollCheck();

    int getFreqMins() const noexcept { return m_freqMins; }
    bool getForceCreate() const noexcept { return m_forceCreate; }
    std::string getCurrentFileName() const;

    // The file name for a local time: the pattern applied to the start of
    // the time's slot (at most 98 characters).
    static std::string slotFileName(const std::string& pattern, int freqMins, const struct tm& now);

protected:
    // Local wall-clock time; tests put their own clock here.
    virtual void localNow(struct tm& out) const;

private:
    int m_freqMins = 0;
    bool m_forceCreate = false;
    PRFAHelper* m_helper = nullptr;
    std::string m_currentName;
};

// A file named by a strftime pattern of the local date, switched at the
// first write of each new day. Opens in its constructor.
class UniDailyRollingFileAppender : public UniAppender {
public:
    UniDailyRollingFileAppender(const char* name, const UniConfig& config);
    ~UniDailyRollingFileAppender() override;

    void write(const UniLogRecord* record, const char* line) override;

    std::string getCurrentFileName() const;
    bool isOpen() const;

protected:
    virtual void localNow(struct tm& out) const;
    // Starts the file for the current day; call after changing the clock.
    void start();

private:
    void compute();
    bool openFile();
    void closeFile();

    std::string m_filePattern;
    std::string m_currentName;
    bool m_usesPattern = false;
    mutable UniMutex m_mutex;
    int m_dayOfYear = -1;
    FILE* m_file = nullptr;
};
