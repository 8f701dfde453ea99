/*
 * Keeps one line's three call-controller slots (primary, transferring, replacing) and moves
 * controllers between them as calls are allocated, transferred, replaced, redirected and released.
 * Every slot change happens under the line's own lock, and setPrimary mirrors the primary slot
 * into an atomic busy flag that other lines read without locking. Reports of a cleared primary go
 * through reportDeallocated after the lock is dropped. That report also stops the audio pipeline
 * measures once no line is busy, and the first allocation in debug mode starts them.
 */
#include "engine/calls/LineController.h"

#include "base/measure/Measure.h"
#include "base/measure/MeasureRepo.h"
#include "base/measure/MeasureTarget.h"
#include "base/logging/UniLogger.h"
#include "base/containers/UniVector.h"
#include "engine/calls/CallHandler.h"
#include "engine/core/EngineEvents.h"
#include "engine/calls/LinesManager.h"
#include "engine/media/MediaManager.h"
#include "engine/core/VorlixCore.h"
#include "engine/platform/EnginePlatform.h"
#include "telephony/call/TlcCall.h"

namespace {

// The audio pipeline's measures in column order (kind 0 last value, 1 sum,
// 2 maximum). AEC.ncbResamplerToCapturerTs stands twice on purpose: both
// columns receive its samples.
std::vector<std::pair<std::string, int>> audioPipeMeasures() {
    // Builds 54 columns: ten AEC measures, five for each of the seven jitter buffers (for example
    // "jb-AEC-rOut.jbSize"), then nine timing measures.
    std::vector<std::pair<std::string, int>> m = {
        {"AEC.delay", 0},       {"AEC.vadFE", 2},   {"AEC.vadNE", 2},   {"AEC.doubleTalk", 2},
        {"AEC.erle", 0},        {"AEC.hAmplitude", 0}, {"AEC.headPhonePlugged", 2}, {"AEC.nlp_gain", 0},
        {"AEC.lm_gain", 0},     {"AEC.lm_clip", 2},
    };
    // Each jitter-buffer prefix expands into the same five suffixed names, so a new buffer needs
    // only a new prefix here.
    for (const char* jb : {"jb-AEC-rOut", "jb-Mix-0->1", "jb-Mix-0->2", "jb-Mix-1->0", "jb-Mix-1->2", "jb-Mix-2->0",
                           "jb-Mix-2->1"}) {
        const std::string p = jb;
        m.insert(m.end(), {{p + ".jbSize", 0},
                           {p + ".jbRecovering", 2},
                           {p + ".mw_jbMin", 0},
                           {p + ".mw_jbAvg", 0},
                           {p + ".mw_jbMax", 0}});
    }
    m.insert(m.end(), {{"AEC.micLevel", 0},
                       {"CallRenderer.consumeDeltaMs", 1},
                       {"Capturer.dispatchDeltaMs", 1},
                       {"AEC.handle_preProcessFrame", 1},
                       {"AEC.handle_processFrameMs", 1},
                       {"AEC.onNextCapturedBufferMs", 1},
                       {"AEC.ncbResamplerToCapturerTs", 1},
                       {"AEC.ncbConsumeSourcesMs", 1},
                       {"AEC.ncbResamplerToCapturerTs", 1}});
    return m;
}

}  // namespace

LineController::LineController(int index, LinesManager* manager, VorlixCore* core)
    : m_index(index), m_manager(manager), m_core(core), m_logger(UniLogger::getLogger("LineController")) {}

LineController::~LineController() = default;

// The reference is taken under the lock, so the caller's controller stays valid even if the slot
// is cleared right after.
UniRef<CallHandler> LineController::getPrimaryCallHandler() {
    UniLockGuard<UniMutex> g(m_lock);
    return uniRetain(m_primary);
}

UniRef<CallHandler> LineController::getTransferringCallHandler() {
    UniLockGuard<UniMutex> g(m_lock);
    return uniRetain(m_transferring);
}

UniRef<CallHandler> LineController::getReplacingCallHandler() {
    UniLockGuard<UniMutex> g(m_lock);
    return uniRetain(m_replacing);
}

bool LineController::hasPrimary() { return m_busy.load(); }

// Every caller holds m_lock. m_busy has to change together with m_primary, because hasPrimary and
// the manager's count read only the flag.
void LineController::setPrimary(CallHandler* handler) {
    m_primary = handler;
    m_busy = handler != nullptr;
}

// Looks at all three slots, so a call that is only transferring or replacing still ties the line
// to it.
bool LineController::hasCall(TlcCall* call) {
    UniLockGuard<UniMutex> g(m_lock);
    for (CallHandler* h : {m_primary, m_transferring, m_replacing})
        if (h && h->hasCall(call)) return true;
    return false;
}

CallHandler* LineController::newHandler(TlcCall* call) { return new CallHandler(call, this); }

