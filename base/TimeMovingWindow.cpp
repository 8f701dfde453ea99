/*
 * Keeps timestamped samples within a time window, for double values and for int32 values, with
 * every public method holding m_mutex around the sample store. Timestamps come from nowMillis.
 * Most readers purge samples that are past the window before they compute a count, extreme,
 * average or age, but the snapshot copies do not purge first.
 */
#include "base/TimeMovingWindow.h"

#include "base/UniTime.h"

namespace {

// A positive capacity is used as it is; otherwise the store gets one slot per millisecond of the
// window, clamped to 1 through 2^28. For example, windowMs 5000 with capacity 0 gives 5000, and
// windowMs 0 with capacity -1 gives 1.
int capacityFor(uint32_t windowMs, int capacity) {
    int64_t c = capacity > 0 ? capacity : static_cast<int64_t>(windowMs);
    if (c < 1) c = 1;
    if (c > (1 << 28)) c = 1 << 28;
    return static_cast<int>(c);
}

template <class S, class T>
int copyValues(const S& samples, T* out, int max) {
    // Copies at most max values in store order, and returns 0 for a null buffer or a max of zero
    // or less.
    if (!out || max <= 0) return 0;
    const int n = samples.count() < max ? samples.count() : max;
    for (int i = 0; i < n; ++i) out[i] = samples.at(i).value;
    return n;
}

}  // namespace

TimeMovingWindow::TimeMovingWindow(uint32_t windowMs, int capacity) {
    m_samples.init(windowMs, capacityFor(windowMs, capacity));
}

TimeMovingWindow::~TimeMovingWindow() = default;

uint32_t TimeMovingWindow::nowMillis() const { return UniTime::currentTimeMillis(); }

bool TimeMovingWindow::addSample(double value) {
    UniMutexLock lock(m_mutex);
    return m_samples.add(value, nowMillis());
}

void TimeMovingWindow::clear() {
    UniMutexLock lock(m_mutex);
    m_samples.clear();
}

void TimeMovingWindow::purge() {
    UniMutexLock lock(m_mutex);
    m_samples.purge(nowMillis());
}

int TimeMovingWindow::getCount() {
    UniMutexLock lock(m_mutex);
    m_samples.purge(nowMillis());
    return m_samples.count();
}

int TimeMovingWindow::snapshotValues(double* out, int max) {
    UniMutexLock lock(m_mutex);
    return copyValues(m_samples, out, max);
}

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

double TimeMovingWindow::getMin() {
    UniMutexLock lock(m_mutex);
    m_samples.purge(nowMillis());
    return m_samples.min();
}

double TimeMovingWindow::getAverage() {
    UniMutexLock lock(m_mutex);
    m_samples.purge(nowMillis());
    const int n = m_samples.count();
    if (n == 0) return 0;
    if (n == 1) return m_samples.at(0).value;
    double sum = 0;
    double weights = 0;
    // Each sample is weighted by the milliseconds until the next sample, so the newest sample
    // carries no weight. Samples (t=0, 10), (t=100, 20) and (t=400, 30) give (10*100 + 20*300) /
    // 400 = 17.5.
    for (int i = 0; i + 1 < n; ++i) {
        int32_t w = UniTime::diffMillis(m_samples.at(i + 1).time, m_samples.at(i).time);
        // Equal or out-of-order times still count once, which also keeps weights above zero for
        // the division.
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
    // Unsigned subtraction keeps the age right across a wrap of the millisecond counter: now 5 and
    // at(0).time 0xFFFFFFFB give 10.
    return static_cast<double>(now - m_samples.at(0).time);
}

TimeMovingWindowInt::TimeMovingWindowInt(uint32_t windowMs, int capacity) {
    m_samples.init(windowMs, capacityFor(windowMs, capacity));
}

TimeMovingWindowInt::~TimeMovingWindowInt() = default;

uint32_t TimeMovingWindowInt::nowMillis() const { return UniTime::currentTimeMillis(); }

bool TimeMovingWindowInt::addSample(int32_t value) {
    UniMutexLock lock(m_mutex);
    return m_samples.add(value, nowMillis());
}

void TimeMovingWindowInt::clear() {
    UniMutexLock lock(m_mutex);
    m_samples.clear();
}

void TimeMovingWindowInt::purge() {
    UniMutexLock lock(m_mutex);
    m_samples.purge(nowMillis());
}

int TimeMovingWindowInt::getCount() {
    UniMutexLock lock(m_mutex);
    m_samples.purge(nowMillis());
    return m_samples.count();
}

int TimeMovingWindowInt::snapshotValues(int32_t* out, int max) {
    UniMutexLock lock(m_mutex);
    return copyValues(m_samples, out, max);
}

int32_t TimeMovingWindowInt::getMin() {
    UniMutexLock lock(m_mutex);
    m_samples.purge(nowMillis());
    return m_samples.min();
}
