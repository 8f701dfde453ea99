#include "engine/media/MediaManager.h"

#include <cstdlib>
#include <cstring>

#include "base/devices/DeviceRegistry.h"
#include "base/logging/UniLogger.h"
#include "base/time/UniTime.h"
#include "engine/calls/CallHandler.h"
#include "engine/core/EngineEvents.h"
#include "engine/core/VorlixApplication.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/core/VorlixCore.h"
#include "engine/core/VorlixCoreResult.h"
#include "engine/platform/EnginePlatform.h"
#include "engine/platform/EnginePlatformFactory.h"
#include "media/EngineAudio.h"
#include "media/EngineAudioLine.h"

namespace {

using Guard = UniLockGuard<UniMutex>;

GlobalDeviceEnumerator* registry() { return GlobalDeviceEnumerator::getInstance(); }

// Compares by content, so a configured name equal to `kNoDevice` means the user chose no device
// rather than a missing one.
bool isNoDevice(const UniStr& name) { return name.view() == MediaManager::kNoDevice; }

// Puts `kNoDevice` first so pickers always offer "none"; for example {"Mic A"} becomes
// {`kNoDevice`, "Mic A"}.
UniStrArray withNoDevice(const UniStrArray& names) {
    UniStrArray out;
    out.add(MediaManager::kNoDevice);
    out.addAll(names);
    return out;
}

}  // namespace

MediaManager::MediaManager(VorlixCore* core)
    : m_core(core),
      m_logger(UniLogger::getLogger("MediaManager")),
      m_layoutLogger(UniLogger::getLogger("MediaManager.Layouts")) {
    m_logger->info("Creating MediaManager");
    // Function-local and process-wide, so the platform enumerators are registered with the global
    // registry once, even if several managers are created.
    static std::atomic<bool> registered{false};
    if (!registered.exchange(true)) {
        m_logger->info("Registering enumerators to GlobalDeviceEnumerator");
        EnginePlatformFactory::getInstance()->registerDeviceEnumerators(registry());
    }
    m_engineAudio = UniRef<EngineAudio>(new EngineAudio(static_cast<AECHandlerListener*>(this)));
    if (m_core) m_engineAudio->setAECConfigFile(m_core->getFile(VorlixCore::FILE_AEC_INI));
    m_engineAudio->setAECDumpFolder(UniPath(EnginePlatform::documentsFolder().c_str()));
    m_lineCount = m_core ? m_core->getNumLines() : 0;
    // At least one line is kept so the per-line vectors below are never empty, even without a
    // core.
    if (m_lineCount < 1) m_lineCount = 1;
    m_lineConnected.assign(static_cast<size_t>(m_lineCount), false);
    m_lineMixing.assign(static_cast<size_t>(m_lineCount), false);
    m_lineOnHold.assign(static_cast<size_t>(m_lineCount), false);
    m_outputWidth.assign(static_cast<size_t>(m_lineCount), 0);
    m_outputHeight.assign(static_cast<size_t>(m_lineCount), 0);
}

MediaManager::~MediaManager() {
    // Set before anything is torn down so that code checking it can see the manager is going away.
    m_destroying = true;
    drainNotificationPlayers();
    releaseVideoDevices();
    {
        Guard g(m_deviceLock);
        m_engineAudio->setLineAEC(0, false, "");
        m_engineAudio->setLineCapturer(0, nullptr);
        m_engineAudio->setLineRenderer(0, nullptr);
        releaseMicrophone();
        {
            Guard r(m_rendererLock);
            if (m_speaker) m_speaker->handle_setStarted(false, 0);
            m_speaker.reset();
        }
        deleteCaptureMixerControls();
        deletePlaybackMixerControls();
    }
    m_engineAudio.reset();
    if (m_engineVideo) {
        for (int i = 0; i < EngineVideo::kCapturerSources; ++i) m_engineVideo->setSource(i, nullptr);
        m_engineVideo.reset();
    }
}

// ---- construction helpers and lists

int MediaManager::lineCount() const { return m_lineCount; }

