#pragma once

#include <cstdint>

#include "base/core/ReferencedObject.h"
#include "base/system/UniFile.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "net/forward/FlListener.h"

class RecordedCall;
class VorlixCore;

// Plays a recording back or transcodes it. This system has no playback or
// transcoding engine, so a worker never starts; the core reports its error
// code.
class RecordedCallWorker : public FlListener, public ReferencedObject {
public:
    enum Mode : int { MODE_PLAYBACK = 0, MODE_TRANSCODING = 1 };
    // What the core reports when start fails.
    static constexpr int kStartError = -1;

    // Playback; neither the core nor the recording is kept.
    RecordedCallWorker(VorlixCore* core, RecordedCall* recording);
    // Transcoding into target.
    RecordedCallWorker(VorlixCore* core, RecordedCall* recording, const UniStrAbstract& target);

    // Always false.
    bool start();
    // 0.
    int stop();
    // -1: no progress is known.
    int64_t getProgress() const { return -1; }
    int getId() const { return m_id; }
    int getErrorCode() const { return m_errorCode; }

    // Read directly by the JSON layer.
    int m_id = 0;
    UniFile m_file;
    int m_mode;
    int m_errorCode = kStartError;
    UniRef<ReferencedObject> m_first;
    UniRef<ReferencedObject> m_second;
};
