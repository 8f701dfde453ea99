/*
 * Holds the keep-alive handler and the open background tasks behind one mutex. setKeepAliveTimeout
 * installs a repeating timer on the process-wide main loop that calls fire, which runs the handler
 * only while the application is in the background. Each install or clear bumps a generation so
 * that stale firings do nothing.
 */
#include "ios/platform/BackgroundExecution.h"

#include <vector>

#include "ios/platform/Application.h"
#include "ios/platform/MainLoop.h"

BackgroundExecution& BackgroundExecution::shared() {
    static BackgroundExecution instance;
    return instance;
}

bool BackgroundExecution::setKeepAliveTimeout(double seconds, std::function<void()> handler) {
    if (seconds < kMinimumKeepAliveTimeout) return false;
    MainLoop& loop = MainLoop::main();
    std::lock_guard lock(m_mutex);
    // Cancelling the earlier timer through the stored loop reference does nothing when that loop
    // is gone or no timer was set.
    m_loop.cancel(m_timer);
    m_handler = handler ? std::move(handler) : [] {};
    m_period = seconds;
    ++m_installations;
    const uint64_t generation = ++m_generation;
    m_loop = loop.ref();
    // The period becomes milliseconds, so 600 seconds gives 600000. The timer first fires one
    // period after installation and carries the generation it was installed with.
    m_timer = loop.every(static_cast<int64_t>(seconds * 1000), [this, generation] { fire(generation); });
    return true;
}

void BackgroundExecution::clearKeepAliveTimeout() {
    std::lock_guard lock(m_mutex);
    m_loop.cancel(m_timer);
    m_loop = MainLoop::Ref();
    m_handler = nullptr;
    m_period = 0;
    ++m_generation;
}

double BackgroundExecution::keepAliveTimeout() const {
    std::lock_guard lock(m_mutex);
    return m_period;
}

uint64_t BackgroundExecution::keepAliveInstallations() const {
    std::lock_guard lock(m_mutex);
    return m_installations;
}

void BackgroundExecution::fire(uint64_t generation) {
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        // A timer cancelled from another thread may still be running out.
        if (generation != m_generation) return;
        // The handler is copied and run outside the lock, so it may replace or clear itself.
        handler = m_handler;
    }
    // The system wakes a suspended application only for this.
    if (handler && Application::shared().applicationState() == Application::STATE_BACKGROUND) handler();
}

BackgroundExecution::TaskId BackgroundExecution::beginBackgroundTask(std::function<void()> expiry) {
    std::lock_guard lock(m_mutex);
    const TaskId id = m_nextTask++;
    m_tasks.emplace(id, std::move(expiry));
    return id;
}

void BackgroundExecution::endBackgroundTask(TaskId id) {
    std::lock_guard lock(m_mutex);
    m_tasks.erase(id);
}

size_t BackgroundExecution::openBackgroundTasks() const {
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
}

void BackgroundExecution::expireBackgroundTasks() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(m_mutex);
        // Handlers are copied and queued on the main loop rather than run here, and tasks without
        // an expiry function are skipped. The tasks stay open until each is ended.
        for (auto& [id, expiry] : m_tasks)
            if (expiry) handlers.push_back(expiry);
    }
    for (auto& h : handlers) MainLoop::main().async(h);
}
