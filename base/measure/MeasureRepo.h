#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/containers/FifoBuffer.h"
#include "base/threads/Runnable.h"
#include "base/containers/UniMap.h"
#include "base/threads/UniMutex.h"

class MeasureTarget;
class UniThread;
class UniVector;

// Process-wide measurement repository. Any thread posts named samples
// cheaply (a locked copy into a preallocated ring, never blocking); the
// repository's own thread hands them every 10 ms to the named targets and
// lets each write its line when its period is due.
class MeasureRepo : public Runnable {
public:
    static constexpr int kQueueBytes = 64000;
    static constexpr int kMaxNameLength = 4096;
    static constexpr int kPassMs = 10;

    static MeasureRepo* getInstance();

    // The engine uses getInstance; a separate repository suits tests.
    MeasureRepo();
    ~MeasureRepo() override;

    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }

    // Dropped silently while disabled, for a name over 4096 bytes, or when
    // the queue has no room for the record.
    void addSample(const char* name, double value);

    // Replaces a target of the same name and starts the new one. False when
    // its file could not be opened (the target is still registered, silent).
    bool addTarget(const char* name, const UniVector& measures, const char* filePath,
                   uint32_t periodMs);
    void removeTarget(const char* name);
    // With a reference for the caller, or null.
    MeasureTarget* getTarget(const char* name);

    void run() override;
    void setStopRequested(bool stop) override;

private:
    // The 10 ms pause of a pass; while disabled the thread sleeps until
    // enabled or stopped instead of passing for nothing.
    void waitForPass();

    // Targets in map order, one reference each.
    void snapshotTargets(std::vector<MeasureTarget*>& out);
    void drain(const std::vector<MeasureTarget*>& targets);

    std::atomic<bool> m_enabled{false};
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    UniThread* m_thread = nullptr;
    UniMapStr m_targets;  // name -> MeasureTarget*, one reference each
    FifoBufferST m_queue;
    UniMutex m_queueMutex;
};
