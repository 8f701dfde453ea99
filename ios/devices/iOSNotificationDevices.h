#pragma once

#include <memory>
#include <mutex>

#include "base/devices/DeviceEnumerator.h"
#include "ios/devices/FixedDeviceList.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/audio/AudioPlayer.h"
#include "media/ResourcePlayer.h"

class ResourcePlayerAudio_iOSAudioNotification;
class UniLogger;

// Receives the sound player's delegate messages and the vibration timer's
// ticks.
class iOSNotificationHelper : public AudioPlayerDelegate {
public:
    explicit iOSNotificationHelper(ResourcePlayerAudio_iOSAudioNotification* player);
    void handleVibration();
    void audioPlayerDidFinishPlaying(AudioPlayer* player, bool successfully) override;
    void audioPlayerDecodeErrorDidOccur(AudioPlayer* player, int error) override;

private:
    UniLogger* m_logger;
    ResourcePlayerAudio_iOSAudioNotification* m_resPlayer;
    bool m_isLooping = false;
};

// Plays a sound file of the resource folder.
class ResourcePlayerAudio_iOSAudioNotification : public ResourcePlayerAudio {
public:
    explicit ResourcePlayerAudio_iOSAudioNotification(const char* deviceName);
    ~ResourcePlayerAudio_iOSAudioNotification() override;

    const char* getClassName() const override { return "ResourcePlayerAudio_iOSAudioNotification"; }
    bool handle_load() override;
    bool handle_isValid() override { return true; }
    bool isPlaying() override { return m_playing.load(); }
    bool setPlaying(bool playing) override;
    void onPlayerFinished();
    // The loaded player, or null (tests).
    AudioPlayer* player() const { return m_player.get(); }

    // The resource folder's file for a resource name; empty when the name
    // is empty, absolute or leaves the folder.
    static std::string resourceFilePath(const std::string& folder, const std::string& name);

private:
    void startPlayback();
    void stopPlayback();

    std::mutex m_mutex;
    std::unique_ptr<AudioPlayer> m_player;
    std::unique_ptr<iOSNotificationHelper> m_helper;
    std::atomic<bool> m_playing{false};
    UniLogger* m_logger;
};

// Makes the phone vibrate once, or at once and every 2 s until stopped.
class ResourcePlayerAudio_iOSVibrationNotification : public ResourcePlayerAudio {
public:
    static constexpr int64_t kRepeatMs = 2000;

    explicit ResourcePlayerAudio_iOSVibrationNotification(const char* deviceName);
    ~ResourcePlayerAudio_iOSVibrationNotification() override;

    const char* getClassName() const override { return "ResourcePlayerAudio_iOSVibrationNotification"; }
    bool handle_load() override { return true; }
    bool handle_isValid() override { return true; }
    bool isPlaying() override { return m_playing.load(); }
    bool setPlaying(bool playing) override;
    // The repeating timer is scheduled (tests).
    bool hasTimer();

private:
    // Shared with the block posted to the main loop, which may run after
    // a stop or after this device is gone.
    struct Timer {
        std::mutex mutex;
        MainLoop::Id id = 0;
        uint64_t generation = 0;
    };
    void startVibration();
    void stopVibration();

    std::atomic<bool> m_playing{false};
    std::shared_ptr<Timer> m_timer = std::make_shared<Timer>();
    std::shared_ptr<iOSNotificationHelper> m_helper;
    UniLogger* m_logger;
};

class MMEnumeratorNotificationDevices_iOS : public UniEnumerator {
public:
    MMEnumeratorNotificationDevices_iOS();
    UniDevice::DeviceClass getDeviceClass(int index) override;
    UniDevice* createDevice(int index) override;
    UniStrArray getDeviceNames() override;
    UniStr getDefaultName() override;

private:
    FixedDeviceList m_list;
};