int MediaManager::createEngineVideo(int lineCount) {
    Guard g(m_deviceLock);
    // Video is created once; later calls return 0 and change nothing, including the line count.
    if (m_videoCreated) return 0;
    m_videoCreated = true;
    // The per-line vectors only grow: a smaller count keeps the existing size, and new lines start
    // disconnected, unmixed, not on hold and with a zero output size.
    if (lineCount > m_lineCount) {
        m_lineCount = lineCount;
        m_lineConnected.resize(static_cast<size_t>(lineCount), false);
        m_lineMixing.resize(static_cast<size_t>(lineCount), false);
        m_lineOnHold.resize(static_cast<size_t>(lineCount), false);
        m_outputWidth.resize(static_cast<size_t>(lineCount), 0);
        m_outputHeight.resize(static_cast<size_t>(lineCount), 0);
    }
    m_engineVideo = UniRef<EngineVideo>(new EngineVideo(m_core, this, lineCount));
    return 1;
}

void MediaManager::refreshVideoCaptureDevices() {
    Guard g(m_deviceLock);
    registry()->refresh(UniDevice::CAPTURER_VIDEO);
}

void MediaManager::refreshAudioCaptureDevices() {
    Guard g(m_deviceLock);
    registry()->refresh(UniDevice::CAPTURER_AUDIO);
    registry()->refresh(UniDevice::MIXER_CAPTURER_AUDIO);
}

void MediaManager::refreshAudioPlaybackDevices() {
    Guard g(m_deviceLock);
    registry()->refresh(UniDevice::RENDERER_AUDIO);
    registry()->refresh(UniDevice::MIXER_RENDERER_AUDIO);
}

void MediaManager::refreshFlasherDevices() {
    Guard g(m_deviceLock);
    registry()->refresh(UniDevice::FLASHER);
}

UniStrArray MediaManager::getDeviceNames(UniDevice::DeviceClass deviceClass) const {
    Guard g(m_deviceLock);
    return registry()->getDeviceNames(deviceClass);
}

UniStrArray MediaManager::getAudioCaptureDevices() { return withNoDevice(getDeviceNames(UniDevice::CAPTURER_AUDIO)); }

UniStrArray MediaManager::getAudioPlaybackDevices() { return withNoDevice(getDeviceNames(UniDevice::RENDERER_AUDIO)); }

UniStrArray MediaManager::getVideoCaptureDevices() { return withNoDevice(getDeviceNames(UniDevice::CAPTURER_VIDEO)); }

// Builds from the notification list rather than the flasher class alone, keeping only `FLASHER`
// entries; the list is freed after its entries are copied into the result.
UniStrArray MediaManager::getFlasherDevices() {
    Guard g(m_deviceLock);
    registry()->refresh(GDE_NOTIFICATION);
    UniStrArray out;
    out.add(kNoDevice);
    UniVector* list = registry()->getDeviceList(GDE_NOTIFICATION);
    for (int i = 0; list && i < list->size(); ++i) {
        auto* e = static_cast<DeviceListEntry*>(list->elementAt(i));
        if (e->getDeviceClass() == UniDevice::FLASHER) out.add(*e);
    }
    DeviceListEntry::deleteList(list);
    return out;
}

// Unlike the other lists there is no leading `kNoDevice` entry.
UniStrArray MediaManager::getNotificationDevices() {
    Guard g(m_deviceLock);
    registry()->refresh(GDE_NOTIFICATION);
    UniStrArray out;
    UniVector* list = registry()->getDeviceList(GDE_NOTIFICATION);
    for (int i = 0; list && i < list->size(); ++i) out.add(*static_cast<DeviceListEntry*>(list->elementAt(i)));
    DeviceListEntry::deleteList(list);
    return out;
}

// ---- initialisation

