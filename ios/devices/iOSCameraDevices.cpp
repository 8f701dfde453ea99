/*
 * Turns the camera manager's NV12 pictures into I420 frames of one fixed size and hands them to
 * the capturer's listeners, and lists the cameras by name. The constructor chooses the named
 * camera and fixes the size. It sets up the manager's session with a plain callback that carries
 * `this` back to onCameraFrame, then sizes both buffers and builds the single format. Each picture
 * is copied into the work buffer if its size or stride differs, then turned, mirrored or converted
 * into the output buffer and dispatched. createCapturerVideo builds a capturer from the names that
 * getDeviceNames last stored.
 */
#include "ios/devices/iOSCameraDevices.h"

#include <algorithm>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "ios/devices/CameraManager.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "ios/platform/Application.h"
#include "ios/platform/capture/CaptureDevice.h"
#include "ios/platform/capture/PixelBuffer.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/PixelFormatConverter.h"

namespace {

// Trampoline for the manager's callback: userParam is the capturer registered at setup, and the
// destructor clears it so no call reaches a freed object.
void cameraFrameCallback(PixelBuffer* buffer, void* userParam, bool backCamera) {
    static_cast<CapturerVideo_iOSCamera*>(userParam)->onCameraFrame(buffer, backCamera);
}

bool isLandscape(int o) { return o == Application::ORIENTATION_LANDSCAPE_LEFT || o == Application::ORIENTATION_LANDSCAPE_RIGHT; }
bool isPortrait(int o) { return o == Application::ORIENTATION_PORTRAIT || o == Application::ORIENTATION_PORTRAIT_UPSIDE_DOWN; }

}  // namespace

CapturerVideo_iOSCamera::CapturerVideo_iOSCamera(const char* name)
    : CapturerVideo(name, kImplKind), m_logger(UniLogger::getLogger("zerevedivuzevor.CapturerVideo_iOSCamera")) {
    m_manager = CameraManager::sharedCameraManager();
    if (!m_manager)
        m_logger->error("Failed getting shared Camera Manager");
    else if (!m_manager->chooseCamera(name))
        m_logger->error("Failed choosing iOS camera");
    // The session is set up only when the manager has none yet; an existing session is left as it
    // is.
    if (m_manager && !m_manager->isConfigured())
        m_manager->setupCameraSessionWithCapturerCallback(&cameraFrameCallback, this);
    int32_t width = m_manager ? m_manager->getCurrentWidth() : -1;
    int32_t height = m_manager ? m_manager->getCurrentHeight() : -1;
    // A negative size means there is no manager or the size could not be read; the picture falls
    // back to 1280 x 720.
    if (width < 0 || height < 0) {
        m_logger->error("Unable to read the width and height of the image from the capturer. Read resolution: %d, %d",
                        width, height);
        width = kFallbackWidth;
        height = kFallbackHeight;
    }
    // Rounds the width up to a multiple of 8, e.g. 1270 gives 1277 & ~7 = 1272; the height is kept
    // as read.
    m_W = (width + 7) & ~7;
    m_H = height;
    allocateBuffers();

    VideoFormat f;
    f.width = m_W;
    f.height = m_H;
    f.sourceRect.right = f.targetRect.right = m_W;
    f.sourceRect.bottom = f.targetRect.bottom = m_H;
    f.pixelFormat = PixelFormat::I420;
    // Frame interval in units of 1/1000000000 s from the highest capture rate, e.g. 30 gives
    // 33333333; a rate of 0 gives 0.
    const int32_t interval = nominalInterval(iOSHardwareCapabilities::getMaxCaptureFrameRate());
    f.shortestFrameInterval = f.longestFrameInterval = f.nominalFrameInterval = interval;
    f.dv = 0;
    // Exactly one format, so getVideoFormatCount is 1 and setVideoFormat accepts only this one.
    m_formats.assign(1, f);
    m_current = f;
    m_orientation = Application::ORIENTATION_PORTRAIT;
    m_state = STATE_STOPPED;
}

CapturerVideo_iOSCamera::~CapturerVideo_iOSCamera() {
    if (m_manager) {
        m_manager->clearCapturerCallback(this);
        m_manager->resetHandles();
    }
}

// Makes an I420 picture black: luma 0, and 128 (neutral chroma) over lumaBytes / 2 bytes, which is
// the U and V planes of L / 4 each.
void CapturerVideo_iOSCamera::clearBlack(uint8_t* frame, int lumaBytes) {
    std::memset(frame, 0, static_cast<size_t>(lumaBytes));
    std::memset(frame + lumaBytes, 128, static_cast<size_t>(lumaBytes / 2));
}

