/*
 * Implements the voice-processing I/O unit; the AudioUnit calls at the end forward to a VoiceUnit
 * or answer InvalidParameter for a null unit. Properties and state change under m_mutex. start
 * either spawns a thread that paces periods by the monotonic clock or, in AudioIO's manual-tick
 * mode, leaves runPeriod to AudioIO::tick. Each period reads the source into m_input and calls the
 * input callback, which may pull that audio through AudioUnitRender. The render callback then
 * fills m_output for the sink, with m_callbackMutex held across the whole period.
 */
#include "ios/platform/audio/VoiceUnit.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ios/platform/audio/AudioIO.h"
#include "ios/platform/audio/AudioSession.h"

// The definition behind the opaque AudioComponent handle; handles are checked by address against
// kVoiceProcessingIO.
struct AudioComponentRecord {
    AudioComponentDescription desc;
};

namespace {
const AudioComponentRecord kVoiceProcessingIO{
    {kAudioUnitType_Output, kAudioUnitSubType_VoiceProcessingIO, kAudioUnitManufacturer_Apple, 0, 0}};

uint64_t hostTimeNs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Accepts only mono 16-bit signed integer linear PCM with one frame per packet, so a frame and a
// packet are both 2 bytes; the packed flag is not required and any positive rate passes.
bool isSupportedFormat(const AudioStreamBasicDescription& f) {
    return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & kAudioFormatFlagIsSignedInteger) &&
           f.mChannelsPerFrame == 1 && f.mBitsPerChannel == 16 && f.mBytesPerFrame == 2 &&
           f.mFramesPerPacket == 1 && f.mBytesPerPacket == 2 && f.mSampleRate > 0;
}

// 16-byte aligned sample storage, so that the devices' alignment checks
// hold on real buffers.
struct AlignedBuffer {
    int16_t* data = nullptr;
    size_t frames = 0;
    // Reallocates only when the frame count changes, without keeping old samples. For 1024 frames:
    // ((2048 + 16 + 15) / 16) * 16 = 2064 bytes, a multiple of 16 as aligned_alloc needs, leaving
    // 16 bytes past the samples for the shifted view.
    void resize(size_t n) {
        if (n == frames) return;
        std::free(data);
        // Room for a misaligned view (fault injection) two bytes in.
        size_t bytes = ((n * 2 + 16 + 15) / 16) * 16;
        data = static_cast<int16_t*>(std::aligned_alloc(16, bytes));
        frames = n;
    }
    ~AlignedBuffer() { std::free(data); }
};
}  // namespace

class VoiceUnit {
public:
    VoiceUnit() { AudioIO::shared().addLive(1); }
    // Stops first; a unit destroyed on its own I/O thread cannot join itself, so that thread is
    // detached.
    ~VoiceUnit() {
        stop();
        if (m_thread.joinable()) {
            if (m_thread.get_id() == std::this_thread::get_id())
                m_thread.detach();
            else
                m_thread.join();
        }
        AudioIO::shared().addLive(-1);
    }

    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         const void* data, uint32_t size);
    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                         uint32_t* size);
    OSStatus initialize();
    OSStatus uninitialize();
    OSStatus start();
    OSStatus stop();
    OSStatus renderInput(AudioUnitRenderActionFlags* flags, uint32_t bus, uint32_t frames, AudioBufferList* list);
    void runPeriod();

private:
    double rate() const;
    void threadMain();
    // True on the thread running this unit's period: the unit's own thread, or a manual tick's
    // thread while runPeriod lasts.
    bool onIOThread() const { return m_ioThread.load() == std::this_thread::get_id(); }

    std::mutex m_mutex;  // properties and state
    // Held while a callback runs; a change of callback waits for it, so the
    // old context is never called after the change returns.
    std::recursive_mutex m_callbackMutex;
    bool m_inputEnabled = false;
    bool m_outputEnabled = true;
    AudioStreamBasicDescription m_inFormat{};   // output scope of element 1
    AudioStreamBasicDescription m_outFormat{};  // input scope of element 0
    AURenderCallbackStruct m_inputCB{};
    AURenderCallbackStruct m_renderCB{};
    uint32_t m_shouldAllocate = 1;
    bool m_initialized = false;
    std::atomic<bool> m_running{false};
    bool m_manual = false;
    uint32_t m_periodFrames = 0;
    double m_sampleTime = 0;

    std::thread m_thread;
    std::atomic<std::thread::id> m_ioThread{};

    // The recorded input of the period in progress.
    AlignedBuffer m_input;
    // True only while the input callback runs, the only time AudioUnitRender may read m_input.
    bool m_inputReady = false;
    uint32_t m_inputFrames = 0;
    AlignedBuffer m_output;
};

