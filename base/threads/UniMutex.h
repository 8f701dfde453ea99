#pragma once

#include <pthread.h>

// Recursive mutex: the holder may lock again, each lock needs its unlock.
// Satisfies the standard Lockable requirements (lock/unlock/try_lock), so
// std::lock_guard and std::unique_lock work with it as well as UniLockGuard.
class UniMutex {
public:
    UniMutex() noexcept;
    UniMutex(const UniMutex&) = delete;
    UniMutex& operator=(const UniMutex&) = delete;
    virtual ~UniMutex();

    void lock() noexcept;
    void unlock() noexcept;
    bool try_lock() noexcept;
    bool tryLock() noexcept { return try_lock(); }

    // The POSIX mutex itself, for pthread_cond_wait and the like.
    pthread_mutex_t* getMutex() noexcept { return &m_mutex; }
    pthread_mutex_t* native_handle() noexcept { return &m_mutex; }

private:
    pthread_mutex_t m_mutex;
};

// Scoped lock for anything with lock()/unlock(): UniMutex, UniLockable and
// its subclasses. A null pointer makes it a no-op, which suits owners whose
// mutex exists only when they are synchronized.
template <class M>
class UniLockGuard {
public:
    explicit UniLockGuard(M& m) noexcept : m_m(&m) { m_m->lock(); }
    explicit UniLockGuard(M* m) noexcept : m_m(m) {
        if (m_m) m_m->lock();
    }
    UniLockGuard(const UniLockGuard&) = delete;
    UniLockGuard& operator=(const UniLockGuard&) = delete;
    ~UniLockGuard() { unlock(); }

    // Early release; the destructor then does nothing.
    void unlock() noexcept {
        if (m_m) {
            m_m->unlock();
            m_m = nullptr;
        }
    }

private:
    M* m_m;
};

using UniMutexLock = UniLockGuard<UniMutex>;
