#pragma once

#include <vector>

#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "engine/calls/LineController.h"

class TlcCall;
class UniLogger;
class VorlixCore;

// Owns the lines (0-based indexes, the "line" of every call event) and
// puts calls on them. The list of lines is fixed at construction, so
// looking a line up takes no lock: the media, the video routing and the
// application find a line from under their own locks. The lock makes an
// allocation's walk over the lines and its choice one step; it is taken
// before any line's lock.
class LinesManager {
public:
    // The audio-pipeline measurement target and its file.
    static constexpr const char* kAnalysisTarget = "analisys";
    static constexpr const char* kAnalysisFile = "analysis.csv";
    static constexpr int kAnalysisPeriodMs = 1000;

    // count: the configuration's number of lines.
    LinesManager(VorlixCore* core, int count);
    LinesManager(const LinesManager&) = delete;
    LinesManager& operator=(const LinesManager&) = delete;
    ~LinesManager();

    int getNumLines() const;
    // With a reference; null out of range.
    UniRef<LineController> getLineController(int index);
    // The first line whose slots hold call, with a reference, or null.
    UniRef<LineController> findLineByCall(TlcCall* call);
    // lineIndex -1: any free line; force displaces the primary call of
    // lineIndex. The line's index, or -1.
    int allocateLine(TlcCall* call, int lineIndex, bool force);
    bool allocateTransferringCall(TlcCall* transferred, TlcCall* call);
    bool allocateReplacingCall(TlcCall* replaced, TlcCall* call);
    bool allocateRedirectedCall(TlcCall* redirected, TlcCall* call);
    // Whether any line has a primary call, and how many do.
    bool hasActiveCall();
    int countActiveCalls();

private:
    [[maybe_unused]] VorlixCore* m_core;
    UniLogger* m_logger;
    mutable UniMutex m_lock;
    std::vector<UniRef<LineController>> m_lines;
};
