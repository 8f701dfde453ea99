#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "base/threads/Runnable.h"
#include "base/events/UniEvent.h"
#include "base/threads/UniMutex.h"
#include "net/snmp/SnmpElement.h"

class UniLogger;
class UniThread;

// Delivers queued traps to the SNMP agent, one at a time, on its own
// "Trap Sender" thread: a GET of "http://<ip>:<port>/processor" with
// api=snmpSendTrap, the names and var.<i>.name / var.<i>.value. A failed
// trap is logged and dropped.
class TrapSender : public Runnable {
public:
    // timeoutMs is the read time-out of each delivery; secondTimeoutMs is
    // handed on unused. At most queueLimit + 1 traps wait: beyond that the
    // oldest waiting trap is dropped (and counted).
    TrapSender(uint32_t ip, int port, int timeoutMs, int secondTimeoutMs, int queueLimit);
    ~TrapSender() override;

    void run() override;

    // Queues the trap (taking a reference); false after a stop request.
    bool send(TrapMessage* trap);
    void clearQueue();

    int getQueueLength();
    // Traps dropped because the queue was full.
    uint64_t getDroppedCount() const noexcept { return m_dropped.load(std::memory_order_relaxed); }
    const std::string& getUrlText() const noexcept { return m_url; }

private:
    void deliver(TrapMessage* trap);

    UniLogger* m_log;
    std::string m_url;
    const int m_timeoutMs;
    const int m_secondTimeoutMs;
    const int m_queueLimit;
    UniMutex m_mutex;
    std::deque<TrapMessage*> m_queue;
    bool m_overflowing = false;
    std::atomic<uint64_t> m_dropped{0};
    UniEvent m_event;
    UniThread* m_thread;
};
