/*
 * Watches a file's size on a worker thread, waking every pollMs or at once when a stop is
 * requested. m_waitMutex and m_wake work in both directions: requestStop wakes the loop, and the
 * loop's exit wakes stop, which waits for m_running to clear.
 */
#include "base/config/ConfigFileObserver.h"

#include <chrono>

#include "base/system/UniFile.h"
#include "base/threads/UniThread.h"

FileChangedEventHandler::~FileChangedEventHandler() = default;

ConfigFileObserver::ConfigFileObserver(const char* path, int pollMs,
                                       FileChangedEventHandler* handler, void* data)
    : m_path(path ? path : ""), m_pollMs(pollMs), m_handler(handler), m_data(data) {
    m_thread = new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL, 0);
    m_thread->setName("CfgFileObserver");
}

ConfigFileObserver::~ConfigFileObserver() {
    stop();
    m_thread->stop(true);
    m_thread->release();
}

bool ConfigFileObserver::start() {
    // Taken here, not on the new thread, so a change made right after
    // start is not mistaken for the initial state.
    m_initialSize = UniFile(m_path.c_str()).getSize();
    m_started = true;
    if (!m_thread->start()) {
        m_started = false;
        return false;
    }
    return true;
}

void ConfigFileObserver::requestStop() {
    {
        // Setting the flag under the mutex means the loop cannot check it and then start waiting
        // after the notify has already happened.
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_stop = true;
    }
    m_wake.notify_all();
}

void ConfigFileObserver::stop() {
    requestStop();
    // A loop that was never started cannot end by itself.
    if (!m_started) {
        m_running = false;
        return;
    }
    std::unique_lock<std::mutex> lock(m_waitMutex);
    m_wake.wait(lock, [this] { return !m_running.load(); });
}

void ConfigFileObserver::setStopRequested(bool stop) {
    Runnable::setStopRequested(stop);
    if (stop) requestStop();
}

void ConfigFileObserver::run() {
    UniFile file(m_path.c_str());
    int64_t last = m_initialSize;
    while (!m_stop) {
        {
            // A stop ends the wait at once.
            std::unique_lock<std::mutex> lock(m_waitMutex);
            m_wake.wait_for(lock, std::chrono::milliseconds(m_pollMs), [this] { return m_stop.load(); });
        }
        if (m_stop) break;
        int64_t size = file.getSize();
        // A failed size read (-1) keeps the last size, so the next successful read is compared
        // with the size from before the failure.
        if (size == -1) continue;
        if (size != last && m_handler) m_handler->onFileChanged(m_data);
        last = size;
    }
    {
        // Cleared under the mutex so that stop cannot test its predicate just before this and then
        // miss the notify.
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_running = false;
    }
    m_wake.notify_all();
}
