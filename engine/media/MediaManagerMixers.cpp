// The media manager's mixers and levels: the microphone's and the speaker's
// mixer lines, five named controls over them, the level records the echo
// canceller reads and sets, and the level reports to the application.
// Platforms without mixers find none here, and every level answer is then
// the neutral one.

#include <cmath>
#include <cstring>

#include "base/devices/DeviceRegistry.h"
#include "base/logging/UniLogger.h"
#include "engine/media/MediaManager.h"
#include "engine/core/VorlixApplication.h"
#include "engine/core/VorlixCore.h"
#include "media/MixerLine.h"

namespace {

using Guard = UniLockGuard<UniMutex>;

GlobalDeviceEnumerator* registry() { return GlobalDeviceEnumerator::getInstance(); }

// The text that describe prints for a line control the set-up did not find.
constexpr const char* kNotAvailable = "NULL (NOT AVAILABLE)";

UniStr describe(MixerLControl* control) { return control ? control->toString(0) : UniStr(kNotAvailable); }

// The mixer of that name in the class, else the first one (with the WARN),
// else none (with the other WARN).
UniRef<MixerAudio> findMixer(UniLogger* log, UniDevice::DeviceClass deviceClass, const UniStr& name,
                             const char* fallback, const char* none) {
    // The exact name is tried first. An empty name or no match falls back to index 0 of the class,
    // and only when that index is empty too does the second warning follow.
    UniRef<MixerAudio> mixer(static_cast<MixerAudio*>(registry()->getDevice(deviceClass, name.c_str())));
    if (!mixer) {
        log->warn("%s", fallback);
        mixer = UniRef<MixerAudio>(static_cast<MixerAudio*>(registry()->getDeviceAt(deviceClass, 0)));
    }
    if (!mixer) log->warn("%s", none);
    return mixer;
}

// Percent of value within [min, max], rounded and clamped to 0..100.
int percentOf(int value, int min, int max) {
    // Callers pass only max > min, so the division is defined. For example, value 32768 in
    // 0..65535 gives 50.0008, rounded to 50. Values outside the range clamp to 0 or 100.
    const double p = std::round((static_cast<double>(value) - min) * 100.0 / (static_cast<double>(max) - min));
    return p < 0 ? 0 : p > 100 ? 100 : static_cast<int>(p);
}

}  // namespace

// ---- the application's level operations

std::unique_ptr<VorlixMixerControl>* MediaManager::controlSlot(const char* name) {
    // The five public names are compared by content, so any string equal to one of them matches.
    // An unknown name gives null, which every caller treats as having no control.
    if (!std::strcmp(name, kCapLevel)) return &m_capLevel;
    if (!std::strcmp(name, kCapMute)) return &m_capMute;
    if (!std::strcmp(name, kCapBoost)) return &m_capBoost;
    if (!std::strcmp(name, kPlayLevel)) return &m_playLevel;
    if (!std::strcmp(name, kPlayMute)) return &m_playMute;
    return nullptr;
}

VorlixMixerControl* MediaManager::findMixerControl(const char* name) {
    std::unique_ptr<VorlixMixerControl>* slot = controlSlot(name);
    // A known name's slot may still be empty when the set-up found no line control for it.
    return slot ? slot->get() : nullptr;
}

bool MediaManager::hasMixerControl(const char* name) {
    // The mixer lock keeps the answer from racing with set-up or deletion, which replace the
    // slots.
    Guard m(m_mixerLock);
    return findMixerControl(name) != nullptr;
}

int MediaManager::setMicLevel(int value) {
    Guard m(m_mixerLock);
    // This returns the control's own setValue result, and 0 when there is no control; the other
    // two setters below follow the same rule.
    return m_capLevel ? m_capLevel->setValue(value) : 0;
}

int MediaManager::setSpeakerLevel(int value) {
    Guard m(m_mixerLock);
    return m_playLevel ? m_playLevel->setValue(value) : 0;
}

int MediaManager::setMicBoost(int value) {
    Guard m(m_mixerLock);
    return m_capBoost ? m_capBoost->setValue(value) : 0;
}

int MediaManager::getMicLevel() {
    Guard m(m_mixerLock);
    // A result of -1 tells the caller there is no control, apart from a real value of 0.
    return m_capLevel ? m_capLevel->getValue() : -1;
}

int MediaManager::getSpeakerLevel() {
    Guard m(m_mixerLock);
    return m_playLevel ? m_playLevel->getValue() : -1;
}

