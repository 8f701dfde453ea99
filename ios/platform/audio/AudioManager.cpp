/*
 * Owns one voice-processing I/O unit and the audio session around it, with every change guarded by
 * one process-wide mutex. setCapturer and setRenderer record the device contexts and the playback
 * callback. setupAudioManager builds a fresh unit: it wires the input callback to the current
 * capturer and, when a playback callback is registered, wires that callback to the current
 * renderer. startAudioUnit configures and activates the session and starts the unit with retries;
 * stopAudioUnit stops and disposes of it. The unit pointer and the device contexts sit in atomics
 * so callbacks can read them without the mutex. A session interruption stops the unit and leaves a
 * flag that the next start clears.
 */
#include "ios/platform/audio/AudioManager.h"

#include <sys/types.h>

#include <chrono>
#include <thread>

#include "base/logging/UniLogger.h"
#include "base/threads/UniMutex.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/audio/AudioSession.h"

namespace {
// Guards the singleton's creation and every look at or change of the
// started flag; made when the program loads.
UniMutex g_audioMutex;
// Published with release only after full construction, so the lock-free fast path in
// sharedAudioManager sees a built object.
std::atomic<AudioManager*> g_shared{nullptr};

// The same category options are used by the set-up and by every session configuration.
constexpr uint32_t kSessionOptions =
    AudioSession::OptionMixWithOthers | AudioSession::OptionAllowBluetooth | AudioSession::OptionDefaultToSpeaker;
// Retries happen only on the two session statuses tested in startAudioUnit. A sleep follows each
// failing attempt, so the worst case waits 10 x 100 ms = 1 s before giving up.
constexpr int kStartAttempts = 10;
constexpr int64_t kStartRetryMs = 100;

// Mono, packed, signed 16-bit PCM at the hardware's reported rate: 1 channel x 16 bits = 2 bytes
// per frame, one frame per packet. Both the microphone side and the loudspeaker side of the unit
// use it.
AudioStreamBasicDescription voiceFormat() {
    AudioStreamBasicDescription f;
    f.mSampleRate = iOSHardwareCapabilities::getAudioSampleRate();
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    f.mChannelsPerFrame = 1;
    f.mBitsPerChannel = 16;
    f.mBytesPerFrame = 2;
    f.mBytesPerPacket = 2;
    f.mFramesPerPacket = 1;
    return f;
}

void logSessionError(UniLogger* logger, const char* what, const AudioSession::Error& e) {
    logger->error("Failed %s: %zd %s", what, ssize_t(e.code), e.description.c_str());
}

// True when kind shares k's family bits and is numerically at least k, so a later model in the
// same family qualifies, while a device of another family with a larger value does not.
bool atLeastInFamily(int32_t kind, int32_t k) {
    return (kind & iOSHardwareCapabilities::kFamilyMask) == (k & iOSHardwareCapabilities::kFamilyMask) && kind >= k;
}
}  // namespace

AudioManager::AudioManager() : m_logger(UniLogger::getLogger("zerevedivuzevor.AudioManager")) {}

AudioManager::~AudioManager() {
    // Disposes only a started unit; a unit that was built but never started is left for the
    // exchange below.
    stopAudioUnit();
    // A unit built but never started is still ours.
    if (AudioUnit unit = m_audioUnit.exchange(nullptr)) AudioComponentInstanceDispose(unit);
}

AudioManager* AudioManager::sharedAudioManager() {
    // Fast path without the lock; the second load under g_audioMutex stops two first callers from
    // both building a manager.
    AudioManager* m = g_shared.load(std::memory_order_acquire);
    if (m) return m;
    UniMutexLock lock(g_audioMutex);
    m = g_shared.load(std::memory_order_acquire);
    if (!m) {
        m = new AudioManager;  // lives for the process
        g_shared.store(m, std::memory_order_release);
    }
    return m;
}

void AudioManager::setCapturer(CapturerAudio* capturer) {
    UniMutexLock lock(g_audioMutex);
    // The new capturer is not installed here; only the next setupAudioManager passes it as the
    // input callback's context. Registering the same pointer again leaves the unit untouched.
    CapturerAudio* old = m_capturer.exchange(capturer, std::memory_order_acq_rel);
    // Cut a departing device off the unit; returns once no callback for it
    // runs any more.
    if (old && old != capturer) {
        if (AudioUnit unit = audioUnit()) {
            AURenderCallbackStruct none{};
            AudioUnitSetProperty(unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1, &none,
                                 sizeof none);
        }
    }
}

