#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "ios/platform/audio/VoiceUnit.h"

class CapturerAudio;
class RendererAudio;
class UniLogger;

// Owner of the audio session and of the one voice-processing unit through
// which the engine records and plays during a call. The capture device's
// start builds and starts the unit, its stop tears it down; the playback
// device registers the render callback that the next set-up installs.
//
// The registered devices are not owned. The callbacks read their contexts
// (and the unit) through atomics; a device that unregisters is cut off
// from the running unit before the call returns, so no callback reaches a
// device that is gone.
class AudioManager {
public:
    AudioManager();
    ~AudioManager();
    AudioManager(const AudioManager&) = delete;
    AudioManager& operator=(const AudioManager&) = delete;

    // The process-wide manager, created on first use.
    static AudioManager* sharedAudioManager();

    void setCapturer(CapturerAudio* capturer);
    void setRenderer(RendererAudio* renderer, AURenderCallback playbackCallback);
    CapturerAudio* capturer() const { return m_capturer.load(std::memory_order_acquire); }
    RendererAudio* renderer() const { return m_renderer.load(std::memory_order_acquire); }

    // The unit, or null; read by the input callback on every call.
    AudioUnit audioUnit() const { return m_audioUnit.load(std::memory_order_acquire); }

    // Builds a new unit whose input callback is inputCallback (context: the
    // capturer), stopping and disposing of a running one first.
    void setupAudioManager(AURenderCallback inputCallback);
    // Starts the unit (up to 10 attempts 100 ms apart while the session
    // refuses); nothing when it runs already.
    void startAudioUnit();
    // Stops and disposes of the unit; nothing when it is not started.
    void stopAudioUnit();
    bool isAudioUnitStarted();

    // One-time session set-up, posted to the main loop.
    void setupAudioSession();
    void configAudioSession();
    // The buffer duration asked for on this device kind.
    static double preferredIOBufferDuration(int32_t deviceKind);

    bool interruptedOnPlayback() const { return m_interruptedOnPlayback.load(); }
    void setInterruptedOnPlayback(bool value) { m_interruptedOnPlayback.store(value); }

    // WARN "Error received in <action>, code: <status>" when status is not 0.
    void checkStatus(OSStatus status, const char* action);

    static void audioSessionInterruptionListener(void* context, uint32_t state);

    // How the start waits between attempts (default: the thread sleeps);
    // tests drive it with a virtual clock. Null restores the default.
    void setSleepFunction(std::function<void(int64_t ms)> sleep);

private:
    void handleInterruption(uint32_t state);

    std::atomic<AudioUnit> m_audioUnit{nullptr};
    std::atomic<CapturerAudio*> m_capturer{nullptr};
    std::atomic<RendererAudio*> m_renderer{nullptr};
    std::atomic<AURenderCallback> m_playCB{nullptr};
    bool m_unitStarted = false;
    bool m_initialized = false;
    std::atomic<bool> m_interruptedOnPlayback{false};
    UniLogger* m_logger;
    std::function<void(int64_t)> m_sleep;
};
