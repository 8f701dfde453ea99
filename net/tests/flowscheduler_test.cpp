/*
 * Tests a scheduler that calls each registered FlNode's process with the current flow time and
 * plans the node's next step at the time it returns. A return of -1 retires the node, and once no
 * node is due the flow ends. FnNode writes each step into a shared Trace, so a test can compare
 * the exact order of steps across nodes. Listener counts state-change and end notifications and
 * signals an event when the flow ends. Nodes are added and the listener is set before start. Every
 * FlManager, FlNode and reference from getNode is given back with release.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

#include "base/system/CPUInfo.h"
#include "base/events/UniEvent.h"
#include "base/threads/UniThread.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Threads.h"
#include "net/forward/FlListener.h"
#include "net/forward/FlManager.h"
#include "net/forward/FlNode.h"

namespace {

// Shared record of the steps of every node of a test, in order.
struct Trace {
    // Guards both vectors: step locks it for steps, and FnNode::onFlowStateChanged locks it
    // directly for states.
    std::mutex m;
    std::vector<std::string> steps;
    // Filled by onFlowStateChanged from scheduler threads; tests read it without the lock, and
    // only after the flow has finished.
    std::vector<int> states;
    // Called from processor threads, possibly several at once when a flow runs more than one
    // thread.
    void step(const std::string& s) {
        std::lock_guard<std::mutex> g(m);
        steps.push_back(s);
    }
    // Returns a copy, so the caller compares without holding the lock while nodes may still be
    // stepping.
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> g(m);
        return steps;
    }
};

// A node whose step is a function of the flow time.
class FnNode : public FlNode {
public:
    // fn gets the flow time of the step and returns the next due time, or -1 to stop. firstDue is
    // the first due time; 0 makes the node due at flow start.
    FnNode(const char* name, Trace& trace, std::function<int64_t(int64_t)> fn, int64_t firstDue = 0)
        : FlNode(name), m_trace(trace), m_fn(std::move(fn)) {
        setDueTime(firstDue);
    }
    // The counter rises before the trace entry, so a test polling steps knows that many steps have
    // at least begun. Entries read "name@time", e.g. "n@40000".
    int64_t process(int64_t flowTime) override {
        ++steps;
        m_trace.step(getName().c_str() + std::string("@") + std::to_string(flowTime));
        return m_fn(flowTime);
    }
    void onFlowStateChanged(int state) override {
        std::lock_guard<std::mutex> g(m_trace.m);
        m_trace.states.push_back(state);
    }
    // Atomic because test threads poll it while a processor thread increments it.
    std::atomic<int> steps{0};

private:
    Trace& m_trace;
    std::function<int64_t(int64_t)> m_fn;
};

class Listener : public FlListener {
public:
    // Counts every state-change notification; the tests expect exactly one, whether the flow
    // finished or was stopped.
    void onStateChanged() override { ++stopped; }
    // The hook runs before done is signalled, so a test waking on done sees everything the hook
    // did.
    void onEnd() override {
        ++ended;
        if (onEndHook) onEndHook();
        done.signal();
    }
    void onTime(int64_t t) override { lastTime = t; }
    std::atomic<int> stopped{0}, ended{0};
    // Stays -1 until the first onTime call.
    std::atomic<int64_t> lastTime{-1};
    std::function<void()> onEndHook;
    UniEvent done;
};

// On the virtual clock fn returns t+40000 while t < 80000, so steps fall at 0, 40000 and 80000,
// and the -1 returned at 80000 ends the flow.
TEST(FlManager, VirtualClockJumpsToEachDueTime) {
    Trace trace;
    FlManager* flow = new FlManager("virtual", 1, false);
    FnNode* n = new FnNode("n", trace, [](int64_t t) { return t < 80000 ? t + 40000 : -1; });
    ASSERT_TRUE(flow->addNode(n));
    // addNode refuses a node that is already registered, here in this same flow.
    EXPECT_FALSE(flow->addNode(n));  // already in a flow
    Listener l;
    flow->setListener(&l);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(flow->start());
    // A second start on a running flow returns false.
    EXPECT_FALSE(flow->start());
    ASSERT_TRUE(l.done.wait(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
    EXPECT_EQ((std::vector<std::string>{"n@0", "n@40000", "n@80000"}), trace.get());
    EXPECT_EQ(80000, n->getLastStepTime());
    EXPECT_EQ(80000, flow->getFlowTime());
    EXPECT_EQ(80000, l.lastTime.load());
    EXPECT_FALSE(n->isRealTime());

    // Finished once: end and stop heard once, nodes told 1, 4, 5, 6.
    UniThreadAbstract::sleepMillis(50);
    // One end and one state change: finishing is not reported a second time as a stop.
    EXPECT_EQ(1, l.ended.load());
    EXPECT_EQ(1, l.stopped.load());
    EXPECT_EQ(FlManager::STATE_FINISHED, flow->getState());
    EXPECT_EQ((std::vector<int>{1, 4, 5, 6}), trace.states);
    n->release();
    flow->release();
}

// Nodes added as c, b, a are all due at 500, and "first" is due at 0. The expected trace shows
// ties run in the order the nodes were added, not in name order.
TEST(FlManager, EqualDueTimesKeepSchedulingOrder) {
    Trace trace;
    FlManager* flow = new FlManager("order", 1, false);
    // Names sort the other way, and a later node is due earlier.
    std::vector<FnNode*> nodes;
    // Each of these returns 2000 from its step at 500 and -1 from its step at 2000, giving two
    // rounds of ties.
    for (const char* name : {"c", "b", "a"})
        nodes.push_back(new FnNode(name, trace, [](int64_t t) { return t < 2000 ? 2000 : -1; }, 500));
    nodes.push_back(new FnNode("first", trace, [](int64_t) { return -1; }, 0));
    for (FnNode* n : nodes) flow->addNode(n);
    Listener l;
    flow->setListener(&l);
    flow->start();
    ASSERT_TRUE(l.done.wait(5000));
    EXPECT_EQ((std::vector<std::string>{"first@0", "c@500", "b@500", "a@500", "c@2000", "b@2000", "a@2000"}),
              trace.get());
    for (FnNode* n : nodes) n->release();
    flow->release();
}

// With two processor threads and a node that always returns t+1000, the flow never ends by itself,
// so only stop can end it.
TEST(FlManager, StopTwiceAndListenerOutsideTheLock) {
    LogCapture log("libbrantelflow.FlManager");
    Trace trace;
    FlManager* flow = new FlManager("twice", 2, false);
    FnNode* n = new FnNode("endless", trace, [](int64_t t) { return t + 1000; });
    flow->addNode(n);
    Listener l;
    flow->setListener(&l);
    flow->start();
    while (n->steps.load() < 5) UniThreadAbstract::sleepMillis(5);
    EXPECT_TRUE(flow->stop());
    EXPECT_EQ(FlManager::STATE_STOPPED, flow->getState());
    EXPECT_EQ(1, l.stopped.load());
    EXPECT_TRUE(log.appender().contains("INFO |Stopping flow \"twice\"."));
    EXPECT_TRUE(log.appender().contains("INFO |Flow \"twice\" stopped."));
    EXPECT_FALSE(log.appender().contains("already stopping"));
    // A second stop still returns true, but it only logs a warning: the listener count stays 1.
    EXPECT_TRUE(flow->stop());
    EXPECT_TRUE(log.appender().contains("WARN |Flow \"twice\" already stopping or stopped."));
    EXPECT_EQ(1, l.stopped.load());
    // Stopping is not ending, so onEnd is never called.
    EXPECT_EQ(0, l.ended.load());
    EXPECT_TRUE(log.appender().contains("INFO |Created FlManager \"twice\""));
    EXPECT_TRUE(log.appender().contains("DEBUG|Node endless scheduled by time."));
    EXPECT_TRUE(log.appender().contains("INFO |Processing node endless on thread #"));
    // The first step runs at flow time 0 and returns 0+1000, which the debug line reports.
    EXPECT_TRUE(log.appender().contains("DEBUG|[0] Node endless processed = 1000."));
    n->release();
    flow->release();
    EXPECT_TRUE(log.appender().contains("INFO |Destroying FlManager \"twice\""));

    // At the end of a flow the listener may wait for another thread that
    // needs the flow's lock.
    FlManager* other = new FlManager("end", 1, false);
    FnNode* once = new FnNode("once", trace, [](int64_t) { return -1; });
    other->addNode(once);
    Listener l2;
    std::atomic<int> seen{-1};
    // The hook starts a thread that needs the flow and joins it inside onEnd. If the listener were
    // called while the flow's lock is held, the join would block and done.wait would time out.
    l2.onEndHook = [&] {
        std::thread t([&] {
            FlNode* x = other->getNode(0);
            seen = x ? 1 : 0;
            // getNode hands out a reference that the caller releases.
            if (x) x->release();
        });
        t.join();
    };
    other->setListener(&l2);
    other->start();
    ASSERT_TRUE(l2.done.wait(5000));
    EXPECT_EQ(1, seen.load());
    once->release();
    other->release();
}

// The node keeps returning -1 while 3 samples stay unconsumed. The flow reschedules all nodes for
// tries 1 to 9 of 10, and at the tenth it forces termination and clears the counter. That makes 10
// steps in all.
TEST(FlManager, SamplesNotConsumedRetryThenForceTermination) {
    LogCapture log("libbrantelflow.FlManager");
    // At WARN only warnings reach the appender, so the retry lines are matched without debug
    // noise.
    log.logger()->setLevel(UniLogger::WARN);
    Trace trace;
    FlManager* flow = new FlManager("retry", 1, false);
    FnNode* n = new FnNode("stuck", trace, [](int64_t) { return -1; });
    flow->addNode(n);
    flow->addSamplesNotConsumed(3);
    Listener l;
    flow->setListener(&l);
    flow->start();
    ASSERT_TRUE(l.done.wait(5000));
    EXPECT_EQ(10, n->steps.load());  // the first run and 9 retries
    EXPECT_TRUE(log.appender().contains("WARN |3 samples not consumed, reschedule all nodes (try 1 of 10)."));
    EXPECT_TRUE(log.appender().contains("3 samples not consumed, reschedule all nodes (try 9 of 10)."));
    EXPECT_FALSE(log.appender().contains("(try 10 of 10)"));
    EXPECT_TRUE(log.appender().contains("WARN |3 samples not consumed, force termination."));
    EXPECT_EQ(0, flow->getSamplesNotConsumed());

    // A node that consumes the samples on the retry ends the flow normally.
    log.appender().clear();
    FlManager* ok = new FlManager("consumed", 1, false);
    // Adding the negated count brings the counter back to zero, e.g. 1 + (-1).
    FnNode* c = new FnNode("consumer", trace, [ok](int64_t) {
        ok->addSamplesNotConsumed(-ok->getSamplesNotConsumed());
        return -1;
    });
    ok->addNode(c);
    Listener l2;
    ok->setListener(&l2);
    ok->start();
    // If it lands before the first step, that step clears it. If it lands after, one retry runs
    // and clears it. Either way there are at most two steps and no forced end.
    ok->addSamplesNotConsumed(1);  // may land before or after the first step
    ASSERT_TRUE(l2.done.wait(5000));
    EXPECT_LE(c->steps.load(), 2);
    EXPECT_FALSE(log.appender().contains("force termination"));
    n->release();
    c->release();
    flow->release();
    ok->release();
}

// The real-time flow waits on the clock. k counts calls, so the first two steps return t+30000 and
// the third returns -1: at least 60 ms pass, and the last step time is at least 60000.
TEST(FlManager, RealTimeClockAndPause) {
    Trace trace;
    FlManager* flow = new FlManager("rt", 1, true);
    // Three steps 30 ms apart, wherever the clock stood at the first one (a
    // loaded machine may start it late).
    FnNode* n = new FnNode("tick", trace, [k = 0](int64_t t) mutable { return ++k < 3 ? t + 30000 : -1; });
    flow->addNode(n);
    Listener l;
    flow->setListener(&l);
    const auto t0 = std::chrono::steady_clock::now();
    flow->start();
    ASSERT_TRUE(l.done.wait(5000));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
    EXPECT_TRUE(n->isRealTime());
    EXPECT_GE(n->getLastStepTime(), 60000);
    EXPECT_EQ(3u, trace.get().size());
    n->release();
    flow->release();

    // Paused, the real-time flow clock stands still and no step runs.
    Trace t2;
    FlManager* p = new FlManager("pause", 1, true);
    FnNode* m = new FnNode("m", t2, [](int64_t t) { return t + 5000; });
    p->addNode(m);
    // pause fails on a flow that is not running.
    EXPECT_FALSE(p->pause());  // not running yet
    p->start();
    while (m->steps.load() < 3) UniThreadAbstract::sleepMillis(5);
    ASSERT_TRUE(p->pause());
    EXPECT_EQ(FlManager::STATE_PAUSED, p->getState());
    // A cycle in flight when pause returned may still finish: wait until
    // neither the steps nor the clock move (bounded, for a loaded machine).
    int steps = -1;
    int64_t frozen = -1;
    // Stops once two samples taken 100 ms apart agree, or after 50 rounds (about 5 s).
    for (int i = 0; i < 50 && (steps != m->steps.load() || frozen != p->getFlowTime()); ++i) {
        steps = m->steps.load();
        frozen = p->getFlowTime();
        UniThreadAbstract::sleepMillis(100);
    }
    // A further 300 ms in which steps every 5000 (5 ms) would add dozens of steps if the flow were
    // still running.
    UniThreadAbstract::sleepMillis(300);
    EXPECT_EQ(steps, m->steps.load());
    EXPECT_EQ(frozen, p->getFlowTime());
    const auto resumed = std::chrono::steady_clock::now();
    ASSERT_TRUE(p->resume());
    while (m->steps.load() < steps + 3) UniThreadAbstract::sleepMillis(5);
    EXPECT_EQ(FlManager::STATE_RUNNING, p->getState());
    // Time spent paused is cut out of the flow clock.
    const int64_t since = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - resumed)
                              .count();
    // If the paused time stayed in the clock, the gap would include the 300 ms or more spent
    // paused. 20000 (20 ms) is the slack allowed.
    EXPECT_LE(p->getFlowTime() - frozen, since + 20000);
    p->stop();
    m->release();
    p->release();
}

// Counts disconnect notifications so a test can see that a pin was told.
class CountingPin : public FlPin {
public:
    explicit CountingPin(bool input) : FlPin(input) {}
    void onDisconnected(FlPin*) override { ++told; }
    int told = 0;
};

// One output pin of src feeds two input pins of dst. in2 connects from the input side, showing
// that connect works from either end. Removing src must cut both links.
TEST(FlManager, RemovingANodeCutsItsPins) {
    Trace trace;
    FlManager* flow = new FlManager("pins", 1, false);
    FnNode* src = new FnNode("src", trace, [](int64_t) { return -1; });
    FnNode* dst = new FnNode("dst", trace, [](int64_t) { return -1; });
    FlPin* out = src->addPin(new CountingPin(false));
    auto* in = static_cast<CountingPin*>(dst->addPin(new CountingPin(true)));
    FlPin* in2 = dst->addPin(new FlPin(true));
    EXPECT_TRUE(out->connect(in));
    EXPECT_TRUE(in2->connect(out));
    // Connecting the same pair twice fails, as does joining two inputs.
    EXPECT_FALSE(out->connect(in));  // already
    EXPECT_FALSE(in->connect(in2));  // same direction
    EXPECT_EQ(2, out->getConnectionCount());
    EXPECT_EQ(2, dst->getInputPinCount());
    flow->addNode(src);
    flow->addNode(dst);
    EXPECT_TRUE(src->isRegistered());

    EXPECT_TRUE(flow->removeNode(src));
    EXPECT_FALSE(flow->removeNode(src));
    EXPECT_FALSE(src->isRegistered());
    EXPECT_EQ(0, out->getConnectionCount());
    EXPECT_EQ(0, in->getConnectionCount());
    EXPECT_EQ(0, in2->getConnectionCount());
    // Only CountingPin counts: in heard of its disconnect exactly once. in2 is a plain FlPin.
    EXPECT_EQ(1, in->told);

    // dst is now the only node, at index 0. Index 1 is out of range and yields nullptr.
    FlNode* first = flow->getNode(0);
    EXPECT_EQ(dst, first);
    first->release();
    EXPECT_EQ(nullptr, flow->getNode(1));
    // removeAllNodes returns how many nodes it removed.
    EXPECT_EQ(1, flow->removeAllNodes());
    EXPECT_EQ(0, flow->getNodeCount());
    src->release();
    dst->release();
    flow->release();
}

TEST(FlManager, ThreadsPerCoreAndSchedulerName) {
    // A thread count of 0 means one processor thread per logical CPU.
    FlManager* perCore = new FlManager("cores", 0, true);
    EXPECT_EQ(CPUInfo::getInstance()->getLogicalCPUCount(), perCore->getProcessorThreadCount());
    EXPECT_EQ(FlManager::STATE_STOPPED, perCore->getState());
    perCore->release();

    Trace trace;
    FlManager* flow = new FlManager("v", 3, false);
    EXPECT_EQ(3, flow->getProcessorThreadCount());
    FnNode* n = new FnNode("n", trace, [](int64_t t) { return t + 1000; });
    flow->addNode(n);
    flow->start();
    while (n->steps.load() < 2) UniThreadAbstract::sleepMillis(5);
    bool found = false;
    // Processor threads are named after the flow, here FlManager "v", and threadNames lists the
    // names of the process's threads.
    for (const auto& s : threadNames()) found = found || s == "FlManager \"v\"";
    EXPECT_TRUE(found);
    flow->stop();
    n->release();
    flow->release();
}

}  // namespace