void AudioManager::setRenderer(RendererAudio* renderer, AURenderCallback playbackCallback) {
    UniMutexLock lock(g_audioMutex);
    RendererAudio* old = m_renderer.exchange(renderer, std::memory_order_acq_rel);
    // Stored even when null, in which case setupAudioManager installs no render callback at all.
    m_playCB.store(playbackCallback, std::memory_order_release);
    if (old && old != renderer) {
        if (AudioUnit unit = audioUnit()) {
            AURenderCallbackStruct none{};
            AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Global, 0, &none,
                                 sizeof none);
        }
    }
}

void AudioManager::checkStatus(OSStatus status, const char* action) {
    if (status != noErr) m_logger->warn("Error received in %s, code: %zd", action, ssize_t(status));
}

void AudioManager::setupAudioManager(AURenderCallback inputCallback) {
    // Held throughout so that a device unregistering meanwhile is cut off
    // from the new unit too.
    UniMutexLock lock(g_audioMutex);
    m_logger->info("Setting up AudioManager");
    // stopAudioUnit acts only on a started unit and also nulls m_audioUnit, so the exchange below
    // then finds nothing.
    if (audioUnit()) stopAudioUnit();
    // A unit that was built but never started (or whose start failed) is
    // disposed of here rather than leaked.
    if (AudioUnit stale = m_audioUnit.exchange(nullptr)) AudioComponentInstanceDispose(stale);

    AudioSession::shared().setCategory(AudioSession::CategoryPlayAndRecord, kSessionOptions);

    AudioComponentDescription desc;
    desc.componentType = kAudioUnitType_Output;
    desc.componentSubType = kAudioUnitSubType_VoiceProcessingIO;
    desc.componentManufacturer = kAudioUnitManufacturer_Apple;
    AudioComponent component = AudioComponentFindNext(nullptr, &desc);
    AudioUnit unit = nullptr;
    // Failures here and in the property calls below are only logged, and set-up carries on
    // regardless.
    checkStatus(AudioComponentInstanceNew(component, &unit), "AudioComponentInstanceNew");
    // Published before configuration, so audioUnit() answers the new unit from here on.
    m_audioUnit.store(unit, std::memory_order_release);

    uint32_t one = 1;
    // Element 1 is the microphone side and element 0 the loudspeaker side of the I/O unit; both
    // directions are switched on.
    checkStatus(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &one,
                                     sizeof one),
                "AudioUnitSetProperty_EnableIO_kAudioUnitScope_Input");
    checkStatus(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &one,
                                     sizeof one),
                "AudioUnitSetProperty_EnableIO_kAudioUnitScope_Output");

    AudioStreamBasicDescription format = voiceFormat();
    // The format applies where the program meets the unit: the output scope of the microphone
    // element (what the input callback renders) and the input scope of the loudspeaker element
    // (what the render callback supplies).
    checkStatus(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &format,
                                     sizeof format),
                "AudioUnitSetProperty_StreamFormat_kAudioUnitScope_Output");
    checkStatus(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format,
                                     sizeof format),
                "AudioUnitSetProperty_StreamFormat_kAudioUnitScope_Input");

    // The context is whichever capturer is registered now, possibly null; a later setCapturer for
    // a different device clears this callback.
    AURenderCallbackStruct input{inputCallback, capturer()};
    checkStatus(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1,
                                     &input, sizeof input),
                "AudioUnitSetProperty_SetInputCallback_kAudioUnitScope_Global");

    if (AURenderCallback playCB = m_playCB.load(std::memory_order_acquire)) {
        AURenderCallbackStruct render{playCB, renderer()};
        checkStatus(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Global, 0,
                                         &render, sizeof render),
                    "AudioUnitSetProperty_SetRenderCallback_kAudioUnitScope_Global");
    }

    // Lets the unit allocate the buffers that the input callback renders microphone samples into.
    checkStatus(AudioUnitSetProperty(unit, kAudioUnitProperty_ShouldAllocateBuffer, kAudioUnitScope_Output, 1,
                                     &one, sizeof one),
                "AudioUnitSetProperty_ShouldAllocateBuffer_kAudioUnitScope_Output");

    // AudioUnitInitialize runs only for the first unit this manager builds; later set-ups
    // deactivate the session instead.
    if (!m_initialized) {
        checkStatus(AudioUnitInitialize(unit), "AudioUnitInitialize");
        m_initialized = true;
    } else {
        AudioSession::shared().setActive(false);
    }
}

