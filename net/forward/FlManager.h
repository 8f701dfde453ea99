#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/threads/Runnable.h"
#include "base/events/UniEvent.h"
#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"

class FlListener;
class FlNode;
class FlProcessorThread;
class UniLogger;
class UniThread;

// Runs a flow: a graph of nodes that each work in steps and say when they
// want the next one. The scheduler thread takes the node that is due from
// a time-ordered queue (or the as-soon-as-possible queue) and hands it to
// a free processor thread. The flow clock counts microseconds: in real time
// since the start with pauses cut out, or, as a virtual clock, jumping to
// the next due time so that a flow runs without waiting.
class FlManager : public ReferencedObject, public Runnable {
public:
    enum State {
        STATE_RUNNING = 1,
        STATE_PAUSED = 2,
        STATE_RESUMING = 3,
        STATE_STOPPING = 4,
        STATE_STOPPED = 5,
        STATE_FINISHED = 6,  // no node left to process
    };
    // Retries of a flow that ends with samples not consumed.
    static constexpr int kMaxTries = 10;

    // threadCount 0 or less: one processor thread per logical processor.
    // Nothing runs until start.
    FlManager(const char* name, int threadCount, bool realTime, UniLogger* logger = nullptr);
    ~FlManager() override;

    // Starts the processor threads and the scheduler; once only, from the
    // constructed state.
    bool start();
    // Always true; a flow already stopping, stopped or finished is left as
    // it is.
    bool stop();
    // Running flows only; the real-time clock does not advance while paused.
    bool pause();
    bool resume();

    // The flow holds a reference on each node; false when the node already
    // belongs to a flow. A node added while the flow runs is scheduled.
    bool addNode(FlNode* node);
    bool removeNode(FlNode* node);
    // Number removed.
    int removeAllNodes();
    // With a reference for the caller, or null.
    FlNode* getNode(int index);
    int getNodeCount();

    // Queues the node by its due time, or as soon as possible when negative.
    void scheduleNode(FlNode* node);
    // Called by the processor threads after each step.
    void onNodeProcessed(FlProcessorThread* thread, FlNode* node);
    // A processor thread has finished its step and is free again.
    void onThreadFreed() { m_threadFreed.signal(); }
    // Tells every node the state, then stores it. False while destroying.
    bool notifyState(int state);

    // Not owned; set before start.
    void setListener(FlListener* listener);
    // Nodes report samples they still hold; a flow that runs out of work
    // with some left is retried before it ends.
    void addSamplesNotConsumed(int delta);
    int getSamplesNotConsumed() const { return m_samplesNotConsumed.load(); }

    int getState();
    int64_t getFlowTime() const { return m_flowTime.load(); }
    bool isRealTime() const { return m_realTime; }
    int getProcessorThreadCount() const { return static_cast<int>(m_threads.size()); }
    const UniStr& getName() const { return m_name; }

    void run() override;

private:
    bool isRunnableState(int state) const;
    FlListener* listener();
    // Caller holds the mutex.
    void removeFromQueues(FlNode* node);
    FlProcessorThread* waitFreeThread();
    void dispatch(FlNode* node, int64_t flowTime);

    UniStr m_name;
    UniLogger* m_logger;
    const bool m_realTime;
    std::atomic<int64_t> m_flowTime{0};
    int64_t m_startMicros = 0;  // scheduler thread only
    int m_state = STATE_STOPPED;
    bool m_started = false;
    std::atomic<bool> m_destroying{false};
    std::atomic<int> m_processing{0};
    std::atomic<int> m_samplesNotConsumed{0};
    UniMutex m_mutex;
    UniEvent m_threadFreed;
    std::vector<FlNode*> m_nodes;  // one reference each
    std::vector<FlNode*> m_timed;  // by due time; equal times in scheduling order
    std::vector<FlNode*> m_asap;
    std::vector<FlProcessorThread*> m_threads;
    UniThread* m_thread;
    FlListener* m_listener = nullptr;
};
