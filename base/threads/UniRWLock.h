#pragma once

#include <atomic>

#include "base/events/UniEvent.h"
#include "base/threads/UniMutex.h"

// Many readers or one writer. The writer keeps the (recursive) mutex for its
// whole section, so it may take read or write locks again inside it; readers
// arriving meanwhile block on the mutex. The event stands signalled while
// nobody holds the lock.
class UniRWLock {
public:
    UniRWLock();
    UniRWLock(const UniRWLock&) = delete;
    UniRWLock& operator=(const UniRWLock&) = delete;
    ~UniRWLock();

    void readLock();
    void readUnlock();
    void writeLock();
    void writeUnlock();

    int getReaderCount() const noexcept { return m_readers.load(); }
    int getWriterCount() const noexcept { return m_writers.load(); }

private:
    std::atomic<int> m_readers{0};
    std::atomic<int> m_writers{0};
    UniMutex m_mutex;
    UniEvent m_free;
    bool m_writerActive = false;
};

// Scoped read and write locks for UniRWLock or UniLockableRW (null: no-op).
template <class L>
class UniReadLockGuard {
public:
    explicit UniReadLockGuard(L& l) noexcept : m_l(&l) { m_l->readLock(); }
    explicit UniReadLockGuard(L* l) noexcept : m_l(l) {
        if (m_l) m_l->readLock();
    }
    UniReadLockGuard(const UniReadLockGuard&) = delete;
    UniReadLockGuard& operator=(const UniReadLockGuard&) = delete;
    ~UniReadLockGuard() {
        if (m_l) m_l->readUnlock();
    }

private:
    L* m_l;
};

template <class L>
class UniWriteLockGuard {
public:
    explicit UniWriteLockGuard(L& l) noexcept : m_l(&l) { m_l->writeLock(); }
    explicit UniWriteLockGuard(L* l) noexcept : m_l(l) {
        if (m_l) m_l->writeLock();
    }
    UniWriteLockGuard(const UniWriteLockGuard&) = delete;
    UniWriteLockGuard& operator=(const UniWriteLockGuard&) = delete;
    ~UniWriteLockGuard() {
        if (m_l) m_l->writeUnlock();
    }

private:
    L* m_l;
};
