#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "base/threads/Runnable.h"
#include "base/events/UniEvent.h"
#include "base/core/UniRef.h"
#include "base/threads/UniThread.h"
#include "media/Capturer.h"
#include "media/DeviceHandler.h"
#include "media/Renderer.h"

// Small devices with real threads for tests of the device model and of the
// engine that drives it: a pattern camera, a sine microphone, a pulling
// loudspeaker and a device handler.

// Calls a step every period on a thread of its own until stopped. Cycles
// are paced on the monotonic clock; stop wakes the thread at once.
class PacedThread : private Runnable {
public:
    PacedThread(const char* name, int periodMs, std::function<bool()> step);
    ~PacedThread() override;

    bool start();
    // Waits until the thread has ended (unless called from the step).
    void stop();
    bool isRunning() const { return m_running.load(); }

private:
    void run() override;

    UniRef<UniThread> m_thread;
    UniEvent m_wake;
    int m_periodMs;
    std::function<bool()> m_step;  // false ends the thread
    std::atomic<bool> m_running{false};
    std::string m_name;
};

// A capturer of the Base kind (CapturerAudio or CapturerVideo) that a
// PacedThread drives: running between start and stop, delivering one
// buffer per period. Subclasses make the buffer in deliver and must call
// stopThread in their destructor, before their own members go.
template <class Base>
class PacedCapturer : public Base {
public:
    template <class... Args>
    PacedCapturer(const char* threadName, int periodMs, Args... baseArgs)
        : Base(baseArgs...), m_thread(threadName, periodMs, [this] {
              deliver();
              return true;
          }) {}

    bool handle_isValid() override { return true; }
    bool handle_start(int) override {
        if (!m_thread.start()) return false;
        m_state = Capturer::STATE_RUNNING;
        return true;
    }
    bool handle_pause() override { return false; }
    bool handle_stop(int) override {
        m_thread.stop();
        m_state = Capturer::STATE_STOPPED;
        return true;
    }
    int getState() override { return m_state.load(); }
    int handle_platformQuery(int) override { return 0; }

    // Makes and dispatches the next buffer now, on the calling thread.
    virtual void deliver() = 0;

protected:
    void stopThread() { m_thread.stop(); }

private:
    std::atomic<int> m_state{Capturer::STATE_STOPPED};
    PacedThread m_thread;
};

// An I420 camera that delivers a moving pattern: luma is (x + y + frame)
// & 0xFF, chroma planes hold frame & 0xFF and 255 - (frame & 0xFF), so a
// receiver can tell frames apart and find each one's number.
class TestCapturerVideo : public PacedCapturer<CapturerVideo> {
public:
    TestCapturerVideo(const char* deviceName, int width, int height, int fps);
    ~TestCapturerVideo() override;
    const char* getClassName() const override { return "TestCapturerVideo"; }

    int getVideoFormatCount() override { return 1; }
    VideoFormat getVideoFormat(int index) override;
    // Only the current format.
    bool setVideoFormat(const VideoFormat& format) override;
    int getWidth() override { return m_width; }
    int getHeight() override { return m_height; }
    int getPixelFormat() override;
    double getPixelAspect() override { return 1.0; }

    // Makes and dispatches the next picture now, on the calling thread.
    void deliverFrame() { deliver(); }
    void deliver() override;
    int getFramesDelivered() const { return m_frame.load(); }
    // The pattern's picture number frame, as deliverFrame makes it.
    static std::vector<uint8_t> makePattern(int width, int height, int frame);

private:
    int m_width;
    int m_height;
    int m_fps;
    std::atomic<int> m_frame{0};
};

// A microphone delivering 10 ms blocks of 16-bit mono sine at a given rate.
class TestCapturerAudio : public PacedCapturer<CapturerAudio> {
public:
    static constexpr int kBlockMs = 10;

    TestCapturerAudio(const char* deviceName, int sampleRate, double frequency, int amplitude = 8000);
    ~TestCapturerAudio() override;
    const char* getClassName() const override { return "TestCapturerAudio"; }

    int getAudioFormatCount() override { return 1; }
    AudioFormat getAudioFormat(int index) override;
    int getCurrentAudioFormatIndex() override { return 0; }
    AudioFormat getCurrentAudioFormat() override { return getAudioFormat(0); }
    // Muted, the blocks keep coming, cleared to silence.
    bool setMute(bool mute) override;
    bool isMuted() override { return m_muted.load(); }

    // Makes and dispatches the next block now, on the calling thread.
    void deliverBlock() { deliver(); }
    void deliver() override;
    int getBlocksDelivered() const { return m_blocks.load(); }
    int getSamplesPerBlock() const { return m_sampleRate * kBlockMs / 1000; }

private:
    int m_sampleRate;
    double m_frequency;
    int m_amplitude;
    std::atomic<bool> m_muted{false};
    std::atomic<int> m_blocks{0};
    int64_t m_sample = 0;  // only the delivering thread touches it
};

// A loudspeaker that pulls 10 ms of 16-bit mono from its listeners on its
// own thread. A listener's false stops it, as the platform renderer does.
class TestRendererAudio : public RendererAudio {
public:
    static constexpr int kBlockMs = 10;

    TestRendererAudio(const char* deviceName, int sampleRate);
    ~TestRendererAudio() override;
    const char* getClassName() const override { return "TestRendererAudio"; }

    bool handle_isValid() override { return true; }
    bool isStarted() override { return m_started.load(); }
    bool handle_setStarted(bool on, int flags) override;

    AudioFormat getAudioFormat() override { return AudioFormat::pcm16Mono(m_sampleRate); }
    // Like the platform's, it plays one format only and refuses others.
    bool setAudioFormat(const AudioFormat&) override { return false; }
    bool setMute(bool mute) override;
    bool isMuted() override { return m_muted.load(); }

    // One pull now, on the calling thread; false when a listener asked to stop.
    bool pullBlock();
    int getBlocksPlayed() const { return m_blocks.load(); }
    // Samples of every block played so far (muted blocks are silence).
    std::vector<int16_t> takePlayed();

private:
    int m_sampleRate;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_muted{false};
    std::atomic<int> m_blocks{0};
    std::mutex m_playedMutex;
    std::vector<int16_t> m_played;
    std::vector<int16_t> m_block;  // only the pulling thread touches it
    PacedThread m_thread;
};

// A device handler whose screensaver switch answers as told.
class TestDeviceHandler : public DeviceHandler {
public:
    explicit TestDeviceHandler(bool switchAnswer = true) : m_answer(switchAnswer) {}
    bool handle_setScreensaver(bool enabled) override;
    void setSwitchAnswer(bool answer) { m_answer = answer; }
    int getSwitchCalls() const { return m_calls.load(); }
    bool getLastSwitch() const { return m_last.load(); }

private:
    std::atomic<bool> m_answer;
    std::atomic<int> m_calls{0};
    std::atomic<bool> m_last{false};
};
