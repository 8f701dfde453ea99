/*
 * Owns a list of heap-allocated NetInterface entries: add creates them, the destructor deletes
 * them under the list's lock, and get casts them back, returning null for a negative index.
 */
#include "net/sockets/NetInterfaceArray.h"

// A capacity of zero or less becomes 1.
NetInterfaceArray::NetInterfaceArray(int capacity) : m_items(true, capacity > 0 ? capacity : 1) {}

NetInterfaceArray::~NetInterfaceArray() {
    m_items.lock();
    for (int i = 0; i < m_items.size(); ++i) delete static_cast<NetInterface*>(m_items.elementAt(i));
    m_items.removeAllElements();
    m_items.unlock();
}

void NetInterfaceArray::add(int32_t kind, int32_t preference, int32_t active) {
    m_items.addElement(new NetInterface(kind, preference, active));
}

int NetInterfaceArray::getCount() const { return m_items.size(); }

NetInterface* NetInterfaceArray::get(int index) const {
    if (index < 0) return nullptr;
    return static_cast<NetInterface*>(m_items.elementAt(index));
}
