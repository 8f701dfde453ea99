/*
 * Runs node steps on a thread of its own, one node at a time. assign stores a node, with one
 * reference, and its flow time under m_mutex and signals m_event. run then wakes, calls the node's
 * process under the node's own mutex, and stores the step time and the returned due time on the
 * node before telling the manager. Only after onNodeProcessed returns is the slot cleared, so
 * assign refuses new work until then. The reference is then dropped, m_busy cleared and
 * onThreadFreed called.
 */
#include "net/forward/FlProcessorThread.h"

#include <string>

#include "base/threads/UniThread.h"
#include "net/forward/FlManager.h"
#include "net/forward/FlNode.h"

FlProcessorThread::FlProcessorThread(FlManager* manager, int index) : m_manager(manager), m_index(index) {
    m_thread = new UniThread(static_cast<Runnable*>(this), UniThreadAbstract::PRIORITY_NORMAL, 0);
    m_thread->setName(("FlProcessor #" + std::to_string(index)).c_str());
}

FlProcessorThread::~FlProcessorThread() {
    // Signals the event as well as setting the flag, so a run loop blocked in waitNoTimeOut wakes,
    // sees the stop and ends.
    requestStop();
    m_thread->release();  // waits for the body to end
    if (m_node) m_node->release();
}

bool FlProcessorThread::start() { return m_thread->start(); }

void FlProcessorThread::setStopRequested(bool stop) {
    Runnable::setStopRequested(stop);
    if (stop) m_event.signal();
}

void FlProcessorThread::requestStop() { setStopRequested(true); }

bool FlProcessorThread::assign(FlNode* node, int64_t flowTime) {
    if (!node) return false;
    {
        UniMutexLock lock(m_mutex);
        if (m_node) return false;
        m_busy.store(true);
        node->addRef();
        m_node = node;
        m_time = flowTime;
    }
    m_event.signal();
    return true;
}

void FlProcessorThread::run() {
    while (!isStopRequested()) {
        m_event.waitNoTimeOut();
        if (isStopRequested()) break;
        FlNode* node;
        int64_t time;
        {
            UniMutexLock lock(m_mutex);
            node = m_node;
            time = m_time;
        }
        if (!node) continue;
        {
            UniMutexLock step(node->m_mutex);
            node->m_lastStepTime.store(time);
            node->m_dueTime.store(node->process(time));
        }
        m_manager->onNodeProcessed(this, node);
        {
            UniMutexLock lock(m_mutex);
            m_node = nullptr;
        }
        node->release();
        m_busy.store(false);
        m_manager->onThreadFreed();
    }
}