// Reuses the analysis target when it already exists, restarting it and dropping the reference
// getTarget returned. Otherwise it registers a new target that writes into the documents folder
// every kAnalysisPeriodMs.
void LineController::startAudioPipeMeasures() {
    MeasureRepo* repo = MeasureRepo::getInstance();
    if (MeasureTarget* t = repo->getTarget(LinesManager::kAnalysisTarget)) {
        t->start();
        t->release();
        return;
    }
    UniVector measures;
    for (const auto& [name, kind] : audioPipeMeasures()) measures.addElement(new Measure(name.c_str(), kind));
    const std::string path = EnginePlatform::documentsFolder() + "/" + LinesManager::kAnalysisFile;
    repo->addTarget(LinesManager::kAnalysisTarget, measures, path.c_str(), LinesManager::kAnalysisPeriodMs);
    // Drops the references taken by new above, now that addTarget has been handed the measures.
    for (int i = 0; i < measures.size(); ++i) static_cast<Measure*>(measures.elementAt(i))->release();
    repo->setEnabled(true);
}

// A busy primary slot succeeds only for the same call, so repeated allocation of one call is
// harmless. An empty slot takes the controller the call already has, if any. Only a freshly
// created controller switches on the line's audio mixing.
bool LineController::allocatePrimaryCall(TlcCall* call) {
    if (UniLogger::getLogger("AudioPipe")->isDebugEnabled()) startAudioPipeMeasures();
    bool ok;
    {
        UniLockGuard<UniMutex> g(m_lock);
        if (m_primary) {
            ok = m_primary->hasCall(call);
        } else {
            UniRef<CallHandler> existing = CallHandler::ofCall(call);
            if (existing) {
                setPrimary(existing.get());
            } else {
                setPrimary(newHandler(call));
                if (MediaManager* mm = m_core->getMediaManager()) mm->setLineAudioMixing(m_index, true);
            }
            ok = true;
        }
    }
    // Logging happens after the lock is released; the result was captured in ok.
    if (ok)
        m_logger->info("Line[%d]: Allocated.", m_index);
    else
        m_logger->error("Line[%d]: Allocation failed.", m_index);
    return ok;
}

bool LineController::takePrimary() {
    UniLockGuard<UniMutex> g(m_lock);
    if (!m_primary) return false;
    setPrimary(nullptr);
    return true;
}

void LineController::reportDeallocated(bool cleared, bool replaced) {
    if (cleared) {
        m_core->notifyCallEvent(m_index, CALL_EVENT_STATE_TERMINATED,
                                replaced ? CALL_EVENT_DETAIL_TERMINATED_REDIRECTED : CALL_EVENT_DETAIL_UNKNOWN);
        m_logger->info("Line[%d]: Deallocated.", m_index);
    }
    MeasureRepo* repo = MeasureRepo::getInstance();
    if (MeasureTarget* t = repo->getTarget(LinesManager::kAnalysisTarget)) {
        LinesManager* manager = m_manager.load();
        if (!manager || !manager->hasActiveCall()) t->stop();
        t->release();
    }
}

// Clears the slot under the line lock, then reports with the lock released.
void LineController::deallocate(bool replaced) { reportDeallocated(takePrimary(), replaced); }

// A null handler clears the primary slot as an unreplaced end. Clearing the transfer or replace
// slot reports nothing. Only the primary's release reads the controller's last disconnect mode to
// choose the redirected detail.
void LineController::releaseCallHandler(CallHandler* handler) {
    if (!handler) {
        deallocate(false);
        return;
    }
    bool primary = false;
    bool replaced = false;
    {
        UniLockGuard<UniMutex> g(m_lock);
        if (handler == m_primary) {
            replaced = handler->getLastDisconnectMode() == TlcCall::CALLSTATEMODE_DISCONNECTED_REPLACED;
            setPrimary(nullptr);
            primary = true;
        } else if (handler == m_transferring) {
            m_transferring = nullptr;
        } else if (handler == m_replacing) {
            m_replacing = nullptr;
        }
    }
    if (primary) reportDeallocated(true, replaced);
}

// Only one local transfer at a time. A second request for the same call succeeds, while a
// different call is refused with a warning.
bool LineController::allocateTransferringCall(TlcCall* call) {
    bool ok;
    {
        UniLockGuard<UniMutex> g(m_lock);
        if (m_transferring) {
            ok = m_transferring->hasCall(call);
        } else {
            m_transferring = newHandler(call);
            ok = true;
        }
    }
    if (ok)
        m_logger->info("Line[%d]: Local call transfer in progress.", m_index);
    else
        m_logger->warn("Line[%d]: Rejecting local call transfer (local call transfer already in progress).", m_index);
    return ok;
}

// Keeps the same rule as the transfer slot, applied to the incoming replacing call.
bool LineController::allocateReplacingCall(TlcCall* call) {
    bool ok;
    {
        UniLockGuard<UniMutex> g(m_lock);
        if (m_replacing) {
            ok = m_replacing->hasCall(call);
        } else {
            m_replacing = newHandler(call);
            ok = true;
        }
    }
    if (ok)
        m_logger->info("Line[%d]: Incoming replacing call.", m_index);
    else
        m_logger->warn("Line[%d]: Rejecting replacing call (another replacing call is already present).", m_index);
    return ok;
}

