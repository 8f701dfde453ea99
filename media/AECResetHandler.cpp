/*
 * Runs target resets on a thread that the constructor starts on this object. run waits on m_wake
 * and sets m_busy so that requestReset drops requests in the meantime. It then copies the target
 * under m_mutex and resets it without the lock. setStopRequested signals m_wake so that a waiting
 * loop wakes, sees the stop and breaks.
 */
#include "media/AECResetHandler.h"

#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "media/EchoCanceller.h"

AECResetHandler& AECResetHandler::getInstance() {
    static AECResetHandler instance;
    return instance;
}

AECResetHandler::AECResetHandler() : m_logger(UniLogger::getLogger("AEC")) {
    m_thread = UniRef<UniThread>::adopt(new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL, 0));
    m_thread->setName("AECResetHandler");
    m_thread->start();
}

AECResetHandler::~AECResetHandler() {
    m_thread->stop(true);
    m_thread.reset();
    UniMutexLock lock(m_mutex);
    m_target.reset();
}

void AECResetHandler::setTarget(EchoCanceller* canceller) {
    UniRef<EchoCanceller> old;
    UniMutexLock lock(m_mutex);
    // old is declared before the lock, so it is destroyed after the lock is released: the last
    // release of the previous canceller never runs under m_mutex.
    old = std::move(m_target);
    m_target = UniRef<EchoCanceller>::retain(canceller);
}

void AECResetHandler::requestReset() {
    if (m_busy.load()) {
        m_logger->debug("AEC reset ignored...already in progress");
        return;
    }
    bool haveTarget;
    {
        UniMutexLock lock(m_mutex);
        haveTarget = static_cast<bool>(m_target);
    }
    if (haveTarget) m_wake.signal();
}

void AECResetHandler::run() {
    for (;;) {
        m_busy.store(false);
        m_wake.waitNoTimeOut();
        m_busy.store(true);
        if (isStopRequested()) break;
        UniRef<EchoCanceller> target;
        {
            UniMutexLock lock(m_mutex);
            // The copy keeps the canceller alive through resetState if setTarget replaces it
            // meanwhile, and the reset itself runs without m_mutex held.
            target = m_target;
        }
        if (target) target->resetState();
    }
    m_busy.store(false);
}

void AECResetHandler::setStopRequested(bool stop) {
    Runnable::setStopRequested(stop);
    // Only a stop needs the loop awake (the thread clears the request as it
    // starts, with its own lock held: nothing here may ask it anything).
    if (stop) m_wake.signal();
}
