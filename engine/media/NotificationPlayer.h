#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "media/Renderer.h"
#include "media/ResourcePlayer.h"

class ArcHandler;
class NotificationPlayer;
class UniDevice;
class UniLogger;
class UniWav;

// What a notification player needs of the media manager: the sound of a
// resource, and the report that playback has stopped (which may come on a
// device's thread; the owner moves the release elsewhere).
class NotificationPlayerOwner {
public:
    virtual ~NotificationPlayerOwner() = default;
    // The resource's sound (first reference for the caller), or null.
    virtual UniWav* loadAudioResource(const UniStr& resource, ArcHandler* archive) = 0;
    virtual void onNotificationPlayerFinished(NotificationPlayer* player) = 0;
};

// Plays one named resource on one notification device until it ends or
// is stopped. Every operation answers false when the device is missing.
class NotificationPlayer : public virtual ReferencedObject {
public:
    NotificationPlayer(ArcHandler* archive, NotificationPlayerOwner* owner, const UniStr& resource,
                       const UniStr& displayName);
    ~NotificationPlayer() override;

    virtual bool start(bool loop) = 0;
    virtual bool stop() = 0;
    virtual bool isPlaying() = 0;
    virtual bool setMinimumPlayTime(int ms);
    virtual int setMuted(bool muted);
    virtual void onRendererStopped() {}

    const UniStr& getResourceName() const { return m_resource; }
    const UniStr& getDisplayName() const { return m_displayName; }
    int getStartFlags() const { return m_startFlags.load(); }
    void setStartFlags(int flags) { m_startFlags = flags; }

protected:
    ArcHandler* m_archive;
    NotificationPlayerOwner* m_owner;

private:
    UniStr m_resource;
    UniStr m_displayName;
    std::atomic<int> m_startFlags{0};
};

// Decoded samples on an audio renderer. After a sound without loop ends,
// two silent buffers follow before the renderer is told to stop; a stop
// before the minimum play time lets the sound run up to it. A stop that
// ends playback reports the end too: the renderer has no stop callback.
class NotificationPlayerPCM : public NotificationPlayer, public ListenerRenderer {
public:
    // The renderer is referenced for the player's life.
    NotificationPlayerPCM(ArcHandler* archive, NotificationPlayerOwner* owner, const UniStr& resource,
                          const UniStr& displayName, RendererAudio* renderer);
    ~NotificationPlayerPCM() override;

    bool start(bool loop) override;
    bool stop() override;
    bool isPlaying() override;
    bool setMinimumPlayTime(int ms) override;
    int setMuted(bool muted) override;
    void onRendererStopped() override;

    // On the renderer's thread.
    bool onRendererNeedsData(Renderer* renderer, void* buffer, int length, int flags) override;
    void onRenderingStopRequested(Renderer* renderer) override;

    int getSampleCount() const { return m_sampleCount; }
    int getEndCount() const { return m_endCount.load(); }

private:
    // The resource's samples at the renderer's rate, once.
    bool loadSamples();

    UniRef<RendererAudio> m_renderer;
    std::mutex m_mutex;  // samples and position: start against the renderer's thread
    std::vector<int16_t> m_samples;
    int m_sampleCount = 0;
    int m_position = 0;
    bool m_loop = false;
    int64_t m_played = 0;
    int64_t m_minSamples = 0;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<int> m_endCount{0};
    // The end is reported once per start, whether it came or was asked for.
    std::atomic<bool> m_endReported{true};
};

// Hands the resource to a device that plays resources itself (sound,
// vibration, flasher, ringer).
class NotificationPlayerResource : public NotificationPlayer, public ListenerResourcePlayer {
public:
    NotificationPlayerResource(ArcHandler* archive, NotificationPlayerOwner* owner, const UniStr& resource,
                               bool loop, const UniStr& displayName, ResourcePlayer* device);
    ~NotificationPlayerResource() override;

    bool start(bool loop) override;
    bool stop() override;
    bool isPlaying() override;
    // Any event of the device: playback has stopped.
    void onResourcePlayerEvent(ResourcePlayer* player) override;
    void onStopPlaying();

private:
    UniRef<ResourcePlayer> m_device;
    bool m_loop;
    bool m_prepared = false;
    std::atomic<bool> m_stopped{false};
    UniLogger* m_logger;
};

// A player for the device's class: ResourcePlayerAudio, Flasher, Vibrator
// and Ringer play resources, RendererAudio plays samples; none for others
// (first reference for the caller).
NotificationPlayer* createNotificationPlayer(ArcHandler* archive, NotificationPlayerOwner* owner,
                                             const UniStr& resource, bool loop, const UniStr& displayName,
                                             UniDevice* device);
