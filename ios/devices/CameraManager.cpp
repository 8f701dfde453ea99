/*
 * Keeps one capture session per process behind a recursive lock, so public methods that lock can
 * call each other. A name picks a real camera or the virtual one. Setup stores the capturer
 * callback and builds the session, and start and stop move the session's running state onto the
 * main loop. The virtual camera instead runs a main-loop timer guarded by a generation count.
 * Pictures reach the callback through deliver under a separate callback lock, from the output
 * thread, the timer or forceEmptyFrame. Flash, toggle and preview reshape the same session's
 * inputs and layer.
 */
#include "ios/devices/CameraManager.h"

#include <vector>

#include "base/logging/UniLogger.h"
#include "base/strings/UniStr.h"
#include "ios/sdk/CustomizationManager.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"

namespace {

// Guards the creation and replacement of the shared manager; no manager is ever deleted here.
std::mutex g_singletonMutex;
CameraManager* g_shared = nullptr;
// Managers replaced by tests stay allocated: a task already posted to the
// main loop may still name one.
std::vector<CameraManager*>* g_retired = new std::vector<CameraManager*>;

// Case-insensitive, so "ios front camera" selects the front camera.
bool sameName(const std::string& a, const char* b) { return UniStr(a.c_str()).equalsIgnoreCase(b); }

}  // namespace

CameraManager* CameraManager::sharedCameraManager() {
    std::lock_guard lock(g_singletonMutex);
    if (!g_shared) g_shared = new CameraManager();
    return g_shared;
}

// The old manager is shut down but kept in the retired list, and a fresh one takes its place; with
// no manager yet this only creates one.
void CameraManager::resetSharedCameraManager() {
    std::lock_guard lock(g_singletonMutex);
    if (g_shared) {
        g_shared->shutdown();
        g_retired->push_back(g_shared);
    }
    g_shared = new CameraManager();
}

CameraManager::CameraManager() : m_logger(UniLogger::getLogger("zerevedivuzevor.CameraManager")) {}

CameraManager::~CameraManager() { shutdown(); }

// Cancels the timer and moves the generation on under the lock first, so a start still queued on
// the main loop returns without scheduling; then capture stops and the session goes.
void CameraManager::shutdown() {
    {
        std::lock_guard lock(m_mutex);
        if (m_virtualTimer) MainLoop::main().cancel(m_virtualTimer);
        m_virtualTimer = 0;
        ++m_virtualGeneration;
    }
    stopCapture();
    release_session();
}

// The camera and the flasher are reset on each call; the flasher is the first device with both
// flash and torch, looked for whatever the name.
bool CameraManager::chooseCamera(const std::string& name) {
    std::lock_guard lock(m_mutex);
    setCamera(nullptr);
    m_flasherHandle.reset();
    const auto devices = CaptureDevice::devices();
    for (const auto& d : devices)
        if (d->hasFlash() && d->hasTorch()) {
            m_flasherHandle = d;
            break;
        }
    // 0 means no real camera was asked for: an unknown name or the virtual one leaves no camera
    // handle.
    int position = 0;
    if (sameName(name, kBackCameraName))
        position = CaptureDevice::POSITION_BACK;
    else if (sameName(name, kFrontCameraName))
        position = CaptureDevice::POSITION_FRONT;
    else if (sameName(name, kVirtualCameraName))
        m_useVirtualCamera = true;
    // There is no break, so with several devices at the same position the last one is kept.
    if (!m_useVirtualCamera && position != 0)
        for (const auto& d : devices)
            if (d->position() == position) {
                setCamera(d);
                m_originalCameraPosition = position;
            }
    // Once the virtual name was chosen the flag stays set, so later calls with any name also
    // answer true.
    return isValid();
}

// Keeps the back-facing flag that captureOutput hands to the callback in step with the handle; a
// null camera clears it.
void CameraManager::setCamera(std::shared_ptr<CaptureDevice> camera) {
    m_backCamera = camera && camera->position() == CaptureDevice::POSITION_BACK;
    m_cameraHandle = std::move(camera);
}

