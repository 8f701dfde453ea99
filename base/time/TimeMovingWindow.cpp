/*
 * Keeps a window of timestamped samples behind one mutex and computes statistics over it. Every
 * public method holds m_mutex for its whole body. Each sample is stamped by nowMillis, which can
 * be overridden. The statistics purge samples older than the window before they read, and the
 * snapshot copies do not purge. Only two instantiations exist: double with a tracked maximum, and
 * int32_t with the minimum alone.
 */
#include "base/time/TimeMovingWindow.h"

#include "base/time/UniTime.h"

namespace {

// A capacity of zero or less gives one slot per millisecond of window, clamped to [1, 2^28]. For
// example, windowMs 5000 with capacity 0 gives 5000 slots, and windowMs 0 with capacity 0 gives 1.
int capacityFor(uint32_t windowMs, int capacity) {
    int64_t c = capacity > 0 ? capacity : static_cast<int64_t>(windowMs);
    if (c < 1) c = 1;
    if (c > (1 << 28)) c = 1 << 28;
    return static_cast<int>(c);
}

}  // namespace

namespace timewindow {

template <class T, bool kMax>
LockedSamples<T, kMax>::LockedSamples(uint32_t windowMs, int capacity) {
    // The capacity is fixed here, and every queue is allocated once at this size.
    m_samples.init(windowMs, capacityFor(windowMs, capacity));
}

template <class T, bool kMax>
LockedSamples<T, kMax>::~LockedSamples() = default;

template <class T, bool kMax>
uint32_t LockedSamples<T, kMax>::nowMillis() const {
    // Virtual, so a subclass can supply the stamps and drive purging deterministically.
    return UniTime::currentTimeMillis();
}

template <class T, bool kMax>
bool LockedSamples<T, kMax>::addSample(T value) {
    UniMutexLock lock(m_mutex);
    // Nothing is purged on insert, so once the window is full, every add returns false until
    // purge() or a statistic drops expired samples.
    return m_samples.add(value, nowMillis());
}

template <class T, bool kMax>
void LockedSamples<T, kMax>::clear() {
    UniMutexLock lock(m_mutex);
    m_samples.clear();
}

template <class T, bool kMax>
void LockedSamples<T, kMax>::purge() {
    UniMutexLock lock(m_mutex);
    m_samples.purge(nowMillis());
}

template <class T, bool kMax>
int LockedSamples<T, kMax>::getCount() {
    UniMutexLock lock(m_mutex);
    // Purges first, so the count covers only samples still inside the window.
    m_samples.purge(nowMillis());
    return m_samples.count();
}

template <class T, bool kMax>
int LockedSamples<T, kMax>::snapshotValues(T* out, int max) {
    UniMutexLock lock(m_mutex);
    if (!out || max <= 0) return 0;
    // The copy reads whatever is stored, including expired samples that have not yet been purged.
    const int n = m_samples.count() < max ? m_samples.count() : max;
    for (int i = 0; i < n; ++i) out[i] = m_samples.at(i).value;
    return n;
}

template <class T, bool kMax>
T LockedSamples<T, kMax>::getMin() {
    UniMutexLock lock(m_mutex);
    m_samples.purge(nowMillis());
    return m_samples.min();
}

// Explicit instantiations are needed because the member definitions live in this file. Any other
// T/kMax combination will not link.
template class LockedSamples<double, true>;
template class LockedSamples<int32_t, false>;

}  // namespace timewindow

TimeMovingWindow::TimeMovingWindow(uint32_t windowMs, int capacity) : LockedSamples(windowMs, capacity) {}

TimeMovingWindow::~TimeMovingWindow() = default;

int TimeMovingWindow::snapshotTimes(uint32_t* out, int max) {
    UniMutexLock lock(m_mutex);
    if (!out || max <= 0) return 0;
    const int n = m_samples.count() < max ? m_samples.count() : max;
    for (int i = 0; i < n; ++i) out[i] = m_samples.at(i).time;
    return n;
}

double TimeMovingWindow::getMax() {
    UniMutexLock lock(m_mutex);
    m_samples.purge(nowMillis());
    return m_samples.max();
}

double TimeMovingWindow::getAverage() {
    UniMutexLock lock(m_mutex);
    m_samples.purge(nowMillis());
    const int n = m_samples.count();
    if (n == 0) return 0;
    // With two or more samples, each one is weighted by the gap to its successor. For example,
    // values 10@0, 20@30 and 99@40 give (10·30 + 20·10)/40 = 12.5, and the newest value, 99, does
    // not count.
    if (n == 1) return m_samples.at(0).value;
    double sum = 0;
    double weights = 0;
    for (int i = 0; i + 1 < n; ++i) {
        int32_t w = UniTime::diffMillis(m_samples.at(i + 1).time, m_samples.at(i).time);
        // Equal or out-of-order stamps count as 1 ms, so the weight sum is positive and the
        // division below never divides by zero.
        if (w < 1) w = 1;
        sum += m_samples.at(i).value * w;
        weights += w;
    }
    return sum / weights;
}

double TimeMovingWindow::getAge() {
    UniMutexLock lock(m_mutex);
    const uint32_t now = nowMillis();
    m_samples.purge(now);
    if (m_samples.count() == 0) return 0;
    // Unsigned subtraction gives the elapsed milliseconds even when the clock has wrapped between
    // the oldest stamp and now.
    return static_cast<double>(now - m_samples.at(0).time);
}

TimeMovingWindowInt::TimeMovingWindowInt(uint32_t windowMs, int capacity) : LockedSamples(windowMs, capacity) {}

TimeMovingWindowInt::~TimeMovingWindowInt() = default;
