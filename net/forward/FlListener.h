#pragma once

#include <cstdint>

// Hears a flow: its clock after every scheduling cycle, its end and its
// stop. Called on the flow's scheduler thread (or the stopping thread),
// never with the flow's lock held, so it may call back into the flow.
class FlListener {
public:
    virtual ~FlListener() = default;
    // The flow has been stopped.
    virtual void onStateChanged() {}
    // No node was left to process.
    virtual void onEnd() {}
    virtual void onTime(int64_t flowTime) { (void)flowTime; }
};
