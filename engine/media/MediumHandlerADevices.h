#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/threads/Runnable.h"
#include "base/core/UniRef.h"
#include "media/Capturer.h"
#include "media/Renderer.h"

class MediumHandlerA;
class UniThread;

// The network side of a call's audio line as the audio engine sees a
// microphone: decoded PCM of the received stream reaches its listeners only
// through the audio handler's dispatch, on the receive worker.
class MediumHandlerACapturer : public CapturerAudio {
public:
    MediumHandlerACapturer(const char* name, MediumHandlerA* handler, int sampleRate);
    const char* getClassName() const override { return "MediumHandlerACapturer"; }

    bool handle_isValid() override { return true; }
    bool handle_start(int) override {
        m_state.store(STATE_RUNNING);
        return true;
    }
    bool handle_pause() override {
        m_state.store(2);
        return true;
    }
    bool handle_stop(int) override {
        m_state.store(STATE_STOPPED);
        return true;
    }
    int getState() override { return m_state.load(); }
    int handle_platformQuery(int) override { return 0; }
    int getAudioFormatCount() override { return 1; }
    AudioFormat getAudioFormat(int) override { return AudioFormat::pcm16Mono(m_sampleRate); }
    int getCurrentAudioFormatIndex() override { return 0; }
    AudioFormat getCurrentAudioFormat() override { return getAudioFormat(0); }
    // The network side has no mute.
    bool setMute(bool) override { return false; }
    bool isMuted() override { return false; }

    int getSampleRate() const { return m_sampleRate; }

private:
    MediumHandlerA* m_handler;  // the owner
    const int m_sampleRate;
    std::atomic<int> m_state{STATE_STOPPED};
};

// The call's line of the audio engine delivers the microphone mix here: a
// thread of its own pulls a 10 ms block every 10 ms and hands it to the
// handler. A thread woken more than 200 ms late skips the time it missed
// instead of catching up with a burst.
class MediumHandlerARenderer : public RendererAudio, public Runnable {
public:
    static constexpr int kBlockMs = 10;
    static constexpr int kMaxLateMs = 200;

    // The thread starts with startThread, once the renderer is whole.
    MediumHandlerARenderer(const char* name, int lineIndex, MediumHandlerA* handler, int sampleRate);
    // Stops the thread and waits for it.
    ~MediumHandlerARenderer() override;
    const char* getClassName() const override { return "MediumHandlerARenderer"; }

    bool handle_isValid() override { return true; }
    bool isStarted() override { return true; }
    bool handle_setStarted(bool, int) override { return true; }
    AudioFormat getAudioFormat() override { return AudioFormat::pcm16Mono(m_sampleRate); }
    bool setAudioFormat(const AudioFormat&) override { return false; }
    bool setMute(bool mute) override {
        m_muted.store(mute);
        return true;
    }
    bool isMuted() override { return m_muted.load(); }

    int getSampleRate() const { return m_sampleRate; }
    void run() override;
    void setStopRequested(bool stop) override;
    // Stops the thread and waits for it (also done by the destructor).
    void stopThread();
    void startThread();

private:
    MediumHandlerA* m_handler;  // the owner
    const int m_sampleRate;
    std::atomic<bool> m_muted{false};
    UniRef<UniThread> m_thread;
    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCv;
};
