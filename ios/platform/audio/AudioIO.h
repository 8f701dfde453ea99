#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ios/platform/audio/VoiceUnit.h"

// What the microphone hears: mono 16-bit frames at the unit's rate.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Fills frames samples; called on the audio I/O thread.
    virtual void read(int16_t* dst, size_t frames) = 0;
};

// Where the loudspeaker plays to.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual void write(const int16_t* src, size_t frames) = 0;
};

class SilenceSource : public AudioSource {
public:
    void read(int16_t* dst, size_t frames) override;
};

class SineSource : public AudioSource {
public:
    SineSource(double frequencyHz, double sampleRate, double amplitude = 0.5);
    void read(int16_t* dst, size_t frames) override;

private:
    double m_step;
    double m_amplitude;
    double m_phase = 0;
};

// A 16-bit mono WAV file read through libsndfile; silence after its end
// unless it loops.
class WavFileSource : public AudioSource {
public:
    explicit WavFileSource(const std::string& path, bool loop = false);
    ~WavFileSource() override;
    bool isOpen() const { return m_file != nullptr; }
    int sampleRate() const { return m_rate; }
    void read(int16_t* dst, size_t frames) override;

private:
    void* m_file = nullptr;  // SNDFILE
    int m_rate = 0;
    bool m_loop;
};

// A bounded ring of samples: a sink tests read back, and the store behind
// the loop-back source.
class RingBufferSink : public AudioSink {
public:
    explicit RingBufferSink(size_t capacityFrames = 1 << 20);
    void write(const int16_t* src, size_t frames) override;
    // Takes up to frames samples out, oldest first; answers how many.
    size_t read(int16_t* dst, size_t frames);
    size_t available() const;
    // Everything held, without taking it.
    std::vector<int16_t> snapshot() const;
    // Samples dropped because the ring was full.
    uint64_t overflows() const;

private:
    mutable std::mutex m_mutex;
    std::vector<int16_t> m_ring;
    size_t m_head = 0;
    size_t m_size = 0;
    uint64_t m_overflows = 0;
};

// Hears what was played: the input repeats the output of the period before.
class LoopbackSource : public AudioSource {
public:
    explicit LoopbackSource(std::shared_ptr<RingBufferSink> played) : m_played(std::move(played)) {}
    void read(int16_t* dst, size_t frames) override;

private:
    std::shared_ptr<RingBufferSink> m_played;
};

// Writes a 16-bit mono WAV file (mode 0600) through libsndfile; the header
// is complete after close (or destruction).
class WavFileSink : public AudioSink {
public:
    WavFileSink(const std::string& path, int sampleRate);
    ~WavFileSink() override;
    bool isOpen() const;
    void write(const int16_t* src, size_t frames) override;
    void close();
    uint64_t framesWritten() const { return m_frames.load(); }

private:
    mutable std::mutex m_mutex;
    void* m_file = nullptr;  // SNDFILE
    std::atomic<uint64_t> m_frames{0};
};

// Sends what is played to a source and a sink at once (a WAV file and a
// ring for loop-back, say).
class TeeSink : public AudioSink {
public:
    TeeSink(std::shared_ptr<AudioSink> a, std::shared_ptr<AudioSink> b) : m_a(std::move(a)), m_b(std::move(b)) {}
    void write(const int16_t* src, size_t frames) override;

private:
    std::shared_ptr<AudioSink> m_a, m_b;
};

// The audio hardware behind the voice unit, process-wide: the source the
// microphone reads, the sink the loudspeaker writes, and the audio I/O
// thread that paces periods of rate x buffer duration frames for every
// running unit (input callback first, then render callback). In manual
// mode no thread runs and tick() runs one period on the caller's thread.
// Faults can be injected for the unit calls.
class AudioIO {
public:
    static AudioIO& shared();

    void setSource(std::shared_ptr<AudioSource> source);  // null: silence
    void setSink(std::shared_ptr<AudioSink> sink);        // null: discarded
    std::shared_ptr<AudioSource> source() const;
    std::shared_ptr<AudioSink> sink() const;

    // Manual mode: units started from now on get no thread; tick() drives
    // them. Set before a start.
    void setManualTick(bool manual);
    bool manualTick() const;
    // One period of every running unit, on the calling thread; answers the
    // number of units served.
    int tick();

    // Frames of one period: the unit's rate x the session's I/O buffer
    // duration, at least 1.
    static uint32_t periodFrames(double sampleRate, double bufferDuration);

    // Faults: the next count starts answer status (the unit stays stopped);
    // the next count input renders answer status (the buffers keep what
    // they held); the next count render buffers come out misaligned.
    void failStarts(OSStatus status, int count);
    void failRenders(OSStatus status, int count);
    void misalignRenderBuffers(int count);

    // The times (by the clock below) of every AudioOutputUnitStart call.
    std::vector<int64_t> startAttempts() const;
    // The clock in ms the attempts are stamped with (default monotonic);
    // null restores the default.
    void setClock(std::function<int64_t()> clock);

    // Units built and not disposed, and those running now.
    int liveUnits() const;
    int runningUnits() const;

    // Back to the defaults: silence, no sink, threaded, no faults, no
    // recorded attempts. Stops nothing.
    void reset();

    // Called by the unit.
    OSStatus takeStartFault();
    OSStatus takeRenderFault();
    bool takeMisalignment();
    void noteStartAttempt();
    void addLive(int delta);
    void registerRunning(VoiceUnit* unit);
    void unregisterRunning(VoiceUnit* unit);

private:
    AudioIO() = default;
    mutable std::mutex m_mutex;
    std::shared_ptr<AudioSource> m_source;
    std::shared_ptr<AudioSink> m_sink;
    bool m_manual = false;
    OSStatus m_startFault = 0;
    int m_startFaults = 0;
    OSStatus m_renderFault = 0;
    int m_renderFaults = 0;
    int m_misaligned = 0;
    std::vector<int64_t> m_attempts;
    std::function<int64_t()> m_clock;
    int m_live = 0;
    std::vector<VoiceUnit*> m_running;
    // Serialises tick() against stops of manual units.
    std::recursive_mutex m_tickMutex;
    friend class VoiceUnit;
};
