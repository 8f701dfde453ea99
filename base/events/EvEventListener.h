#pragma once

class EvEvent;

// Told of the events of the producers it was added to, on the thread that
// delivers them. The producer is reached through the event. A listener must
// be removed from every producer before it is destroyed.
class EvEventListener {
public:
    virtual ~EvEventListener() = default;
    virtual void onEvent(EvEvent* event) = 0;
};
