/*
 * Keeps a list of listener pointers under one mutex and delivers each fired event to them.
 * Delivery happens either directly on the firing thread or, when asynchronous, through a reporter
 * whose own thread drains a queue of referenced events and calls reportEvent. reportEvent drops
 * the lock around each onEvent and records the thread and listener in m_inFlight, and removal
 * waits on m_deliveryEnded until no other thread has such an entry. While m_delivering is above
 * zero, removed entries are nulled rather than erased, and the last delivery to end compacts the
 * list.
 */
#include "base/events/EvEventProducer.h"

#include <algorithm>

#include "base/threads/UniThread.h"

namespace {
constexpr size_t kInitialListeners = 32;
}

EvEventProducer::EvEventProducer(bool asynchronous) : m_asynchronous(asynchronous)
{
    m_listeners.reserve(kInitialListeners);
    if (asynchronous)
        m_reporter = std::make_unique<EvEventReporterAsync>(this);
}

EvEventProducer::~EvEventProducer()
{
    // The reporter goes first so that its thread stops starting deliveries before the wait below;
    // events still queued are released undelivered.
    m_reporter.reset();
    std::unique_lock<std::mutex> lk(m_listenerMutex);
    waitForDeliveries(lk, nullptr);
    m_listeners.clear();
}

void EvEventProducer::waitForDeliveries(std::unique_lock<std::mutex>& lock, EvEventListener* listener)
{
    // The caller's own entries are ignored, so a listener removing itself inside its onEvent does
    // not wait for itself forever.
    const std::thread::id self = std::this_thread::get_id();
    m_deliveryEnded.wait(lock, [&] {
        return std::none_of(m_inFlight.begin(), m_inFlight.end(), [&](const InFlight& f) {
            return f.thread != self && (!listener || f.listener == listener);
        });
    });
}

bool EvEventProducer::addListener(EvEventListener* listener)
{
    if (!listener)
        return false;
    std::lock_guard<std::mutex> lk(m_listenerMutex);
    m_listeners.push_back(listener);
    return true;
}

bool EvEventProducer::removeListener(EvEventListener* listener)
{
    if (!listener)
        return false;
    std::unique_lock<std::mutex> lk(m_listenerMutex);
    bool found = false;
    // Erasing would shift the indexes that a delivery in progress is walking.
    if (m_delivering > 0) {
        for (EvEventListener*& l : m_listeners) {
            if (l == listener) {
                l = nullptr;
                found = true;
            }
        }
    } else {
        found = std::erase(m_listeners, listener) > 0;
    }
    if (found)
        waitForDeliveries(lk, listener);
    return found;
}

void EvEventProducer::removeAllListeners()
{
    std::unique_lock<std::mutex> lk(m_listenerMutex);
    if (m_delivering > 0) {
        std::fill(m_listeners.begin(), m_listeners.end(), nullptr);
    } else {
        // Swapping with an empty vector gives back the capacity, which is then reserved anew.
        std::vector<EvEventListener*>().swap(m_listeners);
        m_listeners.reserve(kInitialListeners);
    }
    waitForDeliveries(lk, nullptr);
}

int EvEventProducer::getListenerCount()
{
    std::lock_guard<std::mutex> lk(m_listenerMutex);
    return static_cast<int>(m_listeners.size() - static_cast<size_t>(std::count(m_listeners.begin(), m_listeners.end(), nullptr)));
}

bool EvEventProducer::fireEvent(EvEvent* event)
{
    if (!m_enabled.load())
        return false;
    if (m_reporter)
        m_reporter->post(event);
    else
        reportEvent(event);
    return true;
}

int EvEventProducer::reportEvent(EvEvent* event)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lk(m_listenerMutex);
    int told = 0;
    ++m_delivering;
    // By index: the list only grows while deliveries are under way, removed
    // entries being nulled until the last one ends.
    for (size_t i = 0; i < m_listeners.size(); ++i) {
        EvEventListener* l = m_listeners[i];
        if (!l)
            continue;
        // Registered before unlocking, so a remover on another thread sees this delivery and waits
        // for it.
        m_inFlight.push_back({self, l});
        lk.unlock();
        l->onEvent(event);
        lk.lock();
        // Searched from the back, so a nested delivery of the same listener on this thread removes
        // its own latest entry; std::next(it).base() is the forward iterator to that element.
        for (auto it = m_inFlight.rbegin(); it != m_inFlight.rend(); ++it) {
            if (it->thread == self && it->listener == l) {
                m_inFlight.erase(std::next(it).base());
                break;
            }
        }
        ++told;
        // Wakes removers blocked in waitForDeliveries so they re-check m_inFlight.
        m_deliveryEnded.notify_all();
    }
    if (--m_delivering == 0)
        std::erase(m_listeners, nullptr);
    return told;
}

// ---------------------------------------------------------------- reporter

EvEventProducer::EvEventReporterAsync::EvEventReporterAsync(EvEventProducer* producer)
    : m_producer(producer), m_thread(new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL))
{
    m_thread->setName("EvEventReporterAsync");
    m_thread->start();
}

EvEventProducer::EvEventReporterAsync::~EvEventReporterAsync()
{
    // Stop is flagged and the wake event signalled so that run's wait returns and its loop sees
    // the flag.
    setStopRequested(true);
    m_wake.signal();
    m_thread->stop(true);
    m_thread->release();
    UniMutexLock lk(m_queueMutex);
    for (EvEvent* e : m_queue)
        e->release();
    m_queue.clear();
}

bool EvEventProducer::EvEventReporterAsync::post(EvEvent* event)
{
    if (!event)
        return false;
    {
        UniMutexLock lk(m_queueMutex);
        // Once stop is requested nothing more is queued; the reference taken here is dropped after
        // delivery in run, or by the destructor if delivery never happens.
        if (isStopRequested())
            return false;
        event->addRef();
        m_queue.push_back(event);
    }
    m_wake.signal();
    return true;
}

void EvEventProducer::EvEventReporterAsync::run()
{
    while (!isStopRequested()) {
        // Each event is popped under the queue mutex but delivered without it, so post is not
        // blocked while listeners run.
        for (;;) {
            EvEvent* e;
            {
                UniMutexLock lk(m_queueMutex);
                if (m_queue.empty() || isStopRequested())
                    break;
                e = m_queue.front();
                m_queue.pop_front();
            }
            m_producer->reportEvent(e);
            e->release();
        }
        // Signals do not count, so one wake may stand for several posts; that is why the inner
        // loop drains the whole queue before waiting again.
        m_wake.wait(-1, 50);
    }
}
