/*
 * Keeps a process-wide list of camera devices, seeded with a front and a back synthetic pattern
 * camera, and holds each device's configuration state. One global mutex guards the list. Each
 * device guards its lock flag, frame durations and flash and torch modes with its own mutex, and
 * refuses changes while unlocked.
 */
#include "ios/platform/capture/CaptureDevice.h"

#include <cmath>

namespace {

std::mutex g_devicesMutex;

// Builds new devices on every call, so a reset never hands back objects a caller may still hold.
// Only the back camera gets flash and torch.
std::vector<std::shared_ptr<CaptureDevice>> patternCameras() {
    CaptureDevice::Config front;
    front.name = "Front Pattern Camera";
    front.position = CaptureDevice::POSITION_FRONT;
    CaptureDevice::Config back;
    back.name = "Back Pattern Camera";
    back.position = CaptureDevice::POSITION_BACK;
    back.hasFlash = back.hasTorch = true;
    return {std::make_shared<CaptureDevice>(front), std::make_shared<CaptureDevice>(back)};
}

std::vector<std::shared_ptr<CaptureDevice>>& deviceList() {
    // Function-local static, filled on first use; callers reach it only with g_devicesMutex held.
    static std::vector<std::shared_ptr<CaptureDevice>> list = patternCameras();
    return list;
}

}  // namespace

bool CapturePreset::size(const std::string& preset, int& width, int& height) {
    if (preset == k352x288) {
        width = 352, height = 288;
        return true;
    }
    if (preset == kMedium) {
        width = 480, height = 360;
        return true;
    }
    return false;
}

FrameRateRange FrameRateRange::of(double minRate, double maxRate) {
    FrameRateRange r;
    r.minFrameRate = minRate;
    r.maxFrameRate = maxRate;
    // Each duration is the reciprocal rate in ns: of(1, 30) gives minFrameDuration llround(1e9 /
    // 30) = 33333333 and maxFrameDuration 1000000000. A rate of 0 or less leaves its duration 0.
    r.minFrameDuration = maxRate > 0 ? std::llround(1e9 / maxRate) : 0;
    r.maxFrameDuration = minRate > 0 ? std::llround(1e9 / minRate) : 0;
    return r;
}

CaptureDevice::CaptureDevice(Config config) : m_config(std::move(config)) {
    // A config without a source films the synthetic pattern, so source() has an object to
    // dereference.
    if (!m_config.source) m_config.source = std::make_shared<SyntheticPatternSource>();
}

std::vector<std::shared_ptr<CaptureDevice>> CaptureDevice::devices() {
    std::lock_guard lock(g_devicesMutex);
    // Returns a copy of the list; the devices themselves are shared with it.
    return deviceList();
}

void CaptureDevice::setDevices(std::vector<std::shared_ptr<CaptureDevice>> devices) {
    std::lock_guard lock(g_devicesMutex);
    deviceList() = std::move(devices);
}

void CaptureDevice::resetDevices() { setDevices(patternCameras()); }

bool CaptureDevice::lockForConfiguration() {
    std::lock_guard lock(m_mutex);
    if (!m_config.lockable) return false;
    m_locked = true;
    return true;
}

void CaptureDevice::unlockForConfiguration() {
    std::lock_guard lock(m_mutex);
    m_locked = false;
}

bool CaptureDevice::isLocked() const {
    std::lock_guard lock(m_mutex);
    return m_locked;
}

bool CaptureDevice::setActiveFrameDurations(int64_t minDuration, int64_t maxDuration) {
    std::lock_guard lock(m_mutex);
    if (!m_locked) return false;
    m_minDuration = minDuration, m_maxDuration = maxDuration;
    return true;
}

bool CaptureDevice::setFlashMode(bool on) {
    std::lock_guard lock(m_mutex);
    // Refused both when unlocked and when the device has no flash; the mode then stays as it was.
    if (!m_locked || !m_config.hasFlash) return false;
    m_flash = on;
    return true;
}

bool CaptureDevice::setTorchMode(bool on) {
    std::lock_guard lock(m_mutex);
    if (!m_locked || !m_config.hasTorch) return false;
    m_torch = on;
    return true;
}

int64_t CaptureDevice::activeMinFrameDuration() const {
    std::lock_guard lock(m_mutex);
    return m_minDuration;
}

int64_t CaptureDevice::activeMaxFrameDuration() const {
    std::lock_guard lock(m_mutex);
    return m_maxDuration;
}

bool CaptureDevice::flashMode() const {
    std::lock_guard lock(m_mutex);
    return m_flash;
}

bool CaptureDevice::torchMode() const {
    std::lock_guard lock(m_mutex);
    return m_torch;
}
