/*
 * Samples processor ticks and turns the difference between two samples into a load percentage,
 * either on request or periodically as a "CPULoad" event. The previous busy and total sums are
 * shared by every call of getCurrentLoad, so each result covers the time since the call before.
 * For a positive period the constructor creates a thread, and start launches it; run then samples,
 * fires and sleeps in stop-checked pieces until a stop is requested.
 */
#include "base/system/CPULoadMon.h"

#include <chrono>

#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "base/time/UniTime.h"
#include "base/platform/OsInfo.h"

const char* CPULoadMonEvDesc::getFieldName(int index) const {
    return index == 0 ? "Current Load" : nullptr;
}

const char* CPULoadMonEvDesc::getFieldUnit(int index) const { return index == 0 ? "%" : nullptr; }

int CPULoadMonEvDesc::getFieldType(int index) const { return index == 0 ? TYPE_UINT64 : 0; }

CPULoadMon::CPULoadMon(int periodMs)
    : EvEventProducer(false), m_period(periodMs), m_logger(UniLogger::getLogger("CPULoadMon")) {
    // Takes the first sample so that the first report covers the time since construction, not the
    // counters' whole range measured from zero sums.
    getCurrentLoad();
    if (m_period > 0) {
        m_thread = new UniThread(static_cast<Runnable*>(this), UniThreadAbstract::PRIORITY_NORMAL, 0);
        m_thread->setName("CPULoadMon");
    }
}

void CPULoadMon::start() {
    if (m_thread && !m_thread->isRunning()) m_thread->start();
}

CPULoadMon::~CPULoadMon() {
    if (m_thread) {
        m_thread->stop(true);
        m_thread->release();
        m_thread = nullptr;
    }
}

EvEventDescriptor* CPULoadMon::getEventDescriptor(int index) {
    return index == 0 ? &m_desc : nullptr;
}

int CPULoadMon::getPeriod() const { return m_period; }

bool CPULoadMon::readTicks(uint32_t& busy, uint32_t& total) { return OsInfo::cpuTicks(busy, total); }

unsigned CPULoadMon::computeLoad(uint32_t prevBusy, uint32_t prevTotal, uint32_t busy,
                                 uint32_t total) {
    // Unsigned subtraction keeps the differences right across a counter wrap. For example, busy
    // 100→350 and total 1000→1500 give 250*100/500+0.5 = 50.5, which truncates to 50. A busy
    // difference above the total is capped at 100.
    uint32_t dTotal = total - prevTotal;
    if (dTotal == 0) return 0;
    uint32_t dBusy = busy - prevBusy;
    double load = dBusy * 100.0 / dTotal + 0.5;
    unsigned v = static_cast<unsigned>(load);
    return v > 100 ? 100 : v;
}

unsigned CPULoadMon::getCurrentLoad() {
    uint32_t busy = 0, total = 0;
    // A failed read counts as no tick elapsed; sums of 0 would make the
    // next difference wrap into a bogus 100 %.
    if (!readTicks(busy, total)) return 0;
    unsigned load = computeLoad(m_prevBusy, m_prevTotal, busy, total);
    m_prevBusy = busy;
    m_prevTotal = total;
    return load;
}

// A period of 1000 ms gives 4 steps and no remainder, 600 ms gives 2 steps and 100 ms, 200 ms
// gives 0 steps and 200 ms, and a negative period gives neither.
void CPULoadMon::sleepPlan(int periodMs, int& steps, int& remainder) {
    if (periodMs <= kSleepStepMs) {
        steps = 0;
        remainder = periodMs > 0 ? periodMs : 0;
        return;
    }
    steps = periodMs / kSleepStepMs;
    remainder = periodMs % kSleepStepMs;
}

void CPULoadMon::setStopRequested(bool stop) {
    {
        // The flag is set under the sleep mutex, so the sleeping thread either sees it in its
        // predicate or is already waiting when notified, and the wake cannot be lost.
        std::lock_guard<std::mutex> g(m_sleepLock);
        Runnable::setStopRequested(stop);
    }
    m_wake.notify_all();
}

void CPULoadMon::sleepPeriod() {
    int steps = 0, remainder = 0;
    sleepPlan(m_period, steps, remainder);
    std::unique_lock<std::mutex> lk(m_sleepLock);
    auto stopped = [this] { return isStopRequested(); };
    for (int i = 0; i < steps; ++i)
        if (m_wake.wait_for(lk, std::chrono::milliseconds(kSleepStepMs), stopped)) return;
    if (remainder > 0) m_wake.wait_for(lk, std::chrono::milliseconds(remainder), stopped);
}

void CPULoadMon::run() {
    m_logger->info("Thread started.");
    // One event object is filled and passed to fireEvent in every round, then released once the
    // loop ends.
    CPULoadMonEv* ev = new CPULoadMonEv(this, &m_desc);
    while (!isStopRequested()) {
        ev->setLoad(getCurrentLoad());
        ev->setTimestamp(UniTime::currentTimeMillis());
        fireEvent(ev);
        sleepPeriod();
    }
    ev->release();
    m_logger->info("Thread stopped.");
}
