#pragma once

#include <cstdint>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/system/UniFile.h"
#include "base/threads/UniMutex.h"
#include "base/system/UniPath.h"
#include "base/core/UniRef.h"

class Capturer;
class CapturerAudio;
class EncoderAudio;
class EngineAudioLine;
class RendererAudio;
class UniLogger;

// The mixing bridge between audio lines. Line 0 is the local device line
// (microphone and speaker); line n + 1 carries call line n. Whatever a line
// captures goes to every other line that has a renderer, resampled once per
// destination rate, into a jitter buffer per source on the receiving line;
// each renderer then hears the sum of everyone but itself.
//
// Distribution holds the engine mutex (recursive: long buffers re-enter in
// pieces) and takes each receiving line's mutex inside; the order is always
// engine, then line. Lines are created on first use and live as long as the
// engine.
class EngineAudio : public ReferencedObject {
public:
    // Samples of the shared resampling scratch: the most one distribution
    // step produces for any line.
    static constexpr int kScratchSamples = 9600;
    static constexpr int kInitialLines = 20;

    explicit EngineAudio(void* owner = nullptr);
    ~EngineAudio() override;

    // On the capturer's thread of line index.
    virtual void onLineCapturedData(int index, Capturer* capturer, const void* data, int length);

    // Index < 0 gives none; with create the line is made when missing.
    EngineAudioLine* getLine(int index, bool create);
    // With none, every other line also drops its jitter buffer of this
    // source. False only for a negative index.
    bool setLineCapturer(int index, CapturerAudio* capturer);
    void resetLine(int index);
    bool setLineRenderer(int index, RendererAudio* renderer);
    // With a reference for the caller, or null.
    RendererAudio* getLineRenderer(int index);
    void resetLineAudio(int index);
    bool hasOtherLineWithRenderer(int index);
    bool hasOtherLineWithCapturer(int index);
    bool setAudioDecoderFromLine(int index);
    bool setLineEncoder(int index, EncoderAudio* encoder);
    void setLineAEC(int index, bool enabled, const char* text);
    void setLineAECOption(int index, bool value);
    void setLineAECRecording(int index, bool on);
    bool isLineAECRecording(int index);
    bool isValidLinePair(int a, int b);

    // Where an echo canceller would read its settings and dump its signals.
    void setAECConfigFile(const UniFile& file);
    UniFile getAECConfigFile();
    void setAECDumpFolder(const UniPath& folder);
    UniPath getAECDumpFolder();
    int getLineCount();
    void* getOwner() const { return m_owner; }

private:
    // Hands one buffer of line k at rate v to every other line; the engine
    // mutex is held.
    void distribute(int k, EngineAudioLine* source, int v, const int16_t* data, int length);
    bool hasOtherLine(int index, bool (EngineAudioLine::*has)());

    UniMutex m_mutex;
    std::vector<int16_t> m_scratch;
    std::vector<EngineAudioLine*> m_lines;  // one reference each
    std::vector<EngineAudioLine*> m_work;   // lines still to be served
    UniMutex m_aecMutex;  // apart: lines read these under their own mutex
    UniFile m_aecConfig;
    UniPath m_dumpFolder;
    void* m_owner;
    UniLogger* m_logger;
};