// Sizes both buffers for I420 at W x H, e.g. 1280 x 720 gives L = 921600 and 1382400 bytes. When
// the size is unchanged, the buffers and their contents are kept.
void CapturerVideo_iOSCamera::allocateBuffers() {
    const int L = m_W * m_H;
    const size_t size = static_cast<size_t>(L) * 3 / 2;
    if (m_output.size() == size && m_L == L) return;
    m_L = L;
    m_work.assign(size, 0);
    m_output.assign(size, 0);
    clearBlack(m_output.data(), m_L);
}

bool CapturerVideo_iOSCamera::handle_isValid() { return m_manager && m_manager->isValid(); }

// Fails without a valid camera; it retries the session setup only if none is configured, and
// leaves the state stopped when that fails.
bool CapturerVideo_iOSCamera::handle_start(int) {
    if (!m_manager || !m_manager->isValid()) {
        m_logger->error("CapturerVideo_iOSCamera::handle_start called without valid camera handle");
        return false;
    }
    if (!m_manager->isConfigured() &&
        !m_manager->setupCameraSessionWithCapturerCallback(&cameraFrameCallback, this)) {
        m_state = STATE_STOPPED;
        return false;
    }
    m_state = STATE_RUNNING;
    m_logger->debug("CapturerVideo_iOSCamera started camera.");
    return true;
}

bool CapturerVideo_iOSCamera::handle_pause() {
    m_logger->error("CapturerVideo_iOSCamera don't support ability to pause camera.");
    return false;
}

bool CapturerVideo_iOSCamera::handle_stop(int) {
    if (m_manager) m_manager->stopCapture();
    m_state = STATE_STOPPED;
    m_logger->debug("CapturerVideo_iOSCamera stopped camera.");
    return true;
}

// Without a manager this reports stopped whatever m_state holds.
int CapturerVideo_iOSCamera::getState() { return m_manager ? m_state : STATE_STOPPED; }

// An out-of-range index gives a default-constructed format.
VideoFormat CapturerVideo_iOSCamera::getVideoFormat(int index) {
    if (index < 0 || index >= static_cast<int>(m_formats.size())) return VideoFormat();
    return m_formats[static_cast<size_t>(index)];
}

bool CapturerVideo_iOSCamera::setVideoFormat(const VideoFormat& format) { return format.equals(m_current, false); }

