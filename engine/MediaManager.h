#pragma once

#include <cstdint>

#include "base/DeviceEnumerator.h"
#include "base/UniMutex.h"
#include "base/UniStrArray.h"

class TlcCall;
class UniLogger;
class VorlixCfgParams;
class VorlixCore;

// The core's media manager as far as the core's start-up, device changes
// and events need it. This one opens no device: every device it settles on
// is "-" (none), so an engine runs its signalling without audio or video.
// The device lists come from the process-wide device registry.
class MediaManager {
public:
    static constexpr const char* kNoDevice = "-";

    explicit MediaManager(VorlixCore* core);
    MediaManager(const MediaManager&) = delete;
    MediaManager& operator=(const MediaManager&) = delete;
    virtual ~MediaManager();

    // Sets up the per-line video routing for that many lines: 1 when it
    // did, 0 when it was done already.
    int createEngineVideo(int lineCount);
    // Opens the devices cfg names and writes back what it opened; the
    // CORE_RESULT_ERR_MM_* bits of what failed.
    uint32_t initialize(VorlixCfgParams& cfg, bool allowFallback);
    bool initAudioCapture(VorlixCfgParams& cfg, bool allowFallback);
    bool initAudioPlayback(VorlixCfgParams& cfg, bool allowFallback);
    bool reinitVideoSubsystem(VorlixCfgParams& cfg, bool allowFallback);

    // Make the device registry enumerate a kind of device again.
    void refreshVideoCaptureDevices();
    void refreshAudioCaptureDevices();
    void refreshAudioPlaybackDevices();
    void refreshFlasherDevices();
    // Names of the devices of a class, in registry order.
    UniStrArray getDeviceNames(UniDevice::DeviceClass deviceClass) const;

    void setLineOutputSize(int line, int width, int height);
    // Size set for a line; 0 x 0 when none.
    void getLineOutputSize(int line, int& width, int& height) const;
    // A call event of a line (ringing, tones, default mute).
    void onLineEvent(int line, bool connected, int event, int detail, TlcCall* otherCall);
    // Disposes of the notification players that finished.
    void releaseFinishedNotificationPlayers();
    // Whether a line's audio is mixed with the other lines'.
    void setLineAudioMixing(int line, bool mix);
    bool isLineAudioMixing(int line) const;
    // A line on hold shows the on-hold picture and plays its tone.
    void setLineOnHold(int line, bool onHold);
    bool isLineOnHold(int line) const;
    void setMicMuted(bool muted);
    bool isMicMuted() const;
    void setSpeakerMuted(bool muted);
    bool isSpeakerMuted() const;
    void setCameraPrivacyMode(int mode);
    int getCameraPrivacyMode() const;

private:
    [[maybe_unused]] VorlixCore* m_core;
    [[maybe_unused]] UniLogger* m_logger;
    mutable UniMutex m_lock;
    int m_lineCount = 0;
    int m_outputWidth[8] = {};
    int m_outputHeight[8] = {};
    bool m_lineMixing[8] = {};
    bool m_lineOnHold[8] = {};
    bool m_micMuted = false;
    bool m_speakerMuted = false;
    int m_cameraPrivacyMode = 0;
};
