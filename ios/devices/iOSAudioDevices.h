#pragma once

#include <cstdint>
#include <mutex>

#include "base/containers/FifoBuffer.h"
#include "base/threads/UniMutex.h"
#include "ios/devices/FixedDeviceList.h"
#include "ios/platform/audio/VoiceUnit.h"
#include "media/Capturer.h"
#include "media/MMEnumerators.h"
#include "media/Renderer.h"

class CapturerAudioHelper;
class UniLogger;

// Input and render callbacks of the voice unit (audio I/O thread); the
// contexts are the capture and the playback device.
OSStatus ios_recordingCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                               const AudioTimeStamp* inTimeStamp, uint32_t inBusNumber, uint32_t inNumberFrames,
                               AudioBufferList* ioData);
OSStatus ios_playbackCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                              const AudioTimeStamp* inTimeStamp, uint32_t inBusNumber, uint32_t inNumberFrames,
                              AudioBufferList* ioData);

// The microphone: its start builds and starts the voice unit, whose input
// callback hands every recorded buffer to the listeners.
class CapturerAudio_iOSAudioRecord : public CapturerAudio {
public:
    explicit CapturerAudio_iOSAudioRecord(const char* deviceName);
    ~CapturerAudio_iOSAudioRecord() override;

    const char* getClassName() const override { return "CapturerAudio_iOSAudioRecord"; }
    bool handle_isValid() override { return true; }
    bool handle_start(int timeoutMs) override;
    bool handle_pause() override { return false; }
    bool handle_stop(int timeoutMs) override;
    int getState() override { return m_state.load(); }
    int handle_platformQuery(int) override { return 0; }
    int getAudioFormatCount() override { return 1; }
    AudioFormat getAudioFormat(int) override { return AudioFormat::pcm16Mono(m_sampleRate); }
    int getCurrentAudioFormatIndex() override { return 0; }
    AudioFormat getCurrentAudioFormat() override { return getAudioFormat(0); }
    bool setMute(bool mute) override {
        m_muted.store(mute);
        return true;
    }
    bool isMuted() override { return m_muted.load(); }

    // The input callback's work for one period.
    OSStatus onRecorded(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, uint32_t bus,
                        uint32_t frames);
    const AudioBufferList& bufferList() const { return m_bufferList; }

private:
    int32_t m_sampleRate;
    std::atomic<int32_t> m_state{STATE_STOPPED};
    AudioBufferList m_bufferList;
    std::atomic<bool> m_muted{false};
    UniMutex m_startLock;
    CapturerAudioHelper* m_helper;
    UniLogger* m_logger;
};

// The loudspeaker: the render callback pulls whole 20 ms blocks from the
// listeners and serves render buffers of any size from them.
class RendererAudio_iOSAudioTrack : public RendererAudio {
public:
    static constexpr int kStagingBytes = 1920;

    explicit RendererAudio_iOSAudioTrack(const char* deviceName);
    // A rate other than the hardware's (tests of the block arithmetic).
    RendererAudio_iOSAudioTrack(const char* deviceName, int32_t sampleRate);
    ~RendererAudio_iOSAudioTrack() override;

    const char* getClassName() const override { return "RendererAudio_iOSAudioTrack"; }
    bool handle_isValid() override { return true; }
    bool isStarted() override { return m_started.load(); }
    bool handle_setStarted(bool on, int flags) override;
    AudioFormat getAudioFormat() override { return AudioFormat::pcm16Mono(m_sampleRate); }
    bool setAudioFormat(const AudioFormat&) override { return false; }
    bool setMute(bool mute) override {
        m_muted.store(mute);
        return true;
    }
    bool isMuted() override { return m_muted.load(); }
    virtual int deviceSpecific() { return 0; }
    // Queued and never played: the render path pulls from the listeners.
    virtual int write(const void* data, int length);

    // Fills dst with length bytes; answers the bytes filled.
    int fillBuffer(void* dst, int length);
    // Bytes of one 20 ms block.
    int blockBytes() const { return m_blockBytes; }
    int fifoContentSize() { return m_fifo.getContentSize(); }
    UniLogger* logger() const { return m_logger; }

private:
    void init();

    int32_t m_sampleRate;
    int m_blockBytes;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_muted{false};
    FifoBufferMT m_fifo{4096};
    // Touched by the render callback and by handle_setStarted only.
    std::mutex m_stagingMutex;
    uint8_t m_staging[kStagingBytes] = {};
    uint16_t m_readPos = 0;
    uint16_t m_fillLevel = 0;
    UniLogger* m_logger;
};

class MMEnumeratorCapturerAudio_iOSAudioRecord : public MMEnumeratorCapturerAudio {
public:
    MMEnumeratorCapturerAudio_iOSAudioRecord();
    CapturerAudio* createCapturerAudio(int index) override;
    UniStrArray getDeviceNames() override;
    UniStr getDefaultName() override;

private:
    FixedDeviceList m_list;
};

class MMEnumeratorRendererAudio_iOSAudioTrack : public MMEnumeratorRendererAudio {
public:
    MMEnumeratorRendererAudio_iOSAudioTrack();
    RendererAudio* createRendererAudio(int index) override;
    UniStrArray getDeviceNames() override;
    UniStr getDefaultName() override;

private:
    FixedDeviceList m_list;
};

// Turns the in-call view's late-start notification into a capture start.
class CapturerAudioHelper {
public:
    static constexpr const char* kForceStartNotification = "VorliosNotificationForceStartAudioUnit";
    explicit CapturerAudioHelper(Capturer* host);
    ~CapturerAudioHelper();
    CapturerAudioHelper(const CapturerAudioHelper&) = delete;
    CapturerAudioHelper& operator=(const CapturerAudioHelper&) = delete;
    void startCallHandler();

private:
    Capturer* m_host;
};
