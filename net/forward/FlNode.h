#pragma once

#include <atomic>
#include <cstdint>

#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"
#include "base/containers/UniVector.h"

class FlNode;

// A connection point of a node. Output pins connect to input pins; each
// pin keeps the list of the pins it is connected to under its own mutex.
class FlPin {
public:
    explicit FlPin(bool input);
    FlPin(const FlPin&) = delete;
    FlPin& operator=(const FlPin&) = delete;
    // Leaves every connection.
    virtual ~FlPin();

    // Told once for each connection a node's removal from its flow cuts.
    virtual void onDisconnected(FlPin* peer);

    // Connects an output pin to an input pin (in either argument order).
    // False for two pins of the same direction, the same pin, or pins
    // already connected.
    bool connect(FlPin* other);
    bool isConnectedTo(FlPin* other);
    int getConnectionCount();
    // Cuts every connection, telling each former peer.
    void disconnectAll();

    bool isInput() const { return m_input; }
    FlNode* getNode() const { return m_node; }

private:
    friend class FlNode;

    // Removes one peer from this pin's own list.
    void forget(FlPin* peer);

    UniMutex m_mutex;
    UniVector m_peers;  // of FlPin*
    bool m_input;
    FlNode* m_node = nullptr;
};

// A processing node of a flow. The manager calls process on one of its
// processor threads whenever the node is due; process answers the flow time
// (in microseconds) of the next step, or a negative number for none.
class FlNode : public ReferencedObject {
public:
    explicit FlNode(const char* name);
    // Disconnects and deletes its pins.
    ~FlNode() override;

    virtual UniStr getName() const;
    // Every state change of the flow (FlManager::State).
    virtual void onFlowStateChanged(int state);
    virtual int64_t process(int64_t flowTime) = 0;

    // Takes ownership of the pin; returns it.
    FlPin* addPin(FlPin* pin);
    int getInputPinCount();
    int getOutputPinCount();
    FlPin* getInputPin(int index);
    FlPin* getOutputPin(int index);
    // Cuts the connections of every input pin, then every output pin.
    void disconnect();

    // When the node wants its first step: 0 or more on the flow clock, a
    // negative value as soon as possible. Then the answer of its last step.
    int64_t getDueTime() const { return m_dueTime.load(); }
    void setDueTime(int64_t t) { m_dueTime.store(t); }
    int64_t getLastStepTime() const { return m_lastStepTime.load(); }
    // Whether the flow runs on the real-time clock, set before each step.
    bool isRealTime() const { return m_realTime.load(); }
    bool isRegistered() const { return m_registered.load(); }

private:
    friend class FlManager;
    friend class FlProcessorThread;

    UniStr m_name;
    UniMutex m_mutex;  // held for a step
    UniVector m_inputs;   // of FlPin*, owned
    UniVector m_outputs;  // of FlPin*, owned
    std::atomic<int64_t> m_lastStepTime{-1};
    std::atomic<int64_t> m_dueTime{0};
    std::atomic<bool> m_realTime{false};
    std::atomic<bool> m_registered{false};
};
