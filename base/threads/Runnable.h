#pragma once

#include <atomic>

// Body of a thread. run loops until isStopRequested turns true.
class Runnable {
public:
    Runnable() noexcept = default;
    Runnable(const Runnable&) = delete;
    Runnable& operator=(const Runnable&) = delete;
    virtual ~Runnable();

    virtual void run() = 0;
    virtual void setStopRequested(bool stop);

    bool isStopRequested() const noexcept { return m_stopRequested.load(std::memory_order_acquire); }

protected:
    std::atomic<bool> m_stopRequested{false};
};
