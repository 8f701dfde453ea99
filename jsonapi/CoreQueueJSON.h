#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "base/threads/Runnable.h"
#include "base/events/UniEvent.h"
#include "base/strings/UniStr.h"

class CoreQueueJSONItem;
class UniLogger;
class UniThread;

// A queue with its own thread. Producers append from any thread; the one
// consumer thread sleeps on an auto-reset event without a time-out and,
// once woken, drains the queue strictly in order, one item at a time.
// The thread starts at the end of the subclass's constructor (startQueue)
// and stops in the destructor, which drops whatever was not processed.
class CoreQueueJSON : public Runnable {
public:
    CoreQueueJSON(UniLogger* logger, const char* threadName);
    ~CoreQueueJSON() override;

    void run() override;

    // Asks the thread to stop after its current item, without waiting.
    void requestStop();

    // Items waiting; read without the queue's lock (a hint only).
    int getQueueLength() const noexcept { return m_count.load(std::memory_order_relaxed); }

protected:
    // On the queue thread; false is logged and the item dropped.
    virtual bool processItem(bool isEvent, int appID, int seqN, bool broadcast, const UniStr& str1,
                             const UniStr& str2, const UniStr& str3) = 0;
    // Takes ownership; signals the thread. False (item deleted) when the
    // queue could not grow.
    bool append(CoreQueueJSONItem* item);
    // Starts the thread; the last step of a subclass's constructor, so that
    // the thread never sees a half-built object.
    void startQueue();
    // Stops and joins the thread; a subclass's destructor calls it first so
    // that processItem never runs on a half-destroyed object.
    void stopQueue();

    UniLogger* m_logger;

private:
    std::mutex m_mutex;
    std::deque<std::unique_ptr<CoreQueueJSONItem>> m_items;
    std::atomic<int> m_count{0};
    UniEvent m_event;
    std::unique_ptr<UniThread> m_thread;
    bool m_stopped = false;
};
