/*
 * Runs registered callables over and over on worker threads. execute wraps each callable in a
 * reference-counted CallToken, adds it to a list and starts or wakes the housekeeper thread. Each
 * cycle, the housekeeper adds a reference to every listed token that is neither running nor idle
 * and puts it on one worker's queue. The worker calls the token under the token's mutex, then
 * drops that reference. cancel clears the token's callable, waits on the token mutex for a running
 * call to end, then unlists the token.
 */
#include "base/threads/UniRepeatExecutor.h"

#include <algorithm>
#include <cstdio>

#include "base/threads/UniThread.h"
#include "base/time/UniTime.h"

Callable::~Callable() = default;

// ---------------------------------------------------------------- token

CallToken::~CallToken() = default;

void CallToken::call()
{
    // Holding the token mutex across the call is what makes cancel's empty lock wait for it;
    // m_inCall makes the housekeeper skip the token meanwhile.
    UniMutexLock lk(m_mutex);
    m_inCall.store(true);
    if (Callable* c = m_callable.load())
        c->call();
    m_inCall.store(false);
}

// ---------------------------------------------------------------- worker

ExecutorWorker::ExecutorWorker(const char* executorName, int index)
    : m_thread(new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL))
{
    char name[256];
    // snprintf truncates at 255 characters, and the OS thread shows only the first 15.
    snprintf(name, sizeof name, "ExecWorker-%s-%d", executorName ? executorName : "", index);
    m_thread->setName(name);
    m_thread->start();
}

ExecutorWorker::~ExecutorWorker()
{
    m_thread->stop(false);
    m_wake.signal();
    m_thread->release();  // waits for a call in progress
    UniMutexLock lk(m_queueMutex);
    // Each token still queued holds the reference the housekeeper added when queueing it; it is
    // dropped without being called.
    for (CallToken* t : m_queue)
        t->release();
    m_queue.clear();
}

void ExecutorWorker::enqueue(CallToken* token)
{
    UniMutexLock lk(m_queueMutex);
    m_queue.push_back(token);
}

int ExecutorWorker::getQueueLength()
{
    UniMutexLock lk(m_queueMutex);
    return static_cast<int>(m_queue.size());
}

void ExecutorWorker::wake()
{
    m_wake.signal();
}

void ExecutorWorker::run()
{
    while (!isStopRequested()) {
        CallToken* token = nullptr;
        {
            UniMutexLock lk(m_queueMutex);
            if (!m_queue.empty()) {
                token = m_queue.front();
                m_queue.pop_front();
            }
        }
        if (!token) {
            // The housekeeper signals after queueing and the destructor signals after the stop
            // request, so either ends this wait.
            m_wake.wait(-1, 50);
            continue;
        }
        token->call();
        // Drops the reference added when the token was queued; a cancelled token may be freed
        // here.
        token->release();
    }
}

// ---------------------------------------------------------------- executor

UniRepeatExecutor::UniRepeatExecutor(int workerCount, int cycleMs, const char* name)
    : m_name(name ? name : ""),
      m_housekeeper(new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL)),
      m_counter(workerCount < 1 ? 1 : workerCount),
      m_cycleMs(cycleMs < 1 ? 1 : cycleMs),
      m_random(static_cast<unsigned>(UniTime::currentTimeMicros()))
{
    // Sizes the list for 32 registrations before it has to grow.
    m_tokens.reserve(32);
    // The same clamp as m_counter, so the counter's workerCount matches the number of workers; 0
    // or -3 both give 1 worker.
    const int n = workerCount < 1 ? 1 : workerCount;
    for (int i = 0; i < n; ++i)
        m_workers.push_back(new ExecutorWorker(m_name.c_str(), i));
    m_housekeeper->setName("UniRepeatExecutor housekeeper");
}

UniRepeatExecutor::~UniRepeatExecutor()
{
    // The housekeeper goes first so that it never queues to a worker that
    // is already gone.
    m_housekeeper->stop(false);
    // The housekeeper may sleep in wait(-1) with nothing active; the signal lets it see the stop
    // request.
    m_wake.signal();
    m_housekeeper->stop(true);
    m_housekeeper->release();
    for (ExecutorWorker* w : m_workers)
        delete w;
    m_workers.clear();
    UniMutexLock lk(m_listMutex);
    // Gives up the registration reference of each token that was never cancelled.
    for (CallToken* t : m_tokens)
        t->release();
    m_tokens.clear();
}

CallToken* UniRepeatExecutor::execute(Callable* callable)
{
    if (!callable)
        return nullptr;
    auto* token = new CallToken(callable);
    {
        UniMutexLock lk(m_listMutex);
        m_tokens.push_back(token);
    }
    // The housekeeper starts on the first registration, so an executor that never gets one never
    // starts that thread.
    if (!m_housekeeper->isRunning())
        m_housekeeper->start();
    else
        m_wake.signal();  // it may be asleep with nothing registered
    return token;
}

