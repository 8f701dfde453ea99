// The statistics side of the call controller: the monitor tick's FEC
// control and totals, and the two statistics monitors of the call.
#include "base/logging/UniLogger.h"
#include "engine/calls/CallHandler.h"
#include "engine/calls/CallStats.h"
#include "engine/calls/CallStatsMonitor.h"
#include "engine/calls/GuiCallStats.h"
#include "engine/media/MediumHandler.h"
#include "engine/core/VorlixCore.h"
#include "telephony/call/TlcMedium.h"

namespace {
// Both monitors keep 800 samples per stream.
constexpr int kStatsCapacity = 800;

// Creates a monitor for the handler's line with 800 samples per stream and sets its listener
// before starting it. The monitor is returned even when start fails, so the caller stores it
// either way.
UniRef<CallStatsMonitor> startMonitor(CallHandler* h, CallStatsMonitorListener* listener, UniLogger* logger) {
    UniRef<CallStatsMonitor> monitor(new CallStatsMonitor(h, h->getLineIndex(), kStatsCapacity));
    monitor->setListener(listener);
    if (!monitor->start()) logger->error("%s: Cannot start the statistics monitor.", h->getLogName().c_str());
    return monitor;
}
}  // namespace

// Under m_statsLock, hands each medium's stats to its handler's FEC control, sums the totals into
// m_rxBitrate and m_txBitrate, and samples both monitors.
void CallHandler::onMonitorTick() {
    UniLockGuard<UniMutex> g(m_statsLock);
    int rx = 0, tx = 0;
    for (int type = TlcMedium::AUDIO; type <= TlcMedium::H224; ++type) {
        UniRef<MediumHandler> h = getMediumHandler(type);
        TlcMedium* medium = h ? h->getMedium() : nullptr;
        if (!medium) continue;
        const TlcMediumStats stats = medium->getStats();
        h->controlFecRx(stats);
        // H.224 gets FEC control but adds nothing to the totals.
        if (type != TlcMedium::H224) {
            rx += stats.bitrateRxTotal;
            tx += stats.bitrateTxTotal;
        }
    }
    m_rxBitrate = rx;
    m_txBitrate = tx;
    if (m_guiMonitor) m_guiMonitor->getStats()->sample();
    if (m_lineMonitor) m_lineMonitor->getStats()->sample();
}

void CallHandler::setStatisticsCollection(bool on) {
    UniRef<CallStatsMonitor> oldMonitor;
    UniRef<GuiCallStats> oldListener;
    {
        UniLockGuard<UniMutex> g(m_statsLock);
        if (on) {
            // Turning collection on when it is already on changes nothing.
            if (m_guiMonitor || m_guiCallStats) return;
            m_guiCallStats = UniRef<GuiCallStats>(new GuiCallStats());
            m_guiMonitor = startMonitor(this, m_guiCallStats.get(), m_logger);
            return;
        }
        // Moving both out under the lock shows collection as off at once to other callers. The
        // listener is released before the monitor.
        oldMonitor = std::move(m_guiMonitor);
        oldListener = std::move(m_guiCallStats);
    }
    // Released outside the lock: the monitor's destruction waits for its
    // thread.
    oldListener.reset();
    oldMonitor.reset();
}

bool CallHandler::isStatisticsCollectionOn() const {
    UniLockGuard<UniMutex> g(m_statsLock);
    return m_guiCallStats != nullptr;
}

void CallHandler::setLineStatistics(bool on) {
    UniRef<CallStatsMonitor> oldMonitor;
    {
        UniLockGuard<UniMutex> g(m_statsLock);
        if (on) {
            // Line statistics run only for line index 0, and only when the core supplies a
            // listener.
            if (m_lineMonitor || getLineIndex() != 0) return;
            UniRef<CallStatsMonitorListener> listener = m_core->getCallStatsListener();
            if (!listener) return;
            m_lineMonitor = startMonitor(this, listener.get(), m_logger);
            return;
        }
        oldMonitor = std::move(m_lineMonitor);
    }
    oldMonitor.reset();
}

bool CallHandler::isLineStatistics() const {
    UniLockGuard<UniMutex> g(m_statsLock);
    return m_lineMonitor != nullptr;
}

UniRef<CallStats> CallHandler::getStatisticsCollectionStats() const {
    UniLockGuard<UniMutex> g(m_statsLock);
    // Null while the monitor is off; otherwise the stats are retained for the caller.
    return m_guiMonitor ? uniRetain(m_guiMonitor->getStats()) : nullptr;
}

UniRef<CallStats> CallHandler::getLineStatisticsStats() const {
    UniLockGuard<UniMutex> g(m_statsLock);
    return m_lineMonitor ? uniRetain(m_lineMonitor->getStats()) : nullptr;
}

void CallHandler::stopStatistics() {
    setStatisticsCollection(false);
    setLineStatistics(false);
}
