#pragma once

#include <memory>

#include "base/threads/UniMutex.h"

class UniRWLock;

// Something that can be locked when it was made synchronized. Callers lock
// only when isSynchronized() is true.
class UniLockable {
public:
    explicit UniLockable(bool synchronized) noexcept : m_synchronized(synchronized) {}
    UniLockable(const UniLockable&) = default;
    UniLockable& operator=(const UniLockable&) = default;
    virtual ~UniLockable();

    virtual bool lock() = 0;
    virtual bool unlock() = 0;

    bool isSynchronized() const noexcept { return m_synchronized; }

protected:
    bool m_synchronized;
};

// UniLockable with its own recursive UniMutex (present only when synchronized).
class UniLockableImpl : public UniLockable {
public:
    explicit UniLockableImpl(bool synchronized = true);
    UniLockableImpl(const UniLockableImpl&) = delete;
    UniLockableImpl& operator=(const UniLockableImpl&) = delete;
    ~UniLockableImpl() override;

    // True when locked; false when there is no usable mutex.
    bool lock() override;
    // Note the sense: false when the unlock succeeded, true when it failed.
    bool unlock() override;

protected:
    std::unique_ptr<UniMutex> m_mutex;
};

// Reader/writer lockable that may be switched off at construction.
class UniLockableRW {
public:
    explicit UniLockableRW(bool enabled) noexcept : m_enabled(enabled) {}
    UniLockableRW(const UniLockableRW&) = default;
    UniLockableRW& operator=(const UniLockableRW&) = default;

    virtual bool readLock() = 0;
    virtual bool writeLock() = 0;
    virtual bool readUnlock() = 0;
    virtual bool writeUnlock() = 0;
    virtual ~UniLockableRW();

    bool isEnabled() const noexcept { return m_enabled; }

protected:
    bool m_enabled;
};

// UniLockableRW backed by a UniRWLock; disabled, every operation does
// nothing. All operations answer true.
class UniLockableImplRW : public UniLockableRW {
public:
    explicit UniLockableImplRW(bool enabled = true);
    UniLockableImplRW(const UniLockableImplRW&) = delete;
    UniLockableImplRW& operator=(const UniLockableImplRW&) = delete;
    ~UniLockableImplRW() override;

    bool readLock() override;
    bool writeLock() override;
    bool readUnlock() override;
    bool writeUnlock() override;

protected:
    std::unique_ptr<UniRWLock> m_rwLock;
};
