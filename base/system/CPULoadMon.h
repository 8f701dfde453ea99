#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/events/EvEvent.h"
#include "base/events/EvEventProducer.h"
#include "base/core/ReferencedObject.h"
#include "base/threads/Runnable.h"

class UniLogger;
class UniThread;

// The "CPULoad" event kind: one field, "Current Load" in "%".
class CPULoadMonEvDesc : public EvEventDescriptor {
public:
    static constexpr int32_t kId = 210243757;  // 0xC8810AD

    int32_t getId() const override { return kId; }
    const char* getName() const override { return "CPULoad"; }
    int getFieldCount() const override { return 1; }
    const char* getFieldName(int index) const override;
    const char* getFieldUnit(int index) const override;
    int getFieldType(int index) const override;
};

// One load report (0..100).
class CPULoadMonEv : public EvEvent {
public:
    CPULoadMonEv(EvEventProducer* producer, EvEventDescriptor* descriptor)
        : EvEvent(producer, descriptor) {}
    void setLoad(uint64_t load) noexcept { m_load = load; }
    uint64_t getLoad() const noexcept { return m_load; }
    const void* getFieldData(int field) override { return field == 0 ? &m_load : nullptr; }

private:
    uint64_t m_load = 0;
};

// Measures the total processor load every period on its own thread
// ("CPULoadMon", from start on) and fires a "CPULoad" event, delivered on
// that thread. A period of 0 or less starts no thread; the load can still
// be asked.
class CPULoadMon : public EvEventProducer, public Runnable, public ReferencedObject {
public:
    static constexpr int kSleepStepMs = 250;

    explicit CPULoadMon(int periodMs);
    ~CPULoadMon() override;
    // Starts the measuring thread (none for a period of 0 or less); once the
    // monitor is whole.
    void start();

    int getEventCount() override { return 1; }
    EvEventDescriptor* getEventDescriptor(int index) override;

    // Load in percent since the previous call.
    virtual unsigned getCurrentLoad();
    virtual int getPeriod() const;
    void run() override;
    // Also wakes the thread from its sleep, so a stop does not wait out the
    // period.
    void setStopRequested(bool stop) override;

    // Percent of busy ticks among all ticks elapsed, rounded; differences
    // are taken modulo 2^32; 0 when no tick elapsed; at most 100.
    static unsigned computeLoad(uint32_t prevBusy, uint32_t prevTotal, uint32_t busy,
                                uint32_t total);
    // How a period is slept: `steps` pieces of 250 ms (stop tested after
    // each), then `remainder` ms. A period up to 250 ms is one piece.
    static void sleepPlan(int periodMs, int& steps, int& remainder);

protected:
    // Busy and total ticks over all processors; false (both 0) on failure.
    virtual bool readTicks(uint32_t& busy, uint32_t& total);
    // Used by tests that bring their own ticks: primes the previous sums.
    void prime() { getCurrentLoad(); }

private:
    void sleepPeriod();

    int m_period;
    UniThread* m_thread = nullptr;
    UniLogger* m_logger;
    CPULoadMonEvDesc m_desc;
    uint32_t m_prevTotal = 0;
    uint32_t m_prevBusy = 0;
    std::mutex m_sleepLock;
    std::condition_variable m_wake;
};