bool CameraManager::isValid() {
    std::lock_guard lock(m_mutex);
    return m_cameraHandle || m_useVirtualCamera;
}

bool CameraManager::isConfigured() {
    std::lock_guard lock(m_mutex);
    return m_captureSession != nullptr;
}

bool CameraManager::isVirtualCamera() { return m_useVirtualCamera; }

// The callback is stored for the virtual camera too, which builds no session, so isConfigured
// stays false for it.
bool CameraManager::setupCameraSessionWithCapturerCallback(CapturerCallback callback, void* userParam) {
    std::lock_guard lock(m_mutex);
    if (!isValid()) {
        m_logger->error("setupCameraSession called without valid camera handle");
        return false;
    }
    {
        std::lock_guard cb(m_callbackMutex);
        m_capturerCallback = callback;
        m_userParam = userParam;
    }
    if (!m_useVirtualCamera) runCaptureSessionSetup();
    return true;
}

// A userParam that does not match returns without change; taking the callback lock waits for a
// delivery in progress.
void CameraManager::clearCapturerCallback(void* userParam) {
    std::lock_guard cb(m_callbackMutex);
    if (m_userParam != userParam) return;
    m_capturerCallback = nullptr;
    m_userParam = nullptr;
}

// Tears down any previous session first, so a second setup rebuilds inputs, output and preview
// from scratch.
void CameraManager::runCaptureSessionSetup() {
    std::lock_guard lock(m_mutex);
    release_session();
    m_captureSession = std::make_shared<CaptureSession>();
    m_captureSession->setUsesApplicationAudioSession(false);
    m_videoInput = CaptureDeviceInput::create(m_cameraHandle);
    if (m_captureSession->canAddInput(m_videoInput)) m_captureSession->addInput(m_videoInput);
    // The flash input is made but not added here; startFlashHandler swaps it in.
    if (m_flasherHandle) m_flashInput = CaptureDeviceInput::create(m_flasherHandle);
    m_videoOutput = std::make_shared<VideoDataOutput>();
    m_videoOutput->setAlwaysDiscardsLateVideoFrames(true);
    m_videoOutput->setPixelFormat(PixelBuffer::kFormat420v);
    if (m_cameraHandle) m_videoOutput->setBytesPerRow(m_cameraHandle->config().bytesPerRow);
    m_videoOutput->setSampleBufferDelegate(this, kQueueLabel);
    if (m_captureSession->canAddOutput(m_videoOutput))
        m_captureSession->addOutput(m_videoOutput);
    else
        m_logger->info("Couldn't add video output");
    if (m_captureSession->canSetSessionPreset(CapturePreset::k352x288))
        m_captureSession->setSessionPreset(CapturePreset::k352x288);
    else
        m_captureSession->setSessionPreset(CapturePreset::kMedium);
    // The frame-rate cap is applied here and again before each start.
    setMaxFrameRate();
}

// -1 without a session; 0 when the output's settings carry no width.
int32_t CameraManager::getCurrentWidth() {
    std::lock_guard lock(m_mutex);
    if (!m_captureSession) return -1;
    const auto s = m_videoOutput->videoSettings();
    const auto it = s.find("Width");
    return it == s.end() ? 0 : static_cast<int32_t>(it->second);
}

int32_t CameraManager::getCurrentHeight() {
    std::lock_guard lock(m_mutex);
    if (!m_captureSession) return -1;
    const auto s = m_videoOutput->videoSettings();
    const auto it = s.find("Height");
    return it == s.end() ? 0 : static_cast<int32_t>(it->second);
}

