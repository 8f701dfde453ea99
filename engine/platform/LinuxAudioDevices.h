#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/devices/DeviceEnumerator.h"
#include "media/Capturer.h"
#include "media/MMEnumerators.h"
#include "media/Renderer.h"

class GlobalDeviceEnumerator;

// The audio devices of a Linux machine without sound hardware of its own:
// synthetic microphones (a sine, or a WAV file in a loop) and speakers that
// write what they play to a WAV file, or drop it. The catalog says which
// devices exist; a test (or the daemon's set-up) adds and removes entries
// and then raises a device change so the engine enumerates again.

// Calls a step every period on a thread of its own between start and stop,
// paced on the monotonic clock; stop wakes the thread at once.
class LinuxPacedLoop {
public:
    // name: the thread's, for tools that list threads (at most 15 characters).
    LinuxPacedLoop(const char* name, int periodMs, std::function<void()> step);
    // A period read again every cycle, in nanoseconds (a camera's frame
    // interval may change while it runs).
    LinuxPacedLoop(const char* name, std::function<int64_t()> periodNs, std::function<void()> step);
    ~LinuxPacedLoop();
    LinuxPacedLoop(const LinuxPacedLoop&) = delete;
    LinuxPacedLoop& operator=(const LinuxPacedLoop&) = delete;

    void start();
    // Waits for the thread to end (from the step itself it only asks).
    void stop();
    bool isRunning() const { return m_running.load(); }

private:
    void run();

    const char* m_name;
    std::function<int64_t()> m_periodNs;
    std::function<void()> m_step;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

// One device of the catalog.
struct LinuxAudioDeviceSpec {
    UniDevice::DeviceClass deviceClass = UniDevice::CAPTURER_AUDIO;
    std::string name;
    int sampleRate = 16000;
    double frequency = 440.0;  // microphones without a file
    int amplitude = 8000;
    // Microphones: a WAV file played in a loop. Speakers: the WAV file
    // written (a relative path lies in the documents folder, as the phone's
    // recordings do); empty gives a null speaker that drops what it plays.
    std::string wavPath;
    bool valid = true;      // what isValid answers
    bool creatable = true;  // false: listed, but creating it fails
    // Listed among the notification devices instead of its class's own
    // list (ringers, vibrators and flashers always are).
    bool notification = false;
    // Ringers, vibrators, flashers: how long a pattern plays without loop.
    int durationMs = 2000;
};

class LinuxAudioDeviceCatalog {
public:
    static LinuxAudioDeviceCatalog& instance();

    // Replaces an entry of the same class, name and list.
    void add(const LinuxAudioDeviceSpec& spec);
    bool remove(UniDevice::DeviceClass deviceClass, const std::string& name);
    // Back to the built-in set: "Sine Microphone", "WAV Speaker" (writing
    // speaker.wav in the documents folder) and "Null Speaker"; among the
    // notification devices "WAV Notification" (writing notification.wav),
    // "Ringer", "Vibrator" and "Flasher".
    void reset();
    void clear();
    // The entries of a class's own list.
    std::vector<LinuxAudioDeviceSpec> list(UniDevice::DeviceClass deviceClass) const;
    // The notification devices, of every class.
    std::vector<LinuxAudioDeviceSpec> listNotification() const;

private:
    LinuxAudioDeviceCatalog();
    mutable std::mutex m_mutex;
    std::vector<LinuxAudioDeviceSpec> m_specs;
};

// A microphone delivering 10 ms blocks of 16-bit mono on its own thread.
class LinuxCapturerAudio : public CapturerAudio {
public:
    static constexpr int kBlockMs = 10;

    explicit LinuxCapturerAudio(const LinuxAudioDeviceSpec& spec);
    ~LinuxCapturerAudio() override;
    const char* getClassName() const override { return "LinuxCapturerAudio"; }

    bool handle_isValid() override { return m_spec.valid; }
    bool handle_start(int timeoutMs) override;
    bool handle_pause() override { return false; }
    bool handle_stop(int timeoutMs) override;
    int getState() override { return m_loop.isRunning() ? STATE_RUNNING : STATE_STOPPED; }
    int handle_platformQuery(int) override { return 0; }

    int getAudioFormatCount() override { return 1; }
    AudioFormat getAudioFormat(int) override { return AudioFormat::pcm16Mono(m_spec.sampleRate); }
    int getCurrentAudioFormatIndex() override { return 0; }
    AudioFormat getCurrentAudioFormat() override { return getAudioFormat(0); }
    bool setMute(bool mute) override;
    bool isMuted() override { return m_muted.load(); }

    // Makes and dispatches the next block now, on the calling thread.
    void deliverBlock();
    int getBlocksDelivered() const { return m_blocks.load(); }

private:
    LinuxAudioDeviceSpec m_spec;
    std::vector<int16_t> m_loopSamples;  // of the WAV file, when one is used
    std::vector<int16_t> m_block;
    int64_t m_position = 0;
    std::atomic<bool> m_muted{false};
    std::atomic<int> m_blocks{0};
    LinuxPacedLoop m_loop;
};

// A speaker that pulls 10 ms of 16-bit mono from its listeners on its own
// thread while started, and appends it to its WAV file (kept a complete
// file after every block). A listener's false stops it.
class LinuxRendererAudio : public RendererAudio {
public:
    static constexpr int kBlockMs = 10;

    explicit LinuxRendererAudio(const LinuxAudioDeviceSpec& spec);
    ~LinuxRendererAudio() override;
    const char* getClassName() const override { return "LinuxRendererAudio"; }

    bool handle_isValid() override { return m_spec.valid; }
    bool isStarted() override { return m_started.load(); }
    bool handle_setStarted(bool on, int flags) override;
    AudioFormat getAudioFormat() override { return AudioFormat::pcm16Mono(m_spec.sampleRate); }
    bool setAudioFormat(const AudioFormat&) override { return false; }
    bool setMute(bool mute) override;
    bool isMuted() override { return m_muted.load(); }

    // One pull now; false when a listener asked to stop.
    bool pullBlock();
    int getBlocksPlayed() const { return m_blocks.load(); }

private:
    void writeBlock(const int16_t* samples, int count);

    LinuxAudioDeviceSpec m_spec;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_muted{false};
    std::atomic<int> m_blocks{0};
    std::vector<int16_t> m_block;
    std::mutex m_fileMutex;
    FILE* m_file = nullptr;
    uint32_t m_dataBytes = 0;
    LinuxPacedLoop m_loop;
};

class LinuxEnumeratorCapturerAudio : public MMEnumeratorCapturerAudio {
public:
    LinuxEnumeratorCapturerAudio() : MMEnumeratorCapturerAudio("LinuxCapturerAudio") {}
    CapturerAudio* createCapturerAudio(int index) override;
    UniStrArray getDeviceNames() override;
    UniStr getDefaultName() override;
};

class LinuxEnumeratorRendererAudio : public MMEnumeratorRendererAudio {
public:
    LinuxEnumeratorRendererAudio() : MMEnumeratorRendererAudio("LinuxRendererAudio") {}
    RendererAudio* createRendererAudio(int index) override;
    UniStrArray getDeviceNames() override;
    UniStr getDefaultName() override;
};

// Classes whose devices play named resources themselves.
bool isResourcePlayerClass(UniDevice::DeviceClass deviceClass);

// A WAV header for 16-bit mono at rate with dataBytes of samples.
void writeLinuxWavHeader(FILE* f, int rate, uint32_t dataBytes);
