/*
 * Runs the consumer side of the queue. A UniThread created here runs run(), which waits on an
 * event and pops items one at a time under the mutex, then calls the subclass's processItem
 * outside the lock. append pushes under the same mutex and then signals. stopQueue raises the stop
 * flag, wakes and joins the thread, then drops whatever is left.
 */
#include "jsonapi/CoreQueueJSON.h"

#include <new>

#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "jsonapi/CoreQueueJSONItem.h"

CoreQueueJSON::CoreQueueJSON(UniLogger* logger, const char* threadName)
    : m_logger(logger), m_thread(std::make_unique<UniThread>(this, UniThreadAbstract::PRIORITY_NORMAL, 0)) {
    m_thread->setName(threadName);
}

void CoreQueueJSON::startQueue() {
    m_thread->start();
    m_logger->info("Queue started.");
}

CoreQueueJSON::~CoreQueueJSON() { stopQueue(); }

void CoreQueueJSON::stopQueue() {
    // The subclass destructor and this base destructor both call it; the flag makes the second
    // call do nothing.
    if (m_stopped) return;
    m_stopped = true;
    m_logger->info("Stopping queue...");
    setStopRequested(true);
    // Wakes a thread blocked in wait(-1) so it sees the stop flag.
    m_event.signal();
    m_thread->stop(true);
    m_thread.reset();
    m_logger->info("Queue stopped.");
    std::lock_guard<std::mutex> g(m_mutex);
    if (!m_items.empty()) {
        m_logger->info("Destroying %d unprocessed items.", static_cast<int>(m_items.size()));
        m_items.clear();
        m_count.store(0);
    }
}

void CoreQueueJSON::requestStop() {
    setStopRequested(true);
    m_event.signal();
}

bool CoreQueueJSON::append(CoreQueueJSONItem* item) {
    // Taken before the lock, so the item is deleted even when the push throws.
    std::unique_ptr<CoreQueueJSONItem> owned(item);
    try {
        std::lock_guard<std::mutex> g(m_mutex);
        m_items.push_back(std::move(owned));
        m_count.fetch_add(1, std::memory_order_relaxed);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_event.signal();
    return true;
}

void CoreQueueJSON::run() {
    m_logger->info("Thread started.");
    while (!isStopRequested()) {
        // A single wake-up may stand for several appends, because the inner loop drains until the
        // queue is empty.
        m_event.wait(-1);
        while (!isStopRequested()) {
            std::unique_ptr<CoreQueueJSONItem> item;
            {
                std::lock_guard<std::mutex> g(m_mutex);
                if (m_items.empty()) break;
                item = std::move(m_items.front());
                m_items.pop_front();
                m_count.fetch_sub(1, std::memory_order_relaxed);
                if (item) item->taken = true;
            }
            if (!item) {
                m_logger->warn("Item is NULL.");
                continue;
            }
            // Called outside the mutex, so producers can append while an item is being processed.
            if (!processItem(item->isEvent, item->appID, item->seqN, item->broadcast, item->str1, item->str2,
                             item->str3))
                m_logger->error("Failed to process item: <%s>.", item->toString().c_str());
        }
    }
    m_logger->info("Thread terminated.");
}