void CameraManager::startCapture() {
    MainLoop& loop = MainLoop::main();
    if (m_useVirtualCamera) {
        std::lock_guard lock(m_mutex);
        if (m_virtualTimer) loop.cancel(m_virtualTimer);
        m_virtualTimer = 0;
        m_virtualTimerPending = true;
        // Example: a start moves the generation to 5 and posts; a stop before the post runs moves
        // it to 6, so the task sees 6 against 5 and starts no timer. The pending flag covers that
        // gap for stopCapture and isVirtualTimerScheduled.
        const uint64_t generation = ++m_virtualGeneration;
        loop.async([this, generation, &loop] {
            std::lock_guard lock(m_mutex);
            // A stop came in between.
            if (generation != m_virtualGeneration) return;
            m_virtualTimerPending = false;
            m_virtualTimer = loop.every(kVirtualFramePeriodMs, [this] { handleVirtualCamera(); });
        });
        return;
    }
    // On the main thread the session starts now; from any other thread the start is queued and
    // this returns at once.
    if (loop.isMainThread())
        runStartCapture();
    else
        loop.async([this] { runStartCapture(); });
}

bool CameraManager::stopCapture() {
    MainLoop& loop = MainLoop::main();
    if (m_useVirtualCamera) {
        std::lock_guard lock(m_mutex);
        // The pending flag counts too, so stopping a start that has not reached the main loop
        // still answers true.
        const bool had = m_virtualTimer != 0 || m_virtualTimerPending;
        if (m_virtualTimer) loop.cancel(m_virtualTimer);
        m_virtualTimer = 0;
        m_virtualTimerPending = false;
        ++m_virtualGeneration;
        return had;
    }
    // Read before the stop is run or queued, so the answer is the session's state at call time.
    bool running;
    {
        std::lock_guard lock(m_mutex);
        running = m_captureSession && m_captureSession->isRunning();
    }
    if (loop.isMainThread())
        runStopCapture();
    else
        loop.async([this] { runStopCapture(); });
    return running;
}

void CameraManager::runStartCapture() {
    std::lock_guard lock(m_mutex);
    // A missing or already running session is left as it is, so repeated starts do nothing.
    if (!m_captureSession || m_captureSession->isRunning()) return;
    setMaxFrameRate();
    m_captureSession->startRunning();
}

void CameraManager::runStopCapture() {
    std::lock_guard lock(m_mutex);
    if (m_captureSession && m_captureSession->isRunning()) m_captureSession->stopRunning();
}

// Example: ranges topping out at 15, 24 and 30 Hz under a cap of 25 pick the 24 Hz range; both
// frame durations get its minimum, which fixes the rate at that range's fastest.
void CameraManager::setMaxFrameRate() {
    std::lock_guard lock(m_mutex);
    if (!m_captureSession) return;
    const auto inputs = m_captureSession->inputs();
    if (inputs.empty()) return;
    const auto& device = inputs.front()->device();
    const double cap = iOSHardwareCapabilities::getMaxCaptureFrameRate();
    // The fastest range the cap allows; none within it leaves the device
    // as it is, so a 60 Hz range never runs above a 30 Hz cap.
    const FrameRateRange* chosen = nullptr;
    for (const auto& r : device->activeFormatRanges())
        if (r.maxFrameRate <= cap && (!chosen || r.maxFrameRate > chosen->maxFrameRate)) chosen = &r;
    // A device that cannot be locked keeps its current rate.
    if (!chosen || !device->lockForConfiguration()) return;
    device->setActiveFrameDurations(chosen->minFrameDuration, chosen->minFrameDuration);
    device->unlockForConfiguration();
}

// Refused for the virtual camera, when the customization key turns toggling off, or with fewer
// than two devices.
bool CameraManager::cameraToggle() {
    if (m_useVirtualCamera || !CustomizationManager::sharedManager()->boolForKey("bool_enable_camera_toggle") ||
        CaptureDevice::devices().size() < 2)
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_captureSession || !m_videoInput) return false;
    const int position = m_videoInput->device()->position();
    int next;
    // Only front and back flip; any other position refuses.
    if (position == CaptureDevice::POSITION_FRONT)
        next = CaptureDevice::POSITION_BACK;
    else if (position == CaptureDevice::POSITION_BACK)
        next = CaptureDevice::POSITION_FRONT;
    else
        return false;
    auto input = CaptureDeviceInput::create(cameraWithPosition(next));
    if (!input) return false;
    CaptureSession& session = *m_captureSession;
    // The removal, the preset change and the addition apply together at commitConfiguration.
    session.beginConfiguration();
    session.removeInput(m_videoInput);
    const std::string previousPreset = session.sessionPreset();
    // The current preset stays when the new camera supports it; otherwise medium is used.
    if (!input->device()->supportsPreset(previousPreset)) session.setSessionPreset(CapturePreset::kMedium);
    if (session.canAddInput(input)) {
        session.addInput(input);
        m_videoInput = input;
        setCamera(input->device());
    } else {
        // The new input could not be added, so the old preset and input go back; the call still
        // answers true.
        session.setSessionPreset(previousPreset);
        session.addInput(m_videoInput);
    }
    session.commitConfiguration();
    return true;
}