namespace {
bool rangeOf(VorlixMixerControl* c, int& min, int& max, int& steps) {
    // Without a control, the three outputs are left as the caller passed them.
    if (!c) return false;
    min = c->getMinimum();
    max = c->getMaximum();
    steps = c->getSteps();
    return true;
}
}  // namespace

bool MediaManager::getMicLevelRange(int& min, int& max, int& steps) {
    Guard m(m_mixerLock);
    return rangeOf(m_capLevel.get(), min, max, steps);
}

bool MediaManager::getSpeakerLevelRange(int& min, int& max, int& steps) {
    Guard m(m_mixerLock);
    return rangeOf(m_playLevel.get(), min, max, steps);
}

bool MediaManager::getMicBoostRange(int& min, int& max, int& steps) {
    Guard m(m_mixerLock);
    return rangeOf(m_capBoost.get(), min, max, steps);
}

// ---- set-up

void MediaManager::setupCaptureLines(MixerAudio* mixer) {
    // The keep setting is read once, so the whole pass uses one value even if it changes
    // meanwhile.
    const bool keep = m_keepLineMuteStates.load();
    MixerLControl* mute = nullptr;
    MixerLControl* volume = nullptr;
    MixerLControl* boost = nullptr;
    // Setting a mute control to 0 unmutes it. This is done under the control's own lock, and the
    // lambda returns whether the control accepted the value.
    auto unmute = [](MixerLControl* c) {
        Guard g(c->getLock());
        return c->setValue(0);
    };

    m_logger->info("Initializing RecordControl line");
    // The RecordControl line's controls are taken first. When the Mic source line has a mute or
    // volume control of its own, that control replaces the RecordControl one; boost comes only
    // from RecordControl.
    MixerLine* record = mixer->findLine(MixerLine::TYPE_RECORD_CONTROL);
    if (!record) {
        m_logger->warn("RecordControl line not found");
    } else {
        if (!record->hasControl(MixerLine::CONTROL_MUTE)) {
            m_logger->warn("RecordControl line has no mute control");
        } else if (!(mute = record->getControl(MixerLine::CONTROL_MUTE))) {
            m_logger->error("Failed to get mute control for RecordControl line");
        } else if (!keep && unmute(mute)) {
            m_logger->info("RecordControl line unmuted");
        }
        if (!record->hasControl(MixerLine::CONTROL_VOLUME))
            m_logger->warn("RecordControl line has no volume control");
        else if (!(volume = record->getControl(MixerLine::CONTROL_VOLUME)))
            m_logger->error("Failed to get volume control for RecordControl line");
        if (!record->hasControl(MixerLine::CONTROL_BOOST))
            m_logger->warn("RecordControl line has no boost control");
        else if (!(boost = record->getControl(MixerLine::CONTROL_BOOST)))
            m_logger->error("Failed to get boost control for RecordControl line");

        m_logger->info("Initializing record Mic line");
        MixerLine* mic = record->getSource(MixerLine::TYPE_MIC);
        if (!mic) {
            m_logger->warn("Mic->RecordControl line not found");
        } else {
            if (!mic->hasControl(MixerLine::CONTROL_MUTE)) {
                m_logger->warn("Mic->RecordControl line has no mute control");
            } else if (MixerLControl* m = mic->getControl(MixerLine::CONTROL_MUTE)) {
                mute = m;
                if (!keep) {
                    if (unmute(m))
                        m_logger->info("Mic->RecordControl line unmuted");
                    else
                        m_logger->error("Failed to unmute Mic->RecordControl line");
                }
            } else {
                m_logger->error("Failed to unmute Mic->RecordControl line");
            }
            if (!mic->hasControl(MixerLine::CONTROL_VOLUME)) {
                m_logger->warn("WaveIn line has no volume control");
            } else if (MixerLControl* v = mic->getControl(MixerLine::CONTROL_VOLUME)) {
                volume = v;
            } else {
                m_logger->error("Failed to get volume control for WaveIn line");
            }
            // The MUX selection makes the Mic line the active recording source; it is tried only
            // when RecordControl has a MUX control.
            if (!record->hasControl(MixerLine::CONTROL_MUX))
                m_logger->warn("RecordControl line has no MUX control");
            else if (!record->selectSource(mic))
                m_logger->error("Failed to set Mic->RecordControl line as active line on RecordControl line MUX control");
        }
    }
    // The final choice is logged even when nothing was found, using the not-available text.
    m_logger->warn("Selected capture MUTE control: %s", describe(mute).c_str());
    m_logger->warn("Selected capture VOLUME control: %s", describe(volume).c_str());
    m_logger->warn("Selected capture boost control: %s", describe(boost).c_str());
    // Only the stores take the mixer lock; the line search above runs without it.
    Guard m(m_mixerLock);
    m_captureMute = mute;
    m_captureVolume = volume;
    m_captureBoost = boost;
}