void AudioManager::startAudioUnit() {
    UniMutexLock lock(g_audioMutex);
    // Does nothing while the unit runs.
    if (m_unitStarted) return;
    // A new start clears any interruption left over from an earlier stop.
    m_interruptedOnPlayback = false;
    // configAudioSession ends with the session inactive, so it is activated again right after.
    configAudioSession();
    AudioSession::Error error;
    if (!AudioSession::shared().setActive(true, &error)) logSessionError(m_logger, "setActive", error);

    AudioUnit unit = audioUnit();
    OSStatus status = noErr;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        status = AudioOutputUnitStart(unit);
        // Only these two session refusals are retried; noErr or any other status ends the loop at
        // once and is reported below.
        if (status != kAudioSessionErrorInsufficientPriority && status != kAudioSessionErrorUnspecified) break;
        if (m_sleep)
            m_sleep(kStartRetryMs);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(kStartRetryMs));
    }
    checkStatus(status, "AudioOutputUnitStart");
    // Only a running unit counts as started, so a failed start can be
    // retried by the next capture start.
    m_unitStarted = status == noErr;
}

void AudioManager::stopAudioUnit() {
    UniMutexLock lock(g_audioMutex);
    if (!m_unitStarted) return;
    // Nulled first, so from here audioUnit() answers null while the unit is stopped and disposed
    // of.
    if (AudioUnit unit = m_audioUnit.exchange(nullptr, std::memory_order_acq_rel)) {
        OSStatus status = AudioOutputUnitStop(unit);
        // Disposed of whatever the stop answered; the status is only logged.
        AudioComponentInstanceDispose(unit);
        checkStatus(status, "AudioOutputUnitStop");
    }
    AudioSession::shared().setActive(false);
    // Cleared even when no unit was held, so a later start goes through the full path again.
    m_unitStarted = false;
}

bool AudioManager::isAudioUnitStarted() {
    UniMutexLock lock(g_audioMutex);
    return m_unitStarted;
}

// Example: a device in the IPHONE_8 family or later gets 0.02 s, which at 48000 Hz is a 960-frame
// period; every kind not listed gets 0.08 s, or 3840 frames.
double AudioManager::preferredIOBufferDuration(int32_t kind) {
    bool fast = atLeastInFamily(kind, IOS_DEVICE_IPHONE_8) || kind == IOS_DEVICE_IPHONE_7 ||
                atLeastInFamily(kind, IOS_DEVICE_IPAD_5) || atLeastInFamily(kind, IOS_DEVICE_IPAD_MINI_2);
    return fast ? 0.02 : 0.08;
}

// Requests the category, sample rate and buffer duration, then activates the session and
// deactivates it at once. Each failure is logged and the next step still runs, and the session is
// left inactive.
void AudioManager::configAudioSession() {
    AudioSession& session = AudioSession::shared();
    AudioSession::Error error;
    if (!session.setCategory(AudioSession::CategoryPlayAndRecord, kSessionOptions, &error))
        logSessionError(m_logger, "setCategory", error);

    double rate = iOSHardwareCapabilities::getAudioSampleRate();
    m_logger->info("Requesting AudioSession I/O sample rate of %f Hz", rate);
    if (!session.setPreferredSampleRate(rate, &error)) logSessionError(m_logger, "setPreferredSampleRate", error);

    double duration = preferredIOBufferDuration(iOSHardwareCapabilities::getDeviceKind());
    m_logger->info("Requesting AudioSession I/O buffer duration of %f ms", duration * 1000);
    if (!session.setPreferredIOBufferDuration(duration, &error))
        logSessionError(m_logger, "setPreferredIOBufferDuration", error);

    if (!session.setActive(true, &error)) logSessionError(m_logger, "setActive", error);
    session.setActive(false);
}

void AudioManager::setupAudioSession() {
    // Runs later on the main loop; the session reports interruptions through
    // audioSessionInterruptionListener with this manager as context.
    MainLoop& loop = MainLoop::main();
    loop.async([this, &loop] {
        m_logger->debug("Setting up AudioSession");
        AudioSession::shared().initialize(&loop, &AudioManager::audioSessionInterruptionListener, this);
        configAudioSession();
    });
}

void AudioManager::audioSessionInterruptionListener(void* context, uint32_t state) {
    static_cast<AudioManager*>(context)->handleInterruption(state);
}

void AudioManager::handleInterruption(uint32_t state) {
    m_logger->info("Audio interruption called, state: %u", state);
    // The flag set here is cleared by an end event or by the next startAudioUnit; the end event
    // itself restarts nothing.
    if (state == AudioSession::kInterruptionBegin) {
        m_logger->info("Audio interruption start");
        m_interruptedOnPlayback = true;
        stopAudioUnit();
    } else if (state == AudioSession::kInterruptionEnd) {
        if (m_interruptedOnPlayback) {
            m_logger->info("Audio interruption end");
            m_interruptedOnPlayback = false;
        }
    }
}

// Taken under the audio mutex, which startAudioUnit also holds while sleeping, so a change never
// lands in the middle of a start.
void AudioManager::setSleepFunction(std::function<void(int64_t)> sleep) {
    UniMutexLock lock(g_audioMutex);
    m_sleep = std::move(sleep);
}
