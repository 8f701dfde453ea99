#pragma once

#include "base/core/UniRef.h"
#include "base/containers/UniVector.h"

// The listener list of a device: one reference per listed listener, each
// listener at most once. Listeners are called one at a time in list order
// without the list's lock, so a listener may add or remove listeners (itself
// included) while it is being called; the walk goes by index, so a removal
// shifts the later entries up and the one that moved into the current index
// is skipped for that call.
template <class L>
class DeviceListenerList {
public:
    static constexpr int kInitialCapacity = 32;

    DeviceListenerList() : m_list(true, kInitialCapacity) {}
    DeviceListenerList(const DeviceListenerList&) = delete;
    DeviceListenerList& operator=(const DeviceListenerList&) = delete;
    ~DeviceListenerList() { removeAll(); }

    // False for null or a listener already listed.
    bool add(L* l) {
        if (!l) return false;
        UniLockGuard<UniVector> lock(m_list);
        if (m_list.indexOf(l) >= 0) return false;
        l->addRef();
        m_list.addElement(l);
        return true;
    }

    // Removes every occurrence and releases the listener once.
    bool remove(L* l) {
        if (!l) return false;
        int removed;
        {
            UniLockGuard<UniVector> lock(m_list);
            removed = m_list.removeElement(l);
        }
        if (removed > 0) l->release();
        return removed > 0;
    }

    void removeAll() {
        UniVector taken(false, kInitialCapacity);
        {
            UniLockGuard<UniVector> lock(m_list);
            for (int i = 0; i < m_list.size(); ++i) taken.addElement(m_list.elementAt(i));
            m_list.removeAllElements(kInitialCapacity);
        }
        // Released outside the lock: a final release may run a destructor
        // that touches this device.
        for (int i = 0; i < taken.size(); ++i) static_cast<L*>(taken.elementAt(i))->release();
    }

    int size() const { return m_list.size(); }
    bool isEmpty() const { return m_list.size() == 0; }
    bool contains(L* l) const { return m_list.indexOf(l) >= 0; }

    // The entry at index with a reference for the caller, or an empty ref.
    UniRef<L> acquire(int index) {
        UniLockGuard<UniVector> lock(m_list);
        return UniRef<L>::retain(static_cast<L*>(m_list.elementAt(index)));
    }

    // Calls f(listener) for each entry; stops early when f returns false.
    template <class F>
    void forEach(F f) {
        for (int i = 0; i < size(); ++i) {
            UniRef<L> l = acquire(i);
            if (!l) return;
            if (!f(l.get())) return;
        }
    }

private:
    mutable UniVector m_list;  // of L*, synchronized
};