void CapturerVideo_iOSCamera::onCameraFrame(PixelBuffer* buffer, bool backCamera) {
    // Fixed sizes are copied once, so the whole picture uses the same W, H and L.
    const int W = m_W, H = m_H, L = m_L;
    int w = 0, h = 0, s = 0;
    if (buffer) {
        buffer->lockBaseAddress();
        w = buffer->width();
        h = buffer->height();
        s = buffer->bytesPerRow(0);
    }
    const int o = Application::shared().deviceOrientation();
    // A switch from landscape to portrait blanks the output, because the pillar box writes only
    // its middle square and the sides would otherwise keep the old landscape picture. Only
    // orientation values 1 to 4 are stored; any other value keeps the previous orientation.
    if (o != m_orientation) {
        if (isLandscape(m_orientation) && isPortrait(o)) clearBlack(m_output.data(), L);
        if (o >= 1 && o <= 4) m_orientation = o;
    }
    const uint8_t* frame;
    if (buffer) {
        // A real picture ends the run of empty ones, so the next empty picture clears the work
        // buffer again after this one has been used as scratch.
        m_emptyCleared = false;
        const uint8_t* Y = buffer->baseAddress(0);
        const uint8_t* UV = buffer->baseAddress(1);
        // A picture of another size, or with padded rows, is first copied into the work buffer at
        // W x H with a border. Y and UV then point there, with UV starting at offset L.
        if (w != W || s != w || h != H) {
            PixelFormatConverter::copyNV12WithBorder(Y, UV, w, s - w, h, m_work.data(), W, H, 0x8000);
            Y = m_work.data();
            UV = m_work.data() + L;
        }
        const int e = m_orientation;
        // A half turn is made only for the back camera in landscape right or the front camera in
        // landscape left.
        const bool turn = backCamera ? e == Application::ORIENTATION_LANDSCAPE_RIGHT
                                     : e == Application::ORIENTATION_LANDSCAPE_LEFT;
        uint8_t* out = m_output.data();
        if (isPortrait(e)) {
            // A square of the picture's height, turned a quarter into a
            // pillar box. The square and the box are kept inside the
            // picture: a camera wider than W (after a switch) would
            // otherwise be read past the row's end.
            const int n = (std::min(H, W) / 16) * 16;
            // Example: W 1280, H 720, w 1280 gives n = 720, c0 = clamp(560, 0, 560) = 560 (the
            // source square's first column) and d0 = clamp(280, 0, 560) = 280, which centres the
            // box in the output.
            const int c0 = std::clamp((W - H) - (W - w) / 2, 0, W - n);
            const int d0 = std::clamp((W - H) / 2, 0, W - n);
            if (n > 0) {
                // UV is interleaved, so column c0 rounded down to even is byte 2 * (c0 / 2) of a
                // row.
                const uint8_t* srcUV = UV + 2 * (c0 / 2);
                uint8_t* dstU = out + L + d0 / 2;
                if (e == Application::ORIENTATION_PORTRAIT) {
                    PixelFormatConverter::rotatePlane8DstReversed(out + d0, Y + c0, n, W, W);
                    PixelFormatConverter::rotatePlane16DstReversed(dstU, srcUV, n / 2, H / 2, W / 2, W / 2);
                } else {
                    PixelFormatConverter::rotatePlane8SrcReversed(out + d0, Y + c0, n, W, W);
                    PixelFormatConverter::rotatePlane16SrcReversed(dstU, srcUV, n / 2, H / 2, W / 2, W / 2);
                }
            }
        } else if (turn) {
            // The luma plane is mirrored straight into the output; the interleaved chroma is split
            // into U at L and V at L + L / 4, reversed, L / 4 samples each.
            PixelFormatConverter::mirrorImage(Y, W, H, 3, 1, out);
            PixelFormatConverter::splitInterleavedRowMirrored(UV, out + L, out + L + L / 4, L / 4);
        } else {
            PixelFormatConverter::nv12ToI420(Y, UV, out, W, H);
        }
        // Unlocks only after the last read, since Y and UV may still point into the camera's
        // buffer.
        buffer->unlockBaseAddress();
        frame = out;
    } else {
        // Consecutive empty pictures reuse the same black work buffer without clearing it again.
        if (!m_emptyCleared) {
            clearBlack(m_work.data(), L);
            m_emptyCleared = true;
        }
        frame = m_work.data();
    }
    // Every call dispatches a full I420 frame of L * 3 / 2 bytes.
    dispatch(frame, L * 3 / 2);
}

MMEnumeratorCapturerVideo_iOSCamera::MMEnumeratorCapturerVideo_iOSCamera()
    : MMEnumeratorCapturerVideo("Camera"),
      m_logger(UniLogger::getLogger("zerevedivuzevor.MMEnumeratorCapturerVideo_iOSCamera")) {
    refresh();
}

// Front cameras come first and back cameras after, one name per device, so two devices at the same
// position give the same name twice. The virtual camera is listed only when no device has either
// position.
UniStrArray MMEnumeratorCapturerVideo_iOSCamera::getDeviceNames() {
    UniStrArray names;
    const auto devices = CaptureDevice::devices();
    for (const auto& d : devices)
        if (d->position() == CaptureDevice::POSITION_FRONT) names.add(CameraManager::kFrontCameraName);
    for (const auto& d : devices)
        if (d->position() == CaptureDevice::POSITION_BACK) names.add(CameraManager::kBackCameraName);
    if (names.size() == 0) names.add(CameraManager::kVirtualCameraName);
    std::lock_guard lock(m_listMutex);
    m_list = names;
    return names;
}

UniStr MMEnumeratorCapturerVideo_iOSCamera::getDefaultName() {
    std::lock_guard lock(m_listMutex);
    // An empty name when nothing has been listed yet.
    return m_list.size() > 0 ? m_list.get(0) : UniStr("");
}

CapturerVideo* MMEnumeratorCapturerVideo_iOSCamera::createCapturerVideo(int index) {
    UniStr name;
    {
        std::lock_guard lock(m_listMutex);
        // A negative index selects the first name, and an index past the stored list gives null.
        // The name is copied under the lock, the capturer is built outside it, and the caller owns
        // it.
        if (index < 0) index = 0;
        if (index >= m_list.size()) return nullptr;
        name = m_list.get(index);
    }
    auto* device = new CapturerVideo_iOSCamera(name.c_str());
    m_logger->info("Created capturer video for device \"%s\".", name.c_str());
    return device;
}
