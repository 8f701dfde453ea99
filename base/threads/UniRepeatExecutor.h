#pragma once

#include <atomic>
#include <deque>
#include <random>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/threads/Runnable.h"
#include "base/events/UniEvent.h"
#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"

class UniThread;

// Work that a UniRepeatExecutor repeats about once per cycle.
class Callable {
public:
    virtual void call() = 0;
    // True while the callable has nothing to do: it is not queued, and the
    // executor sleeps without a period while every registration is idle.
    // A callable that gets work again clears its answer first and then
    // calls the executor's wake. Called on the housekeeper thread.
    virtual bool isIdle() { return false; }
    virtual ~Callable();
};

// One registration of a Callable. The token's mutex is held while the
// callable runs, so cancelling waits for a call in progress.
class CallToken : public ReferencedObject {
public:
    explicit CallToken(Callable* callable) noexcept : m_callable(callable) {}
    ~CallToken() override;

    // Runs the callable unless cancelled.
    void call();
    bool isInCall() const noexcept { return m_inCall.load(); }
    Callable* getCallable() const noexcept { return m_callable.load(); }

private:
    friend class UniRepeatExecutor;

    UniMutex m_mutex;
    std::atomic<Callable*> m_callable;
    std::atomic<bool> m_inCall{false};
};

// A worker thread "ExecWorker-<executor>-<index>" calling its queued tokens
// one after another; it sleeps without a period while its queue is empty.
class ExecutorWorker : public Runnable {
public:
    ExecutorWorker(const char* executorName, int index);
    ~ExecutorWorker() override;

    void run() override;

    // Takes over one reference of the token.
    void enqueue(CallToken* token);
    int getQueueLength();
    void wake();
    UniThread* getThread() const noexcept { return m_thread; }

private:
    UniThread* m_thread;
    UniEvent m_wake;
    UniMutex m_queueMutex;
    std::deque<CallToken*> m_queue;
};

// Figures of the executor's last cycle.
class UniRepeatExecutorCounter {
public:
    explicit UniRepeatExecutorCounter(int workerCount)
        : workerCount(workerCount), queueLengths(static_cast<size_t>(workerCount), 0) {}
    virtual ~UniRepeatExecutorCounter() = default;
    UniRepeatExecutorCounter(const UniRepeatExecutorCounter&) = default;
    UniRepeatExecutorCounter& operator=(const UniRepeatExecutorCounter&) = default;

    int lastCycleMs = 0;
    int registered = 0;
    int workerCount;
    std::vector<int> queueLengths;  // of each worker at the start of the cycle
};

// Calls registered Callables over and over, about once per cycle, on its
// worker threads. A housekeeper thread ("UniRepeatExecutor housekeeper")
// queues every registered callable once per cycle, skipping one that is
// running or idle; a callable never runs twice at once. With no callable
// to queue (none registered, or all idle) the housekeeper sleeps until a
// registration or a wake: an executor with nothing to do costs nothing.
class UniRepeatExecutor : public Runnable {
public:
    UniRepeatExecutor(int workerCount, int cycleMs, const char* name);
    UniRepeatExecutor(const UniRepeatExecutor&) = delete;
    UniRepeatExecutor& operator=(const UniRepeatExecutor&) = delete;
    ~UniRepeatExecutor() override;

    // Registers the callable; the token stands for the registration and is
    // what cancel takes. Null for a null callable.
    CallToken* execute(Callable* callable);
    // Ends the registration; waits for a call in progress, after which the
    // callable is never called again and may be destroyed. The token must
    // not be used afterwards.
    void cancel(CallToken* token);
    // A registered callable that was idle has work again: the next cycle
    // starts now. Any thread, any time.
    void wake();

    void run() override;

    const UniStr& getName() const noexcept { return m_name; }
    int getWorkerCount() const noexcept { return static_cast<int>(m_workers.size()); }
    int getCycleMs() const noexcept { return m_cycleMs; }
    int getRegisteredCount();
    UniRepeatExecutorCounter getCounter();
    bool isHousekeeperRunning() const;

    // The worker for the next token among 1 to 4 workers: the first with an
    // empty queue, else the first with the shortest queue.
    static int chooseWorker(const int* queueLengths, int count);

    // The two process-wide executors (one worker, 50 ms), created on first use.
    static UniRepeatExecutor* getDTLSRetransmitExecutor();
    static UniRepeatExecutor* getSIPManagerHelperExecutor();

private:
    UniStr m_name;
    UniThread* m_housekeeper;
    std::vector<ExecutorWorker*> m_workers;
    UniMutex m_listMutex;
    std::vector<CallToken*> m_tokens;
    UniMutex m_counterMutex;
    UniRepeatExecutorCounter m_counter;
    int m_cycleMs;
    UniEvent m_wake;  // ends the cycle's sleep: stopping, a registration or a wake
    std::minstd_rand m_random;
};
