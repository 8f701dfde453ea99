/*
 * Implements the phone's microphone and loudspeaker on the shared audio manager's voice unit, with
 * their fixed-name enumerators and a helper that starts capture on a notification. The capturer
 * registers itself with the manager and, on start, sets the manager up with the recording
 * callback. That callback renders input into the capturer's own buffers, zeroes them when muted
 * and dispatches them. The renderer registers with the playback callback, which fills each render
 * buffer through fillBuffer: it pulls 20 ms blocks from the listeners and stages the tail of a
 * block for the next call. Both destructors deregister only while the manager still points at
 * them.
 */
#include "ios/devices/iOSAudioDevices.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "ios/platform/Application.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/audio/AudioManager.h"

namespace {

constexpr const char* kCaptureName = "Default Capture iOS";
constexpr const char* kPlaybackName = "Default Playback";

// Tests the low four address bits, that is, 16-byte alignment.
bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

}  // namespace

// ---- CapturerAudio_iOSAudioRecord

CapturerAudio_iOSAudioRecord::CapturerAudio_iOSAudioRecord(const char* deviceName)
    : CapturerAudio(deviceName, DEVICE_IMPL_PLATFORM_MIC),
      m_sampleRate(iOSHardwareCapabilities::getAudioSampleRate()),
      m_logger(UniLogger::getLogger("zerevedivuzevor.CapturerAudio_iOSAudioRecord")) {
    // One mono buffer with no storage yet; onRecorded allocates it on the first callback.
    m_bufferList.mNumberBuffers = 1;
    m_bufferList.mBuffers[0].mNumberChannels = 1;
    m_bufferList.mBuffers[0].mDataByteSize = 0;
    m_bufferList.mBuffers[0].mData = nullptr;
    m_helper = new CapturerAudioHelper(this);
    // The manager keeps this capturer as the context of the recording callback.
    AudioManager::sharedAudioManager()->setCapturer(this);
}

CapturerAudio_iOSAudioRecord::~CapturerAudio_iOSAudioRecord() {
    // Deleting the helper first removes its observer, so a late-start notification cannot reach a
    // capturer being destroyed.
    delete m_helper;
    // Cut the running unit's input callback off before the buffers go.
    AudioManager* manager = AudioManager::sharedAudioManager();
    // Another capturer may have replaced this one in the manager; it is then left in place.
    if (manager->capturer() == this)
        manager->setCapturer(nullptr);
    std::free(m_bufferList.mBuffers[0].mData);
}

bool CapturerAudio_iOSAudioRecord::handle_start(int) {
    Application::State state = Application::shared().applicationState();
    // While inactive or in the background, start reports success without touching the unit, and
    // the state stays as it was.
    if (state == Application::STATE_INACTIVE || state == Application::STATE_BACKGROUND) {
        m_logger->debug("--> Not starting audio unit");
        return true;
    }
    UniLockGuard lock(m_startLock);
    AudioManager* manager = AudioManager::sharedAudioManager();
    // The lock and the started check keep two starts from setting the unit up twice; the state
    // becomes running only when this call started it.
    if (!manager->isAudioUnitStarted()) {
        m_logger->debug("--> Really starting audio unit");
        manager->setupAudioManager(ios_recordingCallback);
        manager->startAudioUnit();
        m_state.store(STATE_RUNNING);
    }
    return true;
}

bool CapturerAudio_iOSAudioRecord::handle_stop(int) {
    // Stops the shared unit whether or not this capturer started it.
    AudioManager::sharedAudioManager()->stopAudioUnit();
    m_state.store(STATE_STOPPED);
    return true;
}

OSStatus CapturerAudio_iOSAudioRecord::onRecorded(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts,
                                                  uint32_t bus, uint32_t frames) {
    // Mono 16-bit samples take two bytes per frame, so 512 frames need 1024 bytes.
    const uint32_t size = frames * uint32_t(sizeof(int16_t));
    for (uint32_t i = 0; i < m_bufferList.mNumberBuffers; ++i) {
        AudioBuffer& b = m_bufferList.mBuffers[i];
        // A buffer is reallocated only when the period size changes; malloc gets at least one byte
        // so that zero frames still yield storage.
        if (b.mData && b.mDataByteSize == size)
            continue;
        std::free(b.mData);
        b.mDataByteSize = size;
        b.mData = std::malloc(size ? size : 1);
        if (!aligned16(b.mData))
            std::printf("ios_recordingCallback misaligned buffer at index %d\n", int(i));
    }
    // Input is rendered into the capturer's own buffer list; the callback's ioData is never used.
    OSStatus status = AudioUnitRender(AudioManager::sharedAudioManager()->audioUnit(), flags, ts, bus, frames,
                                      &m_bufferList);
    // After a failed render the buffer is still dispatched and noErr is returned.
    if (status != noErr)
        m_logger->warn("Error %d in recording call back (inNumberFrames*sizeof(UInt16): %lu, %tu)", int(status),
                       (unsigned long)size, ptrdiff_t(m_bufferList.mBuffers[0].mDataByteSize));
    const bool muted = m_muted.load();
    for (uint32_t i = 0; i < m_bufferList.mNumberBuffers; ++i) {
        AudioBuffer& b = m_bufferList.mBuffers[i];
        // Muting zeroes the rendered samples, so listeners still receive a buffer every period.
        if (muted)
            std::memset(b.mData, 0, b.mDataByteSize);
        dispatch(b.mData, int(b.mDataByteSize));
    }
    return noErr;
}

