/*
 * Schedules every UniTimer and runs its listeners on a bounded pool of threads. The manager keeps
 * timers in a binary min-heap ordered by monotonic due time. Its thread sleeps until the earliest
 * due time, pops each due timer, queues a periodic one again, raises the timer's m_inCallback and
 * passes it to the reporter manager. The reporter manager gives the timer to an idle reporter,
 * grows the pool up to its maximum, or queues the timer. It counts further firings of a timer that
 * is already being served so that two firings never overlap. Each reporter thread calls fire, then
 * asks finishFiring for its next timer, and the final release lowers m_inCallback.
 */
#include "base/threads/UniTimerManager.h"

#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "base/logging/UniLogLimiter.h"
#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "base/time/UniTime.h"
#include "base/threads/UniTimer.h"

namespace {

// Set once, in the manager's destructor, and never cleared; timers check it so they stop calling
// into a destroyed manager.
std::atomic<bool> g_shutDown{false};
// Per thread, so currentTimer on a reporter thread names the timer whose listeners are running,
// and on any other thread it is null.
thread_local UniTimer* t_firingTimer = nullptr;

}  // namespace

std::atomic<int> UniTimerManager::s_timersAlive{0};
std::atomic<int> UniTimerManager::s_timersDestroying{0};
std::atomic<int> UniTimerManager::s_timersWaiting{0};

// ---------------------------------------------------------------- reporter

UniTimerReporter::UniTimerReporter(UniTimerReporterManager* manager, int priorityValue)
    : m_manager(manager),
      m_thread(new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL)),
      m_priorityValue(priorityValue)
{
    // Started by the manager (or on first use), never from here.
    m_thread->setName("UniTimerReporter");
}

UniTimerReporter::~UniTimerReporter()
{
    m_timer.store(nullptr);
    setStopRequested(true);
    // The stop request plus the signal ends the body's wait, whether that wait is endless or
    // timed.
    m_wake.signal();
    m_thread->release();  // waits for the body to end
}

UniTimer* UniTimerReporter::currentTimer() noexcept
{
    return t_firingTimer;
}

void UniTimerReporter::wakeUp(UniTimer* timer, bool restart)
{
    m_timer.store(timer);
    if (restart) {
        // The body that ended for idleness may still be returning.
        m_thread->stop(true);
        m_thread->start();
    } else if (!m_thread->isRunning()) {
        m_thread->start();
    }
    m_wake.signal();
}

void UniTimerReporter::run()
{
    while (!isStopRequested()) {
        // The wait is endless for the starting reporters. On a timeout the reporter asks to
        // retire; if allowed, the thread ends, and the object stays on the idle list marked asleep
        // until report starts it again.
        if (!m_wake.wait(m_manager->idleWaitMs())) {
            if (isStopRequested())
                break;
            if (m_manager->retire(this))
                return;
            continue;
        }
        if (isStopRequested())
            break;
        UniTimer* timer = m_timer.load();
        while (timer) {
            // Set around fire so that stopAndWait called from a listener returns instead of
            // waiting for itself.
            t_firingTimer = timer;
            timer->fire(UniTime::currentTimeMillis());
            t_firingTimer = nullptr;
            // Returns the same timer while more firings are counted, then a queued timer, and null
            // once the reporter is idle again.
            timer = m_manager->finishFiring(this);
        }
    }
}

// ---------------------------------------------------------------- reporters

UniTimerReporterManager::UniTimerReporterManager(int priorityValue, int count, int growBy, int maxReporters)
    : m_priorityValue(priorityValue),
      m_created(count <= 0 ? 64 : count),
      m_base(m_created),
      m_growBy(growBy <= 0 ? 1 : growBy),
      m_max(maxReporters < m_created ? m_created : maxReporters)
{
    m_idle.reserve(static_cast<size_t>(m_max));
    for (int i = 0; i < m_created; ++i) {
        auto* reporter = new UniTimerReporter(this, m_priorityValue);
        // Marked asleep so that start, or the first report, starts the thread and counts it awake.
        reporter->m_asleep = true;
        m_idle.push_back(reporter);
    }
}

