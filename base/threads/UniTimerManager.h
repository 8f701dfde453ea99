#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "base/threads/Runnable.h"
#include "base/events/UniEvent.h"
#include "base/threads/UniMutex.h"

class UniThread;
class UniTimer;
class UniTimerReporterManager;

// Fires the due timers of one UniTimer, one firing after the other, on its
// own "UniTimerReporter" thread; then the next waiting timer, if any.
class UniTimerReporter : public Runnable {
public:
    UniTimerReporter(UniTimerReporterManager* manager, int priorityValue);
    ~UniTimerReporter() override;

    void run() override;
    // Hands the timer over; restart when the thread ended for idleness (it
    // may still be on its way out) and must be started again.
    void wakeUp(UniTimer* timer, bool restart = false);

    // The timer whose listeners the calling thread is running now, if any.
    static UniTimer* currentTimer() noexcept;

private:
    friend class UniTimerReporterManager;

    UniTimerReporterManager* m_manager;
    std::atomic<UniTimer*> m_timer{nullptr};
    UniThread* m_thread;
    [[maybe_unused]] int m_priorityValue;  // recorded only: threads keep the normal scheduler
    UniEvent m_wake;
    int m_pending = 0;       // firings left, including the current one; manager lock
    bool m_asleep = false;   // its thread ended for idleness; manager lock
};

// The reporters of the timer manager: idle ones wait, busy ones serve one
// timer each. The pool is bounded: beyond the reporters made at start it
// grows on demand up to a maximum, and when every reporter is busy a due
// timer waits its turn instead of getting a thread of its own. Threads
// beyond the starting count end after an idle time (the reporter object is
// kept and starts a thread again when needed); the starting ones wait
// without any periodic wake-up.
class UniTimerReporterManager {
public:
    static constexpr int kMaxReporters = 32;
    static constexpr int kIdleMs = 10000;

    // count reporters made at start (64 when 0 or less), growBy more at a
    // time when all are busy (1 when 0 or less), never more than
    // maxReporters in all (at least count).
    UniTimerReporterManager(int priorityValue, int count, int growBy, int maxReporters = kMaxReporters);
    UniTimerReporterManager(const UniTimerReporterManager&) = delete;
    UniTimerReporterManager& operator=(const UniTimerReporterManager&) = delete;
    virtual ~UniTimerReporterManager();

    // Starts the threads of the reporters made at construction (never the
    // constructor's job: they call back into the manager).
    void start();
    // Hands a due timer to a reporter, or queues it when all are busy and
    // the pool is at its maximum; a timer already being served or waiting
    // gets one more firing on the same turn, so its listeners never overlap.
    void report(UniTimer* timer);
    // Drops the further firings counted for this timer.
    void cancel(UniTimer* timer);
    // Waits up to about a second for each busy reporter, ends the free ones
    // and prints the statistics; the number still busy. The destructor runs
    // it when nobody did.
    int shutdown();

    // How long a thread beyond the starting count stays without work before
    // it ends (tests shorten it).
    void setIdleTime(int ms) noexcept { m_idleMs.store(ms < 1 ? 1 : ms); }

    int getCreatedCount();
    int getBusyCount();
    int getMaxBusyCount();
    // Reporters whose thread runs (or is starting).
    int getAwakeCount();
    // Due timers waiting for a free reporter.
    int getQueuedCount();
    int getMaxReporters() const noexcept { return m_max; }

private:
    friend class UniTimerReporter;

    // After a firing: the timer to fire next (the same one while firings
    // are pending, else the first waiting one), or null when the reporter
    // went back to idle.
    UniTimer* finishFiring(UniTimerReporter* reporter);
    // Back to the idle list; the timer's callback is over. Manager lock.
    void releaseTimerLocked(UniTimerReporter* reporter);
    // How long an idle reporter waits before asking to end: -1 (for ever)
    // while no more than the starting count are awake.
    int idleWaitMs();
    // True when the reporter, idle for the idle time, may end its thread.
    bool retire(UniTimerReporter* reporter);

    int m_priorityValue;
    int m_created;
    const int m_base;
    int m_growBy;
    const int m_max;
    std::atomic<int> m_idleMs{kIdleMs};
    std::unordered_map<UniTimer*, UniTimerReporter*> m_busy;
    std::vector<UniTimerReporter*> m_idle;  // the back is the first to use
    std::deque<UniTimer*> m_waiting;        // due, for a free reporter
    std::unordered_map<UniTimer*, int> m_waitingFirings;
    UniMutex m_mutex;
    int m_busyCount = 0;
    int m_maxBusyCount = 0;
    int m_awake = 0;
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

    // False (and an ERROR log, rate-limited) when kMaxTimers counted timers
    // are already due; a cap-exempt timer (UniTimer::setCapExempt) is never
    // refused and never counted.
    bool schedule(UniTimer* timer, uint32_t dueMs);
    void unschedule(UniTimer* timer);
    // Unschedules and schedules at dueMs in one step.
    bool reschedule(UniTimer* timer, uint32_t dueMs);

    void run() override;

    // Every due timer, exempt ones included.
    int getQueueLength();
    // The due timers that count against kMaxTimers.
    int getCountedLength();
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
    std::vector<Entry> m_heap;  // binary min-heap, kMaxTimers counted entries at most
    int m_counted = 0;          // entries of timers that are not cap-exempt
    uint64_t m_seq = 0;
    UniMutex m_mutex;
    UniEvent m_wake;
    int m_maxLength = 0;
};