// Input format rate first, then output, then the session's preferred rate; with neither format set
// and a reset session that is 44100.
double VoiceUnit::rate() const {
    if (m_inFormat.mSampleRate > 0) return m_inFormat.mSampleRate;
    if (m_outFormat.mSampleRate > 0) return m_outFormat.mSampleRate;
    return AudioSession::shared().preferredSampleRate();
}

OSStatus VoiceUnit::setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                const void* data, uint32_t size) {
    // Element and scope ranges are checked before the property id, so a bad element answers
    // InvalidElement even for an unknown property.
    if (element > 1) return kAudioUnitErr_InvalidElement;
    if (scope > kAudioUnitScope_Output) return kAudioUnitErr_InvalidScope;
    switch (id) {
    case kAudioOutputUnitProperty_EnableIO: {
        if (!data || size != sizeof(uint32_t)) return kAudioUnitErr_InvalidParameter;
        uint32_t v;
        std::memcpy(&v, data, sizeof v);
        std::lock_guard lock(m_mutex);
        // EnableIO and StreamFormat are fixed once the unit is initialised; start initialises it
        // too.
        if (m_initialized) return kAudioUnitErr_CannotDoInCurrentContext;
        if (element == 1 && scope == kAudioUnitScope_Input)
            m_inputEnabled = v != 0;
        else if (element == 0 && scope == kAudioUnitScope_Output)
            m_outputEnabled = v != 0;
        else
            return kAudioUnitErr_InvalidScope;
        return noErr;
    }
    case kAudioUnitProperty_StreamFormat: {
        if (!data || size != sizeof(AudioStreamBasicDescription)) return kAudioUnitErr_InvalidParameter;
        AudioStreamBasicDescription f;
        std::memcpy(&f, data, sizeof f);
        // The format is checked before the lock, so a bad format answers FormatNotSupported even
        // on an initialised unit.
        if (!isSupportedFormat(f)) return kAudioUnitErr_FormatNotSupported;
        std::lock_guard lock(m_mutex);
        if (m_initialized) return kAudioUnitErr_CannotDoInCurrentContext;
        if (element == 1 && scope == kAudioUnitScope_Output)
            m_inFormat = f;
        else if (element == 0 && scope == kAudioUnitScope_Input)
            m_outFormat = f;
        else
            return kAudioUnitErr_InvalidScope;
        return noErr;
    }
    case kAudioOutputUnitProperty_SetInputCallback:
    case kAudioUnitProperty_SetRenderCallback: {
        // The size must match even when data is null; null data installs an all-null callback,
        // which clears it.
        if (size != sizeof(AURenderCallbackStruct)) return kAudioUnitErr_InvalidParameter;
        AURenderCallbackStruct cb{};
        if (data) std::memcpy(&cb, data, sizeof cb);
        bool input = id == kAudioOutputUnitProperty_SetInputCallback;
        if (input ? element != 1 : element != 0) return kAudioUnitErr_InvalidElement;
        if (scope == kAudioUnitScope_Output) return kAudioUnitErr_InvalidScope;
        // Wait for a callback in progress unless we are inside it.
        std::unique_lock<std::recursive_mutex> cbLock(m_callbackMutex, std::defer_lock);
        // On the I/O thread the period in progress already holds m_callbackMutex. Taking it before
        // m_mutex matches runPeriod's order.
        if (!onIOThread()) cbLock.lock();
        std::lock_guard lock(m_mutex);
        (input ? m_inputCB : m_renderCB) = cb;
        return noErr;
    }
    case kAudioUnitProperty_ShouldAllocateBuffer: {
        if (!data || size != sizeof(uint32_t)) return kAudioUnitErr_InvalidParameter;
        if (element != 1 || scope != kAudioUnitScope_Output) return kAudioUnitErr_InvalidScope;
        std::lock_guard lock(m_mutex);
        std::memcpy(&m_shouldAllocate, data, sizeof(uint32_t));
        return noErr;
    }
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus VoiceUnit::getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                void* data, uint32_t* size) {
    if (!data || !size) return kAudioUnitErr_InvalidParameter;
    if (element > 1) return kAudioUnitErr_InvalidElement;
    std::lock_guard lock(m_mutex);
    // Copies only when the caller's *size holds the whole value, then writes back the size used: a
    // uint32 query with *size of 8 returns with *size 4.
    auto put = [&](const void* v, uint32_t n) -> OSStatus {
        if (*size < n) return kAudioUnitErr_InvalidParameter;
        std::memcpy(data, v, n);
        *size = n;
        return noErr;
    };
    switch (id) {
    case kAudioOutputUnitProperty_EnableIO: {
        uint32_t v;
        if (element == 1 && scope == kAudioUnitScope_Input)
            v = m_inputEnabled;
        else if (element == 0 && scope == kAudioUnitScope_Output)
            v = m_outputEnabled;
        else
            return kAudioUnitErr_InvalidScope;
        return put(&v, sizeof v);
    }
    case kAudioUnitProperty_StreamFormat:
        if (element == 1 && scope == kAudioUnitScope_Output) return put(&m_inFormat, sizeof m_inFormat);
        if (element == 0 && scope == kAudioUnitScope_Input) return put(&m_outFormat, sizeof m_outFormat);
        return kAudioUnitErr_InvalidScope;
    case kAudioOutputUnitProperty_SetInputCallback:
        return put(&m_inputCB, sizeof m_inputCB);
    case kAudioUnitProperty_SetRenderCallback:
        return put(&m_renderCB, sizeof m_renderCB);
    case kAudioUnitProperty_ShouldAllocateBuffer:
        return put(&m_shouldAllocate, sizeof m_shouldAllocate);
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus VoiceUnit::initialize() {
    std::lock_guard lock(m_mutex);
    m_initialized = true;
    return noErr;
}

OSStatus VoiceUnit::uninitialize() {
    if (m_running) return kAudioUnitErr_CannotDoInCurrentContext;
    std::lock_guard lock(m_mutex);
    m_initialized = false;
    return noErr;
}

OSStatus VoiceUnit::start() {
    AudioIO& io = AudioIO::shared();
    // The attempt is noted before any refusal, so refused starts are counted too, and an injected
    // start fault answers even a unit already running.
    io.noteStartAttempt();
    if (OSStatus fault = io.takeStartFault()) return fault;
    if (m_running) return noErr;
    // A thread that ran stop from inside its own callback was not joined then; it is joined here
    // before a new one starts.
    if (m_thread.joinable()) m_thread.join();  // a thread asked to stop from inside
    {
        std::lock_guard lock(m_mutex);
        m_initialized = true;
        // Buffers are sized from the rate and the session's preferred buffer duration, both read
        // again at each start.
        m_periodFrames = AudioIO::periodFrames(rate(), AudioSession::shared().preferredIOBufferDuration());
        m_input.resize(m_periodFrames);
        m_output.resize(m_periodFrames);
        m_sampleTime = 0;
        m_manual = io.manualTick();
    }
    m_running = true;
    if (m_manual)
        io.registerRunning(this);
    else {
        io.registerRunning(nullptr);
        m_thread = std::thread([this] { threadMain(); });
    }
    return noErr;
}

OSStatus VoiceUnit::stop() {
    // The exchange makes a second or concurrent stop a no-op, so only one caller unregisters and
    // joins.
    if (!m_running.exchange(false)) return noErr;
    AudioIO& io = AudioIO::shared();
    if (m_manual) {
        // Waits for a tick in progress (not when called from inside it).
        std::lock_guard tick(io.m_tickMutex);
        io.unregisterRunning(this);
    } else {
        io.unregisterRunning(nullptr);
        // Joining from the I/O thread would wait on itself; there the thread exits after the
        // current period, since m_running is now false, and the next start or the destructor joins
        // it.
        if (!onIOThread() && m_thread.joinable()) m_thread.join();
    }
    return noErr;
}

void VoiceUnit::threadMain() {
    // Set for the thread's whole life, so callbacks and AudioUnitRender see they are on the I/O
    // thread.
    m_ioThread = std::this_thread::get_id();
    // For 1024 frames at 48000 Hz: llround(1e9 * 1024 / 48000) = 21333333 ns.
    const int64_t periodNs = int64_t(std::llround(1e9 * m_periodFrames / rate()));
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (m_running.load()) {
        runPeriod();
        // Deadlines advance from the previous deadline, not from now, so time spent in runPeriod
        // does not drift the schedule; the carry keeps tv_nsec below one second.
        next.tv_nsec += periodNs;
        while (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Far behind (a stalled machine): start the schedule afresh rather
        // than run a burst of periods.
        int64_t lateNs = (now.tv_sec - next.tv_sec) * 1000000000LL + (now.tv_nsec - next.tv_nsec);
        // With 21333333 ns periods, being 30 ms late resets the deadline to now and runs the next
        // period without sleeping.
        if (lateNs > periodNs) {
            next = now;
            continue;
        }
        // clock_nanosleep returns its error rather than setting errno; an EINTR wake sleeps again
        // to the same absolute deadline unless the unit stopped, and a deadline already past
        // returns at once.
        while (m_running.load() && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
    }
    m_ioThread = std::thread::id{};
}

void VoiceUnit::runPeriod() {
    AudioIO& io = AudioIO::shared();
    // Held for the whole period, so setProperty from another thread waits until the old callbacks
    // can no longer run.
    std::lock_guard cbLock(m_callbackMutex);
    // Checked under the callback lock: a stop that arrived while waiting for it skips the period.
    if (!m_running) return;
    bool inputOn, outputOn;
    AURenderCallbackStruct inputCB, renderCB;
    uint32_t frames;
    {
        // Callbacks and flags are copied so the callbacks may call setProperty, which takes
        // m_mutex, without deadlock.
        std::lock_guard lock(m_mutex);
        inputOn = m_inputEnabled;
        outputOn = m_outputEnabled;
        inputCB = m_inputCB;
        renderCB = m_renderCB;
        frames = m_periodFrames;
    }
    AudioTimeStamp ts;
    ts.mSampleTime = m_sampleTime;
    ts.mHostTime = hostTimeNs();
    // The caller's thread becomes the I/O thread for the period and the previous id is put back at
    // the end, so a manual tick's thread passes onIOThread only during runPeriod.
    std::thread::id previous = m_ioThread.exchange(std::this_thread::get_id());

    if (inputOn) {
        auto source = io.source();
        if (source)
            source->read(m_input.data, frames);
        else
            std::memset(m_input.data, 0, frames * 2);
        m_inputFrames = frames;
        // Cleared right after the callback, so AudioUnitRender outside it answers
        // CannotDoInCurrentContext.
        m_inputReady = true;
        if (inputCB.inputProc) {
            AudioUnitRenderActionFlags flags = 0;
            // Bus 1 with no buffer list: the callback pulls the samples itself through
            // AudioUnitRender.
            inputCB.inputProc(inputCB.inputProcRefCon, &flags, &ts, 1, frames, nullptr);
        }
        m_inputReady = false;
    }
    if (outputOn) {
        int16_t* out = m_output.data;
        // An injected misalignment shifts the view 2 bytes in; the allocation's spare 16 bytes
        // cover it.
        if (io.takeMisalignment()) out = reinterpret_cast<int16_t*>(reinterpret_cast<char*>(out) + 2);
        // Zeroed first, so with no render callback, or one that writes nothing, the sink gets
        // silence.
        std::memset(out, 0, frames * 2);
        if (renderCB.inputProc) {
            AudioBufferList list;
            list.mNumberBuffers = 1;
            list.mBuffers[0].mNumberChannels = 1;
            list.mBuffers[0].mDataByteSize = frames * 2;
            list.mBuffers[0].mData = out;
            AudioUnitRenderActionFlags flags = 0;
            renderCB.inputProc(renderCB.inputProcRefCon, &flags, &ts, 0, frames, &list);
        }
        if (auto sink = io.sink()) sink->write(out, frames);
    }
    // Advances even when both directions are off: after three 480-frame periods the next timestamp
    // reads 1440.
    m_sampleTime += frames;
    m_ioThread = previous;
}

OSStatus VoiceUnit::renderInput(AudioUnitRenderActionFlags*, uint32_t bus, uint32_t frames, AudioBufferList* list) {
    if (bus != 1) return kAudioUnitErr_InvalidElement;
    if (!list) return kAudioUnitErr_InvalidParameter;
    // m_inputReady confines calls to the input callback and onIOThread to its thread.
    if (!m_inputReady || !onIOThread()) return kAudioUnitErr_CannotDoInCurrentContext;
    if (frames > m_inputFrames) return kAudioUnitErr_TooManyFramesToProcess;
    uint32_t n = list->mNumberBuffers;
    if (n > 1) return kAudioUnitErr_InvalidParameter;  // the storage holds one
    for (uint32_t i = 0; i < n; ++i) {
        const AudioBuffer& b = list->mBuffers[i];
        // Every buffer is checked before the fault and before any copy, so a refusal changes
        // nothing; a 256-frame call needs mDataByteSize of at least 512.
        if (!b.mData && !m_shouldAllocate) return kAudioUnitErr_InvalidParameter;
        if (b.mData && b.mDataByteSize < frames * 2) return kAudioUnitErr_TooManyFramesToProcess;
    }
    // An injected fault hits a call that would have worked.
    if (OSStatus fault = AudioIO::shared().takeRenderFault()) return fault;
    for (uint32_t i = 0; i < n; ++i) {
        AudioBuffer& b = list->mBuffers[i];
        // With allocation on, the buffer points at m_input itself, which the next period
        // overwrites.
        if (!b.mData) b.mData = m_input.data;  // the unit's own, valid during the callback
        if (b.mData != m_input.data) std::memcpy(b.mData, m_input.data, frames * 2);
        b.mDataByteSize = frames * 2;
    }
    return noErr;
}

AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* d) {
    // A non-null inComponent asks for the component after it, and there is none; zero fields match
    // anything and the flags are not compared.
    if (inComponent || !d) return nullptr;
    auto match = [](uint32_t want, uint32_t have) { return want == 0 || want == have; };
    const auto& k = kVoiceProcessingIO.desc;
    if (match(d->componentType, k.componentType) && match(d->componentSubType, k.componentSubType) &&
        match(d->componentManufacturer, k.componentManufacturer))
        return &kVoiceProcessingIO;
    return nullptr;
}

OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance) {
    if (!outInstance) return kAudioUnitErr_InvalidParameter;
    *outInstance = nullptr;
    // outInstance was cleared above, so a refused call leaves it null.
    if (inComponent != &kVoiceProcessingIO) return kAudioUnitErr_InvalidParameter;
    *outInstance = new VoiceUnit;
    return noErr;
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance) {
    if (!inInstance) return kAudioUnitErr_InvalidParameter;
    // The destructor stops the unit, joins or detaches its thread and undoes the constructor's
    // addLive(1).
    delete inInstance;
    return noErr;
}

OSStatus AudioUnitSetProperty(AudioUnit u, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* data, uint32_t size) {
    return u ? u->setProperty(id, scope, element, data, size) : kAudioUnitErr_InvalidParameter;
}

OSStatus AudioUnitGetProperty(AudioUnit u, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              void* data, uint32_t* size) {
    return u ? u->getProperty(id, scope, element, data, size) : kAudioUnitErr_InvalidParameter;
}

OSStatus AudioUnitInitialize(AudioUnit u) { return u ? u->initialize() : kAudioUnitErr_InvalidParameter; }
OSStatus AudioUnitUninitialize(AudioUnit u) { return u ? u->uninitialize() : kAudioUnitErr_InvalidParameter; }
OSStatus AudioOutputUnitStart(AudioUnit u) { return u ? u->start() : kAudioUnitErr_InvalidParameter; }
OSStatus AudioOutputUnitStop(AudioUnit u) { return u ? u->stop() : kAudioUnitErr_InvalidParameter; }

OSStatus AudioUnitRender(AudioUnit u, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, uint32_t bus,
                         uint32_t frames, AudioBufferList* list) {
    return u ? u->renderInput(flags, bus, frames, list) : kAudioUnitErr_InvalidParameter;
}

// Used by AudioIO::tick.
void voiceUnitRunPeriod(VoiceUnit* unit) { unit->runPeriod(); }
