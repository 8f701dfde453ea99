#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/core/ReferencedObject.h"
#include "base/threads/Runnable.h"
#include "base/core/UniRef.h"
#include "engine/calls/CallStats.h"
#include "engine/calls/CallStatsMonitorListener.h"

class CallHandler;
class UniThread;

// Owns a call's statistics ring and, on its own thread, hands the ring to
// a listener every kPeriodMs with the ring's lock held. Destroying the
// monitor stops the thread and waits for it.
class CallStatsMonitor : public ReferencedObject, public Runnable {
public:
    static constexpr int kPeriodMs = 33;

    // handler may be null (a ring without a call, for tests).
    CallStatsMonitor(CallHandler* handler, int lineIndex, int capacity);
    CallStatsMonitor(const CallStatsMonitor&) = delete;
    CallStatsMonitor& operator=(const CallStatsMonitor&) = delete;

    // Before start; null for none.
    void setListener(CallStatsMonitorListener* listener);
    // False when the thread could not be created.
    bool start();
    // Stops the thread and waits for it; idempotent.
    void stop();
    void run() override;
    void setStopRequested(bool stop) override;

    CallStats* getStats() const { return m_stats.get(); }
    // Milliseconds between the last two loops on the monotonic clock.
    int64_t getLastLoopElapsedMs() const { return m_elapsedMs; }

protected:
    ~CallStatsMonitor() override;

private:
    UniRef<CallHandler> m_handler;
    UniRef<CallStats> m_stats;
    UniRef<UniThread> m_thread;
    UniRef<CallStatsMonitorListener> m_listener;  // under the ring's lock
    int64_t m_lastLoopMs = 0;
    int64_t m_elapsedMs = 0;
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
};