OSStatus ios_recordingCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                               const AudioTimeStamp* inTimeStamp, uint32_t inBusNumber, uint32_t inNumberFrames,
                               AudioBufferList*) {
    // The context is read as a CapturerAudio and then downcast, so it must point at a
    // CapturerAudio_iOSAudioRecord.
    auto* capturer = static_cast<CapturerAudio_iOSAudioRecord*>(static_cast<CapturerAudio*>(inRefCon));
    if (!capturer)
        return noErr;
    return capturer->onRecorded(ioActionFlags, inTimeStamp, inBusNumber, inNumberFrames);
}

// ---- RendererAudio_iOSAudioTrack

RendererAudio_iOSAudioTrack::RendererAudio_iOSAudioTrack(const char* deviceName)
    : RendererAudio_iOSAudioTrack(deviceName, iOSHardwareCapabilities::getAudioSampleRate()) {}

// A 20 ms block holds rate × 0.02 samples of two bytes: 16000 Hz gives 640 bytes and 48000 Hz
// gives 1920.
RendererAudio_iOSAudioTrack::RendererAudio_iOSAudioTrack(const char* deviceName, int32_t sampleRate)
    : RendererAudio(deviceName, DEVICE_IMPL_PLATFORM_RENDERER),
      m_sampleRate(sampleRate),
      m_blockBytes(int(sampleRate * 0.02 * 2)),
      m_logger(UniLogger::getLogger("zerevedivuzevor.RendererAudio_iOSAudioTrack")) {
    // Rates above 48000 Hz are capped to the staging size, so a block then holds less than 20 ms.
    if (m_blockBytes > kStagingBytes)
        m_blockBytes = kStagingBytes;
    AudioManager::sharedAudioManager()->setRenderer(this, ios_playbackCallback);
}

RendererAudio_iOSAudioTrack::~RendererAudio_iOSAudioTrack() {
    AudioManager* manager = AudioManager::sharedAudioManager();
    // The renderer and its callback are cleared together, and only when this renderer is still the
    // current one.
    if (manager->renderer() == this)
        manager->setRenderer(nullptr, nullptr);
}

bool RendererAudio_iOSAudioTrack::handle_setStarted(bool on, int) {
    // Setting the state it already has changes nothing, including the queue.
    if (m_started.load() == on)
        return true;
    m_fifo.clear();
    if (on) {
        m_logger->debug("Playback started.");
    } else {
        {
            // On stop, the staged tail is dropped under the callback's lock, so a later start
            // cannot play stale bytes.
            std::lock_guard lock(m_stagingMutex);
            m_readPos = 0;
            m_fillLevel = 0;
            std::memset(m_staging, 0, sizeof m_staging);
        }
        m_logger->debug("Playback stopped.");
    }
    m_started.store(on);
    return true;
}

int RendererAudio_iOSAudioTrack::write(const void* data, int length) {
    // Null data or a non-positive length is ignored; the answer is always 0.
    if (data && length > 0)
        m_fifo.write(data, length);
    return 0;
}

int RendererAudio_iOSAudioTrack::fillBuffer(void* dst, int length) {
    auto* out = static_cast<uint8_t*>(dst);
    // The destination is zeroed first, so any part not filled below plays silence.
    std::memset(out, 0, size_t(length));
    // Muted output reports a full buffer of silence without pulling from the listeners.
    if (m_muted.load())
        return length;
    std::lock_guard lock(m_stagingMutex);
    int filled = 0;
    const int remaining = int(m_fillLevel) - int(m_readPos);
    // Example with 640-byte blocks: a 1000-byte request with nothing staged pulls one block
    // straight into the output, then stages a new block, copies its first 360 bytes and keeps
    // readPos 360. The next 1000-byte request copies the 280 staged bytes, pulls one block to
    // reach 920, and stages another block for the last 80 bytes.
    if (remaining >= length) {
        std::memcpy(out, m_staging + m_readPos, size_t(length));
        m_readPos = uint16_t(m_readPos + length);
        return length;
    }
    if (remaining > 0) {
        std::memcpy(out, m_staging + m_readPos, size_t(remaining));
        filled = remaining;
    }
    // The staging is emptied before new blocks are pulled, so a failed pull leaves nothing stale
    // behind.
    m_readPos = 0;
    m_fillLevel = 0;

    const int B = m_blockBytes;
    // Only whole blocks go straight into the output; the part after them is served from a staged
    // block.
    const int n = (length - filled) / B;
    if (n >= 1) {
        if (!requestData(out + filled, n * B, 0)) {
            m_logger->info(kStopRequestedText);
            notifyStopRequested();
            // A refused pull asks for a stop and reports only the bytes filled so far; the rest
            // stays zero.
            return filled;
        }
        filled += n * B;
    }
    const int rest = length - filled;
    if (rest == 0)
        return length;
    std::memset(m_staging, 0, size_t(B));
    if (!requestData(m_staging, B, 0)) {
        m_logger->info(kStopRequestedText);
        notifyStopRequested();
        return filled;
    }
    // The block never exceeds kStagingBytes, so the positions fit in 16 bits.
    m_fillLevel = uint16_t(B);
    std::memcpy(out + filled, m_staging, size_t(rest));
    m_readPos = uint16_t(rest);
    return length;
}

