#pragma once

#include <atomic>
#include <cstdint>

#include "base/events/EvEvent.h"
#include "base/events/EvEventProducer.h"
#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"
#include "base/time/UniTime.h"

class UniTimer;

// The one event kind of a timer.
class UniTimerEvDesc : public EvEventDescriptor {
public:
    static constexpr int32_t kId = 1910737265;

    int32_t getId() const override { return kId; }
    const char* getName() const override { return "TimerFired"; }
    int getFieldCount() const override { return 0; }
    const char* getFieldName(int) const override { return nullptr; }
    const char* getFieldUnit(int) const override { return nullptr; }
    int getFieldType(int) const override { return 0; }

    static UniTimerEvDesc* getInstance();
};

// The event a timer fires; its time stamp is the firing time in
// milliseconds. One per timer, reused for every firing.
class UniTimerEv : public EvEvent {
public:
    explicit UniTimerEv(UniTimer* timer);
    const void* getFieldData(int) override { return nullptr; }
    virtual UniTimer* getTimer() const;
    virtual UniStr getTimerName() const;
};

// A named millisecond timer, one-shot or periodic. Its listeners run on a
// reporter thread of the timer manager, never two at once for one timer.
// A timer must not be destroyed from inside its own listener.
class UniTimer : public EvEventProducer {
public:
    UniTimer(const char* name, int periodMs, int periodic);
    UniTimer(const UniStr& name, int periodMs, int periodic);
    ~UniTimer() override;

    int getEventCount() override { return 1; }
    EvEventDescriptor* getEventDescriptor(int index) override;

    virtual UniStr getName() const;
    virtual int getPeriod() const;
    // Milliseconds since the last start or periodic firing; 0 when stopped.
    virtual uint32_t getElapsed();
    // A running timer is due again at its last start time plus the new
    // period. True.
    virtual bool setPeriod(int periodMs);
    // False while being destroyed, when already running, or when the timer
    // manager has no room left.
    virtual bool start();
    // A firing already handed to a reporter still happens once.
    virtual bool stop();
    // stop, then waits until no listener of this timer runs. From inside the
    // timer's own listener it only stops (it cannot wait for itself).
    virtual bool stopAndWait();
    virtual bool restart();
    virtual bool isRunning() const;
    virtual bool isPeriodic() const;
    // Called on a reporter thread with the current millisecond clock.
    virtual void fire(uint32_t nowMs);
    // A timer whose owner bounds how many of its kind exist (the RFC timers
    // of a SIP transaction, which ends with them) is not counted against
    // the manager's kMaxTimers: a flood of such owners must neither keep
    // their timers from starting nor take the room of every other timer.
    // Only while stopped.
    void setCapExempt(bool exempt);

private:
    friend class UniTimerManager;
    friend class UniTimerReporterManager;

    void init(int periodMs);

    UniStr m_name;
    std::atomic<int> m_period{0};
    const bool m_periodic;
    uint32_t m_startTime = 0;
    UniTime m_time;
    UniTimerEv* m_event = nullptr;
    mutable UniMutex m_stateMutex;
    std::atomic<bool> m_destroying{false};
    std::atomic<bool> m_stopped{true};
    std::atomic<int> m_inCallback{0};
    int m_slot = -1;  // position in the manager's due queue, under its lock
    std::atomic<bool> m_capExempt{false};
};
