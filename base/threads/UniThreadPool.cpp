/*
 * Pools reusable threads. Each UniThreadPooled runs its own loop on a UniThread: it waits for a
 * wake-up, adds a reference, runs the current task under the run mutex and a read lock, then
 * releases. When a release leaves a single reference, the thread goes back to its pool's idle list
 * with its task cleared. acquire takes an idle thread or creates one up to the maximum, sets the
 * task and, by the mode bits, adds a caller reference and starts it. The pool's destructor stops
 * all threads and drops its references.
 */
#include "base/threads/UniThreadPool.h"

#include <cstdio>

#include "base/logging/UniLogger.h"

// ---------------------------------------------------------------- pooled

UniThreadPooled::UniThreadPooled(UniThreadPool* pool, UniThreadPriority priority)
    : UniThreadAbstract(nullptr, priority), m_thread(new UniThread(this, priority)), m_pool(pool)
{
    // The pooled thread is its own runnable, so UniThread's stop sets the request that run's loop
    // checks.
    m_runnable = this;
}

UniThreadPooled::~UniThreadPooled()
{
    // On the pooled thread itself, as when run's final release deletes the object, a blocking wait
    // would wait on itself.
    const bool self = m_thread->getThreadId() == currentThreadId();
    m_thread->stop(false);
    stop(!self);
    // Wakes run from waitNoTimeOut so it sees the stop request and returns.
    m_wake.signal();
    if (!self)
        m_thread->stop(true);
    m_thread->release();
}

int UniThreadPooled::release()
{
    int count;
    {
        // Held across the count change so that the pool cannot drop its
        // reference while this thread is on its way back to the idle list.
        std::lock_guard<std::mutex> lk(m_poolMutex);
        count = decRef();
        // A single reference left means no user holds the thread any more, so it goes back to the
        // pool.
        if (count == 1 && m_pool)
            m_pool->releaseThread(this);
    }
    if (count == 0) {
        onFinalRelease();
        delete this;
    }
    return count;
}

void UniThreadPooled::detachPool()
{
    std::lock_guard<std::mutex> lk(m_poolMutex);
    // From now on a release no longer puts the thread back on any pool's idle list.
    m_pool = nullptr;
}

bool UniThreadPooled::startThread()
{
    return m_thread->start();
}

bool UniThreadPooled::setName(const char* name)
{
    return m_thread->setName(name);
}

std::string UniThreadPooled::getName() const
{
    return m_thread->getName();
}

bool UniThreadPooled::start()
{
    if (m_taskRunning.load())
        return true;
    // A nonzero start mode signals and returns without waiting for the body.
    if (m_startMode.load() != 0) {
        m_wakeCount.fetch_add(1);
        m_wake.signal();
        return true;
    }
    // Only the first pending start signals; later ones undo their count. run resets the count to 0
    // once it has taken the wake-up.
    if (m_wakeCount.fetch_add(1) + 1 == 1)
        m_wake.signal();
    else
        m_wakeCount.fetch_sub(1);
    // Wait until the body has taken the wake-up (and its own reference):
    // that usually takes microseconds, so yield a while before sleeping.
    for (int spins = 0; m_wakeCount.load() != 0 && !isStopRequested(); ++spins)
        sleepMillis(spins < 200 ? 0 : 1);
    return true;
}

bool UniThreadPooled::stop(bool blocking)
{
    if (!m_taskRunning.load())
        return false;
    {
        // The read lock keeps setTask from swapping the task while its stop is requested.
        UniReadLockGuard<UniRWLock> tl(m_taskLock);
        if (!m_task)
            return false;
        m_task->setStopRequested(true);
    }
    if (blocking) {
        // The empty scope waits until run has left its task section, which holds this mutex.
        UniMutexLock run(m_runMutex);
    }
    return true;
}

bool UniThreadPooled::isRunning() const
{
    return m_taskRunning.load();
}

int UniThreadPooled::setAffinity(int affinity)
{
    return m_thread->setAffinity(affinity);
}

void UniThreadPooled::sleep(int ms)
{
    m_thread->sleep(ms);
}

bool UniThreadPooled::setPriority(UniThreadPriority index, int policy)
{
    m_priority = index;
    return m_thread->setPriority(index, policy);
}

unsigned long UniThreadPooled::getThreadId() const
{
    return m_thread->getThreadId();
}

void UniThreadPooled::setTask(Runnable* task)
{
    UniWriteLockGuard<UniRWLock> tl(m_taskLock);
    m_task = task;
}

void UniThreadPooled::run()
{
    while (!isStopRequested()) {
        m_wake.waitNoTimeOut();
        if (isStopRequested()) {
            // Clears the count so a start spinning on it can end.
            m_wakeCount.store(0);
            return;
        }
        // Keeps the object alive while the task runs, even if every owner releases meanwhile.
        addRef();
        // Every start before this point is answered by this one wake-up.
        m_wakeCount.store(0);
        {
            UniMutexLock run(m_runMutex);
            UniReadLockGuard<UniRWLock> tl(m_taskLock);
            if (m_task) {
                m_taskRunning.store(true);
                m_task->run();
                m_taskRunning.store(false);
            }
        }
        if (release() == 0)
            return;  // the last owner let go while the task ran
    }
}

