#pragma once

#include <memory>

#include "base/threads/UniLockable.h"
#include "base/threads/UniMutex.h"

// Growable array of untyped pointers in insertion order. It never owns what
// it points to and never holds a null pointer: slots 0..size-1 are in use,
// every slot beyond is null. A synchronized vector takes its recursive mutex
// around every operation; callers iterating by index bracket the loop with
// lock()/unlock().
class UniVector : public UniLockable {
public:
    static constexpr int kGrowStep = 32;

    explicit UniVector(bool synchronized = false, int initialCapacity = kGrowStep);
    UniVector(const UniVector&) = delete;
    UniVector& operator=(const UniVector&) = delete;
    ~UniVector() override;

    // True when the mutex was taken / released; false (nothing done) when
    // the vector is not synchronized.
    bool lock() override;
    bool unlock() override;

    // False and nothing stored for a null pointer or failed growth.
    bool addElement(void* element) {
        if (!m_mutex && element && m_size < m_capacity) {
            m_items[m_size++] = element;
            return true;
        }
        return addElementSlow(element);
    }
    // index 0..size; later elements move up by one.
    bool insertElementAt(int index, void* element);

    void* elementAt(int index) const {
        if (!m_mutex)
            return (index < 0 || index >= m_size) ? nullptr : m_items[index];
        return elementAtLocked(index);
    }
    // Replaces an existing element and returns the old one; null and no
    // change when no element stands at the index.
    void* setElementAt(int index, void* element);
    void* removeElementAt(int index);
    void* removeLastElement() {
        if (!m_mutex) {
            if (m_size == 0)
                return nullptr;
            void* old = m_items[--m_size];
            m_items[m_size] = nullptr;
            return old;
        }
        return removeLastElementLocked();
    }
    // Removes every occurrence; returns how many went.
    int removeElement(void* element);
    // Empties the vector and resizes it to exactly `capacity` slots.
    void removeAllElements(int capacity = kGrowStep);

    int indexOf(const void* element, int start = 0) const;
    bool swap(int a, int b);
    // Takes the element out of `from` and puts it at `to`.
    void moveElement(int from, int to);
    void reverse();
    // Resizes to exactly `count` slots, dropping (not deleting) elements
    // beyond it; false and no change when allocation fails.
    bool setCapacity(int count);

    // New vector sharing the same pointers; owned by the caller.
    UniVector* clone(bool synchronized = false) const;

    // Unsynchronized vectors answer without any call.
    int size() const { return m_mutex ? sizeLocked() : m_size; }
    int capacity() const { return m_mutex ? capacityLocked() : m_capacity; }

private:
    bool setCapacityLocked(int count);
    bool growIfFull();
    bool addElementSlow(void* element);
    void* elementAtLocked(int index) const;
    void* removeLastElementLocked();
    int sizeLocked() const;
    int capacityLocked() const;

    std::unique_ptr<UniMutex> m_mutex;  // only when synchronized
    void** m_items = nullptr;
    int m_capacity = 0;  // grows in kGrowStep slots, as callers see it
    int m_block = 0;     // slots allocated, at least m_capacity; all beyond m_size null
    int m_size = 0;
};