void UniTimerReporterManager::start()
{
    std::vector<UniTimerReporter*> asleep;
    {
        UniMutexLock lk(m_mutex);
        for (UniTimerReporter* r : m_idle) {
            if (!r->m_asleep)
                continue;
            r->m_asleep = false;
            ++m_awake;
            asleep.push_back(r);
        }
    }
    // The threads are started outside the lock because their bodies lock the manager through
    // idleWaitMs.
    for (UniTimerReporter* r : asleep)
        r->m_thread->start();
}

UniTimerReporterManager::~UniTimerReporterManager()
{
    shutdown();
}

void UniTimerReporterManager::report(UniTimer* timer)
{
    UniTimerReporter* reporter;
    bool restart;
    {
        UniMutexLock lk(m_mutex);
        auto it = m_busy.find(timer);
        if (it != m_busy.end()) {
            // Fired again after the current firing: never two at once.
            ++it->second->m_pending;
            // This firing joins the reporter's count, so the m_inCallback raised for it by the
            // manager's run is taken back here; the one release at the end of the count covers
            // every firing.
            timer->m_inCallback.fetch_sub(1);
            return;
        }
        auto waiting = m_waitingFirings.find(timer);
        if (waiting != m_waitingFirings.end()) {
            ++waiting->second;
            timer->m_inCallback.fetch_sub(1);
            return;
        }
        if (m_idle.empty() && m_created < m_max) {
            // New reporters start their thread when first given a timer.
            const int batch = std::min(m_growBy, m_max - m_created);
            for (int i = 0; i < batch; ++i) {
                auto* made = new UniTimerReporter(this, m_priorityValue);
                made->m_asleep = true;
                m_idle.push_back(made);
            }
            m_created += batch;
        }
        if (m_idle.empty()) {
            // Every reporter is busy: the timer waits its turn.
            m_waiting.push_back(timer);
            // Queued with one firing; any more firings due before a reporter is free only raise
            // this count.
            m_waitingFirings.emplace(timer, 1);
            return;
        }
        reporter = m_idle.back();
        m_idle.pop_back();
        restart = reporter->m_asleep;
        if (restart) {
            reporter->m_asleep = false;
            ++m_awake;
        }
        // One firing: the one now being handed over.
        reporter->m_pending = 1;
        reporter->m_timer.store(timer);
        m_busy.emplace(timer, reporter);
        if (++m_busyCount > m_maxBusyCount)
            m_maxBusyCount = m_busyCount;
    }
    reporter->wakeUp(timer, restart);
}

void UniTimerReporterManager::cancel(UniTimer* timer)
{
    UniMutexLock lk(m_mutex);
    auto it = m_busy.find(timer);
    if (it != m_busy.end() && it->second->m_pending > 1)
        it->second->m_pending = 1;  // only the firing under way remains
    auto waiting = m_waitingFirings.find(timer);
    if (waiting != m_waitingFirings.end())
        waiting->second = 1;  // handed over already: it still fires once
}

UniTimer* UniTimerReporterManager::finishFiring(UniTimerReporter* reporter)
{
    // Decided under the lock, so that a firing counted by report at this
    // moment is either fired by this reporter or finds it idle.
    UniMutexLock lk(m_mutex);
    // With 3 pending, the first two calls return the same timer and the third releases it.
    if (--reporter->m_pending > 0)
        return reporter->m_timer.load();
    releaseTimerLocked(reporter);
    if (!m_waiting.empty() && !m_shutDown) {
        UniTimer* next = m_waiting.front();
        m_waiting.pop_front();
        auto waiting = m_waitingFirings.find(next);
        // The queued timer carries every firing it gathered while it waited.
        reporter->m_pending = waiting->second;
        m_waitingFirings.erase(waiting);
        reporter->m_timer.store(next);
        m_busy.emplace(next, reporter);
        return next;
    }
    m_idle.push_back(reporter);
    // The busy count only falls here; a reporter that moves on to a queued timer stays busy.
    --m_busyCount;
    return nullptr;
}