uint32_t MediaManager::initialize(VorlixCfgParams& cfg, bool allowFallback) {
    m_engineAudio->setLineAEC(0, cfg.useAEC, cfg.aecAlgorithm.c_str());
    m_engineAudio->setLineAECOption(0, cfg.useDEN);
    applyVideoDenoise(cfg);
    const bool captureOk = initAudioCapture(cfg, allowFallback);
    const bool playbackOk = initAudioPlayback(cfg, allowFallback);
    // Zero means every part came up; each failed part sets its own bit, and a failed video start
    // is only reported when a camera was actually configured.
    uint32_t mask = 0;
    if (!captureOk) mask |= CORE_RESULT_ERR_MM_AUDIO_CAPTURE_DEVICE;
    if (!playbackOk) mask |= CORE_RESULT_ERR_MM_AUDIO_PLAYBACK_DEVICE;
    const bool noCamera = isNoDevice(cfg.cameraDevice);
    if (!reinitVideoSubsystem(cfg, allowFallback) && !noCamera) mask |= CORE_RESULT_ERR_MM_VIDEO_DEVICE;
    // The ring table is filled here at start-up: the flasher check below
    // looks into it, and ringing plays from it.
    initNotifications(cfg, allowFallback);
    initFlashers(allowFallback);
    return mask;
}

// Callers already hold `m_deviceLock`.
void MediaManager::releaseMicrophone() {
    if (!m_microphone) return;
    // Stopped first: its thread may be delivering to us right now.
    m_microphone->stop(kDeviceStopTimeoutMs);
    m_microphone->removeListener(this);
    m_microphone.reset();
}

bool MediaManager::initAudioCapture(VorlixCfgParams& cfg, bool allowFallback) {
    Guard g(m_deviceLock);
    const UniStr name = cfg.micDevice;
    m_logger->info("Initializing audio capture");
    m_logger->info("Currently selected audio capture device: \"%s\"", name.c_str());

    m_engineAudio->setLineCapturer(0, nullptr);
    releaseMicrophone();
    deleteCaptureMixerControls();
    registry()->refresh(UniDevice::CAPTURER_AUDIO);
    registry()->refresh(UniDevice::MIXER_CAPTURER_AUDIO);

    // Choosing no device counts as success; the lines are re-evaluated so anything depending on
    // the old microphone stops.
    if (isNoDevice(name)) {
        evaluateDeviceState();
        return true;
    }

    auto create = [&](int i) {
        m_microphone = UniRef<CapturerAudio>(
            static_cast<CapturerAudio*>(registry()->getDeviceAt(UniDevice::CAPTURER_AUDIO, i)));
    };
    int index = registry()->indexOf(UniDevice::CAPTURER_AUDIO, name.c_str());
    if (index < 0) {
        m_logger->warn("Cannot get index of last selected audio capture device");
    } else {
        m_logger->info("DSE Index of last selected audio capture device = %d", index);
        create(index);
        // The configuration is rewritten with the device's own name, so later lookups use the name
        // the registry reports.
        if (m_microphone) cfg.micDevice = m_microphone->getName();
    }

    // Fallback runs when the named device is missing or invalid. Example: the configured device is
    // gone and the names are {"A", "B"} with A invalid; then B is taken, `index` becomes 1 and
    // `cfg.micDevice` becomes "B".
    if (allowFallback && (!m_microphone || !m_microphone->isValid())) {
        m_logger->warn("Cannot find audio capture device %s.", name.c_str());
        const UniStrArray names = registry()->getDeviceNames(UniDevice::CAPTURER_AUDIO);
        bool found = false;
        for (int i = 0; i < names.size() && !found; ++i) {
            m_microphone.reset();
            create(i);
            if (m_microphone && m_microphone->isValid()) {
                found = true;
                index = i;
                m_logger->warn(
                    "There is a problem with the current audio capture device. Falling back to first available "
                    "device: \"%s\"",
                    names.get(i).c_str());
                cfg.micDevice = names.get(i);
            }
        }
        // Last resort: the first device is taken without checking validity; if it is still
        // invalid, the block below gives up.
        if (!found) {
            m_logger->error(
                "Could not find a working audio capture device. Desperate fallback to default. Expect problems");
            m_microphone.reset();
            create(0);
            index = m_microphone ? 0 : -1;
            if (m_microphone) cfg.micDevice = m_microphone->getName();
        }
    }

    bool result;
    if (m_microphone && m_microphone->isValid()) {
        // A running signal-power notification is re-applied to the new microphone with the stored
        // period.
        if (m_powerEnabled.load()) enableMicSignalPowerNotification(true, m_powerPeriodMs.load());
        result = true;
    } else {
        m_logger->error("System has no working audio capture device available. Giving up");
        m_microphone.reset();
        // On failure the configuration records no device, so the next start does not retry a
        // broken name.
        cfg.micDevice = kNoDevice;
        index = -1;
        result = false;
    }

    if (index == -1)
        m_logger->warn("Cannot get index of audio capture device");
    else
        m_logger->info("Index of last selected audio capture device = %d", index);
    // The capture mixer follows `cfg.micDevice`, which by now names the opened device or
    // `kNoDevice`.
    setupCaptureMixer(cfg.micDevice);

    m_engineAudio->setLineCapturer(0, m_microphone.get());
    if (m_microphone) m_microphone->addListener(this);
    // Reapplies the user's mute choice to the new device set.
    setMicMuted(m_userMicMuted.load());
    evaluateDeviceState();
    m_logger->debug("Setting up %p main capturer on engine audio %p", static_cast<void*>(m_microphone.get()),
                    static_cast<void*>(m_engineAudio.get()));
    return result;
}

