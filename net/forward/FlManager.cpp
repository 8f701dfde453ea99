/*
 * Schedules a flow's nodes. The scheduler thread's run loop takes one node per cycle, from the
 * time-ordered queue or else the as-soon-as-possible queue, and dispatch hands it to a free
 * processor thread. That thread reports back through onNodeProcessed and onThreadFreed. The node
 * list, queues, state and listener are guarded by m_mutex, while the flow clock and the counts of
 * steps in flight and of samples not consumed are atomics. State and listener callbacks run with
 * the lock released. The flow ends when nothing is queued or in flight, unless samples remain, in
 * which case every node is requeued for a bounded number of tries.
 */
#include "net/forward/FlManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "base/system/CPUInfo.h"
#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "net/forward/FlListener.h"
#include "net/forward/FlNode.h"
#include "net/forward/FlProcessorThread.h"

namespace {

// How long the scheduler sleeps when no node is due, and the longest a wait for a free processor
// thread lasts before it rechecks the stop flag.
constexpr int kPollMs = 10;
// A slower check while paused, since nothing is dispatched until the state changes.
constexpr int kPausedPollMs = 100;

// The real-time flow clock runs on the monotonic clock, so a change of the
// date does not make the flow jump.
int64_t monotonicMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

FlManager::FlManager(const char* name, int threadCount, bool realTime, UniLogger* logger)
    : m_name(name),
      m_logger(logger ? logger : UniLogger::getLogger("libbrantelflow.FlManager")),
      m_realTime(realTime) {
    // Falls back to one thread per logical processor, and to one when that count is not positive
    // either.
    if (threadCount <= 0) threadCount = CPUInfo::getInstance()->getLogicalCPUCount();
    if (threadCount <= 0) threadCount = 1;
    for (int i = 0; i < threadCount; ++i) m_threads.push_back(new FlProcessorThread(this, i));
    // The scheduler thread runs this object's run; it is created here but is started only by
    // start.
    m_thread = new UniThread(static_cast<Runnable*>(this), UniThreadAbstract::PRIORITY_NORMAL, 0);
    m_thread->setName(("FlManager \"" + std::string(m_name.view()) + "\"").c_str());
    m_logger->info("Created FlManager \"%s\"", m_name.c_str());
}

FlManager::~FlManager() {
    // Set first so that the notifyState calls made inside stop neither tell the nodes nor store a
    // state, and so that run only returns at its end of flow.
    m_destroying.store(true);
    m_logger->info("Destroying FlManager \"%s\"", m_name.c_str());
    stop();
    // Processor threads first: none may step a node once the nodes go.
    for (FlProcessorThread* t : m_threads) t->release();
    m_threads.clear();
    // Each node is disconnected and loses the flow's reference; the scheduler thread object is
    // released last.
    removeAllNodes();
    m_thread->release();
}

bool FlManager::isRunnableState(int state) const {
    return state == STATE_RUNNING || state == STATE_PAUSED || state == STATE_RESUMING;
}

FlListener* FlManager::listener() {
    UniMutexLock lock(m_mutex);
    return m_listener;
}

void FlManager::setListener(FlListener* l) {
    UniMutexLock lock(m_mutex);
    m_listener = l;
}

int FlManager::getState() {
    UniMutexLock lock(m_mutex);
    return m_state;
}

void FlManager::addSamplesNotConsumed(int delta) { m_samplesNotConsumed.fetch_add(delta); }

bool FlManager::start() {
    {
        UniMutexLock lock(m_mutex);
        // m_started keeps a stopped flow from starting again, because stop puts the state back to
        // STATE_STOPPED.
        if (m_started || m_state != STATE_STOPPED) return false;
        m_started = true;
    }
    // Nodes hear STATE_RUNNING, and the state is stored, before any thread starts, so run never
    // sees the constructed state.
    notifyState(STATE_RUNNING);
    bool ok = true;
    // start is called before the && so that one failure does not keep the later threads from
    // starting.
    for (FlProcessorThread* t : m_threads) ok = t->start() && ok;
    return m_thread->start() && ok;
}

bool FlManager::pause() {
    {
        UniMutexLock lock(m_mutex);
        // RESUMING counts as running: on a virtual clock, run never moves the state on to RUNNING.
        if (m_state != STATE_RUNNING && m_state != STATE_RESUMING) return false;
    }
    return notifyState(STATE_PAUSED);
}

bool FlManager::resume() {
    {
        UniMutexLock lock(m_mutex);
        if (m_state != STATE_PAUSED) return false;
    }
    return notifyState(STATE_RESUMING);
}

bool FlManager::stop() {
    {
        UniMutexLock lock(m_mutex);
        // A flow that was never started is already STATE_STOPPED, so stop only logs the warning.
        if (m_state == STATE_STOPPING || m_state == STATE_STOPPED || m_state == STATE_FINISHED) {
            m_logger->warn("Flow \"%s\" already stopping or stopped.", m_name.c_str());
            return true;
        }
        m_logger->info("Stopping flow \"%s\".", m_name.c_str());
        // Set under the lock so that a second stop racing this one returns at the check above.
        m_state = STATE_STOPPING;
    }
    notifyState(STATE_STOPPING);
    if (m_thread->getThreadId() == UniThreadAbstract::currentThreadId())
        setStopRequested(true);  // the scheduler itself: it returns on its own
    else
        m_thread->stop(true);
    FlListener* l;
    {
        UniMutexLock lock(m_mutex);
        for (FlProcessorThread* t : m_threads) t->requestStop();
        // Steps still running finish after this reset; onNodeProcessed never lets the count drop
        // below zero.
        m_processing.store(0);
        m_state = STATE_STOPPED;
        // Read under the lock but called after it is released, as FlListener requires.
        l = m_listener;
    }
    notifyState(STATE_STOPPED);
    if (l) l->onStateChanged();
    m_logger->info("Flow \"%s\" stopped.", m_name.c_str());
    m_samplesNotConsumed.store(0);
    return true;
}

bool FlManager::notifyState(int state) {
    // While destroying, no node is told and the state is not stored.
    if (m_destroying.load()) return false;
    std::vector<FlNode*> nodes;
    {
        UniMutexLock lock(m_mutex);
        // A snapshot with a reference on each node lets the callbacks run without the lock, and a
        // node removed meanwhile stays alive until its release.
        nodes = m_nodes;
        for (FlNode* n : nodes) n->addRef();
    }
    for (FlNode* n : nodes) {
        n->onFlowStateChanged(state);
        n->release();
    }
    UniMutexLock lock(m_mutex);
    // Stored only after every node has been told, so getState still answers the old state during
    // the callbacks.
    m_state = state;
    return true;
}

bool FlManager::addNode(FlNode* node) {
    // exchange sets the flag and returns the old value in one step, so when two flows add the same
    // node only one succeeds.
    if (!node || node->m_registered.exchange(true)) return false;
    node->addRef();
    UniMutexLock lock(m_mutex);
    m_nodes.push_back(node);
    // A node added before start is queued by run instead; scheduleNode takes m_mutex again while
    // it is held here.
    if (m_started && isRunnableState(m_state)) scheduleNode(node);
    return true;
}

void FlManager::removeFromQueues(FlNode* node) {
    std::erase(m_timed, node);
    std::erase(m_asap, node);
}

bool FlManager::removeNode(FlNode* node) {
    if (!node) return false;
    {
        UniMutexLock lock(m_mutex);
        auto it = std::find(m_nodes.begin(), m_nodes.end(), node);
        removeFromQueues(node);
        if (it == m_nodes.end()) return false;
        m_nodes.erase(it);
    }
    node->disconnect();
    node->m_registered.store(false);
    node->release();
    return true;
}

int FlManager::removeAllNodes() {
    int count = 0;
    // getNode gives a reference of its own, released after removeNode has dropped the flow's;
    // index 0 is read again as the list shrinks.
    while (FlNode* n = getNode(0)) {
        removeNode(n);
        n->release();
        ++count;
    }
    return count;
}

FlNode* FlManager::getNode(int index) {
    UniMutexLock lock(m_mutex);
    if (index < 0 || index >= static_cast<int>(m_nodes.size())) return nullptr;
    FlNode* n = m_nodes[index];
    n->addRef();
    return n;
}

int FlManager::getNodeCount() {
    UniMutexLock lock(m_mutex);
    return static_cast<int>(m_nodes.size());
}

void FlManager::scheduleNode(FlNode* node) {
    if (!node) return;
    UniMutexLock lock(m_mutex);
    // A node removed while it was stepping must not come back: the queues
    // hold no reference.
    if (std::find(m_nodes.begin(), m_nodes.end(), node) == m_nodes.end()) return;
    // Erasing first moves a rescheduled node rather than doubling it. Insertion goes before the
    // first strictly later time, so equal times keep their order: with due times 5, 10, 10, 20, a
    // new node due at 10 lands after both 10s and before the 20.
    const int64_t due = node->getDueTime();
    if (due >= 0) {
        std::erase(m_timed, node);
        auto at = std::find_if(m_timed.begin(), m_timed.end(),
                               [due](FlNode* n) { return n->getDueTime() > due; });
        m_timed.insert(at, node);
        m_logger->debug("Node %s scheduled by time.", node->getName().c_str());
    } else if (std::find(m_asap.begin(), m_asap.end(), node) == m_asap.end()) {
        m_asap.push_back(node);
        m_logger->debug("Node %s scheduled ASAP.", node->getName().c_str());
    }
}

void FlManager::onNodeProcessed(FlProcessorThread*, FlNode* node) {
    const int64_t due = node->getDueTime();
    m_logger->debug("[%lld] Node %s processed = %lld.", static_cast<long long>(node->getLastStepTime()),
                    node->getName().c_str(), static_cast<long long>(due));
    // The due time here is the answer of the step just done; a negative answer leaves the node out
    // of both queues.
    if (due >= 0) scheduleNode(node);
    // stop resets the count while steps may still finish.
    int n = m_processing.load();
    // Decrements only above zero. With two steps in flight and the count reset to 0 by stop, both
    // finishing leave 0 rather than -2, which would keep run's zero checks from ever holding.
    while (n > 0 && !m_processing.compare_exchange_weak(n, n - 1)) {
    }
}

FlProcessorThread* FlManager::waitFreeThread() {
    while (!isStopRequested()) {
        {
            UniMutexLock lock(m_mutex);
            for (FlProcessorThread* t : m_threads)
                if (!t->isBusy()) return t;
        }
        // Woken as soon as a step ends; the period only bounds how late a
        // stop is seen.
        m_threadFreed.wait(kPollMs);
    }
    return nullptr;
}

void FlManager::dispatch(FlNode* node, int64_t flowTime) {
    FlProcessorThread* t = waitFreeThread();
    // Null only when a stop is requested; the node is then dropped for this cycle.
    if (!t) return;
    // Counted before assign, so run, seeing zero steps in flight, neither advances the virtual
    // clock nor ends the flow while this step is starting.
    m_processing.fetch_add(1);
    if (m_logger->isDebugEnabled()) {
        int busy = 0;
        {
            UniMutexLock lock(m_mutex);
            for (FlProcessorThread* p : m_threads) busy += p->isBusy() ? 1 : 0;
        }
        m_logger->debug("Processor threads: %d/%d", busy, getProcessorThreadCount());
    }
    m_logger->info("Processing node %s on thread #%d", node->getName().c_str(), t->getIndex());
    node->m_realTime.store(m_realTime);
    // When assign fails during a stop, the node is simply dropped.
    if (!t->assign(node, flowTime) && !isStopRequested()) {
        m_logger->error("MAIN SCHEDULER ERROR: FlProcessorThread #%d not free", t->getIndex());
        // Not stepped in this cycle: back in its queue, and not counted.
        m_processing.fetch_sub(1);
        scheduleNode(node);
    }
}

void FlManager::run() {
    {
        UniMutexLock lock(m_mutex);
        // The clock continues from the current flow time (0 for a new flow). scheduleNode drops
        // any earlier entry, so nodes that addNode already queued are not doubled.
        m_startMicros = monotonicMicros() - m_flowTime.load();
        for (FlNode* n : m_nodes) scheduleNode(n);
    }
    if (isStopRequested()) return;

    int tryNumber = 0;
    int64_t lastTryTime = -1;
    bool haveTried = false;
    while (!isStopRequested()) {
        int state = getState();
        if (state == STATE_PAUSED) {
            UniThreadAbstract::sleepMillis(kPausedPollMs);
            continue;
        }
        if (m_realTime) {
            if (state == STATE_RESUMING) {
                // Rebasing cuts the pause out: paused at 5,000,000 µs, the clock reads 5,000,000
                // again right after the resume, however long the pause lasted.
                m_startMicros = monotonicMicros() - m_flowTime.load();
                UniMutexLock lock(m_mutex);
                // Checked again under the lock, so a pause made since the read above is kept.
                if (m_state == STATE_RESUMING) m_state = STATE_RUNNING;
            }
            m_flowTime.store(monotonicMicros() - m_startMicros);
        }
        m_logger->info("FlManager::run: %lld", static_cast<long long>(m_flowTime.load() / 1000));

        FlNode* taken = nullptr;
        bool atEnd = false;
        int64_t flowTime;
        FlListener* l;
        {
            UniMutexLock lock(m_mutex);
            flowTime = m_flowTime.load();
            // A virtual clock moves only when no step is in flight, since a running step may still
            // ask for an earlier time.
            if ((m_realTime || m_processing.load() == 0) && !m_timed.empty()) {
                FlNode* head = m_timed.front();
                const int64_t due = head->getDueTime();
                // The virtual clock jumps to the head's due time: at 1,000 with the head due at
                // 4,000, the clock becomes 4,000 and the head is taken. A real-time head that is
                // not yet due stays queued.
                if (!m_realTime && due > flowTime) {
                    flowTime = due;
                    m_flowTime.store(flowTime);
                }
                if (due <= flowTime) {
                    taken = head;
                    m_timed.erase(m_timed.begin());
                }
            }
            // ASAP nodes go only when no timed node is due.
            if (!taken && !m_asap.empty()) {
                taken = m_asap.front();
                m_asap.erase(m_asap.begin());
            }
            // Nothing taken while the timed queue is empty also means the ASAP queue is empty.
            if (!taken && m_processing.load() == 0 && m_timed.empty()) {
                atEnd = true;
                const int left = m_samplesNotConsumed.load();
                if (left >= 1) {
                    // Tries count consecutive ends at one flow time and restart at 1 once the
                    // clock has moved. At the same time, tries 1 to 9 requeue every node and the
                    // tenth ends the flow.
                    tryNumber = (!haveTried || flowTime != lastTryTime) ? 1 : tryNumber + 1;
                    haveTried = true;
                    lastTryTime = flowTime;
                    if (tryNumber < kMaxTries) {
                        m_logger->warn("%d samples not consumed, reschedule all nodes (try %d of %d).", left,
                                       tryNumber, kMaxTries);
                        printf("%d samples not consumed, reschedule all nodes (try %d of %d).\n", left,
                               tryNumber, kMaxTries);
                        fflush(stdout);
                        // Both queues are empty here, so each node goes in once.
                        for (FlNode* n : m_nodes) m_asap.push_back(n);
                        atEnd = false;
                    } else {
                        m_logger->warn("%d samples not consumed, force termination.", left);
                        printf("%d samples not consumed, force termination.\n", left);
                        fflush(stdout);
                    }
                }
            }
            l = m_listener;
        }
        // Called every cycle that is not paused, outside the lock.
        if (l) l->onTime(flowTime);

        if (atEnd) {
            if (!m_destroying.load()) {
                m_logger->info("Flow: \"%s\": no more node to process.", m_name.c_str());
                // On this thread, stop only sets the stop flag. The state then goes to
                // STATE_STOPPED and, through notifyState, to STATE_FINISHED.
                stop();
                notifyState(STATE_FINISHED);
                if (l) l->onEnd();
            }
            return;
        }
        if (!taken) {
            UniThreadAbstract::sleepMillis(kPollMs);
            continue;
        }
        // May block in waitFreeThread until a processor thread is free or a stop is requested.
        dispatch(taken, flowTime);
    }
}
