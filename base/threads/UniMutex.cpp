/*
 * Wraps one POSIX mutex of the recursive type, so its holder may lock again and must unlock as
 * often; the methods pass straight to the pthread calls.
 */
#include "base/threads/UniMutex.h"

#include <cerrno>

UniMutex::UniMutex() noexcept
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

UniMutex::~UniMutex()
{
    // Destroyed while the owner still holds it once: let it go, then retry.
    if (pthread_mutex_destroy(&m_mutex) == EBUSY) {
        pthread_mutex_unlock(&m_mutex);
        pthread_mutex_destroy(&m_mutex);
    }
}

void UniMutex::lock() noexcept
{
    pthread_mutex_lock(&m_mutex);
}

void UniMutex::unlock() noexcept
{
    pthread_mutex_unlock(&m_mutex);
}

bool UniMutex::try_lock() noexcept
{
    // Also true for the holder itself, since the recursive type counts the extra lock.
    return pthread_mutex_trylock(&m_mutex) == 0;
}
