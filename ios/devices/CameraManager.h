#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ios/platform/MainLoop.h"
#include "ios/platform/capture/CaptureSession.h"
#include "ios/platform/capture/PreviewLayer.h"

class UniLogger;

// The process-wide owner of the capture session: it chooses the camera
// (front, back, or a virtual one when the device has none), sets the
// session up with an NV12 video output at 352 x 288 (else the medium
// preset), caps the frame rate, switches between front and back, and hands
// every picture to one capturer callback on the output's serial thread.
// The virtual camera instead gives an empty picture (no buffer) every
// 0.5 s from the main loop while started.
//
// Running the session starts and stops on the main thread; the rest may be
// called from any thread. The callback is called with the manager's
// callback lock held, so clearCapturerCallback returns only after a
// picture in progress was handed over.
class CameraManager : public SampleBufferDelegate {
public:
    // buffer null for an empty picture; backCamera whether the camera in
    // use faces back.
    using CapturerCallback = void (*)(PixelBuffer* buffer, void* userParam, bool backCamera);

    static constexpr const char* kBackCameraName = "iOS Back Camera";
    static constexpr const char* kFrontCameraName = "iOS Front Camera";
    static constexpr const char* kVirtualCameraName = "iOS Virtual Camera";
    static constexpr int64_t kVirtualFramePeriodMs = 500;
    static constexpr const char* kQueueLabel = "com.vorlix.camera";

    static CameraManager* sharedCameraManager();
    // Tests: replaces the singleton by a fresh manager (the virtual camera
    // otherwise stays for the process).
    static void resetSharedCameraManager();

    CameraManager();
    ~CameraManager() override;

    bool chooseCamera(const std::string& name);
    bool isValid();
    bool isConfigured();
    bool isVirtualCamera();
    bool setupCameraSessionWithCapturerCallback(CapturerCallback callback, void* userParam);
    // Clears the callback when userParam is the one stored; waits for a
    // picture in progress.
    void clearCapturerCallback(void* userParam);
    // -1 when no session is configured.
    int32_t getCurrentWidth();
    int32_t getCurrentHeight();
    void startCapture();
    // Whether there was something running (the session, or the virtual
    // camera's timer).
    bool stopCapture();
    void runStartCapture();
    void runStopCapture();
    void setMaxFrameRate();
    bool cameraToggle();
    std::shared_ptr<CaptureDevice> cameraWithPosition(int position);
    void resetCameraPosition();
    void resetHandles();
    void forceEmptyFrame();
    void handleVirtualCamera();
    void captureOutput(VideoDataOutput& output, PixelBuffer& buffer) override;

    void startFlashHandler();
    void stopFlashHandler();
    void toggleFlash();
    bool isFlashOn();

    PreviewLayer* videoPreviewLayer();
    // view: the layer of the view the preview goes into.
    void togglePreview(bool on, Layer* view);
    bool isPreviewOn();
    LayerRect getPreviewFrame();
    void offsetPreviewBy(double dx, double dy);
    void setPreviewAt(double x, double y);
    bool containsPoint(double x, double y);

    void release_session();

    // For tests and the camera's device.
    std::shared_ptr<CaptureDevice> cameraHandle();
    std::shared_ptr<CaptureSession> captureSession();
    bool isVirtualTimerScheduled();

private:
    // What the end of a manager does: no timer, no capture, no session.
    void shutdown();
    void runCaptureSessionSetup();
    void setCamera(std::shared_ptr<CaptureDevice> camera);
    void deliver(PixelBuffer* buffer, bool back);

    UniLogger* m_logger;
    std::recursive_mutex m_mutex;
    std::shared_ptr<CaptureDevice> m_cameraHandle;
    int m_originalCameraPosition = 0;
    std::shared_ptr<CaptureDevice> m_flasherHandle;
    std::unique_ptr<PreviewLayer> m_videoPreviewLayer;
    std::shared_ptr<CaptureSession> m_captureSession;
    std::shared_ptr<CaptureDeviceInput> m_videoInput;
    std::shared_ptr<CaptureDeviceInput> m_flashInput;
    std::shared_ptr<VideoDataOutput> m_videoOutput;
    bool m_isFlashOn = false;
    std::atomic<bool> m_useVirtualCamera{false};
    std::atomic<bool> m_backCamera{false};
    // The virtual camera's timer: its id, and a count that a stop moves on
    // so a start still on its way to the main loop schedules nothing.
    MainLoop::Id m_virtualTimer = 0;
    bool m_virtualTimerPending = false;
    uint64_t m_virtualGeneration = 0;

    std::mutex m_callbackMutex;
    CapturerCallback m_capturerCallback = nullptr;
    void* m_userParam = nullptr;
};
