/*
 * Holds a block of void pointers in which null marks an empty slot: addElementSlow,
 * insertElementAt and setElementAt refuse null, and removals null the slots they vacate.
 * m_capacity is the room callers see, grown one kGrowStep at a time, while m_block counts the
 * slots actually allocated and grows by about half, so most growth steps need no realloc.
 * Operations take a guard on the mutex that exists only for a synchronized vector; only the
 * pointer block is freed here, never the elements.
 */
#include "base/containers/UniVector.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
using Guard = UniLockGuard<UniMutex>;
}

UniVector::UniVector(bool synchronized, int initialCapacity)
    : UniLockable(synchronized), m_mutex(synchronized ? std::make_unique<UniMutex>() : nullptr)
{
    // A non-positive request, or a failed allocation of the requested size, falls back to
    // kGrowStep slots.
    if (initialCapacity <= 0)
        initialCapacity = kGrowStep;
    if (!setCapacityLocked(initialCapacity))
        setCapacityLocked(kGrowStep);
}

UniVector::~UniVector()
{
    // Let a thread still inside an operation finish first.
    if (m_mutex) {
        m_mutex->lock();
        m_mutex->unlock();
    }
    std::free(m_items);
}

bool UniVector::lock()
{
    if (!m_mutex)
        return false;
    m_mutex->lock();
    return true;
}

bool UniVector::unlock()
{
    if (!m_mutex)
        return false;
    m_mutex->unlock();
    return true;
}

bool UniVector::setCapacityLocked(int count)
{
    if (count < 0)
        return false;
    // Zero frees the block and empties the vector, as removeAllElements(0) relies on.
    if (count == 0) {
        std::free(m_items);
        m_items = nullptr;
        m_capacity = 0;
        m_block = 0;
        m_size = 0;
        return true;
    }
    void* p = std::realloc(m_items, static_cast<size_t>(count) * sizeof(void*));
    if (!p)
        return false;
    m_items = static_cast<void**>(p);
    // Only slots beyond the old block are zeroed; when shrinking, capacity and block both become
    // count and the size is clipped without freeing the dropped elements.
    if (count > m_block)
        std::memset(m_items + m_block, 0, static_cast<size_t>(count - m_block) * sizeof(void*));
    m_capacity = count;
    m_block = count;
    if (m_size > count)
        m_size = count;
    return true;
}

bool UniVector::growIfFull()
{
    if (m_size < m_capacity)
        return true;
    // Refuses before next would overflow int.
    if (m_capacity > INT_MAX - kGrowStep)
        return false;
    const int next = m_capacity + kGrowStep;
    if (next <= m_block) {
        m_capacity = next;
        return true;
    }
    // Callers see 32-slot steps; the block beneath grows by half again so
    // that a long run of adds is not a realloc every 32 elements.
    int64_t block = static_cast<int64_t>(m_block) + m_block / 2;
    // Example: full at capacity 128 with block 144, next 160 exceeds 144, so the block grows to
    // 216; the following step to 192 needs no realloc.
    if (block < next)
        block = next;
    if (block > INT_MAX)
        block = INT_MAX;
    void* p = std::realloc(m_items, static_cast<size_t>(block) * sizeof(void*));
    if (!p)
        return false;
    m_items = static_cast<void**>(p);
    std::memset(m_items + m_block, 0, static_cast<size_t>(block - m_block) * sizeof(void*));
    m_block = static_cast<int>(block);
    m_capacity = next;
    return true;
}

bool UniVector::setCapacity(int count)
{
    Guard g(m_mutex.get());
    return setCapacityLocked(count);
}

bool UniVector::addElementSlow(void* element)
{
    if (!element)
        return false;
    Guard g(m_mutex.get());
    if (!growIfFull())
        return false;
    m_items[m_size++] = element;
    return true;
}

bool UniVector::insertElementAt(int index, void* element)
{
    if (!element || index < 0)
        return false;
    Guard g(m_mutex.get());
    // An index equal to the size appends; it is checked before growing, so a bad index never
    // enlarges the vector.
    if (index > m_size || !growIfFull())
        return false;
    std::memmove(m_items + index + 1, m_items + index, static_cast<size_t>(m_size - index) * sizeof(void*));
    m_items[index] = element;
    ++m_size;
    return true;
}

