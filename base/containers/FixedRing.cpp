/*
 * Allocates zero-filled entries; capacity 0 still gets one entry, and a failed allocation leaves
 * capacity 0.
 */
#include "base/containers/FixedRing.h"

#include <cstddef>
#include <new>

FixedRing::FixedRing(int capacity) : m_capacity(capacity < 0 ? 0 : capacity)
{
    m_entries = new (std::nothrow) int64_t[static_cast<size_t>(m_capacity) + (m_capacity == 0)]();
    if (!m_entries)
        m_capacity = 0;
}

FixedRing::~FixedRing()
{
    delete[] m_entries;
}
