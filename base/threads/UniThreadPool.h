#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/events/UniEvent.h"
#include "base/threads/UniMutex.h"
#include "base/threads/UniRWLock.h"
#include "base/strings/UniStr.h"
#include "base/threads/UniThread.h"

class UniLogger;
class UniThreadPool;

// A reusable thread of a UniThreadPool. Its inner UniThread waits for a
// wake-up, runs the current task, and the thread goes back to the pool's idle
// list when only the pool's reference is left.
class UniThreadPooled : public UniThreadAbstract, public Runnable {
public:
    UniThreadPooled(UniThreadPool* pool, UniThreadPriority priority);
    ~UniThreadPooled() override;

    // Back to the pool when the count falls to 1 (only the pool's reference).
    int release() override;

    bool setName(const char* name) override;
    std::string getName() const override;
    // Wakes the thread to run its task. Mode 0 waits until the thread has
    // taken the wake-up. True at once when a task is already running.
    bool start() override;
    // Requests the task's stop; with blocking, waits until its run returned.
    // False when no task is running.
    bool stop(bool blocking) override;
    // True while a task runs.
    bool isRunning() const override;
    int setAffinity(int affinity) override;
    void sleep(int ms) override;
    bool setPriority(UniThreadPriority index, int policy) override;
    unsigned long getThreadId() const override;

    void run() override;

    void setTask(Runnable* task);
    int getStartMode() const noexcept { return m_startMode.load(); }

private:
    friend class UniThreadPool;

    bool startThread();
    void detachPool();

    Runnable* m_task = nullptr;
    UniThread* m_thread;
    UniThreadPool* m_pool;
    std::mutex m_poolMutex;  // guards m_pool and the return to the pool
    UniEvent m_wake;
    UniMutex m_runMutex;     // held while the task runs
    UniRWLock m_taskLock;
    std::atomic<int> m_wakeCount{0};
    std::atomic<int> m_startMode{0};
    std::atomic<bool> m_taskRunning{false};
};

// A bounded set of reusable named threads for short tasks.
class UniThreadPool {
public:
    // name null: "ThreadPool 0x" and the pool's address; logger null: the
    // category "ruroreziziveri.UniThreadPool"; priority -1 (normal) to 6.
    UniThreadPool(int maxThreads, const char* name = nullptr, int priority = -1, UniLogger* logger = nullptr);
    UniThreadPool(const UniThreadPool&) = delete;
    UniThreadPool& operator=(const UniThreadPool&) = delete;
    virtual ~UniThreadPool();

    // Hands the task to an idle or new thread. Bit 0 of mode clear: the
    // caller gets a reference and must release the thread when done; mode
    // non-zero: the task starts at once. Null when no thread can be had.
    UniThreadPooled* acquire(Runnable* task, int mode, const char* name = nullptr);
    // Called by a pooled thread when only the pool's reference is left.
    void releaseThread(UniThreadPooled* thread);

    void getStatistics(int& idle, int& busy);
    // ThreadPool[busy/total]_"name"
    UniStr toString();

    // When set, threads are named "<pool>.<task name>" on acquisition and
    // "<pool>.<address>" when idle.
    void setThreadNaming(bool naming);
    const UniStr& getName() const noexcept { return m_name; }
    int getMaxThreads() const noexcept { return m_maxThreads; }
    int getPriority() const noexcept { return m_priority; }

private:
    void nameThread(UniThreadPooled* thread, const char* name);

    int m_maxThreads;
    int m_priority;
    UniStr m_name;
    UniLogger* m_logger;
    std::vector<UniThreadPooled*> m_idle;
    std::vector<UniThreadPooled*> m_all;
    int m_affinity = -1;
    UniMutex m_mutex;
    std::atomic<bool> m_naming{false};
};
