#pragma once

#include <pthread.h>

// Auto-reset event for one consumer thread: signal sets the flag and wakes a
// waiter, a successful wait consumes it. Signals do not count. Failures of
// the POSIX calls are printed to standard output (this sits below logging).
class UniEvent {
public:
    UniEvent() noexcept;
    UniEvent(const UniEvent&) = delete;
    UniEvent& operator=(const UniEvent&) = delete;
    virtual ~UniEvent();

    // timeoutMs: -1 waits without limit; 0 polls (answers and consumes the
    // flag without blocking); otherwise waits up to timeoutMs on the
    // monotonic clock, for the internal mutex as well as for the signal.
    // pollMs is kept for callers and no longer used: nothing sleeps in
    // slices. True when the event was signalled.
    virtual bool wait(int timeoutMs, int pollMs = 50);
    bool waitNoTimeOut();
    void signal();

    // The condition variable itself (copying a live one is not allowed).
    virtual pthread_cond_t* getCondition() noexcept { return &m_cond; }

private:
    bool poll();
    bool timedWait(int timeoutMs, int pollMs);

    pthread_cond_t m_cond;
    pthread_mutex_t m_mutex;
    bool m_signalled = false;
    bool m_valid = false;
};
