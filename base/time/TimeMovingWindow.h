#pragma once

#include <cstdint>
#include <vector>

#include "base/threads/UniMutex.h"

namespace timewindow {

// Bounded double-ended queue on storage allocated once. The caller never
// pushes into a full one.
template <class E>
class BoundedDeque {
public:
    void init(int capacity) {
        m_buf.assign(static_cast<size_t>(capacity), E{});
        m_head = m_size = 0;
    }
    int capacity() const noexcept { return static_cast<int>(m_buf.size()); }
    int size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    bool full() const noexcept { return m_size == capacity(); }
    const E& at(int i) const noexcept { return m_buf[slot(i)]; }
    const E& front() const noexcept { return m_buf[m_head]; }
    const E& back() const noexcept { return m_buf[slot(m_size - 1)]; }
    void pushBack(const E& e) noexcept {
        m_buf[slot(m_size)] = e;
        ++m_size;
    }
    void popFront() noexcept {
        if (++m_head == capacity()) m_head = 0;
        --m_size;
    }
    void popBack() noexcept { --m_size; }
    void clear() noexcept { m_head = m_size = 0; }

private:
    int slot(int i) const noexcept {
        const int j = m_head + i;
        return j >= capacity() ? j - capacity() : j;
    }

    std::vector<E> m_buf;
    int m_head = 0;
    int m_size = 0;
};

// Samples of the last windowMs milliseconds, oldest first. Minimum (and
// maximum when kMax) are kept in monotonic queues, so asking for them costs
// nothing beyond the purge, whatever the number of samples. Not locked.
template <class T, bool kMax>
class Samples {
public:
    struct Sample {
        uint32_t time;
        T value;
    };

    void init(uint32_t windowMs, int capacity) {
        m_window = windowMs;
        m_samples.init(capacity);
        m_min.init(capacity);
        if (kMax) m_max.init(capacity);
        m_seq = 0;
    }

    // False when the window is full: the new sample is dropped.
    bool add(T value, uint32_t now) noexcept {
        if (m_samples.full()) return false;
        m_samples.pushBack({now, value});
        const uint64_t seq = m_seq++;
        while (!m_min.empty() && !(m_min.back().value < value)) m_min.popBack();
        m_min.pushBack({seq, value});
        if (kMax) {
            while (!m_max.empty() && !(value < m_max.back().value)) m_max.popBack();
            m_max.pushBack({seq, value});
        }
        return true;
    }

    void clear() noexcept {
        m_samples.clear();
        m_min.clear();
        m_max.clear();
    }

    // Drops samples older than the window. Stamps are compared through their
    // signed difference, so a window that spans the 32-bit wrap stays whole.
    void purge(uint32_t now) noexcept {
        const uint32_t limit = now - m_window;
        while (!m_samples.empty() && static_cast<int32_t>(m_samples.front().time - limit) < 0) {
            const uint64_t oldest = m_seq - static_cast<uint64_t>(m_samples.size());
            m_samples.popFront();
            if (!m_min.empty() && m_min.front().seq == oldest) m_min.popFront();
            if (kMax && !m_max.empty() && m_max.front().seq == oldest) m_max.popFront();
        }
    }

    int count() const noexcept { return m_samples.size(); }
    const Sample& at(int i) const noexcept { return m_samples.at(i); }
    T min() const noexcept { return m_min.empty() ? T() : m_min.front().value; }
    T max() const noexcept { return m_max.empty() ? T() : m_max.front().value; }
    uint32_t window() const noexcept { return m_window; }
    int capacity() const noexcept { return m_samples.capacity(); }

private:
    struct Extreme {
        uint64_t seq;
        T value;
    };

    uint32_t m_window = 0;
    uint64_t m_seq = 0;  // sequence number of the next sample
    BoundedDeque<Sample> m_samples;
    BoundedDeque<Extreme> m_min;
    BoundedDeque<Extreme> m_max;
};

// A Samples behind a mutex, stamped with the millisecond clock: what both
// windows below offer. A full window drops new samples until a statistic
// purges old ones. Every operation holds the mutex; nothing allocates after
// construction.
template <class T, bool kMax>
class LockedSamples {
public:
    // capacity 0 (or less) holds as many samples as the window has ms.
    LockedSamples(uint32_t windowMs, int capacity);
    LockedSamples(const LockedSamples&) = delete;
    LockedSamples& operator=(const LockedSamples&) = delete;
    virtual ~LockedSamples();

    // False when the window was full and the sample was dropped.
    bool addSample(T value);
    void clear();
    void purge();
    int getCount();
    // Copy up to max values, oldest first, without consuming them; return
    // the number copied. They do not purge.
    int snapshotValues(T* out, int max);
    // 0 when the window is empty.
    T getMin();

    uint32_t getWindowLength() const { return m_samples.window(); }
    int getCapacity() const { return m_samples.capacity(); }

protected:
    // The clock of the stamps; tests put in their own.
    virtual uint32_t nowMillis() const;

    UniMutex m_mutex;
    Samples<T, kMax> m_samples;
};

}  // namespace timewindow

// Double samples of the last N milliseconds with count, minimum, maximum,
// time-weighted average and age.
class TimeMovingWindow : public timewindow::LockedSamples<double, true> {
public:
    explicit TimeMovingWindow(uint32_t windowMs, int capacity = 0);
    ~TimeMovingWindow() override;

    // The stamps, as snapshotValues copies the values.
    int snapshotTimes(uint32_t* out, int max);
    // 0 when the window is empty.
    double getMax();
    // Each sample weighs the time until the next one (at least 1 ms); the
    // newest weighs nothing. One sample gives its value, none gives 0.
    double getAverage();
    // Milliseconds since the oldest sample; 0 when the window is empty.
    double getAge();
};

// Integer variant with the subset the jitter buffer needs; getMin answers
// in constant time, whatever the number of samples.
class TimeMovingWindowInt : public timewindow::LockedSamples<int32_t, false> {
public:
    explicit TimeMovingWindowInt(uint32_t windowMs, int capacity = 0);
    ~TimeMovingWindowInt() override;
};