std::shared_ptr<CaptureDevice> CameraManager::cameraWithPosition(int position) {
    for (const auto& d : CaptureDevice::devices())
        if (d->position() == position) return d;
    return nullptr;
}

// Toggles back when the camera in use is not at the position chooseCamera picked; cameraToggle
// relocks the recursive mutex and may refuse, which leaves the camera as it is.
void CameraManager::resetCameraPosition() {
    std::lock_guard lock(m_mutex);
    if (m_cameraHandle && m_cameraHandle->position() != m_originalCameraPosition) cameraToggle();
}

// Stops capture and drops the session with its inputs, output and preview; the chosen camera and
// the callback stay, so a new setup can follow.
void CameraManager::resetHandles() {
    stopCapture();
    release_session();
}

void CameraManager::deliver(PixelBuffer* buffer, bool back) {
    // With no callback stored the picture is dropped.
    std::lock_guard cb(m_callbackMutex);
    if (m_capturerCallback) m_capturerCallback(buffer, m_userParam, back);
}

// An empty picture, reported as coming from a front-facing camera; the virtual camera's timer
// sends the same.
void CameraManager::forceEmptyFrame() { deliver(nullptr, false); }

void CameraManager::handleVirtualCamera() { deliver(nullptr, false); }

// Runs on the output's thread; the back flag is read at delivery, so after a toggle the next
// picture carries the new side.
void CameraManager::captureOutput(VideoDataOutput&, PixelBuffer& buffer) { deliver(&buffer, m_backCamera); }

// Swaps the video input out for the flash input and marks the flash off; without a session or
// flash input only the flag is reset.
void CameraManager::startFlashHandler() {
    std::lock_guard lock(m_mutex);
    m_isFlashOn = false;
    if (!m_captureSession || !m_flashInput) return;
    m_captureSession->beginConfiguration();
    if (m_videoInput && m_captureSession->hasInput(m_videoInput)) m_captureSession->removeInput(m_videoInput);
    if (!m_captureSession->hasInput(m_flashInput)) m_captureSession->addInput(m_flashInput);
    m_captureSession->commitConfiguration();
}

void CameraManager::stopFlashHandler() {
    std::lock_guard lock(m_mutex);
    if (!m_captureSession || !m_flashInput) return;
    // Flash and torch go off only when the flasher has both and can be locked; the video input
    // then replaces the flash input.
    if (m_flasherHandle && m_flasherHandle->hasFlash() && m_flasherHandle->hasTorch() &&
        m_flasherHandle->lockForConfiguration()) {
        m_flasherHandle->setFlashMode(false);
        m_flasherHandle->setTorchMode(false);
        m_flasherHandle->unlockForConfiguration();
    }
    m_isFlashOn = false;
    m_captureSession->beginConfiguration();
    if (m_captureSession->hasInput(m_flashInput)) m_captureSession->removeInput(m_flashInput);
    if (m_videoInput && !m_captureSession->hasInput(m_videoInput)) m_captureSession->addInput(m_videoInput);
    m_captureSession->commitConfiguration();
}

void CameraManager::toggleFlash() {
    std::lock_guard lock(m_mutex);
    if (!m_flasherHandle) return;
    // The flag flips first; the device follows only when it has both flash and torch and can be
    // locked.
    m_isFlashOn = !m_isFlashOn;
    if (m_flasherHandle->hasFlash() && m_flasherHandle->hasTorch() && m_flasherHandle->lockForConfiguration()) {
        m_flasherHandle->setFlashMode(m_isFlashOn);
        m_flasherHandle->setTorchMode(m_isFlashOn);
        m_flasherHandle->unlockForConfiguration();
    }
}

