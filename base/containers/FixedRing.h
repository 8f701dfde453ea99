#pragma once

#include <cstdint>

// Fixed-capacity ring of 64-bit entries with a 64-bit accumulator and two
// cursors. It only holds the storage: the owner reads and writes the entries
// and moves the cursors itself.
class FixedRing {
public:
    explicit FixedRing(int capacity);  // negative is taken as 0
    FixedRing(const FixedRing&) = delete;
    FixedRing& operator=(const FixedRing&) = delete;
    ~FixedRing();

    int capacity() const noexcept { return m_capacity; }
    int64_t* entries() noexcept { return m_entries; }
    const int64_t* entries() const noexcept { return m_entries; }
    int64_t& operator[](int i) noexcept { return m_entries[i]; }
    const int64_t& operator[](int i) const noexcept { return m_entries[i]; }

    int64_t& total() noexcept { return m_total; }
    int& head() noexcept { return m_head; }
    int& tail() noexcept { return m_tail; }
    int64_t total() const noexcept { return m_total; }
    int head() const noexcept { return m_head; }
    int tail() const noexcept { return m_tail; }

private:
    int64_t* m_entries = nullptr;
    int64_t m_total = 0;
    int m_capacity = 0;
    int m_head = 0;
    int m_tail = 0;
};