void UniRepeatExecutor::cancel(CallToken* token)
{
    if (!token)
        return;
    // Cleared before waiting, so that a queued call that gets the mutex
    // before us finds nothing to call; the lock then waits for a call that
    // is already running.
    token->m_callable.store(nullptr);
    {
        // The empty scope only takes and drops the token mutex, which blocks until a running call
        // has returned.
        UniMutexLock call(token->m_mutex);
    }
    size_t removed;
    {
        UniMutexLock lk(m_listMutex);
        // Removed is 0 when the token is not in this executor's list, so no reference is dropped
        // then.
        removed = std::erase(m_tokens, token);
    }
    // Only a token registered here gives up its registration reference.
    if (removed > 0)
        token->release();
}

void UniRepeatExecutor::wake()
{
    m_wake.signal();
}

int UniRepeatExecutor::getRegisteredCount()
{
    UniMutexLock lk(m_listMutex);
    return static_cast<int>(m_tokens.size());
}

UniRepeatExecutorCounter UniRepeatExecutor::getCounter()
{
    UniMutexLock lk(m_counterMutex);
    return m_counter;
}

bool UniRepeatExecutor::isHousekeeperRunning() const
{
    return m_housekeeper->isRunning();
}

// Example: lengths {2, 0, 1} return 1 at once; {3, 1, 1} return 1, since the comparison is strict
// and the first shortest wins; a count of 0 returns 0.
int UniRepeatExecutor::chooseWorker(const int* queueLengths, int count)
{
    int best = 0;
    for (int i = 0; i < count; ++i) {
        if (queueLengths[i] == 0)
            return i;
        if (queueLengths[i] < queueLengths[best])
            best = i;
    }
    return best;
}

void UniRepeatExecutor::run()
{
    // The workers are fixed at construction, so one lengths buffer serves every cycle.
    const int workers = static_cast<int>(m_workers.size());
    std::vector<int> lengths(static_cast<size_t>(workers));
    while (!isStopRequested()) {
        for (int i = 0; i < workers; ++i)
            lengths[static_cast<size_t>(i)] = m_workers[static_cast<size_t>(i)]->getQueueLength();
        {
            UniMutexLock lk(m_counterMutex);
            m_counter.queueLengths = lengths;
        }
        const uint32_t begin = UniTime::currentTimeMillis();
        if (isStopRequested())
            break;

        int registered;
        // Whether a later cycle may find work without being woken: a token
        // queued or running now.
        bool active = false;
        {
            UniMutexLock lk(m_listMutex);
            for (CallToken* token : m_tokens) {
                // A running token keeps the cycle periodic, so it is queued again in a later cycle
                // once its call ends.
                if (token->m_inCall.load()) {
                    active = true;
                    continue;  // running now: not queued again this cycle
                }
                // Alive while listed: cancel removes the token under this
                // lock before the owner may destroy the callable.
                Callable* callable = token->m_callable.load();
                if (!callable || callable->isIdle())
                    continue;
                active = true;
                int w;
                // With more than 4 workers a random worker is taken instead of polling each queue
                // for each token; with 4 or fewer the lengths are read again, so tokens queued
                // earlier in this cycle count.
                if (workers > 4) {
                    w = static_cast<int>(m_random() % static_cast<unsigned>(workers));
                } else {
                    for (int i = 0; i < workers; ++i)
                        lengths[static_cast<size_t>(i)] = m_workers[static_cast<size_t>(i)]->getQueueLength();
                    w = chooseWorker(lengths.data(), workers);
                }
                // Checked again so that a cancel which cleared the callable since the first load
                // does not get its token queued.
                if (token->m_callable.load()) {
                    // The queue's own reference, released by the worker after the call.
                    token->addRef();
                    m_workers[static_cast<size_t>(w)]->enqueue(token);
                }
            }
            for (ExecutorWorker* worker : m_workers)
                if (worker->getQueueLength() > 0)
                    worker->wake();
            registered = static_cast<int>(m_tokens.size());
        }

        // Example: with a 50 ms cycle and 12 ms spent here, the housekeeper waits 38 ms; with 60
        // ms spent it starts the next cycle at once.
        const int elapsed = UniTime::diffMillis(UniTime::currentTimeMillis(), begin);
        {
            UniMutexLock lk(m_counterMutex);
            m_counter.lastCycleMs = elapsed;
            m_counter.registered = registered;
        }
        if (!active)
            m_wake.wait(-1);
        else if (elapsed < m_cycleMs)
            m_wake.wait(m_cycleMs - elapsed, 50);
    }
}

UniRepeatExecutor* UniRepeatExecutor::getDTLSRetransmitExecutor()
{
    // Created once on first call, thread-safely as a function-local static, and never deleted.
    static UniRepeatExecutor* instance = new UniRepeatExecutor(1, 50, "DTLS connection retransmit");
    return instance;
}

UniRepeatExecutor* UniRepeatExecutor::getSIPManagerHelperExecutor()
{
    static UniRepeatExecutor* instance = new UniRepeatExecutor(1, 50, "SIPManagerHelperThread executor");
    return instance;
}
