#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/core/ReferencedObject.h"
#include "base/threads/Runnable.h"

// Priority index of a thread: 0 (lowest) to 6 (highest), 3 is normal.
using UniThreadPriority = int;

// A thread that runs a Runnable. Stopping is cooperative: stop sets the
// Runnable's stop request and, when blocking, waits for run to return.
class UniThreadAbstract : public ReferencedObject {
public:
    static constexpr UniThreadPriority PRIORITY_LOWEST = 0;
    static constexpr UniThreadPriority PRIORITY_NORMAL = 3;
    static constexpr UniThreadPriority PRIORITY_HIGHEST = 6;

    UniThreadAbstract(Runnable* runnable, UniThreadPriority priority) noexcept
        : m_runnable(runnable), m_priority(priority) {}
    UniThreadAbstract(const UniThreadAbstract&) = delete;
    UniThreadAbstract& operator=(const UniThreadAbstract&) = delete;
    ~UniThreadAbstract() override;

    virtual bool setName(const char* name) = 0;
    // The name, or "" when none was set.
    virtual std::string getName() const = 0;
    virtual bool start() = 0;
    virtual bool stop(bool blocking) = 0;
    virtual bool isRunning() const = 0;
    virtual int setAffinity(int affinity) = 0;
    virtual void sleep(int ms) = 0;
    virtual bool setPriority(UniThreadPriority index, int policy) = 0;
    virtual unsigned long getThreadId() const = 0;

    UniThreadPriority getPriority() const noexcept { return m_priority.load(); }
    Runnable* getRunnable() const noexcept { return m_runnable; }

    static unsigned long currentThreadId() noexcept;
    // Sleeps ms milliseconds; 0 or less yields the processor.
    static void sleepMillis(int ms) noexcept;
    // 10, 25, 40, 50, 60, 75, 90 for indexes 0..6; 50 for anything else.
    static int getPriorityPercent(int index) noexcept;

protected:
    Runnable* m_runnable;
    std::atomic<UniThreadPriority> m_priority;
};

// A named, detached POSIX thread. It may be started again after its body
// has returned. Priorities are recorded only: threads keep the normal
// scheduler, since real-time policies need privileges on Linux.
class UniThread : public UniThreadAbstract {
public:
    // stackKB of 0 or less takes getDefaultStackSizeKB().
    explicit UniThread(Runnable* runnable, UniThreadPriority priority = PRIORITY_NORMAL, int stackKB = 0);
    ~UniThread() override;

    // Keeps a copy of the name; the OS thread shows its first 15 characters.
    // True when set before the thread was created.
    bool setName(const char* name) override;
    std::string getName() const override;

    // True when the thread runs or was started, false when creation failed.
    bool start() override;
    // Requests the stop; with blocking, waits until run has returned
    // (except when called by the thread itself, which cannot wait for
    // itself). Always true.
    bool stop(bool blocking) override;
    bool isRunning() const override;
    // No effect on this platform; 0.
    int setAffinity(int affinity) override;
    // Waits at least ms milliseconds on the monotonic clock.
    void sleep(int ms) override;
    // Records the index and policy; the thread stays on the normal
    // scheduler. False: nothing was refused.
    bool setPriority(UniThreadPriority index, int policy) override;
    // The created thread's id while it runs; 0 before, and again once the
    // body has returned (the system reuses ids).
    unsigned long getThreadId() const override;

    int getStackSizeKB() const noexcept { return m_stackKB; }
    int getPolicy() const;

    static int getDefaultStackSizeKB() noexcept { return s_defaultStackKB; }

    // Shared with the running thread, so that a thread whose owner lets it
    // go from inside its own body can still finish safely.
    struct Control;

private:
    static void* entry(void* arg);
    bool stopImpl(bool blocking, bool warnSelf);

    static int s_defaultStackKB;

    int m_stackKB;
    std::shared_ptr<Control> m_ctl;
};
