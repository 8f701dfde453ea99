#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/devices/DeviceEnumerator.h"
#include "engine/platform/LinuxAudioDevices.h"
#include "media/ResourcePlayer.h"

class UniLogger;

// The notification devices of a Linux machine: the catalog's entries of the
// notification list. Audio renderers among them are WAV-writing speakers;
// ringers, vibrators and flashers have nothing to drive, so they log what
// they are asked and end a pattern after the entry's duration (a looping
// one plays until stopped). There are no mixers.

// A ringer, vibrator, flasher or sound player that logs instead of acting.
// The end of a pattern is reported to the listeners on the device's own
// thread; a stop asked for is not reported (the asker knows).
class LinuxResourcePlayer : public ResourcePlayer {
public:
    explicit LinuxResourcePlayer(const LinuxAudioDeviceSpec& spec);
    ~LinuxResourcePlayer() override;
    const char* getClassName() const override { return "LinuxResourcePlayer"; }

    // Any named resource is accepted: there is nothing to load.
    bool handle_load() override;
    bool handle_isValid() override { return m_spec.valid; }
    bool isPlaying() override;
    // Stopping also waits for a pattern that ended by itself to finish its
    // report, so no thread of this device runs afterwards.
    bool setPlaying(bool playing) override;
    // Patterns started since creation.
    int getStartCount() const;

private:
    void run();

    LinuxAudioDeviceSpec m_spec;
    UniLogger* m_logger;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_playing = false;
    int m_starts = 0;
    std::thread m_thread;
};

// Lists the catalog's notification devices, each with its class; with a
// class given, only the devices of that class (the flashers' own list).
class LinuxEnumeratorNotification : public UniEnumerator {
public:
    explicit LinuxEnumeratorNotification(UniDevice::DeviceClass only = UniDevice::DEVICE_UNKNOWN);
    UniDevice::DeviceClass getDeviceClass(int index) override;
    UniDevice* createDevice(int index) override;
    UniStrArray getDeviceNames() override;
    UniStr getDefaultName() override;

private:
    std::vector<LinuxAudioDeviceSpec> specs();

    UniDevice::DeviceClass m_only;
};
