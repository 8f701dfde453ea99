/*
 * Runs load passes on one worker thread and lets callers wait for them, all under one mutex and
 * condition variable. request raises the request count and starts the thread on first use. run
 * serves every request counted when it wakes with one pass, then marks that count done. waitDone
 * sleeps until the done count reaches its own, and shutdown ends the loop and releases waiters.
 */
#include "engine/addressbook/StoreLoader.h"

#include "base/threads/UniThread.h"

StoreLoader::StoreLoader(const char* threadName, std::function<void()> pass)
    : m_pass(std::move(pass)), m_thread(std::make_unique<UniThread>(this, UniThread::PRIORITY_NORMAL)) {
    m_thread->setName(threadName);
}

StoreLoader::~StoreLoader() { shutdown(); }

void StoreLoader::shutdown() {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // Returns early only once an earlier shutdown has dropped the thread, so the destructor's
        // call after stopLoader does nothing.
        if (m_stopping && !m_thread) return;
        m_stopping = true;
    }
    setStopRequested(true);
    m_cond.notify_all();
    if (m_thread) {
        m_thread->stop(true);
        std::lock_guard<std::mutex> g(m_mutex);
        m_thread.reset();
        // A waiter whose pass will never run is let go.
        m_done = m_requested;
    }
    m_cond.notify_all();
}

void StoreLoader::request() {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_stopping || !m_thread) return;
    ++m_requested;
    if (!m_thread->isRunning()) m_thread->start();
    m_cond.notify_all();
}

void StoreLoader::waitDone() {
    std::unique_lock<std::mutex> g(m_mutex);
    const uint64_t target = m_requested;
    m_cond.wait(g, [&] { return m_done >= target || (m_stopping && !m_thread); });
}

void StoreLoader::run() {
    std::unique_lock<std::mutex> g(m_mutex);
    while (!m_stopping) {
        m_cond.wait(g, [&] { return m_stopping || m_done < m_requested; });
        if (m_stopping) break;
        // One pass serves every request made before it starts.
        const uint64_t serving = m_requested;
        g.unlock();
        m_pass();
        g.lock();
        m_done = serving;
        m_cond.notify_all();
    }
}
