#pragma once

#include <atomic>

#include "base/threads/Runnable.h"
#include "base/events/UniEvent.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"

class EchoCanceller;
class UniThread;
class UniLogger;

// Resets echo cancellers on a thread of its own ("AECResetHandler"), so the
// audio paths that ask for a reset never block on one. One per process,
// created on first use. A request that arrives while a reset runs is
// dropped: the canceller is about to start from scratch anyway.
class AECResetHandler : public Runnable {
public:
    static AECResetHandler& getInstance();

    // Keeps a reference on the new target (or none) and lets the old go; a
    // reset that runs keeps its own canceller until it returns.
    void setTarget(EchoCanceller* canceller);
    // Wakes the thread to reset the target; ignored while a reset runs and
    // when there is no target.
    void requestReset();
    // True from the wake-up until the reset has returned.
    bool isBusy() const { return m_busy.load(); }

    void run() override;
    void setStopRequested(bool stop) override;

    ~AECResetHandler() override;

private:
    AECResetHandler();

    UniLogger* m_logger;
    UniRef<UniThread> m_thread;
    UniEvent m_wake;
    UniMutex m_mutex;
    UniRef<EchoCanceller> m_target;
    std::atomic<bool> m_busy{false};
};