// Returns null when neither the named device nor, if allowed, the first one can be opened; the
// caller takes ownership of a non-null result.
RendererAudio* MediaManager::createAudioRenderer(const UniStr& name, bool fallbackToFirst) {
    auto* r = static_cast<RendererAudio*>(registry()->getDevice(UniDevice::RENDERER_AUDIO, name.c_str()));
    if (!r) {
        m_logger->warn("Failed to create audio renderer for currently selected device \"%s\"", name.c_str());
        if (fallbackToFirst) r = static_cast<RendererAudio*>(registry()->getDeviceAt(UniDevice::RENDERER_AUDIO, 0));
        if (!r) m_logger->error("Failed to create audio renderer");
    }
    return r;
}

bool MediaManager::initAudioPlayback(VorlixCfgParams& cfg, bool allowFallback) {
    Guard g(m_deviceLock);
    UniStr name = cfg.speakerDevice;
    m_logger->info("Initializing audio playback");
    m_logger->info("Currently selected audio conference playback device: \"%s\"", name.c_str());
    {
        // Stopped and dropped under the renderer lock, because `getSpeaker` and the mute calls
        // read `m_speaker` under that lock alone.
        Guard r(m_rendererLock);
        if (m_speaker) m_speaker->handle_setStarted(false, 0);
        m_speaker.reset();
    }
    m_engineAudio->setLineRenderer(0, nullptr);
    deletePlaybackMixerControls();
    registry()->refresh(UniDevice::RENDERER_AUDIO);
    registry()->refresh(UniDevice::MIXER_RENDERER_AUDIO);

    if (isNoDevice(name)) {
        evaluateDeviceState();
        return true;
    }

    // Without fallback, an unknown name ends below with `false` and the configuration set to no
    // device; with fallback, the first listed renderer is used instead.
    int index = registry()->indexOf(UniDevice::RENDERER_AUDIO, name.c_str());
    if (index < 0) {
        m_logger->warn("Cannot get index of audio conference playback device \"%s\"", name.c_str());
        if (allowFallback) {
            const UniStrArray names = registry()->getDeviceNames(UniDevice::RENDERER_AUDIO);
            if (names.size() > 0) {
                name = names.get(0);
                index = 0;
                m_logger->warn("Falling back to first available audio playback device: \"%s\"", name.c_str());
            }
        }
    }
    if (index < 0) {
        cfg.speakerDevice = kNoDevice;
        evaluateDeviceState();
        return false;
    }

    UniRef<RendererAudio> speaker(createAudioRenderer(name, false));
    setupPlaybackMixer(name);
    cfg.speakerDevice = speaker ? speaker->getName() : UniStr(kNoDevice);
    {
        Guard r(m_rendererLock);
        m_speaker = speaker;
    }
    m_engineAudio->setLineRenderer(0, speaker.get());
    setSpeakerMuted(m_userSpeakerMuted.load());
    evaluateDeviceState();
    return true;
}

