#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/devices/DeviceEnumerator.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "base/containers/UniStrArray.h"
#include "engine/video/EngineVideo.h"
#include "engine/media/NotificationCfg.h"
#include "engine/media/NotificationPlayer.h"
#include "engine/core/VorlixMixerControl.h"
#include "media/AECHandlerListener.h"
#include "media/Capturer.h"
#include "media/Renderer.h"
#include "media/VideoFormat.h"

class ArcHandler;
class FrameProducer;
class VideoComposer;
class EncoderAudio;
class EngineAudio;
class EngineVideo;
class VideoComposer;
class TlcCall;
class UniLogger;
class VorlixCfgParams;
class UniWav;
class VorlixCore;

// The engine's single owner of local media devices: it chooses and opens
// the microphone and the conference speaker and wires them, with every
// call's network audio, into the audio engine. Audio-engine line 0 is the
// local device line; call line L uses audio-engine line L + 1.
//
// Devices are opened at initialisation but run only while a call needs
// them (the device-state evaluation). Lock order: device lock, then
// renderer lock, then the level locks. The device lock is recursive.
class MediaManager : public ListenerCapturer,
                     public ListenerRenderer,
                     public AECHandlerListener,
                     public NotificationPlayerOwner,
                     public MixerControlOwner {
public:
    static constexpr const char* kNoDevice = "-";
    static constexpr int kMinPowerPeriodMs = 100;
    static constexpr int kDeviceStopTimeoutMs = 10000;

    explicit MediaManager(VorlixCore* core);
    MediaManager(const MediaManager&) = delete;
    MediaManager& operator=(const MediaManager&) = delete;
    ~MediaManager() override;

    // Microphone power measurement; on the microphone's thread.
    void onCapturedData(Capturer* capturer, const void* data, int length) override;

    // Level requests of the echo canceller (its threads): kept in percent
    // of the mixer controls' ranges; without a control a level stores 50
    // and the gain 0.
    void setCaptureLevel(int percent) override;
    void setPlaybackLevel(int percent) override;
    void setCaptureGain(int value) override;
    int getCaptureLevel() override;
    int getPlaybackLevel() override;
    int getCaptureGain() override;

    // Sets up the per-line video routing for that many lines: 1 when it
    // did, 0 when it was done already.
    int createEngineVideo(int lineCount);
    // Opens the devices cfg names and writes back what it opened; the
    // CORE_RESULT_ERR_MM_* bits of what failed.
    uint32_t initialize(VorlixCfgParams& cfg, bool allowFallback);
    bool initAudioCapture(VorlixCfgParams& cfg, bool allowFallback);
    bool initAudioPlayback(VorlixCfgParams& cfg, bool allowFallback);
    // Re-opens the camera (media video block below).
    bool reinitVideoSubsystem(VorlixCfgParams& cfg, bool allowFallback);
    // False when the configured flasher has no index in the Flasher class.
    bool initFlashers(bool allowFallback);

    // Make the device registry enumerate a kind of device again.
    void refreshVideoCaptureDevices();
    void refreshAudioCaptureDevices();
    void refreshAudioPlaybackDevices();
    void refreshFlasherDevices();
    // Names of the devices of a class, in registry order.
    UniStrArray getDeviceNames(UniDevice::DeviceClass deviceClass) const;
    // "-" followed by the registry's names of the kind.
    UniStrArray getAudioCaptureDevices();
    UniStrArray getAudioPlaybackDevices();
    UniStrArray getVideoCaptureDevices();
    UniStrArray getFlasherDevices();
    // The notification devices, each name with its class.
    UniStrArray getNotificationDevices();

    // ---- audio lines (call line numbers)
    void setLineCapturer(int line, CapturerAudio* capturer);
    void setLineRenderer(int line, RendererAudio* renderer);
    void clearLineDecoderLink(int line);
    // Addresses the audio-engine line of the same number (not line + 1).
    void setLineEncoder(int line, EncoderAudio* encoder);
    bool setLineAudioMixing(int line, bool enable);
    bool isLineAudioMixing(int line) const;

    // ---- echo canceller settings of the device line
    int setAECEnabled(bool enabled, const char* algorithm);
    int setAECDenoise(bool enabled);
    bool isAECRecorderActive();
    void setAECRecorder(bool on);

    // ---- mute. True only when an unmute went through a mixer control.
    bool setMicMuted(bool muted);
    bool setSpeakerMuted(bool muted);
    bool setUserMicMuted(bool muted);
    bool setUserSpeakerMuted(bool muted);
    bool isMicMuted();
    bool isConferenceSpeakerMuted();
    // The user's wish for the speaker.
    bool isSpeakerMuted() const { return m_userSpeakerMuted.load(); }

    // Reports the microphone's peak at most once per period (at least
    // kMinPowerPeriodMs); starts the microphone when a call is connected.
    void enableMicSignalPowerNotification(bool enable, int periodMs);
    int getMicSignalPowerPeriodMs() const { return m_powerPeriodMs.load(); }

    // Size of a line's outgoing picture (presentation: the H.239 stream).
    void setLineOutputSize(int line, int width, int height, bool presentation = false);
    // People size set for a line; 0 x 0 when none.
    void getLineOutputSize(int line, int& width, int& height) const;
    // The on-hold slide replaces the camera while line 0 is on hold.
    void setLineOnHold(int line, bool onHold);
    bool isLineOnHold(int line) const;
    // The privacy slide replaces the camera; the application hears of a change.
    void setCameraPrivacyMode(int mode);
    int getCameraPrivacyMode() const;

    // A call event of a line (ringing, tones, default mute).
    void onLineEvent(int line, bool connected, int event, int detail, TlcCall* otherCall);

    // The ring notification table.
    NotificationCfgMgr& getNotificationCfg() { return m_notificationCfg; }
    // For tests and the JSON commands.
    EngineAudio* getEngineAudio() const { return m_engineAudio.get(); }
    UniRef<CapturerAudio> getMicrophone();
    UniRef<RendererAudio> getSpeaker();
    bool isLineConnected(int line) const;

    // ---- notification playback and ringing
    // Start flags of a playback.
    static constexpr int kPlayLoop = 1;
    static constexpr int kPlayFollowSpeakerMute = 2;
    static constexpr int kPlayOnNotificationDevice = 4;
    // What ringing plays with: loop, looked up among the notification devices.
    static constexpr int kRingFlags = kPlayLoop | kPlayOnNotificationDevice;
    // How long destruction waits for the players to report their end.
    static constexpr int kPlayersDrainMs = 5000;

    // Loads the configured ring notifications into the table; with
    // allowFallback, invalid entries fall back to their class's default
    // device and cfg gets the corrected list. True when nothing was invalid.
    bool initNotifications(VorlixCfgParams& cfg, bool allowFallback);
    // Only checks a ring-notification list: the number of valid entries;
    // the invalid ones go to invalid when given. The table is left alone.
    int setNotificationDevices(const UniStr& json, std::vector<UniRef<NotificationCfgEntry>>* invalid);
    // Plays a resource on a device found by name in the enumerator type's
    // list (0: the audio renderers). A resource already playing there is
    // restarted instead. False while destroying, for "-" or on failure.
    bool startNotificationPlayback(const UniStr& resource, int flags, ArcHandler* archive, int enumeratorType,
                                   const UniStr& device, const UniStr& displayName);
    // As above, then once on the first other audio renderer; the lookup
    // follows kPlayOnNotificationDevice. True while destroying or for "-".
    bool startNotificationPlaybackWithFallback(const UniStr& resource, int flags, ArcHandler* archive,
                                               const UniStr& device);
    // Stops the players of the resource on the device (any device when
    // empty); false when none played.
    bool stopNotificationPlayback(const UniStr& resource, const UniStr& device);
    // Stops every player of the device (all when empty); true when none did.
    bool stopNotificationPlaybacks(const UniStr& device);
    // The sound of a resource: ".wav" files, or raw 16-bit mono PCM at
    // 8000 Hz (first reference for the caller), or null. Without an archive
    // the application's is used.
    UniWav* loadAudioResource(const UniStr& resource, ArcHandler* archive) override;
    // A player's end (on any thread): it moves to the finished list and the
    // core releases it on its reporter thread.
    void onNotificationPlayerFinished(NotificationPlayer* player) override;
    // On the core's reporter thread: stops and releases the finished
    // players; how many.
    int releaseFinishedNotificationPlayers();
    int getActiveNotificationPlayerCount() const;
    int getFinishedNotificationPlayerCount() const;
    // Ring requests outstanding (incoming calls not yet answered or gone).
    int getRingingCount() const;

private:
    // The active players of a resource (any when null) on a device (any
    // when empty), each with a reference; taken under the player lock.
    std::vector<UniRef<NotificationPlayer>> activePlayers(const UniStr* resource, const UniStr& device) const;
    // Ringing's part of a line event; caller holds the device lock.
    void ringOnLineEvent(int line, int event);
    void startRinging(ArcHandler* archive);
    void stopRinging();
    // Destruction: stops every player and waits for the list to drain.
    void drainNotificationPlayers();
    // Under the player lock: mute the players that follow the speaker.
    void muteFollowingPlayers(bool muted);

    mutable std::mutex m_playerLock;
    std::condition_variable m_playersDrained;
    std::vector<UniRef<NotificationPlayer>> m_activePlayers;
    mutable std::mutex m_finishedLock;
    std::vector<UniRef<NotificationPlayer>> m_finishedPlayers;
    // Under the device lock; the table's snapshot holds the ringing entries.
    int m_ringingCount = 0;

    int lineCount() const;
    // Starts and stops the microphone and the speaker as the lines need.
    void evaluateDeviceState();
    void releaseMicrophone();
    RendererAudio* createAudioRenderer(const UniStr& name, bool fallbackToFirst);

    VorlixCore* m_core;
    UniLogger* m_logger;
    [[maybe_unused]] UniLogger* m_layoutLogger;  // the camera side's layouts
    mutable UniMutex m_deviceLock;
    mutable UniMutex m_rendererLock;
    mutable UniMutex m_levelLock;
    std::atomic<bool> m_destroying{false};
    NotificationCfgMgr m_notificationCfg;

    UniRef<CapturerAudio> m_microphone;
    UniRef<RendererAudio> m_speaker;
    UniRef<EngineAudio> m_engineAudio;

    // Microphone power reports: the capture thread and the locked enable.
    std::atomic<bool> m_powerEnabled{false};
    std::atomic<int> m_powerPeriodMs{0};
    bool m_powerReported = false;
    uint32_t m_powerLastMs = 0;
    int m_powerPeak = 0;

    std::atomic<bool> m_userMicMuted{false};
    std::atomic<bool> m_userSpeakerMuted{false};

    int m_lineCount = 0;
    bool m_videoCreated = false;
    std::vector<bool> m_lineConnected;
    std::vector<bool> m_lineMixing;
    std::vector<bool> m_lineOnHold;
    std::vector<int> m_outputWidth;
    std::vector<int> m_outputHeight;
    int m_cameraPrivacyMode = 0;

    // ---- media video: camera, capture formats, status slides, per-line
    // video hooks (MediaManagerVideo.cpp). Everything runs under the device
    // lock; the routing itself is EngineVideo's.
public:
    static constexpr int32_t kNsPerFrame60Hz = 16666666;
    static constexpr int32_t kNsPerFrame30Hz = 33333333;
    // Below 15 frames per second a format's own rate is not worth a place.
    static constexpr int32_t kMaxFallbackNsPerFrame = 66666666;
    // A rate counts as the target when within this many percent of it.
    static constexpr int kRateWindowPercent = 5;
    // The largest MJPG picture the decoder takes.
    static constexpr int kMjpgMaxWidth = 3840;
    static constexpr int kMjpgMaxHeight = 2176;
    // The automatic choice prefers formats reaching this rate.
    static constexpr double kMinAutoSelectFps = 14.0;
    static constexpr int kDefaultCaptureWidth = 352;
    static constexpr int kDefaultCaptureHeight = 288;

    // Higher is better: I420 10, YV12 9, YUY2 8 ... MJPG 1, others 0.
    static int getPixelFormatPreference(int pixelFormat);
    // Orders by width, height, rate and preference, all descending (four
    // stable passes, least significant key first); logs each pass at DEBUG.
    void sortVideoFormats(std::vector<VideoFormat>& formats) const;
    // Releases the camera and opens the configured one (with fall-back to
    // the first valid device), scans its formats and applies the capture
    // format. cfg gets the name chosen ("-" when there is no camera at
    // all). The camera (kept by the media manager), or null.
    CapturerVideo* createVideoCapturer(VorlixCfgParams& cfg, bool allowFallback);
    // Rebuilds the filtered, sorted format list from the camera's formats.
    void scanVideoCaptureFormats(CapturerVideo* camera);
    // Best match for a size and interval (defaults when 0 or less), applied.
    bool selectVideoCaptureFormat(int width, int height, int nsPerFrame);
    // The entry of the filtered list that best matches; valid until the
    // next scan; null when the list is empty.
    const VideoFormat* autoSelectBestCameraVideoFormat(int width, int height, double rate);
    // Sets the format on the camera, then its frame interval.
    bool applyVideoCaptureFormat(const VideoFormat& format);
    // Loads the status slides and icons into the video routing, user
    // resources of cfg first.
    void loadStatusSlides(const VorlixCfgParams& cfg);
    // "denoiseValue": -1 off, else on at that level.
    void applyVideoDenoise(const VorlixCfgParams& cfg);

    // The filtered list, for the JSON commands and the video stages.
    int getVideoCaptureFormatCount() const;
    // Always 1; the outputs stay unchanged for an index without an entry.
    int getVideoCaptureFormat(int index, int& width, int& height, int& nsPerFrame, int& pixelFormat) const;
    // The camera's current format; false without a camera.
    bool getCurrentCaptureFormat(int& width, int& height, int& pixelFormat, int& nsPerFrame,
                                 double& pixelAspect) const;
    std::vector<VideoFormat> getVideoCaptureFormats() const;
    // The camera's platform query; 0 without a camera.
    int videoCapturerPlatformQuery(int value);
    // A display composer of the video routing, with a reference.
    UniRef<VideoComposer> findVideoComposer(const UniStr& name);
    UniRef<CapturerVideo> getCamera() const;

    // Per-line hooks (line 0 or 1; presentation selects the H.239 stream).
    // A null capturer detaches the line's remote video.
    void setRemoteVideoSource(int line, CapturerVideo* capturer, bool presentation);
    // The frame source of the line's outgoing picture (first reference for
    // the caller), or null.
    FrameProducer* createLineFrameProducer(int line, bool presentation);
    void onVideoEncoderStarted(int line, bool presentation);
    void onVideoEncoderStopped(int line, bool presentation);
    void setLineRecording(int line, bool on);
    void setVideoSharing(int line, bool on);
    bool isVideoSharing(int line) const;
    // There is no screen grabber on Linux: only the routing flag follows.
    void setWindowGrabbing(bool fullScreen, uintptr_t window, bool force);

private:
    // Stops and detaches the camera and the grabber; destruction calls it
    // before the video routing goes.
    void releaseVideoDevices();
    // Stops the camera, detaches it from the routing and lets it go.
    void dropCamera();
    // Fall-back format: the largest valid one, when the scan kept nothing.
    void takeFallbackVideoFormat(CapturerVideo* camera);
    void logVideoFormats(const char* title, const UniStr& description) const;
    // One target interval of a format's scan; true when it decided.
    bool scanTarget(const VideoFormat& format, int32_t target, bool fallback);

    UniRef<CapturerVideo> m_camera;
    std::vector<VideoFormat> m_videoFormats;
    UniRef<CapturerVideo> m_screenGrabber;  // none on Linux
    uintptr_t m_grabWindow = 0;
    bool m_grabFullScreen = false;
    bool m_webcamAcquired = false;
    bool m_mjpgLimitLogged = false;
    // ---- mixers and levels: the microphone's and the speaker's mixer
    // lines, wrapped in five named controls (none without mixers).
public:
    static constexpr const char* kCapLevel = "CapLevel";
    static constexpr const char* kCapMute = "CapMute";
    static constexpr const char* kCapBoost = "CapBoost";
    static constexpr const char* kPlayLevel = "ConferencePlayLevel";
    static constexpr const char* kPlayMute = "ConferencePlayMute";

    // The raw value of the control; 0 (set) or -1 (get) without it.
    int setMicLevel(int value);
    int setSpeakerLevel(int value);
    int setMicBoost(int value);
    int getMicLevel();
    int getSpeakerLevel();
    // The control's range; false without it.
    bool getMicLevelRange(int& min, int& max, int& steps);
    bool getSpeakerLevelRange(int& min, int& max, int& steps);
    bool getMicBoostRange(int& min, int& max, int& steps);
    // A control changed (the mixer's notification thread).
    void onMixerControlChanged(VorlixMixerControl* control) override;
    // Set-up for the device of that name (else the first mixer), and
    // deletion; called by the device choice under the device lock.
    void setupCaptureMixer(const UniStr& microphoneName);
    void setupPlaybackMixer(const UniStr& speakerName);
    void deleteCaptureMixerControls();
    void deletePlaybackMixerControls();
    // The edition's wish to leave the mixer lines' mute switches alone.
    void setKeepMixerLineMuteStates(bool keep) { m_keepLineMuteStates = keep; }
    // The named control exists (tests, the JSON commands).
    bool hasMixerControl(const char* name);

private:
    // One level record: percent (or value for the gain) and the range.
    struct LevelRecord {
        explicit LevelRecord(int v, int lo, int hi) : value(v), minimum(lo), maximum(hi) {}
        UniMutex lock;
        int value;
        int minimum;
        int maximum;
    };
    std::unique_ptr<VorlixMixerControl>* controlSlot(const char* name);
    VorlixMixerControl* findMixerControl(const char* name);
    void setupCaptureLines(MixerAudio* mixer);
    void reportRange(VorlixMixerControl* control);
    // Percent requests of the canceller onto a level control.
    int setLevelPercent(LevelRecord& record, const char* controlName, int percent);
    // The mixer step of an unmute: true when the control took it.
    bool unmuteMixerControl(const char* name, const char* failure);

    mutable UniMutex m_mixerLock;  // recursive; inside the device lock
    std::unique_ptr<VorlixMixerControl> m_capLevel;
    std::unique_ptr<VorlixMixerControl> m_capMute;
    std::unique_ptr<VorlixMixerControl> m_capBoost;
    std::unique_ptr<VorlixMixerControl> m_playLevel;
    std::unique_ptr<VorlixMixerControl> m_playMute;
    // Raw line controls found by the set-up (owned by their mixers).
    MixerLControl* m_captureVolume = nullptr;
    MixerLControl* m_captureMute = nullptr;
    MixerLControl* m_captureBoost = nullptr;
    MixerLControl* m_playbackVolume = nullptr;
    MixerLControl* m_playbackMute = nullptr;
    LevelRecord m_captureLevelRecord{64, 0, 100};
    LevelRecord m_playbackLevelRecord{50, 0, 100};
    LevelRecord m_captureGainRecord{0, 0, 0};
    std::atomic<bool> m_keepLineMuteStates{false};

    // ---- video routing: the composer factory and the routing engine
    // (created by createEngineVideo, released with the media manager).
public:
    // Class 0 (platform default) and 2: the platform composer; 1: the
    // software composer. Null, with an ERROR line, for other classes and
    // for a composer that is not valid. First reference for the caller.
    UniRef<VideoComposer> createVideoComposer(const char* name, int composerClass);
    // The routing engine, or null before createEngineVideo.
    EngineVideo* getEngineVideo() const { return m_engineVideo.get(); }

private:
    UniRef<EngineVideo> m_engineVideo;
};
