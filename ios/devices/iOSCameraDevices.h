#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/containers/UniStrArray.h"
#include "media/Capturer.h"
#include "media/MMEnumerators.h"
#include "media/VideoFormat.h"

class CameraManager;
class PixelBuffer;
class UniLogger;

// The phone's camera as the engine's video capture device: every NV12
// picture of the camera manager becomes an I420 picture of the one fixed
// size W x H, turned the way the user holds the device (portrait pictures
// as a pillar box, a half turn for the back camera in landscape right and
// the front camera in landscape left). Empty pictures (the virtual camera)
// are black. The device's start only makes sure the session exists; the
// in-call screen runs it.
class CapturerVideo_iOSCamera : public CapturerVideo {
public:
    static constexpr int32_t kImplKind = 8;
    static constexpr int kFallbackWidth = 1280;
    static constexpr int kFallbackHeight = 720;

    explicit CapturerVideo_iOSCamera(const char* name);
    // Cuts the manager's callback and ends its session before the frames
    // go: no picture reaches a device that is gone.
    ~CapturerVideo_iOSCamera() override;

    const char* getClassName() const override { return "CapturerVideo_iOSCamera"; }
    bool handle_isValid() override;
    bool handle_start(int timeoutMs) override;
    bool handle_pause() override;
    bool handle_stop(int timeoutMs) override;
    int getState() override;
    int handle_platformQuery(int) override { return 0; }

    int getVideoFormatCount() override { return static_cast<int>(m_formats.size()); }
    VideoFormat getVideoFormat(int index) override;
    // True only for the current format; nothing changes.
    bool setVideoFormat(const VideoFormat& format) override;
    int getWidth() override { return m_current.width; }
    int getHeight() override { return m_current.height; }
    int getPixelFormat() override { return m_current.pixelFormat; }
    double getPixelAspect() override { return m_current.pixelAspect; }
    bool setFrameInterval(int32_t) override { return false; }
    int32_t getFrameInterval() override { return m_current.nominalFrameInterval; }

    // One picture of the camera (null: an empty picture), on the camera's
    // serial thread or the main thread; delivered to the listeners.
    void onCameraFrame(PixelBuffer* buffer, bool backCamera);

    // The frame interval of the one format at a capture rate (0 for 0).
    static int32_t nominalInterval(int32_t rate) { return rate > 0 ? 1000000000 / rate : 0; }
    int orientation() const { return m_orientation; }

private:
    void allocateBuffers();
    static void clearBlack(uint8_t* frame, int lumaBytes);

    UniLogger* m_logger;
    CameraManager* m_manager = nullptr;
    int32_t m_state = STATE_STOPPED;
    VideoFormat m_current;
    std::vector<VideoFormat> m_formats;
    int m_orientation = 1;
    bool m_emptyCleared = false;
    int m_W = 0, m_H = 0, m_L = 0;
    std::vector<uint8_t> m_work;
    std::vector<uint8_t> m_output;
};

// Lists the cameras by fixed names: "iOS Front Camera" for each front
// camera, then "iOS Back Camera" for each back one, or "iOS Virtual Camera"
// when there is neither.
class MMEnumeratorCapturerVideo_iOSCamera : public MMEnumeratorCapturerVideo {
public:
    MMEnumeratorCapturerVideo_iOSCamera();
    CapturerVideo* createCapturerVideo(int index) override;
    UniStrArray getDeviceNames() override;
    UniStr getDefaultName() override;

private:
    UniLogger* m_logger;
    std::mutex m_listMutex;
    UniStrArray m_list;
};
