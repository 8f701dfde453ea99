/*
 * Runs the thread that delivers a call's statistics. It creates the ring and a named thread; each
 * loop hands the ring to the listener under the ring's lock, then waits up to kPeriodMs on a
 * condition variable that setStopRequested() signals. run() reads the listener once at its start,
 * so setListener() takes effect only when called before start(). Destruction stops and joins the
 * thread before releasing the listener, ring and call handler.
 */
#include "engine/calls/CallStatsMonitor.h"

#include <chrono>

#include "base/threads/UniThread.h"
#include "engine/calls/CallHandler.h"

CallStatsMonitor::CallStatsMonitor(CallHandler* handler, int lineIndex, int capacity)
    : m_handler(uniRetain(handler)), m_stats(new CallStats(handler, capacity)) {
    // The thread runs this object's run().
    m_thread = UniRef<UniThread>(new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL));
    const std::string name = "CallStatsMonitor[" + std::to_string(lineIndex) + "]";
    m_thread->setName(name.c_str());
}

CallStatsMonitor::~CallStatsMonitor() {
    stop();
    m_thread.reset();
    {
        // The listener is released under the ring's lock, like every other access to m_listener.
        UniLockGuard<CallStats> g(*m_stats);
        m_listener.reset();
    }
    m_stats.reset();
    m_handler.reset();
}

void CallStatsMonitor::setListener(CallStatsMonitorListener* listener) {
    UniLockGuard<CallStats> g(*m_stats);
    m_listener = uniRetain(listener);
}

bool CallStatsMonitor::start() { return m_thread && m_thread->start(); }

void CallStatsMonitor::stop() {
    if (m_thread) m_thread->stop(true);
}

void CallStatsMonitor::setStopRequested(bool stop) {
    {
        // The stop flag is set under the wake mutex, so run() cannot check it and then begin
        // waiting after the notify, missing the wakeup.
        std::lock_guard<std::mutex> g(m_wakeLock);
        Runnable::setStopRequested(stop);
    }
    m_wake.notify_all();
}

void CallStatsMonitor::run() {
    UniRef<CallStatsMonitorListener> listener;
    {
        UniLockGuard<CallStats> g(*m_stats);
        // A local reference keeps the listener alive for the whole run, even if setListener()
        // replaces it.
        listener = m_listener;
    }
    if (listener) listener->onStatisticsStarted();
    while (!isStopRequested()) {
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        // The first loop, or a clock that did not advance, reports 0 elapsed.
        m_elapsedMs = m_lastLoopMs != 0 && now > m_lastLoopMs ? now - m_lastLoopMs : 0;
        m_lastLoopMs = now;
        if (listener) {
            UniLockGuard<CallStats> g(*m_stats);
            listener->onStatistics(m_stats.get());
        }
        // The period is the longest wait: a stop request ends it at once.
        std::unique_lock<std::mutex> g(m_wakeLock);
        // The predicate checks the stop flag before waiting and again on spurious wakeups.
        m_wake.wait_for(g, std::chrono::milliseconds(kPeriodMs), [this] { return isStopRequested(); });
    }
    if (listener) {
        listener->onStatisticsStopped();
        listener.reset();
    }
}