void* UniVector::elementAtLocked(int index) const
{
    Guard g(m_mutex.get());
    if (index < 0 || index >= m_size)
        return nullptr;
    return m_items[index];
}

void* UniVector::setElementAt(int index, void* element)
{
    Guard g(m_mutex.get());
    // A null replacement would leave a hole.
    if (!element)
        return nullptr;
    void* old = elementAt(index);
    // Writes only when elementAt returned a non-null old element; null means nothing was replaced.
    if (old)
        m_items[index] = element;
    return old;
}

void* UniVector::removeElementAt(int index)
{
    Guard g(m_mutex.get());
    if (index < 0 || index >= m_size)
        return nullptr;
    void* old = m_items[index];
    if (!old)
        return nullptr;
    std::memmove(m_items + index, m_items + index + 1, static_cast<size_t>(m_size - index - 1) * sizeof(void*));
    m_items[--m_size] = nullptr;
    return old;
}

void* UniVector::removeLastElementLocked()
{
    Guard g(m_mutex.get());
    if (m_size == 0)
        return nullptr;
    void* old = m_items[--m_size];
    m_items[m_size] = nullptr;
    return old;
}

int UniVector::removeElement(void* element)
{
    if (!element)
        return 0;
    Guard g(m_mutex.get());
    int kept = 0;
    // Example: [a, x, b, x] without x compacts to [a, b], nulls the two freed slots and returns 2.
    for (int i = 0; i < m_size; ++i) {
        if (m_items[i] != element)
            m_items[kept++] = m_items[i];
    }
    const int removed = m_size - kept;
    for (int i = kept; i < m_size; ++i)
        m_items[i] = nullptr;
    m_size = kept;
    return removed;
}

void UniVector::removeAllElements(int capacity)
{
    Guard g(m_mutex.get());
    for (int i = 0; i < m_size; ++i)
        m_items[i] = nullptr;
    m_size = 0;
    // A capacity of 0 frees the block; a negative one fails in setCapacityLocked and leaves the
    // block as it was.
    setCapacityLocked(capacity);
}

int UniVector::indexOf(const void* element, int start) const
{
    if (!element)
        return -1;
    if (start < 0)
        start = 0;
    Guard g(m_mutex.get());
    for (int i = start; i < m_size; ++i) {
        if (m_items[i] == element)
            return i;
    }
    return -1;
}

bool UniVector::swap(int a, int b)
{
    Guard g(m_mutex.get());
    if (a < 0 || b < 0 || a >= m_size || b >= m_size)
        return false;
    std::swap(m_items[a], m_items[b]);
    return true;
}

void UniVector::moveElement(int from, int to)
{
    Guard g(m_mutex.get());
    if (from < 0 || to < 0 || from >= m_size || to >= m_size || from == to)
        return;
    void* moving = m_items[from];
    // Example: in [a, b, c, d], moving 1 to 3 shifts c and d down, giving [a, c, d, b]; moving 3
    // to 1 shifts b and c up, giving [a, d, b, c].
    if (from < to)
        std::memmove(m_items + from, m_items + from + 1, static_cast<size_t>(to - from) * sizeof(void*));
    else
        std::memmove(m_items + to + 1, m_items + to, static_cast<size_t>(from - to) * sizeof(void*));
    m_items[to] = moving;
}

void UniVector::reverse()
{
    Guard g(m_mutex.get());
    for (int i = 0, j = m_size - 1; i < j; ++i, --j)
        std::swap(m_items[i], m_items[j]);
}

UniVector* UniVector::clone(bool synchronized) const
{
    Guard g(m_mutex.get());
    // Only pointers are copied, so both vectors share the elements; an empty source leaves the
    // copy with kGrowStep slots, and null is returned if room for the size cannot be made.
    auto* copy = new UniVector(synchronized, m_size);
    if (copy->m_capacity < m_size && !copy->setCapacityLocked(m_size)) {
        delete copy;
        return nullptr;
    }
    if (m_size > 0)
        std::memcpy(copy->m_items, m_items, static_cast<size_t>(m_size) * sizeof(void*));
    copy->m_size = m_size;
    return copy;
}

int UniVector::sizeLocked() const
{
    Guard g(m_mutex.get());
    return m_size;
}

int UniVector::capacityLocked() const
{
    Guard g(m_mutex.get());
    return m_capacity;
}