// ---------------------------------------------------------------- pool

UniThreadPool::UniThreadPool(int maxThreads, const char* name, int priority, UniLogger* logger)
    : m_maxThreads(maxThreads),
      m_priority(priority),
      m_logger(logger ? logger : UniLogger::getLogger("ruroreziziveri.UniThreadPool"))
{
    if (name) {
        m_name = name;
    } else {
        char buf[64];
        snprintf(buf, sizeof buf, "ThreadPool 0x%p", static_cast<void*>(this));
        m_name = buf;
    }
    // -1 to 6 are accepted; -1 means the normal priority when threads are created.
    if (priority < -1 || priority > 6) {
        m_logger->error("Ignoring invalid thread priority %d.", priority);
        m_priority = -1;
    }
    if (maxThreads > 0) {
        m_idle.reserve(static_cast<size_t>(maxThreads));
        m_all.reserve(static_cast<size_t>(maxThreads));
    }
}

UniThreadPool::~UniThreadPool()
{
    std::vector<UniThreadPooled*> all;
    {
        UniMutexLock lk(m_mutex);
        all = m_all;
    }
    // All stops are requested first, and the pool detached, so the tasks stop together and later
    // releases do not refill the idle list.
    for (UniThreadPooled* t : all) {
        t->detachPool();
        t->stop(false);
    }
    for (UniThreadPooled* t : all) {
        // Waits for each task to end, then drops the pool's reference.
        t->stop(true);
        t->release();
    }
    UniMutexLock lk(m_mutex);
    m_all.clear();
    m_idle.clear();
}

void UniThreadPool::setThreadNaming(bool naming)
{
    m_naming.store(naming);
}

void UniThreadPool::nameThread(UniThreadPooled* thread, const char* name)
{
    char buf[512];
    if (name)
        snprintf(buf, sizeof buf, "%s.%s", m_name.c_str(), name);
    else
        snprintf(buf, sizeof buf, "%s.%p", m_name.c_str(), static_cast<void*>(thread));
    thread->setName(buf);
}

UniThreadPooled* UniThreadPool::acquire(Runnable* task, int mode, const char* name)
{
    UniMutexLock lk(m_mutex);
    const bool naming = m_naming.load();
    UniThreadPooled* thread = nullptr;
    if (!m_idle.empty()) {
        thread = m_idle.back();
        m_idle.pop_back();
        if (naming)
            nameThread(thread, name);
    } else {
        // A maximum of 0 or less never creates a thread; with 4 allowed and 4 busy, null is
        // returned.
        if (static_cast<int>(m_all.size()) >= m_maxThreads) {
            m_logger->info("%s: Failed to acquire thread. Maximum number of threads reached, and all threads busy.",
                           toString().c_str());
            return nullptr;
        }
        thread = new UniThreadPooled(this, m_priority < 0 ? UniThreadAbstract::PRIORITY_NORMAL : m_priority);
        if (naming)
            nameThread(thread, name);
        else
            thread->setName(m_name.c_str());
        thread->setAffinity(m_affinity);
        if (!thread->startThread()) {
            if (naming)
                m_logger->error("%s: Failed to start new thread [%s].", m_name.c_str(), thread->getName().c_str());
            else
                m_logger->error("%s: Failed to start new thread.", m_name.c_str());
            // Detached before the release so the failed thread is not put on the idle list.
            thread->detachPool();
            thread->release();
            m_logger->error("%s: Failed to acquire thread. Thread creation failed.", toString().c_str());
            return nullptr;
        }
        m_all.push_back(thread);
    }

    thread->m_startMode.store(mode);
    // Mode bit 0 clear adds a reference for the caller; any nonzero mode starts the task at once,
    // while mode 0 leaves start to the caller.
    if ((mode & 1) == 0)
        thread->addRef();
    thread->setTask(task);
    if (mode != 0)
        thread->start();
    return thread;
}

void UniThreadPool::releaseThread(UniThreadPooled* thread)
{
    // Called from the thread's release while it holds its pool mutex; the pool mutex is taken
    // last.
    thread->setTask(nullptr);
    if (m_naming.load())
        nameThread(thread, nullptr);
    UniMutexLock lk(m_mutex);
    m_idle.push_back(thread);
}

void UniThreadPool::getStatistics(int& idle, int& busy)
{
    UniMutexLock lk(m_mutex);
    idle = static_cast<int>(m_idle.size());
    busy = static_cast<int>(m_all.size()) - idle;
}

UniStr UniThreadPool::toString()
{
    int idle;
    int busy;
    getStatistics(idle, busy);
    char buf[64];
    // Example: 3 busy of 5 gives ThreadPool[3/5]_" followed by the name and a closing quote.
    snprintf(buf, sizeof buf, "ThreadPool[%d/%d]_\"", busy, idle + busy);
    UniStr s(buf);
    s.append(m_name);
    s.append("\"");
    return s;
}
