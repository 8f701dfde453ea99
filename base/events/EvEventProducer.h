#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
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
//
// A listener is told without the list lock held, so it may take its own
// locks, and whoever holds them may add or remove listeners meanwhile.
// Removing a listener waits for deliveries to it under way on other
// threads: once removeListener returns, the listener is not called again
// and may go. So never remove a listener while holding a lock that its
// onEvent takes.
class EvEventProducer {
public:
    explicit EvEventProducer(bool asynchronous = false);
    EvEventProducer(const EvEventProducer&) = delete;
    EvEventProducer& operator=(const EvEventProducer&) = delete;
    // Stops the reporter (events still queued are released, not delivered)
    // and waits for the deliveries in progress.
    virtual ~EvEventProducer();

    virtual int getEventCount() = 0;
    virtual EvEventDescriptor* getEventDescriptor(int index) = 0;

    // A listener added twice is told twice.
    bool addListener(EvEventListener* listener);
    // Removes every occurrence, then waits until no other thread is inside
    // its onEvent; true when one was there. Callable from inside onEvent.
    bool removeListener(EvEventListener* listener);
    // The same for every listener.
    void removeAllListeners();
    int getListenerCount();

    // False when disabled. The caller keeps its own reference to the event;
    // the asynchronous reporter takes one of its own until delivery is done.
    bool fireEvent(EvEvent* event);
    // Tells every listener in list order on this thread; the number told.
    // A listener may change the list from inside onEvent: one added is told
    // too, one removed is not.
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
    // A delivery under way: which thread tells which listener.
    struct InFlight {
        std::thread::id thread;
        EvEventListener* listener;
    };
    // Under the list lock: waits until no other thread tells listener (any
    // listener when null).
    void waitForDeliveries(std::unique_lock<std::mutex>& lock, EvEventListener* listener);

    const bool m_asynchronous;
    std::atomic<bool> m_enabled{true};
    std::mutex m_listenerMutex;
    std::condition_variable m_deliveryEnded;
    std::vector<EvEventListener*> m_listeners;
    // Deliveries under way on all threads. While above 0, a removed
    // listener leaves a null entry, so that the indexes of a delivery in
    // progress stay valid and each remaining listener is told exactly once.
    int m_delivering = 0;
    std::vector<InFlight> m_inFlight;
    std::unique_ptr<EvEventReporterAsync> m_reporter;
};
