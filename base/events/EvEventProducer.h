#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "base/events/EvEvent.h"
#include "base/events/EvEventListener.h"
#include "base/threads/Runnable.h"
#include "base/events/UniEvent.h"
#include "base/threads/UniMutex.h"

class UniThread;

// Fires events to its listeners: at once on the firing thread, or, when
// asynchronous, in firing order on its own "EvEventReporterAsync" thread.
// Listeners are plain pointers, neither owned nor counted.
class EvEventProducer {
public:
    explicit EvEventProducer(bool asynchronous = false);
    EvEventProducer(const EvEventProducer&) = delete;
    EvEventProducer& operator=(const EvEventProducer&) = delete;
    // Stops the reporter (events still queued are released, not delivered)
    // and waits for a delivery in progress.
    virtual ~EvEventProducer();

    virtual int getEventCount() = 0;
    virtual EvEventDescriptor* getEventDescriptor(int index) = 0;

    // A listener added twice is told twice.
    bool addListener(EvEventListener* listener);
    // Removes every occurrence; true when one was there.
    bool removeListener(EvEventListener* listener);
    void removeAllListeners();
    int getListenerCount();

    // False when disabled. The caller keeps its own reference to the event;
    // the asynchronous reporter takes one of its own until delivery is done.
    bool fireEvent(EvEvent* event);
    // Tells every listener in list order on this thread; the number told.
    // The list lock is held (and recursive): a listener may change the list
    // from inside onEvent.
    int reportEvent(EvEvent* event);

    void setEnabled(bool enabled) noexcept { m_enabled.store(enabled); }
    bool isEnabled() const noexcept { return m_enabled.load(); }
    bool isAsynchronous() const noexcept { return m_asynchronous; }

    // The asynchronous delivery thread of one producer.
    class EvEventReporterAsync : public Runnable {
    public:
        explicit EvEventReporterAsync(EvEventProducer* producer);
        ~EvEventReporterAsync() override;

        void run() override;
        // Queues the event with a reference of its own; false once stopping.
        bool post(EvEvent* event);

    private:
        EvEventProducer* m_producer;
        UniMutex m_queueMutex;
        std::deque<EvEvent*> m_queue;
        UniEvent m_wake;
        UniThread* m_thread;
    };

private:
    const bool m_asynchronous;
    std::atomic<bool> m_enabled{true};
    UniMutex m_listenerMutex;
    std::vector<EvEventListener*> m_listeners;
    // Nesting of reportEvent on the thread holding the list. While above
    // 0, a removed listener leaves a null entry, so that the delivery in
    // progress tells each remaining listener exactly once.
    int m_delivering = 0;
    std::unique_ptr<EvEventReporterAsync> m_reporter;
};
