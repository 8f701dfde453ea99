#include "base/events/UniEvent.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {

unsigned tid()
{
    return static_cast<unsigned>(gettid());
}

int64_t nowNs()
{
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return -1;
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

timespec toTimespec(int64_t ns)
{
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

}  // namespace

UniEvent::UniEvent() noexcept
{
    pthread_condattr_t cattr;
    pthread_condattr_init(&cattr);
    pthread_condattr_setclock(&cattr, CLOCK_MONOTONIC);
    const int crc = pthread_cond_init(&m_cond, &cattr);
    pthread_condattr_destroy(&cattr);
    if (crc != 0)
        return;

    pthread_mutexattr_t mattr;
    pthread_mutexattr_init(&mattr);
    pthread_mutexattr_settype(&mattr, PTHREAD_MUTEX_RECURSIVE);
    const int mrc = pthread_mutex_init(&m_mutex, &mattr);
    pthread_mutexattr_destroy(&mattr);
    if (mrc != 0) {
        pthread_cond_destroy(&m_cond);
        return;
    }
    m_valid = true;
}

UniEvent::~UniEvent()
{
    if (!m_valid)
        return;
    // A waiter still inside the condition keeps it busy: wake it and retry.
    while (pthread_cond_destroy(&m_cond) == EBUSY) {
        pthread_cond_broadcast(&m_cond);
        sched_yield();
    }
    pthread_mutex_destroy(&m_mutex);
}

void UniEvent::signal()
{
    if (!m_valid) {
        printf("UniEvent@%p, tid=%x: signal() failed to lock mutex with rc=%d\n", static_cast<void*>(this), tid(),
               EINVAL);
        return;
    }
    int rc = pthread_mutex_lock(&m_mutex);
    if (rc != 0)
        printf("UniEvent@%p, tid=%x: signal() failed to lock mutex with rc=%d\n", static_cast<void*>(this), tid(), rc);
    m_signalled = true;
    rc = pthread_cond_signal(&m_cond);
    if (rc != 0)
        printf("UniEvent@%p, tid=%x: signal() failed with rc=%d\n", static_cast<void*>(this), tid(), rc);
    rc = pthread_mutex_unlock(&m_mutex);
    if (rc != 0)
        printf("UniEvent@%p, tid=%x: signal() failed to unlock mutex with rc=%d\n", static_cast<void*>(this), tid(),
               rc);
}

bool UniEvent::waitNoTimeOut()
{
    int rc = m_valid ? pthread_mutex_lock(&m_mutex) : EINVAL;
    if (rc != 0) {
        printf("UniEvent@%p, tid=%x: waitNoTimeOut() failed to lock mutex with rc=%d\n", static_cast<void*>(this), tid(),
               rc);
        return false;
    }
    while (!m_signalled) {
        rc = pthread_cond_wait(&m_cond, &m_mutex);
        if (rc != 0) {
            printf("UniEvent@%p, tid=%x: pthread_cond_wait() failed with rc=%d\n", static_cast<void*>(this), tid(), rc);
            break;
        }
    }
    // A failed wait reports whether the event came after all, not success.
    const bool result = m_signalled;
    m_signalled = false;
    rc = pthread_mutex_unlock(&m_mutex);
    if (rc != 0) {
        printf("UniEvent@%p, tid=%x: waitNoTimeOut() failed to unlock mutex with rc=%d\n", static_cast<void*>(this),
               tid(), rc);
        return false;
    }
    return result;
}

bool UniEvent::wait(int timeoutMs, int pollMs)
{
    if (timeoutMs == -1)
        return waitNoTimeOut();
    if (timeoutMs <= 0)
        return poll();
    return timedWait(timeoutMs, pollMs);
}

bool UniEvent::poll()
{
    if (!m_valid || pthread_mutex_lock(&m_mutex) != 0)
        return false;
    const bool result = m_signalled;
    m_signalled = false;
    pthread_mutex_unlock(&m_mutex);
    return result;
}

bool UniEvent::timedWait(int timeoutMs, int pollMs)
{
    if (!m_valid)
        return false;
    int64_t now = nowNs();
    if (now < 0)
        return false;
    const int64_t deadline = now + int64_t(timeoutMs) * 1000000;
    (void)pollMs;  // the lock is waited for, bounded by the deadline

    // The mutex is held only briefly by others; waiting for it on the same
    // monotonic deadline keeps the bound without sleeping in slices.
    const timespec until = toTimespec(deadline);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not see a clock lock taken and would report
    // every later unlock and wait as unowned.
    int rc = pthread_mutex_lock(&m_mutex);
#else
    int rc = pthread_mutex_clocklock(&m_mutex, CLOCK_MONOTONIC, &until);
#endif
    if (rc != 0)
        return false;

    while (!m_signalled) {
        rc = pthread_cond_timedwait(&m_cond, &m_mutex, &until);
        if (rc == 0)
            continue;
        if (rc != ETIMEDOUT) {
            printf("UniEvent@%p, tid=%x: pthread_cond_timedwait() failed with rc=%d\n", static_cast<void*>(this), tid(),
                   rc);
            // Do not spin on a failing wait past the deadline.
            now = nowNs();
            if (now >= 0 && now < deadline)
                continue;
        }
        // Time-out: a signal that raced with it still counts.
        const bool result = m_signalled;
        m_signalled = false;
        pthread_mutex_unlock(&m_mutex);
        return result;
    }
    m_signalled = false;
    pthread_mutex_unlock(&m_mutex);
    return true;
}