bool MediaManager::initFlashers(bool allowFallback) {
    // Only checks the configured entries: the table keeps what the last
    // notification start loaded.
    const VorlixCfgParams cfg = m_core ? m_core->getCfgParams() : VorlixCfgParams();
    // Check-only mode verifies the configured ring entries without replacing the loaded table.
    m_notificationCfg.load(allowFallback ? NotificationCfgMgr::kModeFallback | NotificationCfgMgr::kModeCheckOnly
                                         : NotificationCfgMgr::kModeCheckOnly,
                           cfg.ringNotifications, nullptr);
    UniRef<NotificationCfgEntry> flasher = m_notificationCfg.findByClass(UniDevice::FLASHER);
    const UniStr name = flasher ? flasher->getDeviceName() : UniStr(kNoDevice);
    Guard g(m_deviceLock);
    m_logger->info("Initializing flashers");
    m_logger->info("Currently selected flasher device: \"%s\"", name.c_str());
    registry()->refresh(UniDevice::FLASHER);
    // Only a flasher that is named but absent from the registry fails; no flasher counts as
    // success.
    if (!isNoDevice(name) && registry()->indexOf(UniDevice::FLASHER, name.c_str()) < 0) {
        m_logger->warn("Cannot get index of flasher device \"%s\"", name.c_str());
        return false;
    }
    return true;
}

// ---- device state

void MediaManager::evaluateDeviceState() {
    Guard g(m_deviceLock);
    const int n = lineCount();
    bool anySink = false;
    bool anySource = false;
    bool anyConnected = false;
    for (int line = 0; line < n; ++line) {
        EngineAudioLine* l = m_engineAudio->getLine(line + 1, false);
        if (l && l->hasRenderer()) anySink = true;
        if (l && l->hasCapturer()) anySource = true;
        // Our own connection marks (CONNECTED to DISCONNECTED event): the
        // lines' locks come before ours, so they are never asked from here.
        if (m_lineConnected[static_cast<size_t>(line)]) anyConnected = true;
    }
    // With no renderer on any call line and no power reporting, nothing consumes the microphone.
    // It starts only when some line is connected; otherwise it is left as it is.
    if (!anySink && !m_powerEnabled.load()) {
        if (m_microphone) m_microphone->stop(0);
        m_logger->info("Stopping mic device.");
    } else if (m_microphone && anyConnected) {
        m_microphone->start(0);
        m_logger->info("Starting mic device.");
    }
    Guard r(m_rendererLock);
    if (anySource) {
        if (m_speaker) m_speaker->handle_setStarted(true, 0);
        m_logger->info("Starting speaker device.");
    } else {
        if (m_speaker) m_speaker->handle_setStarted(false, 0);
        m_engineAudio->resetLineAudio(0);
        m_logger->info("Stopping speaker device.");
    }
}

// ---- audio lines

void MediaManager::setLineCapturer(int line, CapturerAudio* capturer) {
    Guard g(m_deviceLock);
    m_engineAudio->setLineCapturer(line + 1, capturer);
    evaluateDeviceState();
}

void MediaManager::setLineRenderer(int line, RendererAudio* renderer) {
    Guard g(m_deviceLock);
    // The mic mute is carried by the line renderers (see `setMicMuted`), so a newly attached
    // renderer takes the current user mute before it joins.
    if (renderer) renderer->setMute(m_userMicMuted.load());
    m_engineAudio->setLineRenderer(line + 1, renderer);
    evaluateDeviceState();
}

void MediaManager::clearLineDecoderLink(int line) {
    m_engineAudio->getLine(line + 1, true);
    m_engineAudio->setAudioDecoderFromLine(line + 1);
}

