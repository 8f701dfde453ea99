#include "base/threads/UniRWLock.h"

UniRWLock::UniRWLock()
{
    // Free: the first locker passes the event.
    m_free.signal();
}

UniRWLock::~UniRWLock()
{
    writeLock();
    writeUnlock();
}

void UniRWLock::readLock()
{
    m_mutex.lock();
    // A reader inside the writer's own section (writer active, mutex held
    // by this thread) must not wait for the event the writer consumed.
    if (m_readers.fetch_add(1) + 1 == 1 && !m_writerActive)
        m_free.wait(-1, 50);
    m_mutex.unlock();
}

void UniRWLock::readUnlock()
{
    if (m_readers.fetch_sub(1) - 1 == 0)
        m_free.signal();
}

void UniRWLock::writeLock()
{
    m_mutex.lock();
    if (m_writers.fetch_add(1) + 1 == 1) {
        m_free.wait(-1, 50);
        m_writerActive = true;
    }
}

void UniRWLock::writeUnlock()
{
    if (m_writers.fetch_sub(1) - 1 == 0) {
        m_free.signal();
        m_writerActive = false;
    }
    m_mutex.unlock();
}
