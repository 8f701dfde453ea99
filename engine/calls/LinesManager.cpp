/*
 * Owns the fixed set of line controllers and picks the line for each new call, while transfer,
 * replace and redirect requests go to the line that already holds the related call. allocateLine
 * holds the manager lock while it calls into each line, which takes its own lock, so the order is
 * always manager first, then line. A line displaced by a forced allocation is reported only after
 * that lock is released. Line lookups and the active-call count take no manager lock and depend on
 * each line's own locking and its atomic busy flag.
 */
#include "engine/calls/LinesManager.h"

#include "base/logging/UniLogger.h"
#include "engine/calls/CallHandler.h"
#include "telephony/call/TlcCall.h"

// Lines are indexed 0 to count-1 in creation order; that order is the search order of
// allocateLine.
LinesManager::LinesManager(VorlixCore* core, int count) : m_core(core), m_logger(UniLogger::getLogger("LinesManager")) {
    m_logger->debug("Creating %d line controllers.", count);
    for (int i = 0; i < count; ++i) m_lines.emplace_back(new LineController(i, this, core));
}

// A call can keep a line alive after the manager goes, so each line is told to stop using the
// manager's pointer.
LinesManager::~LinesManager() {
    for (const auto& line : m_lines) line->detachManager();
}

int LinesManager::getNumLines() const { return static_cast<int>(m_lines.size()); }

// Out-of-range indexes, including negative ones, give null instead of failing.
UniRef<LineController> LinesManager::getLineController(int index) {
    if (index < 0 || index >= static_cast<int>(m_lines.size())) return nullptr;
    return m_lines[static_cast<size_t>(index)];
}

UniRef<LineController> LinesManager::findLineByCall(TlcCall* call) {
    for (const auto& line : m_lines)
        if (line->hasCall(call)) return line;
    return nullptr;
}

int LinesManager::allocateLine(TlcCall* call, int lineIndex, bool force) {
    UniRef<LineController> displaced;
    int result = -1;
    {
        UniLockGuard<UniMutex> g(m_lock);
        if (m_lines.empty()) return -1;
        UniRef<LineController> chosen;
        for (const auto& line : m_lines) {
            const int i = line->getIndex();
            UniRef<CallHandler> primary = line->getPrimaryCallHandler();
            if (primary && primary->hasCall(call)) return i;
            if (primary && force && i == lineIndex) {
                if (line->takePrimary()) displaced = line;
                chosen = line;
            } else if (!primary && !chosen && (lineIndex == -1 || lineIndex == i)) {
                chosen = line;
            }
        }
        if (chosen && chosen->allocatePrimaryCall(call)) result = chosen->getIndex();
    }
    // The displaced call's end is told once no lock of ours is held.
    if (displaced) displaced->reportDeallocated(true, false);
    return result;
}

// The transfer call joins the line that holds the transferred call; if no such line exists, it is
// refused.
bool LinesManager::allocateTransferringCall(TlcCall* transferred, TlcCall* call) {
    UniRef<LineController> line = findLineByCall(transferred);
    if (line) return line->allocateTransferringCall(call);
    m_logger->debug("Could not find line controller for transferred call \"%s\".",
                    transferred ? transferred->getCallID().c_str() : "");
    return false;
}

bool LinesManager::allocateReplacingCall(TlcCall* replaced, TlcCall* call) {
    UniRef<LineController> line = findLineByCall(replaced);
    if (line) return line->allocateReplacingCall(call);
    m_logger->debug("Could not find line controller for replaced call \"%s\".",
                    replaced ? replaced->getCallID().c_str() : "");
    return false;
}

bool LinesManager::allocateRedirectedCall(TlcCall* redirected, TlcCall* call) {
    UniRef<LineController> line = findLineByCall(redirected);
    if (line) return line->allocateRedirectedCall(call);
    m_logger->debug("Could not find line controller for redirected call \"%s\".",
                    redirected ? redirected->getCallID().c_str() : "");
    return false;
}

// True when at least one line's primary slot is busy.
bool LinesManager::hasActiveCall() { return countActiveCalls() > 0; }

// The lines' busy flags read no lock: a line may ask this while holding
// its own lock.
int LinesManager::countActiveCalls() {
    int n = 0;
    for (const auto& line : m_lines)
        if (line->hasPrimary()) ++n;
    return n;
}
