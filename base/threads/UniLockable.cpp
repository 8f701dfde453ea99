/*
 * Implements the mutex-backed and reader/writer-backed lockables. Each creates its lock only when
 * built synchronized or enabled, and without that lock every operation returns a fixed answer
 * instead of locking.
 */
#include "base/threads/UniLockable.h"

#include <cerrno>

#include "base/threads/UniRWLock.h"

UniLockable::~UniLockable() = default;

UniLockableImpl::UniLockableImpl(bool synchronized)
    : UniLockable(synchronized), m_mutex(synchronized ? std::make_unique<UniMutex>() : nullptr)
{
}

UniLockableImpl::~UniLockableImpl()
{
    // Wait for a current holder before the mutex goes away.
    if (m_mutex) {
        m_mutex->lock();
        m_mutex->unlock();
    }
}

bool UniLockableImpl::lock()
{
    if (!m_mutex)
        return false;
    // Only EINVAL counts as failure; every other pthread result reports locked.
    return pthread_mutex_lock(m_mutex->getMutex()) != EINVAL;
}

bool UniLockableImpl::unlock()
{
    if (!m_mutex)
        return true;
    // Without a mutex the answer is true; with one, a zero (successful) pthread result gives
    // false.
    return pthread_mutex_unlock(m_mutex->getMutex()) != 0;
}

UniLockableRW::~UniLockableRW() = default;

UniLockableImplRW::UniLockableImplRW(bool enabled)
    : UniLockableRW(enabled), m_rwLock(enabled ? std::make_unique<UniRWLock>() : nullptr)
{
}

UniLockableImplRW::~UniLockableImplRW()
{
    // UniRWLock's destructor waits for every holder.
    m_rwLock.reset();
}

bool UniLockableImplRW::readLock()
{
    // Results from UniRWLock are ignored; when disabled, nothing is locked and true is still
    // returned.
    if (m_rwLock)
        m_rwLock->readLock();
    return true;
}

bool UniLockableImplRW::writeLock()
{
    if (m_rwLock)
        m_rwLock->writeLock();
    return true;
}

bool UniLockableImplRW::readUnlock()
{
    if (m_rwLock)
        m_rwLock->readUnlock();
    return true;
}

bool UniLockableImplRW::writeUnlock()
{
    if (m_rwLock)
        m_rwLock->writeUnlock();
    return true;
}
