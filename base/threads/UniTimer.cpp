/*
 * Runs the timer's state and delivery side; the UniTimerManager decides when it is due. start
 * records a start time and asks the manager to schedule the timer at that time plus the period,
 * and stop takes it out again. On a reporter thread the manager calls fire, which moves the start
 * time forward for a periodic timer or marks a one-shot timer stopped, then delivers the one
 * reused event to the listeners. State changes happen under m_stateMutex. m_inCallback counts
 * firings handed on but not yet finished, which lets stopAndWait and the destructor wait for
 * running listeners.
 */
#include "base/threads/UniTimer.h"

#include "base/threads/UniThread.h"
#include "base/threads/UniTimerManager.h"

UniTimerEvDesc* UniTimerEvDesc::getInstance()
{
    // A function-local static, built once on first call, so every timer and every event shares
    // this one descriptor.
    static UniTimerEvDesc instance;
    return &instance;
}

UniTimerEv::UniTimerEv(UniTimer* timer) : EvEvent(timer, UniTimerEvDesc::getInstance()) {}

UniTimer* UniTimerEv::getTimer() const
{
    // m_producer is the timer given to the constructor, so casting it back is sound.
    return static_cast<UniTimer*>(m_producer);
}

UniStr UniTimerEv::getTimerName() const
{
    return getTimer()->getName();
}

UniTimer::UniTimer(const char* name, int periodMs, int periodic)
    : EvEventProducer(false), m_name(name), m_periodic(periodic != 0)
{
    init(periodMs);
}

UniTimer::UniTimer(const UniStr& name, int periodMs, int periodic)
    : EvEventProducer(false), m_name(name), m_periodic(periodic != 0)
{
    init(periodMs);
}

void UniTimer::init(int periodMs)
{
    // Created before this timer is complete, so destroyed after it.
    UniTimerManager::getInstance();
    // A negative period is clamped, so -5 is stored as 0 and the timer is due as soon as it is
    // started.
    m_period.store(periodMs < 0 ? 0 : periodMs);
    m_event = new UniTimerEv(this);
    UniTimerManager::s_timersAlive.fetch_add(1);
}

UniTimer::~UniTimer()
{
    // Set first so that start and restart refuse while the timer is being taken down.
    m_destroying.store(true);
    UniTimerManager::s_timersDestroying.fetch_add(1);
    stopAndWait();
    removeAllListeners();
    m_event->release();
    UniTimerManager::s_timersDestroying.fetch_sub(1);
    UniTimerManager::s_timersAlive.fetch_sub(1);
}

EvEventDescriptor* UniTimer::getEventDescriptor(int index)
{
    return index == 0 ? UniTimerEvDesc::getInstance() : nullptr;
}

UniStr UniTimer::getName() const
{
    return m_name;
}

int UniTimer::getPeriod() const
{
    return m_period.load();
}

uint32_t UniTimer::getElapsed()
{
    UniMutexLock lk(m_stateMutex);
    if (m_stopped.load())
        return 0;
    // Counted from m_startTime, which fire moves forward on each periodic firing: started at 1000
    // and read at 1250 gives 250.
    return UniTime::currentTimeMillis() - m_startTime;
}

bool UniTimer::setPeriod(int periodMs)
{
    UniMutexLock lk(m_stateMutex);
    m_period.store(periodMs < 0 ? 0 : periodMs);
    if (!m_stopped.load() && !UniTimerManager::isShutDown())
        UniTimerManager::getInstance()->reschedule(this, m_startTime + static_cast<uint32_t>(m_period.load()));
    return true;
}

bool UniTimer::start()
{
    if (m_destroying.load() || UniTimerManager::isShutDown())
        return false;
    UniMutexLock lk(m_stateMutex);
    if (!m_stopped.load())
        return false;
    m_stopped.store(false);
    m_startTime = UniTime::currentTimeMillis();
    if (!UniTimerManager::getInstance()->schedule(this, m_startTime + static_cast<uint32_t>(m_period.load()))) {
        // schedule refused it because the manager's queue is full, so the timer goes back to
        // stopped and a later start can try again.
        m_stopped.store(true);
        return false;
    }
    return true;
}

bool UniTimer::stop()
{
    UniMutexLock lk(m_stateMutex);
    m_stopped.store(true);
    if (!UniTimerManager::isShutDown())
        UniTimerManager::getInstance()->unschedule(this);
    return true;
}

bool UniTimer::stopAndWait()
{
    stop();
    // currentTimer is the thread-local timer that a reporter sets around fire.
    if (UniTimerReporter::currentTimer() == this)
        return true;  // inside our own listener: waiting would never end
    if (m_inCallback.load() > 0) {
        UniTimerManager::s_timersWaiting.fetch_add(1);
        // Polls every 50 ms until the reporters have counted every handed-on firing as done, and
        // gives up once the manager is shut down.
        while (m_inCallback.load() > 0 && !UniTimerManager::isShutDown())
            UniThreadAbstract::sleepMillis(50);
        UniTimerManager::s_timersWaiting.fetch_sub(1);
    }
    return true;
}

bool UniTimer::restart()
{
    if (m_destroying.load())
        return false;
    UniMutexLock lk(m_stateMutex);
    if (!m_stopped.load())
        stop();
    return start();
}

bool UniTimer::isRunning() const
{
    return !m_stopped.load();
}

bool UniTimer::isPeriodic() const
{
    return m_periodic;
}

void UniTimer::setCapExempt(bool exempt)
{
    UniMutexLock lk(m_stateMutex);
    // Ignored while running, because the manager counts an entry by this flag when it inserts it
    // and uncounts it by the flag when it removes it.
    if (m_stopped.load())
        m_capExempt.store(exempt);
}

void UniTimer::fire(uint32_t nowMs)
{
    {
        UniMutexLock lk(m_stateMutex);
        // The manager has already queued the next periodic firing; a one-shot timer is marked
        // stopped before its listeners run, so they can start it again.
        if (m_periodic)
            m_startTime = nowMs;
        else
            m_stopped.store(true);
    }
    m_event->setTimestamp(nowMs);
    fireEvent(m_event);
}