void MediaManager::setupCaptureMixer(const UniStr& microphoneName) {
    m_logger->info("Initializing capture mixer");
    UniRef<MixerAudio> mixer =
        findMixer(m_logger, UniDevice::MIXER_CAPTURER_AUDIO, microphoneName,
                  "Capture mixer not found by audio capture device name. Falling back to the first mixer available",
                  "Cannot find default capture mixer");
    // With no mixer at all, the raw pointers and the named controls are left untouched.
    if (!mixer) return;
    m_logger->warn("%s \"%s\"", mixer->getClassName(), mixer->getName().c_str());
    setupCaptureLines(mixer.get());
    {
        Guard m(m_mixerLock);
        // Each named control wraps a raw line control and is created only when that line control
        // was found. A missing mute is only logged.
        if (m_captureVolume)
            m_capLevel = std::make_unique<VorlixMixerControl>(kCapLevel, this, m_captureVolume,
                                                              VorlixMixerControl::KIND_LEVEL, mixer.get());
        if (m_captureMute)
            m_capMute = std::make_unique<VorlixMixerControl>(kCapMute, this, m_captureMute,
                                                             VorlixMixerControl::KIND_MUTE, mixer.get());
        else
            m_logger->warn("Capture mute will be emulated.");
        if (m_captureBoost)
            m_capBoost = std::make_unique<VorlixMixerControl>(kCapBoost, this, m_captureBoost,
                                                              VorlixMixerControl::KIND_LEVEL, mixer.get());
        if (m_logger->isDebugEnabled()) {
            m_logger->debug("Capture mixer setup complete, listing lines:");
            m_logger->debug("%s", mixer->listLines(0).c_str());
        }
        // The ranges are reported first. Pushing the current values through onMixerControlChanged
        // then fills the level records and reports the levels. The capture mute is not pushed
        // here, so the engine's mic mute is not set from the mixer at set-up.
        reportRange(m_capLevel.get());
        reportRange(m_capBoost.get());
        if (m_capLevel) onMixerControlChanged(m_capLevel.get());
        if (m_capBoost) onMixerControlChanged(m_capBoost.get());
    }
}

void MediaManager::setupPlaybackMixer(const UniStr& speakerName) {
    // Unlike capture, the whole playback set-up runs under the mixer lock. The lock is recursive,
    // so the onMixerControlChanged calls at the end can lock it again.
    Guard m(m_mixerLock);
    m_logger->info("Initializing playback mixer");
    UniRef<MixerAudio> mixer =
        findMixer(m_logger, UniDevice::MIXER_RENDERER_AUDIO, speakerName,
                  "Playback mixer not found by audio play device name. Falling back to the first mixer available",
                  "Cannot find default playback mixer");
    if (!mixer) return;
    m_logger->warn("%s \"%s\"", mixer->getClassName(), mixer->getName().c_str());
    const bool keep = m_keepLineMuteStates.load();
    MixerLControl* mute = nullptr;
    MixerLControl* volume = nullptr;
    auto unmute = [](MixerLControl* c) {
        Guard g(c->getLock());
        return c->setValue(0);
    };

    // As with capture, the PlayControl line's mute and volume are taken first, and the WaveOut
    // source line's own controls replace them when present.
    MixerLine* play = mixer->findLine(MixerLine::TYPE_PLAY_CONTROL);
    if (!play) {
        m_logger->warn("PlayControl line not found");
    } else {
        if (!play->hasControl(MixerLine::CONTROL_MUTE)) {
            m_logger->warn("PlayControl line has no mute control");
        } else if (!(mute = play->getControl(MixerLine::CONTROL_MUTE))) {
            m_logger->error("Failed to get mute control for PlayControl line");
        } else if (!keep && unmute(mute)) {
            m_logger->info("PlayControl line unmuted");
        }
        if (!play->hasControl(MixerLine::CONTROL_VOLUME))
            m_logger->warn("PlayControl line has no volume control");
        else if (!(volume = play->getControl(MixerLine::CONTROL_VOLUME)))
            m_logger->error("Failed to get volume control for PlayControl line");

        MixerLine* wave = play->getSource(MixerLine::TYPE_WAVE_OUT);
        if (!wave) {
            m_logger->warn("WaveOut->PlayControl line not found");
        } else {
            if (!wave->hasControl(MixerLine::CONTROL_MUTE)) {
                m_logger->warn("WaveOut->PlayControl line has no mute control");
            } else if (MixerLControl* w = wave->getControl(MixerLine::CONTROL_MUTE)) {
                mute = w;
                // A refused unmute of the WaveOut line is not logged.
                if (!keep && unmute(w)) m_logger->info("WaveOut->PlayControl line unmuted");
            }
            if (!wave->hasControl(MixerLine::CONTROL_VOLUME)) {
                m_logger->warn("WaveOut line has no volume control");
            } else if (MixerLControl* v = wave->getControl(MixerLine::CONTROL_VOLUME)) {
                volume = v;
            } else {
                m_logger->error("Failed to get volume control for WaveOut line");
            }
            if (!play->hasControl(MixerLine::CONTROL_MUX))
                m_logger->warn("PlayControl line has no MUX control");
            else if (!play->selectSource(wave))
                m_logger->error("Failed to set WaveOut->PlayControl line as active line on PlayControl line MUX control");
        }
    }
    m_logger->warn("Selected play MUTE control: %s", describe(mute).c_str());
    m_logger->warn("Selected play VOLUME control: %s", describe(volume).c_str());
    m_playbackMute = mute;
    m_playbackVolume = volume;
    if (volume)
        m_playLevel = std::make_unique<VorlixMixerControl>(kPlayLevel, this, volume, VorlixMixerControl::KIND_LEVEL,
                                                           mixer.get());
    if (mute)
        m_playMute = std::make_unique<VorlixMixerControl>(kPlayMute, this, mute, VorlixMixerControl::KIND_MUTE,
                                                          mixer.get());
    if (m_logger->isDebugEnabled()) {
        m_logger->debug("Capture mixer setup complete, listing lines:");
        m_logger->debug("%s", mixer->listLines(0).c_str());
    }
    reportRange(m_playLevel.get());
    // The playback mute is pushed as well, so setSpeakerMuted follows the mixer's current mute
    // state.
    if (m_playLevel) onMixerControlChanged(m_playLevel.get());
    if (m_playMute) onMixerControlChanged(m_playMute.get());
}

