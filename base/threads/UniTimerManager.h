#pragma once

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/threads/Runnable.h"
#include "base/events/UniEvent.h"
#include "base/threads/UniMutex.h"

class UniThread;
class UniTimer;
class UniTimerReporterManager;

// Fires the due timers of one UniTimer, one firing after the other, on its
// own "UniTimerReporter" thread.
class UniTimerReporter : public Runnable {
public:
    UniTimerReporter(UniTimerReporterManager* manager, int priorityValue);
    ~UniTimerReporter() override;

    void run() override;
    void wakeUp(UniTimer* timer);

    // The timer whose listeners the calling thread is running now, if any.
    static UniTimer* currentTimer() noexcept;

private:
    friend class UniTimerReporterManager;

    UniTimerReporterManager* m_manager;
    std::atomic<UniTimer*> m_timer{nullptr};
    UniThread* m_thread;
    [[maybe_unused]] int m_priorityValue;  // recorded only: threads keep the normal scheduler
    UniEvent m_wake;
    int m_pending = 0;  // firings left, including the current one; manager lock
};

// The reporters of the timer manager: idle ones wait, busy ones serve one
// timer each.
class UniTimerReporterManager {
public:
    UniTimerReporterManager(int priorityValue, int count, int growBy);
    UniTimerReporterManager(const UniTimerReporterManager&) = delete;
    UniTimerReporterManager& operator=(const UniTimerReporterManager&) = delete;
    virtual ~UniTimerReporterManager();

    // Hands a due timer to a reporter; a timer already being served gets one
    // more firing on the same reporter, so its listeners never overlap.
    void report(UniTimer* timer);
    // Drops the further firings counted for this timer.
    void cancel(UniTimer* timer);
    // Waits up to about a second for each busy reporter, ends the free ones
    // and prints the statistics; the number still busy. The destructor runs
    // it when nobody did.
    int shutdown();

    int getCreatedCount();
    int getBusyCount();
    int getMaxBusyCount();

private:
    friend class UniTimerReporter;

    // After a firing: true when the reporter went back to idle.
    bool finishFiring(UniTimerReporter* reporter);
    // Back to the front of the idle list; the timer's callback is over.
    void setIdle(UniTimerReporter* reporter);

    int m_priorityValue;
    int m_created;
    int m_growBy;
    std::unordered_map<UniTimer*, UniTimerReporter*> m_busy;
    std::vector<UniTimerReporter*> m_idle;  // the back is the first to use
    UniMutex m_mutex;
    int m_busyCount = 0;
    int m_maxBusyCount = 0;
    bool m_shutDown = false;
};

// The process-wide scheduler of every UniTimer: keeps the due timers in
// order on its "TimerManager" thread and hands each due one to a reporter.
class UniTimerManager : public Runnable {
public:
    static constexpr int kMaxTimers = 8192;
    static constexpr int kReporters = 16;

    // Created on first use (every UniTimer asks for it when constructed, so
    // it outlives every timer); prints its statistics when destroyed.
    static UniTimerManager* getInstance();

    ~UniTimerManager() override;

    // False (and an ERROR log) when kMaxTimers timers are already due.
    bool schedule(UniTimer* timer, uint32_t dueMs);
    void unschedule(UniTimer* timer);
    // Unschedules and schedules at dueMs in one step.
    bool reschedule(UniTimer* timer, uint32_t dueMs);

    void run() override;

    int getQueueLength();
    int getMaxQueueLength();
    UniTimerReporterManager* getReporterManager() noexcept { return m_reporters; }

    // Process-wide counters, printed at shutdown.
    static std::atomic<int> s_timersAlive;
    static std::atomic<int> s_timersDestroying;
    static std::atomic<int> s_timersWaiting;
    // True once the manager has been destroyed (process exit).
    static bool isShutDown() noexcept;

private:
    UniTimerManager();

    struct Entry {
        UniTimer* timer;
        int64_t due;    // monoMs() time
        uint64_t seq;   // later schedules of an equal due time fire first
    };

    static bool before(const Entry& a, const Entry& b) noexcept {
        return a.due < b.due || (a.due == b.due && a.seq > b.seq);
    }
    // Milliseconds on the monotonic clock, never wrapping.
    static int64_t monoMs();
    bool insertLocked(UniTimer* timer, int64_t due);
    bool removeLocked(UniTimer* timer);
    void place(size_t i, const Entry& e);
    void siftUp(size_t i);
    void siftDown(size_t i);
    void removeAt(size_t i);

    UniThread* m_thread;
    int m_priorityValue = 0;
    UniTimerReporterManager* m_reporters;
    std::vector<Entry> m_heap;  // binary min-heap, capacity kMaxTimers
    uint64_t m_seq = 0;
    UniMutex m_mutex;
    UniEvent m_wake;
    int m_maxLength = 0;
};