void UniTimerReporterManager::releaseTimerLocked(UniTimerReporter* reporter)
{
    UniTimer* timer = reporter->m_timer.load();
    m_busy.erase(timer);
    reporter->m_timer.store(nullptr);
    reporter->m_pending = 0;
    // The last touch of the timer: stopAndWait may return after this.
    timer->m_inCallback.fetch_sub(1);
}

int UniTimerReporterManager::idleWaitMs()
{
    UniMutexLock lk(m_mutex);
    // Base 16 with 18 awake: idle reporters time out after m_idleMs and retire until 16 are awake
    // again.
    return m_awake > m_base ? m_idleMs.load() : -1;
}

bool UniTimerReporterManager::retire(UniTimerReporter* reporter)
{
    UniMutexLock lk(m_mutex);
    // Checked again under the lock, because report may have handed this reporter a timer just as
    // its wait timed out.
    if (m_shutDown || reporter->m_timer.load() != nullptr || m_awake <= m_base)
        return false;
    reporter->m_asleep = true;
    --m_awake;
    return true;
}

int UniTimerReporterManager::getCreatedCount()
{
    UniMutexLock lk(m_mutex);
    return m_created;
}

int UniTimerReporterManager::getBusyCount()
{
    UniMutexLock lk(m_mutex);
    return m_busyCount;
}

int UniTimerReporterManager::getMaxBusyCount()
{
    UniMutexLock lk(m_mutex);
    return m_maxBusyCount;
}

int UniTimerReporterManager::getAwakeCount()
{
    UniMutexLock lk(m_mutex);
    return m_awake;
}

int UniTimerReporterManager::getQueuedCount()
{
    UniMutexLock lk(m_mutex);
    return static_cast<int>(m_waiting.size());
}

int UniTimerReporterManager::shutdown()
{
    std::vector<UniTimerReporter*> all;
    {
        UniMutexLock lk(m_mutex);
        // A second call only returns the busy count, so the destructor's call after an explicit
        // shutdown does nothing more.
        if (m_shutDown)
            return m_busyCount;
        m_shutDown = true;
        for (auto& kv : m_busy)
            all.push_back(kv.second);
        all.insert(all.end(), m_idle.begin(), m_idle.end());
        // Never handed to a reporter: nobody is in their callback.
        for (UniTimer* timer : m_waiting)
            timer->m_inCallback.fetch_sub(1);
        m_waiting.clear();
        m_waitingFirings.clear();
    }
    int stillBusy = 0;
    for (UniTimerReporter* r : all) {
        bool free = false;
        // Up to 10 polls, 100 ms apart, so about one second for each reporter.
        for (int i = 0; i < 10; ++i) {
            {
                UniMutexLock lk(m_mutex);
                free = r->m_timer.load() == nullptr;
            }
            if (free)
                break;
            UniThreadAbstract::sleepMillis(100);
        }
        if (!free) {
            ++stillBusy;
            continue;  // left running: deleting it would pull the thread's state away
        }
        {
            UniMutexLock lk(m_mutex);
            // Taken off the idle list before delete, so the list never holds a deleted reporter.
            std::erase(m_idle, r);
        }
        delete r;
    }
    int busyNow;
    {
        UniMutexLock lk(m_mutex);
        busyNow = m_busyCount;
    }
    if (stillBusy > 0)
        printf("UniTimerReporterManager: WARN: %d reporter%s busy\n", stillBusy, stillBusy >= 2 ? "s were" : " was");
    printf("UniTimerReporterManager: Total numbers of reporters created = %d", m_created);
    printf("UniTimerReporterManager: Number of running reporters=%d\n", busyNow);
    printf("UniTimerReporterManager: Max number of running reporters=%d\n", m_maxBusyCount);
    fflush(stdout);
    return stillBusy;
}

// ---------------------------------------------------------------- manager

UniTimerManager* UniTimerManager::getInstance()
{
    static UniTimerManager instance;
    return &instance;
}

bool UniTimerManager::isShutDown() noexcept
{
    return g_shutDown.load();
}

