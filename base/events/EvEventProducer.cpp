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
    m_reporter.reset();
    UniMutexLock lk(m_listenerMutex);
    m_listeners.clear();
}

bool EvEventProducer::addListener(EvEventListener* listener)
{
    if (!listener)
        return false;
    UniMutexLock lk(m_listenerMutex);
    m_listeners.push_back(listener);
    return true;
}

bool EvEventProducer::removeListener(EvEventListener* listener)
{
    if (!listener)
        return false;
    UniMutexLock lk(m_listenerMutex);
    if (m_delivering > 0) {
        bool found = false;
        for (EvEventListener*& l : m_listeners) {
            if (l == listener) {
                l = nullptr;
                found = true;
            }
        }
        return found;
    }
    return std::erase(m_listeners, listener) > 0;
}

void EvEventProducer::removeAllListeners()
{
    UniMutexLock lk(m_listenerMutex);
    if (m_delivering > 0) {
        std::fill(m_listeners.begin(), m_listeners.end(), nullptr);
        return;
    }
    std::vector<EvEventListener*>().swap(m_listeners);
    m_listeners.reserve(kInitialListeners);
}

int EvEventProducer::getListenerCount()
{
    UniMutexLock lk(m_listenerMutex);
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
    UniMutexLock lk(m_listenerMutex);
    int told = 0;
    ++m_delivering;
    // By index: a listener may add or remove listeners from inside onEvent;
    // removed ones are nulled until the outermost delivery ends.
    for (size_t i = 0; i < m_listeners.size(); ++i) {
        EvEventListener* l = m_listeners[i];
        if (!l)
            continue;
        l->onEvent(event);
        ++told;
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
        m_wake.wait(-1, 50);
    }
}