// Always succeeds and always creates a new controller. Without a transfer in progress, the old
// primary is made inactive and dropped from the slot with no TERMINATED report, and the new
// controller becomes the active primary.
bool LineController::allocateRedirectedCall(TlcCall* call) {
    UniLockGuard<UniMutex> g(m_lock);
    CallHandler* h = newHandler(call);
    if (m_transferring) {
        // The controller there holds itself until its call's IDLE.
        m_transferring = h;
    } else {
        if (m_primary) m_primary->setActive(false);
        setPrimary(h);
        h->setActive(true);
    }
    return true;
}

// The transfer slot is emptied in every case. The primary is replaced when the transfer call
// connected, or when the old call is missing or in NONE, IDLE or DISCONNECTED. Otherwise it logs
// the failure and leaves the primary untouched. takePrimary and allocatePrimaryCall lock m_lock
// again while it is held here, so this path relies on the lock being re-entrant.
void LineController::onTransferCompleted(TlcCall* call, const std::string& verbose) {
    bool cleared = false;
    {
        UniLockGuard<UniMutex> g(m_lock);
        if (m_transferring) {
            m_transferring->setRemotePartyText(UniStr(call->getRemoteURI()));
            m_transferring = nullptr;
        }
        // The call being transferred is the primary's; the call model
        // forgets its link once the transfer failed, which must not read as
        // "gone".
        UniRef<TlcCall> old = m_primary ? m_primary->getTlcCall() : nullptr;
        // The transfer call's own link is consulted only when there is no primary controller at
        // all.
        if (!old && !m_primary) old = call->getTransferCall();
        const int oldState = old ? old->getState() : TlcCall::CALLSTATE_NONE;
        if (call->getState() == TlcCall::CALLSTATE_CONNECTED) {
            m_logger->info("Line[%d]: Local call transfer successful. Replacing current primary call.", m_index);
        } else if (!old || oldState == TlcCall::CALLSTATE_DISCONNECTED || oldState == TlcCall::CALLSTATE_IDLE ||
                   oldState == TlcCall::CALLSTATE_NONE) {
            m_logger->info("Line[%d]: Replacing disconnected primary call.", m_index);
        } else {
            m_logger->warn("Line[%d]: Local call transfer failed. Verbose=\"%s\".", m_index, verbose.c_str());
            return;
        }
        if (m_primary) m_primary->setActive(false);
        cleared = takePrimary();
        // A transfer call that already ended has no controller left to
        // adopt: a new one would never hear its call's end and keep the
        // line busy.
        if (call->getState() != TlcCall::CALLSTATE_IDLE) allocatePrimaryCall(call);
    }
    // The replaced primary's end is reported only after the line lock is released.
    reportDeallocated(cleared, false);
}

// The replacing slot is emptied whether or not the replace worked. Only a CONNECTED replacing call
// takes over the primary slot; on failure the current primary stays.
void LineController::onReplaceCompleted(TlcCall* call, const std::string& verbose) {
    bool cleared = false;
    {
        UniLockGuard<UniMutex> g(m_lock);
        m_replacing = nullptr;
        if (call->getState() != TlcCall::CALLSTATE_CONNECTED) {
            m_logger->warn("Line[%d]: Local call replace failed. Verbose=\"%s\".", m_index, verbose.c_str());
            return;
        }
        m_logger->info("Line[%d]: Local call replace successful. Replacing current primary call.", m_index);
        if (m_primary) m_primary->setActive(false);
        cleared = takePrimary();
        allocatePrimaryCall(call);
    }
    reportDeallocated(cleared, false);
}

// The sharing values below are read and written under the line lock, like the slots.
void LineController::setSharedWindow(const UniStr& id) {
    UniLockGuard<UniMutex> g(m_lock);
    m_sharedWindow = id;
}
UniStr LineController::getSharedWindow() {
    UniLockGuard<UniMutex> g(m_lock);
    return m_sharedWindow;
}
void LineController::setFullscreen(bool on) {
    UniLockGuard<UniMutex> g(m_lock);
    m_fullscreen = on;
}
bool LineController::isFullscreen() {
    UniLockGuard<UniMutex> g(m_lock);
    return m_fullscreen;
}
void LineController::setAppShareType(int type) {
    UniLockGuard<UniMutex> g(m_lock);
    m_appShareType = type;
}
int LineController::getAppShareType() {
    UniLockGuard<UniMutex> g(m_lock);
    return m_appShareType;
}
void LineController::setSharingOption(bool on) {
    UniLockGuard<UniMutex> g(m_lock);
    m_sharingOption = on;
}
bool LineController::getSharingOption() {
    UniLockGuard<UniMutex> g(m_lock);
    return m_sharingOption;
}
