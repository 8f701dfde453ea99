/*
 * Keeps the connection graph between the pins of flow nodes. Each pin lists its peers under its
 * own mutex; connect adds the link on both sides, one lock at a time, and disconnectAll tears
 * links down and tells the far pins. Nodes own their pins, disconnect them when removed from a
 * flow and delete them when destroyed.
 */
#include "net/forward/FlNode.h"

FlPin::FlPin(bool input) : m_peers(false, 32), m_input(input) {}

// Leaving every connection keeps former peers from holding a pointer to the deleted pin.
FlPin::~FlPin() { disconnectAll(); }

void FlPin::onDisconnected(FlPin*) {}

bool FlPin::connect(FlPin* other) {
    if (!other || other == this || other->m_input == m_input || isConnectedTo(other)) return false;
    {
        // Each list is changed under its own lock only, never both at once.
        UniMutexLock lock(m_mutex);
        m_peers.addElement(other);
    }
    UniMutexLock lock(other->m_mutex);
    other->m_peers.addElement(this);
    return true;
}

bool FlPin::isConnectedTo(FlPin* other) {
    UniMutexLock lock(m_mutex);
    return m_peers.indexOf(other) >= 0;
}

int FlPin::getConnectionCount() {
    UniMutexLock lock(m_mutex);
    return m_peers.size();
}

void FlPin::forget(FlPin* peer) {
    UniMutexLock lock(m_mutex);
    m_peers.removeElement(peer);
}

void FlPin::disconnectAll() {
    // Copy and empty first, then tell the peers with no lock held, so two
    // pins never hold each other's mutex.
    UniVector peers(false, 32);
    {
        UniMutexLock lock(m_mutex);
        for (int i = 0; i < m_peers.size(); ++i) peers.addElement(m_peers.elementAt(i));
        m_peers.removeAllElements(32);
    }
    for (int i = 0; i < peers.size(); ++i) {
        auto* peer = static_cast<FlPin*>(peers.elementAt(i));
        // Only the far pin hears onDisconnected; this pin's own list is already empty.
        peer->onDisconnected(this);
        peer->forget(this);
        forget(peer);
    }
}

FlNode::FlNode(const char* name) : m_name(name), m_inputs(false, 32), m_outputs(false, 32) {}

FlNode::~FlNode() {
    disconnect();
    // Disconnected first, so no peer keeps a pointer to a pin deleted here.
    for (UniVector* pins : {&m_inputs, &m_outputs})
        for (int i = 0; i < pins->size(); ++i) delete static_cast<FlPin*>(pins->elementAt(i));
}

UniStr FlNode::getName() const { return m_name; }

void FlNode::onFlowStateChanged(int) {}

FlPin* FlNode::addPin(FlPin* pin) {
    // A pin that already belongs to a node is refused, so no pin has two owners.
    if (!pin || pin->m_node) return nullptr;
    UniMutexLock lock(m_mutex);
    pin->m_node = this;
    (pin->isInput() ? m_inputs : m_outputs).addElement(pin);
    return pin;
}

int FlNode::getInputPinCount() {
    UniMutexLock lock(m_mutex);
    return m_inputs.size();
}

int FlNode::getOutputPinCount() {
    UniMutexLock lock(m_mutex);
    return m_outputs.size();
}

FlPin* FlNode::getInputPin(int index) {
    UniMutexLock lock(m_mutex);
    return static_cast<FlPin*>(m_inputs.elementAt(index));
}

FlPin* FlNode::getOutputPin(int index) {
    UniMutexLock lock(m_mutex);
    return static_cast<FlPin*>(m_outputs.elementAt(index));
}

void FlNode::disconnect() {
    // Pins are only added, never removed, so walking by index is safe.
    for (int i = 0; i < getInputPinCount(); ++i) getInputPin(i)->disconnectAll();
    for (int i = 0; i < getOutputPinCount(); ++i) getOutputPin(i)->disconnectAll();
}