int64_t UniTimerManager::monoMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and nanoseconds become milliseconds in 64 bits, so the value does not wrap.
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

UniTimerManager::UniTimerManager()
{
    m_heap.reserve(kMaxTimers);
    // The reporters are running before the manager's thread starts, because that thread reports to
    // them.
    m_reporters = new UniTimerReporterManager(m_priorityValue, kReporters, 1);
    m_reporters->start();
    m_thread = new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL);
    m_thread->setName("TimerManager");
    m_thread->start();
}

UniTimerManager::~UniTimerManager()
{
    // The flag is set first so that timers stop calling in. Then a stop is requested, the signal
    // ends the wait, and the blocking stop waits for run to return.
    g_shutDown.store(true);
    m_thread->stop(false);
    m_wake.signal();
    m_thread->stop(true);
    m_thread->release();

    int length;
    {
        UniMutexLock lk(m_mutex);
        length = static_cast<int>(m_heap.size());
        for (Entry& e : m_heap)
            e.timer->m_slot = -1;
        m_heap.clear();
        m_counted = 0;
    }
    // The reporters are deleted only when none is still busy, because a running reporter still
    // uses its manager.
    if (m_reporters->shutdown() == 0)
        delete m_reporters;
    m_reporters = nullptr;

    printf("UniTimerManager: current timer queue length     = %d\n", length);
    printf("UniTimerManager: max timer queue length         = %d\n", m_maxLength);
    printf("UniTimerManager: number of destroying timers    = %d\n", s_timersDestroying.load());
    printf("UniTimerManager: number of timers in callback   = %d\n", s_timersWaiting.load());
    printf("UniTimerManager: number of not destroyed timers = %d\n", s_timersAlive.load());
    fflush(stdout);
}

void UniTimerManager::place(size_t i, const Entry& e)
{
    m_heap[i] = e;
    // Keeping m_slot in step lets removeLocked find a timer's entry without a search.
    e.timer->m_slot = static_cast<int>(i);
}

void UniTimerManager::siftUp(size_t i)
{
    Entry e = m_heap[i];
    while (i > 0) {
        const size_t parent = (i - 1) / 2;
        // A strict comparison, so an entry stops below an equal parent unless its sequence number
        // is higher.
        if (!before(e, m_heap[parent]))
            break;
        place(i, m_heap[parent]);
        i = parent;
    }
    place(i, e);
}

void UniTimerManager::siftDown(size_t i)
{
    const size_t n = m_heap.size();
    Entry e = m_heap[i];
    for (;;) {
        size_t child = 2 * i + 1;
        if (child >= n)
            break;
        // The earlier of the two children is the one that can move up.
        if (child + 1 < n && before(m_heap[child + 1], m_heap[child]))
            ++child;
        if (!before(m_heap[child], e))
            break;
        place(i, m_heap[child]);
        i = child;
    }
    place(i, e);
}

void UniTimerManager::removeAt(size_t i)
{
    m_heap[i].timer->m_slot = -1;
    if (!m_heap[i].timer->m_capExempt.load())
        --m_counted;
    const Entry last = m_heap.back();
    m_heap.pop_back();
    if (i < m_heap.size()) {
        place(i, last);
        siftDown(i);
        // The moved last entry may belong lower or higher. If it is due at 100 and goes into a
        // slot whose parent is due at 500, siftDown leaves it there and siftUp raises it from the
        // slot siftDown left in m_slot.
        siftUp(static_cast<size_t>(last.timer->m_slot));
    }
}

bool UniTimerManager::insertLocked(UniTimer* timer, int64_t due)
{
    const bool counted = !timer->m_capExempt.load();
    // Only timers that are not cap-exempt count toward kMaxTimers; exempt ones are always
    // inserted.
    if (counted && m_counted >= kMaxTimers)
        return false;
    if (counted)
        ++m_counted;
    // Each insert takes a new sequence number, so among equal due times the latest insert comes
    // first.
    m_heap.push_back(Entry{timer, due, ++m_seq});
    siftUp(m_heap.size() - 1);
    if (static_cast<int>(m_heap.size()) > m_maxLength)
        m_maxLength = static_cast<int>(m_heap.size());
    return true;
}

