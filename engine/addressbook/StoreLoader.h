#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/threads/Runnable.h"

class UniThread;

// The loader thread of a synchronised store: each request runs one load
// pass on the thread and the requester waits for the pass that covers it.
// Requests are counted, so two callers of sync at once both return (a bare
// wake flag would lose the second and leave its caller waiting forever).
class StoreLoader : public Runnable {
public:
    // The thread is created (priority index 3) but not started.
    StoreLoader(const char* threadName, std::function<void()> pass);
    // Asks the thread to stop, wakes it and waits for the end of its run.
    ~StoreLoader() override;

    // Starts the thread when needed and asks for a pass.
    void request();
    // Blocks until every pass asked for up to now has finished.
    void waitDone();
    // Asks for the stop and joins; later requests do nothing.
    void shutdown();

    void run() override;

private:
    std::function<void()> m_pass;
    std::unique_ptr<UniThread> m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    uint64_t m_requested = 0;
    uint64_t m_done = 0;
    bool m_stopping = false;
};