void MediaManager::deleteCaptureMixerControls() {
    // The controls are moved out under the lock and destroyed after it is released, so their
    // destructors never run while the mixer lock is held. The raw pointers are cleared in the same
    // step, so no stale line control stays behind.
    std::unique_ptr<VorlixMixerControl> level, mute, boost;
    {
        Guard m(m_mixerLock);
        level = std::move(m_capLevel);
        mute = std::move(m_capMute);
        boost = std::move(m_capBoost);
        m_captureVolume = m_captureMute = m_captureBoost = nullptr;
    }
    m_logger->debug("Capture Mixer controls deleting...");
    level.reset();
    mute.reset();
    boost.reset();
    m_logger->debug("Capture Mixer controls deleted");
}

void MediaManager::deletePlaybackMixerControls() {
    std::unique_ptr<VorlixMixerControl> level, mute;
    {
        Guard m(m_mixerLock);
        level = std::move(m_playLevel);
        mute = std::move(m_playMute);
        m_playbackVolume = m_playbackMute = nullptr;
    }
    m_logger->debug("Playback Mixer controls deleting...");
    level.reset();
    mute.reset();
    m_logger->debug("Playback Mixer controls deleted");
}

// ---- changes and reports

void MediaManager::reportRange(VorlixMixerControl* control) {
    // Nothing is reported while destroying or when the core has no application. Mute controls have
    // no range report.
    if (!control || m_destroying.load()) return;
    VorlixApplication* app = m_core ? m_core->getApplication() : nullptr;
    if (!app) return;
    const int min = control->getMinimum(), max = control->getMaximum(), steps = control->getSteps();
    if (control == m_capLevel.get())
        app->onMicLevelRange(min, max, steps);
    else if (control == m_playLevel.get())
        app->onSpeakerLevelRange(min, max, steps);
    else if (control == m_capBoost.get())
        app->onMicBoostRange(min, max, steps);
}