void MediaManager::setLineEncoder(int line, EncoderAudio* encoder) { m_engineAudio->setLineEncoder(line, encoder); }

bool MediaManager::setLineAudioMixing(int line, bool enable) {
    const int n = lineCount();
    if (line < 0 || line >= n) return false;
    {
        Guard g(m_deviceLock);
        // Only the mark is stored here; the checks below report whether the engine accepts the
        // line pairs.
        m_lineMixing[static_cast<size_t>(line)] = enable;
    }
    // The audio engine mixes every line, held ones too: a mix request only
    // validates the two line numbers, so no line's hold is looked up (the
    // caller holds its line's lock, and the other lines are not ours).
    bool ok = true;
    for (int i = 0; i < n; ++i) {
        if (i == line) continue;
        // The check comes before `&& ok`, so every pair is still checked after one has failed.
        ok = m_engineAudio->isValidLinePair(line, i) && ok;
        ok = m_engineAudio->isValidLinePair(i, line) && ok;
    }
    ok = m_engineAudio->isValidLinePair(line, n) && ok;
    ok = m_engineAudio->isValidLinePair(n, line) && ok;
    return ok;
}

bool MediaManager::isLineAudioMixing(int line) const {
    Guard g(m_deviceLock);
    return line >= 0 && line < lineCount() && m_lineMixing[static_cast<size_t>(line)];
}

// ---- echo canceller

int MediaManager::setAECEnabled(bool enabled, const char* algorithm) {
    m_engineAudio->setLineAEC(0, enabled, algorithm ? algorithm : "");
    return 1;
}

int MediaManager::setAECDenoise(bool enabled) {
    m_engineAudio->setLineAECOption(0, enabled);
    return 1;
}

bool MediaManager::isAECRecorderActive() { return m_engineAudio->isLineAECRecording(0); }

void MediaManager::setAECRecorder(bool on) { m_engineAudio->setLineAECRecording(0, on); }

// ---- mute

bool MediaManager::setMicMuted(bool muted) {
    // Without a mixer mute the line renderers carry it.
    const bool result = !muted && unmuteMixerControl(kCapMute, "Failed to set vorlixMixerControlMicMUTE in setMicMuted");
    bool all = true;
    const int n = lineCount();
    for (int line = 1; line <= n; ++line) {
        UniRef<RendererAudio> r(m_engineAudio->getLineRenderer(line));
        if (r) all = r->setMute(muted) && all;
    }
    // The application hears the change only when every line renderer accepted it and the mixer did
    // not already handle it.
    if (all && !result && m_core && m_core->getApplication()) m_core->getApplication()->onMicMuted(muted);
    return result;
}

bool MediaManager::setSpeakerMuted(bool muted) {
    // Same scheme as the microphone: the mixer is tried on unmute, the conference speaker and
    // following players take the mute, and the application is told unless the mixer succeeded or
    // the speaker refused.
    const bool result =
        !muted && unmuteMixerControl(kPlayMute, "Failed to set vorlixMixerControlSpeakerMUTE in setSpeakerMuted");
    bool refused = false;
    {
        Guard r(m_rendererLock);
        if (m_speaker) refused = !m_speaker->setMute(muted);
    }
    muteFollowingPlayers(muted);
    if (!result && !refused && m_core && m_core->getApplication()) m_core->getApplication()->onSpeakerMuted(muted);
    return result;
}

// Records the user's choice so that reopening devices or a new call can reapply it.
bool MediaManager::setUserMicMuted(bool muted) {
    m_userMicMuted = muted;
    return setMicMuted(muted);
}

bool MediaManager::setUserSpeakerMuted(bool muted) {
    m_userSpeakerMuted = muted;
    return setSpeakerMuted(muted);
}

// True as soon as any call line's renderer is muted.
bool MediaManager::isMicMuted() {
    const int n = lineCount();
    for (int line = 1; line <= n; ++line) {
        UniRef<RendererAudio> r(m_engineAudio->getLineRenderer(line));
        if (r && r->isMuted()) return true;
    }
    return false;
}