OSStatus ios_playbackCallback(void* inRefCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t,
                              uint32_t, AudioBufferList* ioData) {
    auto* renderer = static_cast<RendererAudio_iOSAudioTrack*>(static_cast<RendererAudio*>(inRefCon));
    // Without a renderer or a buffer list, nothing is filled.
    if (!renderer || !ioData)
        return noErr;
    UniLogger* logger = renderer->logger();
    const int count = int(ioData->mNumberBuffers);
    for (int i = 0; i < count; ++i) {
        AudioBuffer& b = ioData->mBuffers[i];
        // A buffer without storage is skipped and the other buffers are still filled.
        if (!b.mData) {
            logger->error("ios_playbackCallback NULL render buffer");
            continue;
        }
        if (!aligned16(b.mData))
            logger->error("ios_playbackCallback misaligned buffer");
        const int size = int(b.mDataByteSize);
        // Each buffer is filled on its own from the same staged stream; a short fill leaves zeros
        // in the rest.
        const int filled = renderer->fillBuffer(b.mData, size);
        if (filled < size)
            logger->warn("Not enough bytes available to fill %d_chn render buffer[%d/%d]: %d/%d filled.",
                         int(b.mNumberChannels), i + 1, count, filled, size);
    }
    return noErr;
}

// ---- Enumerators

MMEnumeratorCapturerAudio_iOSAudioRecord::MMEnumeratorCapturerAudio_iOSAudioRecord()
    : MMEnumeratorCapturerAudio("AudioRecord_iOS") {
    refresh();
}

// A refresh appends the fixed name only when it is missing, so repeated calls keep a single entry.
UniStrArray MMEnumeratorCapturerAudio_iOSAudioRecord::getDeviceNames() { return m_list.refresh({kCaptureName}); }

UniStr MMEnumeratorCapturerAudio_iOSAudioRecord::getDefaultName() { return m_list.first(); }

CapturerAudio* MMEnumeratorCapturerAudio_iOSAudioRecord::createCapturerAudio(int index) {
    UniStr name(kCaptureName);
    // When the index is outside the list, the name stays the fixed capture name.
    m_list.get(index, name);
    return new CapturerAudio_iOSAudioRecord(name.c_str());
}

MMEnumeratorRendererAudio_iOSAudioTrack::MMEnumeratorRendererAudio_iOSAudioTrack()
    : MMEnumeratorRendererAudio("AudioTrack") {
    refresh();
}

UniStrArray MMEnumeratorRendererAudio_iOSAudioTrack::getDeviceNames() { return m_list.refresh({kPlaybackName}); }

UniStr MMEnumeratorRendererAudio_iOSAudioTrack::getDefaultName() { return m_list.first(); }

RendererAudio* MMEnumeratorRendererAudio_iOSAudioTrack::createRendererAudio(int index) {
    // Index 0 and any index out of the list give the first device.
    UniStr name;
    // With the single listed name, index 0 is the only index in range, so every other index in
    // range is refused.
    if (index != 0 && index >= 0 && index < m_list.size())
        return nullptr;
    if (!m_list.get(0, name))
        return nullptr;
    return new RendererAudio_iOSAudioTrack(name.c_str());
}

// ---- CapturerAudioHelper

CapturerAudioHelper::CapturerAudioHelper(Capturer* host) : m_host(host) {
    // The observer captures this; the destructor removes all of this helper's observations.
    NotificationCenter::defaultCenter().addObserver(this, kForceStartNotification, nullptr,
                                                    [this](const Notification&) { startCallHandler(); });
}

CapturerAudioHelper::~CapturerAudioHelper() { NotificationCenter::defaultCenter().removeObserver(this); }

void CapturerAudioHelper::startCallHandler() {
    // The start goes through the host's handle_start, so it is still refused while the application
    // is not active.
    if (m_host)
        m_host->handle_start(0);
}