bool UniTimerManager::removeLocked(UniTimer* timer)
{
    if (timer->m_slot < 0)
        return false;
    removeAt(static_cast<size_t>(timer->m_slot));
    return true;
}

bool UniTimerManager::schedule(UniTimer* timer, uint32_t dueMs)
{
    bool ok;
    bool first;
    {
        UniMutexLock lk(m_mutex);
        // The wall-clock time still left before dueMs is added to the monotonic now, so a dueMs
        // 300 ms ahead becomes monotonic now plus 300.
        const int64_t due = monoMs() + UniTime::diffMillis(dueMs, UniTime::currentTimeMillis());
        removeLocked(timer);  // a timer is due at most once
        ok = insertLocked(timer, due);
        // The manager may be sleeping until a later due time; only a new earliest timer needs to
        // wake it.
        first = ok && m_heap[0].timer == timer;
    }
    if (!ok) {
        // Whatever floods the queue would flood the log as well.
        static UniLogLimiter refusals;
        // One static limiter is shared by every refusal in the process.
        refusals.error(UniLogger::getLogger("ruroreziziveri.UniTimer"),
                       "Too many timers (%d): timer \"%s\" not started.", kMaxTimers, timer->m_name.c_str());
        return false;
    }
    // The manager already wakes for an earlier timer, and then plans its
    // next wait from the queue: only a new first timer needs it now.
    if (first) m_wake.signal();
    return true;
}

void UniTimerManager::unschedule(UniTimer* timer)
{
    {
        UniMutexLock lk(m_mutex);
        removeLocked(timer);
    }
    m_reporters->cancel(timer);
}

bool UniTimerManager::reschedule(UniTimer* timer, uint32_t dueMs)
{
    {
        UniMutexLock lk(m_mutex);
        const int64_t due = monoMs() + UniTime::diffMillis(dueMs, UniTime::currentTimeMillis());
        removeLocked(timer);
        insertLocked(timer, due);  // cannot fail: a slot was just freed or none was needed
    }
    // A changed period also drops the firings already counted for the timer beyond the current
    // one.
    m_reporters->cancel(timer);
    m_wake.signal();
    return true;
}

int UniTimerManager::getQueueLength()
{
    UniMutexLock lk(m_mutex);
    return static_cast<int>(m_heap.size());
}

int UniTimerManager::getCountedLength()
{
    UniMutexLock lk(m_mutex);
    return m_counted;
}

int UniTimerManager::getMaxQueueLength()
{
    UniMutexLock lk(m_mutex);
    return m_maxLength;
}

void UniTimerManager::run()
{
    // After popping a due timer, the loop skips the wait and checks the next head at once.
    bool again = false;
    int waitMs = -1;
    while (!isStopRequested()) {
        if (!again)
            m_wake.wait(waitMs, 50);
        again = false;
        if (isStopRequested())
            break;

        UniTimer* due = nullptr;
        {
            UniMutexLock lk(m_mutex);
            const int64_t now = monoMs();
            if (m_heap.empty()) {
                waitMs = -1;
            } else if (m_heap[0].due > now) {
                const int64_t left = m_heap[0].due - now;
                // Clamped, so a due time more than INT_MAX ms away still gives a valid wait.
                waitMs = left > INT_MAX ? INT_MAX : static_cast<int>(left);
            } else {
                UniTimer* timer = m_heap[0].timer;
                removeAt(0);
                again = true;
                // A stopped timer is dropped from the queue without firing.
                if (!timer->m_stopped.load()) {
                    // Raised under the manager lock before the timer is handed on; the reporter
                    // manager lowers it when the firing, or the queued firing, ends.
                    timer->m_inCallback.fetch_add(1);
                    // Measured from this pass: a late pass shifts later firings.
                    if (timer->m_periodic)
                        insertLocked(timer, now + timer->m_period.load());
                    due = timer;
                }
            }
        }
        if (due)
            m_reporters->report(due);
    }
}
