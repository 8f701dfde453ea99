#pragma once

#include "base/core/ReferencedObject.h"

class CallStats;

// Receives a call's statistics ring from a CallStatsMonitor. All three
// operations run on the monitor's thread; onStatistics runs with the ring's
// lock held, so it must read quickly and never block.
class CallStatsMonitorListener : public ReferencedObject {
public:
    virtual void onStatisticsStarted() = 0;
    virtual void onStatistics(CallStats* stats) = 0;
    virtual void onStatisticsStopped() = 0;

protected:
    ~CallStatsMonitorListener() override = default;
};
