#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "ios/platform/MainLoop.h"

// The phone's background execution for a VoIP application: one keep-alive
// handler that the system runs periodically while the application is in
// the background, and background tasks that ask for time to finish work,
// each with an expiry handler for when that time runs out.
//
// Linux suspends nothing: the handler runs on the main loop every period
// while the application object is in the background, and tasks expire only
// when someone calls expireBackgroundTasks (a test, or the program around
// the engine).
class BackgroundExecution {
public:
    using TaskId = uint64_t;
    static constexpr TaskId kInvalidTask = 0;
    // The shortest keep-alive period the system accepts, in seconds.
    static constexpr double kMinimumKeepAliveTimeout = 600;

    static BackgroundExecution& shared();

    // Replaces the keep-alive handler; false (and nothing installed) for a
    // period below the minimum. An empty function is a handler that does
    // nothing. The handler runs on the main thread of the process-wide loop.
    // Any thread.
    bool setKeepAliveTimeout(double seconds, std::function<void()> handler);
    void clearKeepAliveTimeout();
    // The installed period in seconds, 0 without a handler.
    double keepAliveTimeout() const;
    // How often an installed handler has been replaced or set (tests).
    uint64_t keepAliveInstallations() const;

    // A task with its expiry handler (run on the main thread); never
    // kInvalidTask. Any thread.
    TaskId beginBackgroundTask(std::function<void()> expiry);
    // Ends a task; unknown ids are ignored.
    void endBackgroundTask(TaskId id);
    size_t openBackgroundTasks() const;
    // Runs the expiry handler of every open task on the main loop.
    void expireBackgroundTasks();

private:
    void fire(uint64_t generation);

    mutable std::mutex m_mutex;
    std::function<void()> m_handler;
    double m_period = 0;
    uint64_t m_generation = 0;
    uint64_t m_installations = 0;
    MainLoop::Ref m_loop;  // the loop may end before this process-wide object
    uint64_t m_timer = 0;
    TaskId m_nextTask = 1;
    std::map<TaskId, std::function<void()>> m_tasks;
};
