#pragma once

#include "engine/calls/CallStatsMonitorListener.h"

// The user interface's statistics listener switched by the call debug
// commands; it only keeps the monitor running, the figures stay in the ring.
class GuiCallStats : public CallStatsMonitorListener {
public:
    void onStatisticsStarted() override {}
    void onStatistics(CallStats*) override {}
    void onStatisticsStopped() override {}

protected:
    ~GuiCallStats() override = default;
};
