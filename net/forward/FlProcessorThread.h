#pragma once

#include <atomic>
#include <cstdint>

#include "base/core/ReferencedObject.h"
#include "base/threads/Runnable.h"
#include "base/events/UniEvent.h"
#include "base/threads/UniMutex.h"

class FlManager;
class FlNode;
class UniThread;

// Runs the steps of the nodes its manager assigns to it, one at a time, on
// its own thread, which sleeps on an event between steps.
class FlProcessorThread : public Runnable, public ReferencedObject {
public:
    FlProcessorThread(FlManager* manager, int index);
    ~FlProcessorThread() override;

    bool start();
    void run() override;
    // Also wakes the thread so that it sees the request.
    void setStopRequested(bool stop) override;

    // False when a node is already held; else keeps the node (one
    // reference) and the step's flow time and wakes the thread.
    bool assign(FlNode* node, int64_t flowTime);
    void requestStop();

    bool isBusy() const { return m_busy.load(); }
    int getIndex() const { return m_index; }

private:
    FlManager* m_manager;
    int m_index;
    UniThread* m_thread;
    UniEvent m_event;
    UniMutex m_mutex;  // guards the held node and its time
    FlNode* m_node = nullptr;
    int64_t m_time = 0;
    std::atomic<bool> m_busy{false};
};
