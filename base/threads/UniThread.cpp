/*
 * Runs a Runnable on a detached POSIX thread. All state that the thread and its owner share sits
 * in a Control block owned through a shared_ptr. start creates the thread and marks a start as
 * pending. entry, on the new thread, clears the pending mark, sets running, runs the body, then
 * clears running and the id, notifying the condition variable each time. start and stop first wait
 * out a pending start. A blocking stop then waits for running to end or for a newer start.
 */
#include "base/threads/UniThread.h"

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace {

// Linux thread names hold 16 bytes with the terminator, and pthread_setname_np refuses longer
// ones, so the name is cut to 15 characters.
constexpr int kOsNameMax = 15;

void setOsName(pthread_t handle, const std::string& name)
{
    if (name.empty())
        return;
    pthread_setname_np(handle, name.substr(0, kOsNameMax).c_str());
}

// Sleeps until ms milliseconds have passed on the monotonic clock, resuming
// after signal interruptions.
void sleepMonotonic(int ms)
{
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    // Example: ms 1500 with tv_nsec at 800000000 adds 1 s and 500000000 ns; 1300000000 ns then
    // carries one more second, leaving 300000000.
    until.tv_sec += ms / 1000;
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_nsec -= 1000000000L;
        until.tv_sec += 1;
    }
    // The deadline is absolute, so a retry after EINTR ends at the same moment instead of sleeping
    // the full time again.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace

struct UniThread::Control {
    std::mutex m;
    std::condition_variable cv;
    Runnable* runnable = nullptr;
    std::string name;
    bool startPending = false;
    bool running = false;
    pthread_t handle{};
    unsigned long tid = 0;
    // Raised by each successful start, so a blocking stop stops waiting once the thread has been
    // started anew.
    uint64_t generation = 0;
    int policy = SCHED_RR;
};

int UniThread::s_defaultStackKB = 256;

UniThreadAbstract::~UniThreadAbstract() = default;

unsigned long UniThreadAbstract::currentThreadId() noexcept
{
    // The same conversion as the stored tid, so the two can be compared.
    return static_cast<unsigned long>(pthread_self());
}

void UniThreadAbstract::sleepMillis(int ms) noexcept
{
    if (ms <= 0) {
        sched_yield();
        return;
    }
    sleepMonotonic(ms);
}

int UniThreadAbstract::getPriorityPercent(int index) noexcept
{
    static constexpr int kPercent[] = {10, 25, 40, 50, 60, 75, 90};
    if (index < 0 || index > 6)
        return 50;
    return kPercent[index];
}

UniThread::UniThread(Runnable* runnable, UniThreadPriority priority, int stackKB)
    : UniThreadAbstract(runnable, priority),
      m_stackKB(stackKB <= 0 ? s_defaultStackKB : stackKB),
      m_ctl(std::make_shared<Control>())
{
    m_ctl->runnable = runnable;
}

UniThread::~UniThread()
{
    // Waits for the body unless the thread lets itself go; the control block
    // then stays alive with the thread until its body has returned.
    stopImpl(true, false);
}

bool UniThread::setName(const char* name)
{
    std::lock_guard<std::mutex> lk(m_ctl->m);
    m_ctl->name = name ? name : "";
    if (m_ctl->running)
        setOsName(m_ctl->handle, m_ctl->name);
    // True while no thread id is recorded: before the first start and after the body has returned.
    return m_ctl->tid == 0;
}

std::string UniThread::getName() const
{
    std::lock_guard<std::mutex> lk(m_ctl->m);
    return m_ctl->name;
}

void* UniThread::entry(void* arg)
{
    // start passes a heap copy of the shared_ptr; moving it out gives this thread its own
    // ownership of Control.
    auto* holder = static_cast<std::shared_ptr<Control>*>(arg);
    std::shared_ptr<Control> ctl = std::move(*holder);
    delete holder;

    Runnable* runnable;
    {
        // The starter holds the lock until the thread is fully recorded.
        std::lock_guard<std::mutex> lk(ctl->m);
        ctl->startPending = false;
        ctl->running = true;
        runnable = ctl->runnable;
        setOsName(pthread_self(), ctl->name);
        ctl->cv.notify_all();
    }

    // Runs outside the lock, so setName, stop and isRunning stay usable while the body works.
    runnable->run();

    std::lock_guard<std::mutex> lk(ctl->m);
    ctl->running = false;
    // The system gives this id to a thread created after this one ends:
    // from here on no caller may take that thread for this one.
    ctl->tid = 0;
    ctl->cv.notify_all();
    return nullptr;
}

bool UniThread::start()
{
    Control& c = *m_ctl;
    std::unique_lock<std::mutex> lk(c.m);
    // Waits for an earlier start whose thread has not yet recorded itself; without this, two
    // starts could create two threads.
    c.cv.wait(lk, [&] { return !c.startPending; });
    if (c.running)
        return true;

    // Clears a stop request left by a previous stop before the new body runs.
    c.runnable->setStopRequested(false);
    c.handle = pthread_t{};
    c.tid = 0;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    const int rc = pthread_attr_setstacksize(&attr, static_cast<size_t>(m_stackKB) * 1024);
    if (rc != 0)
        printf("ERROR: Unable to to set thread stack to size %d (err code %d)\n", m_stackKB, rc);

    // Keeps Control alive even if the UniThread is destroyed before the new thread first runs.
    auto* holder = new std::shared_ptr<Control>(m_ctl);
    pthread_t handle;
    if (pthread_create(&handle, &attr, &UniThread::entry, holder) != 0) {
        // The thread never took the holder, so it is freed here; startPending stays false and
        // nobody waits.
        delete holder;
        pthread_attr_destroy(&attr);
        printf("PANIC: thread creation failed\n");
        fflush(stdout);
        return false;
    }
    pthread_attr_destroy(&attr);
    c.handle = handle;
    c.tid = static_cast<unsigned long>(handle);
    // Stays set until entry runs, so a start or stop arriving meanwhile waits instead of seeing
    // the thread as not running.
    c.startPending = true;
    // Named here too, not only by the thread itself: whoever lists the
    // threads once start has returned sees the name. The thread cannot end
    // before it has taken the lock held here.
    setOsName(handle, c.name);
    ++c.generation;
    lk.unlock();
    sleepMillis(0);
    return true;
}

bool UniThread::stop(bool blocking)
{
    return stopImpl(blocking, true);
}

bool UniThread::stopImpl(bool blocking, bool warnSelf)
{
    Control& c = *m_ctl;
    std::unique_lock<std::mutex> lk(c.m);
    c.cv.wait(lk, [&] { return !c.startPending; });
    if (!c.running)
        return true;

    c.runnable->setStopRequested(true);
    if (!blocking)
        return true;

    // Waiting here would never end, since running clears only after this thread's run has
    // returned.
    if (pthread_equal(pthread_self(), c.handle)) {
        if (!warnSelf)
            return true;
        printf("WARNING: Thread \"%s\" cannot stop itself with blocking feature !!!\n", c.name.c_str());
        fflush(stdout);
        return true;
    }
    const uint64_t gen = c.generation;
    // Also ends when the thread has ended and was started again before this wait woke.
    c.cv.wait(lk, [&] { return !c.running || c.generation != gen; });
    return true;
}

bool UniThread::isRunning() const
{
    std::lock_guard<std::mutex> lk(m_ctl->m);
    return m_ctl->running;
}

int UniThread::setAffinity(int)
{
    return 0;
}

void UniThread::sleep(int ms)
{
    sleepMillis(ms);
}

bool UniThread::setPriority(UniThreadPriority index, int policy)
{
    std::lock_guard<std::mutex> lk(m_ctl->m);
    m_priority = index;
    m_ctl->policy = policy;
    return false;
}

unsigned long UniThread::getThreadId() const
{
    std::lock_guard<std::mutex> lk(m_ctl->m);
    return m_ctl->tid;
}

int UniThread::getPolicy() const
{
    std::lock_guard<std::mutex> lk(m_ctl->m);
    return m_ctl->policy;
}
