/*
 * Runs one worker thread that takes traps from a mutex-guarded deque and sends each as an HTTP GET
 * to the agent's processor URL. send adds a reference, queues the trap after trimming the oldest
 * entries past the limit, then signals the event. run pops one trap at a time under the lock,
 * delivers it with the lock released and drops the reference. The destructor stops and joins the
 * thread before freeing whatever is left in the queue.
 */
#include "net/snmp/TrapSender.h"

#include <cstdio>

#include "base/logging/LogText.h"
#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "net/http/HttpAction.h"
#include "net/sockets/NetUtils.h"

TrapSender::TrapSender(uint32_t ip, int port, int timeoutMs, int secondTimeoutMs, int queueLimit)
    : m_log(UniLogger::getLogger("libbrantelsnmphttp.TrapSender")),
      m_timeoutMs(timeoutMs),
      m_secondTimeoutMs(secondTimeoutMs),
      m_queueLimit(queueLimit) {
    const std::string address = std::string(NetUtils::formatIPv4Address(ip).view()) + ":" + std::to_string(port);
    m_url = "http://" + address + "/processor";
    m_log->debug("TrapSender constructor invoked [%s]", address.c_str());
    // The thread starts only at the end of construction, after the URL and limits are set, because
    // run may begin at once.
    m_thread = new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL);
    m_thread->setName("Trap Sender");
    m_thread->start();
}

TrapSender::~TrapSender() {
    m_log->debug("TrapSender destructor invoked");
    // The stop flag is set and the event signalled before waiting on the thread, so a run sleeping
    // in its 50 ms wait exits promptly. The queue is cleared only once no thread can still take
    // from it.
    setStopRequested(true);
    m_event.signal();
    m_thread->stop(true);
    m_thread->release();
    clearQueue();
}

bool TrapSender::send(TrapMessage* trap) {
    if (isStopRequested()) return false;
    if (!trap) {
        m_log->error("Failed queueing trap %s", "(none)");
        return false;
    }
    {
        UniMutexLock lock(m_mutex);
        // Newest traps matter most: drop the oldest waiting one.
        bool dropped = false;
        // Trimming happens before the push. With queueLimit 2 and three traps waiting, one is
        // dropped and the new trap brings the count back to three.
        while (!m_queue.empty() && static_cast<int64_t>(m_queue.size()) > m_queueLimit) {
            m_queue.front()->release();
            m_queue.pop_front();
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            dropped = true;
        }
        // The error is logged once per stretch of overflowing sends; a send that drops nothing
        // resets the flag.
        if (dropped && !m_overflowing)
            m_log->error("TrapSender reached maximum queue length. Dropping the oldest queued traps.");
        m_overflowing = dropped;
        // The queue holds its own reference, released by run after delivery or by clearQueue.
        trap->addRef();
        m_queue.push_back(trap);
    }
    m_event.signal();
    return true;
}

void TrapSender::clearQueue() {
    std::deque<TrapMessage*> old;
    {
        UniMutexLock lock(m_mutex);
        // Swapping under the lock and releasing afterwards keeps the release calls outside the
        // mutex.
        old.swap(m_queue);
        m_overflowing = false;
    }
    for (TrapMessage* t : old) t->release();
}

int TrapSender::getQueueLength() {
    UniMutexLock lock(m_mutex);
    return static_cast<int>(m_queue.size());
}

void TrapSender::run() {
    while (!isStopRequested()) {
        TrapMessage* trap = nullptr;
        {
            UniMutexLock lock(m_mutex);
            if (!m_queue.empty()) {
                trap = m_queue.front();
                m_queue.pop_front();
            }
        }
        if (!trap) {
            // An empty queue sleeps up to 50 ms or until send signals, then rechecks the stop
            // flag.
            m_event.wait(50);
            continue;
        }
        deliver(trap);
        trap->release();
    }
}

void TrapSender::deliver(TrapMessage* trap) {
    // Trap values and the manager's answer come from outside: logged with
    // their control characters escaped, so each stays on its line.
    const UniStr text = logPrintable(trap->toString().view());
    m_log->info("Sending trap %s", text.c_str());
    Url url(m_url.c_str());
    url.addParameter("api", "snmpSendTrap", true);
    url.addParameter(UniStr("enterpriseName"), trap->getEnterpriseName(), true);
    url.addParameter(UniStr("trapName"), trap->getTrapName(), true);
    char name[32];
    // Variables are numbered from 0 in the order they were added, e.g. var.0.name and var.0.value.
    for (int i = 0; i < trap->getElementCount(); ++i) {
        const SNMPElement* e = trap->getElement(i);
        std::snprintf(name, sizeof name, "var.%d.name", i);
        url.addParameter(UniStr(name), e->name, true);
        std::snprintf(name, sizeof name, "var.%d.value", i);
        url.addParameter(UniStr(name), e->value, true);
    }
    UrlList urls;
    urls.add(url);
    HttpAction action(urls);
    m_log->debug("Sending HTTP request \"%s\"", url.text().c_str());
    HttpActionResult* result = action.execute(m_timeoutMs, m_secondTimeoutMs, 1, -1);
    const UniStr answer = result ? logPrintable(result->toString(false).view()) : UniStr();
    m_log->debug("HTTP Response: \r\n%s", answer.c_str());
    // A null result and an error result both count as failure; the trap is not retried.
    if (!result || result->isError())
        m_log->error("Failed sending trap %s \r\nHTTP Response: \r\n%s", text.c_str(), answer.c_str());
}
