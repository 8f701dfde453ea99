/*
 * Keeps the per-line video sizes, the audio mixing and hold flags, the mute flags and the camera
 * privacy mode, and reads and writes each of them under m_lock. It opens no device and sets every
 * device in the configuration to kNoDevice. initialize runs the capture, playback and video steps
 * in that order and returns no failure bits. The refresh calls and name queries go straight to the
 * process-wide GlobalDeviceEnumerator, so they take no lock here.
 */
#include "engine/MediaManager.h"

#include "base/DeviceRegistry.h"
#include "base/UniLogger.h"
#include "engine/VorlixCfgParams.h"

namespace {

using Guard = UniLockGuard<UniMutex>;
// Matches the 8-entry per-line arrays in the header; every line index is checked against it before
// an array is touched.
constexpr int kMaxLines = 8;

}  // namespace

MediaManager::MediaManager(VorlixCore* core) : m_core(core), m_logger(UniLogger::getLogger("MediaManager")) {}

MediaManager::~MediaManager() = default;

int MediaManager::createEngineVideo(int lineCount) {
    Guard g(m_lock);
    // Only the first call with a positive count takes effect. A count of 0 or less leaves
    // m_lineCount at or below 0, so a later call still runs. Counts above kMaxLines are cut, e.g.
    // 12 gives 8.
    if (m_lineCount > 0) return 0;
    m_lineCount = lineCount < kMaxLines ? lineCount : kMaxLines;
    return 1;
}

uint32_t MediaManager::initialize(VorlixCfgParams& cfg, bool allowFallback) {
    initAudioCapture(cfg, allowFallback);
    initAudioPlayback(cfg, allowFallback);
    reinitVideoSubsystem(cfg, allowFallback);
    // The echo canceller algorithm is also set to kNoDevice and the ring notifications are
    // cleared, so cfg shows that nothing was opened.
    cfg.aecAlgorithm = kNoDevice;
    cfg.ringNotifications = "";
    return 0;
}

bool MediaManager::initAudioCapture(VorlixCfgParams& cfg, bool) {
    cfg.micDevice = kNoDevice;
    return true;
}

bool MediaManager::initAudioPlayback(VorlixCfgParams& cfg, bool) {
    cfg.speakerDevice = kNoDevice;
    return true;
}

bool MediaManager::reinitVideoSubsystem(VorlixCfgParams& cfg, bool) {
    cfg.cameraDevice = kNoDevice;
    return true;
}

void MediaManager::refreshVideoCaptureDevices() {
    GlobalDeviceEnumerator::getInstance()->refresh(UniDevice::CAPTURER_VIDEO);
}

void MediaManager::refreshAudioCaptureDevices() {
    GlobalDeviceEnumerator* r = GlobalDeviceEnumerator::getInstance();
    r->refresh(UniDevice::CAPTURER_AUDIO);
    r->refresh(UniDevice::MIXER_CAPTURER_AUDIO);
}

void MediaManager::refreshAudioPlaybackDevices() {
    GlobalDeviceEnumerator* r = GlobalDeviceEnumerator::getInstance();
    r->refresh(UniDevice::RENDERER_AUDIO);
    r->refresh(UniDevice::MIXER_RENDERER_AUDIO);
}

void MediaManager::refreshFlasherDevices() { GlobalDeviceEnumerator::getInstance()->refresh(UniDevice::FLASHER); }

UniStrArray MediaManager::getDeviceNames(UniDevice::DeviceClass deviceClass) const {
    return GlobalDeviceEnumerator::getInstance()->getDeviceNames(deviceClass);
}

void MediaManager::setLineOutputSize(int line, int width, int height) {
    Guard g(m_lock);
    // Out-of-range lines are ignored; for them the getters below return 0 x 0 or false.
    if (line < 0 || line >= kMaxLines) return;
    m_outputWidth[line] = width;
    m_outputHeight[line] = height;
}

void MediaManager::getLineOutputSize(int line, int& width, int& height) const {
    Guard g(m_lock);
    width = height = 0;
    if (line < 0 || line >= kMaxLines) return;
    width = m_outputWidth[line];
    height = m_outputHeight[line];
}

void MediaManager::onLineEvent(int, bool, int, int, TlcCall*) {}

void MediaManager::releaseFinishedNotificationPlayers() {}

void MediaManager::setLineAudioMixing(int line, bool mix) {
    Guard g(m_lock);
    if (line >= 0 && line < kMaxLines) m_lineMixing[line] = mix;
}

bool MediaManager::isLineAudioMixing(int line) const {
    Guard g(m_lock);
    // Returns true only for an index in 0..kMaxLines-1 whose flag was set; the short-circuit keeps
    // the array read in range.
    return line >= 0 && line < kMaxLines && m_lineMixing[line];
}

void MediaManager::setLineOnHold(int line, bool onHold) {
    Guard g(m_lock);
    if (line >= 0 && line < kMaxLines) m_lineOnHold[line] = onHold;
}

bool MediaManager::isLineOnHold(int line) const {
    Guard g(m_lock);
    return line >= 0 && line < kMaxLines && m_lineOnHold[line];
}

void MediaManager::setMicMuted(bool muted) {
    Guard g(m_lock);
    m_micMuted = muted;
}

bool MediaManager::isMicMuted() const {
    Guard g(m_lock);
    return m_micMuted;
}

void MediaManager::setSpeakerMuted(bool muted) {
    Guard g(m_lock);
    m_speakerMuted = muted;
}

bool MediaManager::isSpeakerMuted() const {
    Guard g(m_lock);
    return m_speakerMuted;
}

void MediaManager::setCameraPrivacyMode(int mode) {
    Guard g(m_lock);
    m_cameraPrivacyMode = mode;
}

int MediaManager::getCameraPrivacyMode() const {
    Guard g(m_lock);
    return m_cameraPrivacyMode;
}