bool CameraManager::isFlashOn() {
    std::lock_guard lock(m_mutex);
    return m_isFlashOn;
}

PreviewLayer* CameraManager::videoPreviewLayer() {
    std::lock_guard lock(m_mutex);
    // Made on the first call from the session at that moment and kept until release_session; later
    // calls return the same layer with its current frame.
    if (!m_videoPreviewLayer) {
        m_videoPreviewLayer = std::make_unique<PreviewLayer>(m_captureSession.get());
        if (m_videoPreviewLayer->connectionSupportsVideoOrientation()) m_videoPreviewLayer->videoOrientation = 1;
        m_videoPreviewLayer->videoGravity = PreviewLayer::kGravityResizeAspectFill;
        m_videoPreviewLayer->automaticallyAdjustsVideoMirroring = true;
        m_videoPreviewLayer->frame = LayerRect{226, 0, 90, 120};
    }
    return m_videoPreviewLayer.get();
}

void CameraManager::togglePreview(bool on, Layer* view) {
    std::lock_guard lock(m_mutex);
    if (!m_videoPreviewLayer || !view) return;
    // Only a change of state adds or removes the layer, so repeated calls do nothing.
    const bool shown = m_videoPreviewLayer->superlayer() != nullptr;
    if (on && !shown)
        view->addSublayer(m_videoPreviewLayer.get());
    else if (!on && shown)
        m_videoPreviewLayer->removeFromSuperlayer();
}

bool CameraManager::isPreviewOn() {
    std::lock_guard lock(m_mutex);
    return m_videoPreviewLayer && m_videoPreviewLayer->superlayer();
}

LayerRect CameraManager::getPreviewFrame() {
    std::lock_guard lock(m_mutex);
    // Without a layer this answers a frame at the origin with the layer's starting size.
    return m_videoPreviewLayer ? m_videoPreviewLayer->frame : LayerRect{0, 0, 90, 120};
}

void CameraManager::offsetPreviewBy(double dx, double dy) {
    std::lock_guard lock(m_mutex);
    // isPreviewOn relocks the recursive mutex; a preview that is not in a layer is not moved.
    if (!isPreviewOn()) return;
    m_videoPreviewLayer->frame.x += dx;
    m_videoPreviewLayer->frame.y += dy;
    m_logger->info("Preview frame origin: x %f, y %f", m_videoPreviewLayer->frame.x, m_videoPreviewLayer->frame.y);
}

void CameraManager::setPreviewAt(double x, double y) {
    std::lock_guard lock(m_mutex);
    if (!isPreviewOn()) return;
    m_videoPreviewLayer->frame.x = x;
    m_videoPreviewLayer->frame.y = y;
    m_logger->info("Preview frame origin: x %f, y %f", x, y);
}

bool CameraManager::containsPoint(double x, double y) {
    std::lock_guard lock(m_mutex);
    return m_videoPreviewLayer && m_videoPreviewLayer->frame.contains(x, y);
}

// Drops the parts before the session; the preview layer goes too, so videoPreviewLayer makes a new
// one for the next session.
void CameraManager::release_session() {
    std::lock_guard lock(m_mutex);
    m_flashInput.reset();
    m_videoInput.reset();
    m_videoOutput.reset();
    m_videoPreviewLayer.reset();
    // The session's end stops its output thread: no picture comes after.
    m_captureSession.reset();
}

std::shared_ptr<CaptureDevice> CameraManager::cameraHandle() {
    std::lock_guard lock(m_mutex);
    return m_cameraHandle;
}

std::shared_ptr<CaptureSession> CameraManager::captureSession() {
    std::lock_guard lock(m_mutex);
    return m_captureSession;
}

bool CameraManager::isVirtualTimerScheduled() {
    std::lock_guard lock(m_mutex);
    // A start still queued for the main loop counts as scheduled.
    return m_virtualTimer != 0 || m_virtualTimerPending;
}
