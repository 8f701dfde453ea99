#pragma once

#include <cstdint>
#include <memory>

#include "base/containers/FifoBuffer.h"
#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"

class UniFile;
class UniLogger;
class WriterFile;

// What an audio line expects of an echo canceller, and the recorders that
// dump its four signals (render in and out, send in and out) to files. This
// system attaches none to its lines (the platform's audio unit cancels
// echo), so only tests make one; the interface stays so a canceller can be
// plugged in without touching the engine.
class EchoCanceller : public virtual ReferencedObject {
public:
    enum Signal { SIGNAL_R_IN = 0, SIGNAL_R_OUT = 1, SIGNAL_S_IN = 2, SIGNAL_S_OUT = 3, SIGNAL_COUNT = 4 };
    // Dump file names below the dump folder.
    static constexpr const char* kDumpNames[SIGNAL_COUNT] = {"aec_rIn.pcm", "aec_rOut.pcm", "aec_sIn.pcm",
                                                             "aec_sOut.pcm"};

    // frameLength: samples per processing frame (sizes the recorder FIFOs).
    EchoCanceller(const char* name, int frameLength);
    ~EchoCanceller() override;

    // Reads the settings of the engine's canceller configuration file.
    virtual bool configure(const UniFile& config) = 0;
    // Let go of the capture and render sides; the line calls both with 0
    // before it drops the canceller.
    virtual void detachCapture(int value) = 0;
    virtual void detachRender(int value) = 0;
    // A 32-bit property of the line's audio encoder (0 for none).
    virtual void setEncoderInfo(int info) = 0;
    // Forgets the adapted state; runs on the reset thread, never on an
    // audio path.
    virtual void resetState() = 0;

    // Configures it for a line: the configuration file, the four dump files
    // below dumpFolder (the engine's root folder when empty), then enabled.
    void setUpForLine(const UniFile& config, const char* dumpFolder);

    // Setting a path switches recording off first.
    void setDumpPath(int signal, const char* path);
    UniStr getDumpPath(int signal);
    // On: opens the four files (truncated, 0600) and starts recording the
    // signals; off: writes out what is queued and closes them.
    void setRecording(bool on);
    bool isRecording();
    // Queues samples of one signal while recording; whole blocks reach the
    // file as they fill.
    void record(int signal, const void* data, int length);

    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    const UniStr& getName() const { return m_name; }
    int getFrameLength() const { return m_frameLength; }

protected:
    // Held by the canceller's capture and render paths while they process.
    UniMutex m_captureLock;
    UniMutex m_renderLock;
    UniLogger* m_logger;

private:
    struct Recorder {
        UniStr path;
        UniRef<WriterFile> file;
        std::unique_ptr<FifoBufferMT> fifo;
    };

    // Writes out the recorder's FIFO in blocks; the recorder mutex is held.
    void drain(Recorder& r, int leave);

    UniStr m_name;
    int m_frameLength;
    bool m_enabled = false;
    UniMutex m_recorderMutex;
    Recorder m_recorders[SIGNAL_COUNT];
    bool m_recording = false;
};