void MediaManager::onMixerControlChanged(VorlixMixerControl* control) {
    // Controls that change after destruction has begun are ignored.
    if (!control || m_destroying.load()) return;
    Guard m(m_mixerLock);
    VorlixApplication* app = m_core ? m_core->getApplication() : nullptr;
    // The value is read once and used for both the record and the application callback.
    const int value = control->getValue();
    // With a usable range, the record keeps that range and the value as a percent. A flat range
    // stores 50 with maximum 100 and leaves the minimum as it was.
    auto storeLevel = [&](LevelRecord& r) {
        Guard g(r.lock);
        const int min = control->getMinimum(), max = control->getMaximum();
        if (max - min > 0) {
            r.minimum = min;
            r.maximum = max;
            r.value = percentOf(value, min, max);
        } else {
            r.value = 50;
            r.maximum = 100;
        }
    };
    // The record gets the percent, but the application gets the raw value; for example, 48 in
    // 0..64 stores 75 and reports 48.
    if (control == m_capLevel.get()) {
        storeLevel(m_captureLevelRecord);
        if (app) app->onMicLevel(value);
    } else if (control == m_playLevel.get()) {
        storeLevel(m_playbackLevelRecord);
        if (app) app->onSpeakerLevel(value);
    } else if (control == m_capBoost.get()) {
        {
            // The gain is stored raw, not as a percent. A flat range zeroes all three fields, so
            // setCaptureGain then clamps every request to 0.
            Guard g(m_captureGainRecord.lock);
            const int min = control->getMinimum(), max = control->getMaximum();
            const bool valid = max - min > 0;
            m_captureGainRecord.minimum = valid ? min : 0;
            m_captureGainRecord.maximum = valid ? max : 0;
            m_captureGainRecord.value = valid ? value : 0;
        }
        if (app) app->onMicBoost(value);
    } else if (control == m_capMute.get()) {
        // Any positive mute value counts as muted and is passed into the mute paths.
        setMicMuted(value > 0);
    } else if (control == m_playMute.get()) {
        setSpeakerMuted(value > 0);
    }
}

bool MediaManager::unmuteMixerControl(const char* name, const char* failure) {
    Guard m(m_mixerLock);
    VorlixMixerControl* c = findMixerControl(name);
    // This returns false when there is no control or it already reads 0, so only an actual change
    // counts. A refused setValue is logged with the caller's text.
    if (!c || c->getValue() == 0) return false;
    if (c->setValue(0)) return true;
    m_logger->warn("%s", failure);
    return false;
}

// ---- the echo canceller's level requests

int MediaManager::setLevelPercent(LevelRecord& r, const char* controlName, int percent) {
    // The mixer lock is taken before the record lock, the same order onMixerControlChanged uses.
    Guard m(m_mixerLock);
    Guard g(r.lock);
    // Asking for the percent already stored returns at once, without touching the mixer.
    if (percent == r.value) return r.value;
    const bool valid = r.maximum - r.minimum > 0;
    bool set = false;
    if (valid) {
        // For example, 50 percent of 0..65535 gives llround(32767.5) = 32768, so raw is 32768. 150
        // percent gives 98303, clamped to 65535. A negative percent gives a negative product, and
        // raw becomes the minimum.
        const long long product =
            std::llround(static_cast<double>(percent) * (static_cast<double>(r.maximum) - r.minimum) / 100.0);
        long long raw = product < 0 ? r.minimum : r.minimum + product;
        if (raw > r.maximum) raw = r.maximum;
        VorlixMixerControl* c = findMixerControl(controlName);
        set = c && c->setValue(static_cast<int>(raw));
    }
    // On success the requested percent is kept as given, even when it was clamped (150 stays 150).
    // Without a range or a control, or when the control refuses, the record falls back to 50.
    r.value = set ? percent : 50;
    return r.value;
}

void MediaManager::setCaptureLevel(int percent) { setLevelPercent(m_captureLevelRecord, kCapLevel, percent); }

void MediaManager::setPlaybackLevel(int percent) { setLevelPercent(m_playbackLevelRecord, kPlayLevel, percent); }

void MediaManager::setCaptureGain(int value) {
    Guard m(m_mixerLock);
    Guard g(m_captureGainRecord.lock);
    LevelRecord& r = m_captureGainRecord;
    if (value == r.value) return;
    // The request is clamped to the record's raw range. Without a boost control the range is 0..0,
    // so every value clamps to 0.
    const int clamped = value < r.minimum ? r.minimum : value > r.maximum ? r.maximum : value;
    // The clamped value is stored only when the boost control accepts it, and 0 otherwise.
    r.value = m_capBoost && m_capBoost->setValue(clamped) ? clamped : 0;
}

// The getters take only the record lock and return the cached value, without asking the mixer.
int MediaManager::getCaptureLevel() {
    Guard g(m_captureLevelRecord.lock);
    return m_captureLevelRecord.value;
}

int MediaManager::getPlaybackLevel() {
    Guard g(m_playbackLevelRecord.lock);
    return m_playbackLevelRecord.value;
}

int MediaManager::getCaptureGain() {
    Guard g(m_captureGainRecord.lock);
    return m_captureGainRecord.value;
}