bool MediaManager::isConferenceSpeakerMuted() {
    Guard r(m_rendererLock);
    return m_speaker && m_speaker->isMuted();
}

// ---- microphone power

void MediaManager::enableMicSignalPowerNotification(bool enable, int periodMs) {
    m_logger->info(enable ? "Enabling app callback OnMicSignalPowerNotification()"
                          : "Disabling app callback OnMicSignalPowerNotification()");
    Guard g(m_deviceLock);
    // Periods below `kMinPowerPeriodMs` are raised to it; disabling keeps the last period for a
    // later re-enable.
    if (enable) m_powerPeriodMs = periodMs < kMinPowerPeriodMs ? kMinPowerPeriodMs : periodMs;
    m_powerEnabled = enable;
    // Turning reporting on can start the microphone even without renderers, as decided in
    // `evaluateDeviceState`.
    evaluateDeviceState();
}

void MediaManager::onCapturedData(Capturer* capturer, const void* data, int length) {
    // Only data from the current main microphone counts; other capturers on this listener are
    // ignored.
    if (!m_powerEnabled.load() || m_powerPeriodMs.load() <= 0 || capturer != m_microphone.get() || !data) return;
    const uint32_t t = UniTime::currentTimeMillis();
    int peak = 0;
    // The buffer is read as 16-bit samples, so an odd trailing byte is ignored; `memcpy` avoids
    // unaligned reads.
    const int count = length / 2;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (int i = 0; i < count; ++i) {
        int16_t s;
        std::memcpy(&s, bytes + 2 * i, 2);
        const int a = std::abs(static_cast<int>(s));
        if (a > peak) peak = a;
    }
    // The first buffer is reported at once; after that, the highest peak seen during each period
    // is reported. Example: with a 100 ms period and 20 ms buffers, peaks are collected in
    // `m_powerPeak`, and the buffer at 100 ms or later reports the larger of that and its own
    // peak, then resets it.
    if (!m_powerReported || UniTime::diffMillis(t, m_powerLastMs) >= m_powerPeriodMs.load()) {
        const int report = peak > m_powerPeak ? peak : m_powerPeak;
        m_powerPeak = 0;
        m_powerLastMs = t;
        m_powerReported = true;
        if (m_core && m_core->getApplication()) m_core->getApplication()->onMicSignalPower(report);
    } else if (peak > m_powerPeak) {
        m_powerPeak = peak;
    }
}

// ---- line events

bool MediaManager::isLineConnected(int line) const {
    Guard g(m_deviceLock);
    return line >= 0 && line < lineCount() && m_lineConnected[static_cast<size_t>(line)];
}

void MediaManager::onLineEvent(int line, bool connected, int event, int, TlcCall*) {
    Guard g(m_deviceLock);
    if (line < 0 || line >= lineCount()) return;
    const size_t i = static_cast<size_t>(line);
    // On a line's first connected event, the configured default mute becomes the user's mute,
    // overriding the previous choice.
    if (connected && !m_lineConnected[i]) {
        const bool wish = m_core && m_core->getCfg() ? m_core->getCfgParams().micDefaultMutedOnCall : false;
        m_userMicMuted = wish;
        setMicMuted(wish);
    }
    // Ringing is updated before the connection mark changes.
    ringOnLineEvent(line, event);
    if (connected) {
        m_lineConnected[i] = true;
        evaluateDeviceState();
    } else if (event == CALL_EVENT_STATE_DISCONNECTED) {
        m_lineConnected[i] = false;
        evaluateDeviceState();
    }
    if (m_engineVideo) m_engineVideo->setLineConnected(line, connected);
}

UniRef<CapturerAudio> MediaManager::getMicrophone() {
    Guard g(m_deviceLock);
    // Returns a new reference taken under the lock, so the caller keeps the device even if it is
    // replaced afterwards.
    return m_microphone;
}

UniRef<RendererAudio> MediaManager::getSpeaker() {
    Guard r(m_rendererLock);
    return m_speaker;
}
