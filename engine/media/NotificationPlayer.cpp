/*
 * Plays one notification resource in one of two ways: it feeds decoded PCM to an audio renderer,
 * or it hands the resource to a device that plays it itself. createNotificationPlayer picks the
 * kind from the device's class. The PCM player loads the sound once and converts it to 16-bit mono
 * at the renderer's rate. The renderer then pulls buffers through onRendererNeedsData on its own
 * thread while start and stop run on others, and m_mutex guards the samples and the position
 * between them. Both kinds report the end through onNotificationPlayerFinished, the PCM one once
 * per start.
 */
#include "engine/media/NotificationPlayer.h"

#include <algorithm>
#include <cstring>

#include "base/devices/DeviceEnumerator.h"
#include "base/logging/UniLogger.h"
#include "codec/audio/AudioResampler.h"
#include "codec/audio/UniWav.h"

namespace {

// Extra room behind resampled samples.
constexpr int kResampleSlackBytes = 8192;
// Buffers at or after the end before the renderer is told to stop: the
// sound's last buffer and two silent ones.
constexpr int kEndBuffers = 3;

}  // namespace

// ---- NotificationPlayer

NotificationPlayer::NotificationPlayer(ArcHandler* archive, NotificationPlayerOwner* owner, const UniStr& resource,
                                       const UniStr& displayName)
    : m_archive(archive), m_owner(owner), m_resource(resource), m_displayName(displayName) {}

NotificationPlayer::~NotificationPlayer() = default;

// The base player has no minimum play time and accepts any value.
bool NotificationPlayer::setMinimumPlayTime(int) { return true; }

// The base player cannot mute and answers 0.
int NotificationPlayer::setMuted(bool) { return 0; }

// ---- NotificationPlayerPCM

NotificationPlayerPCM::NotificationPlayerPCM(ArcHandler* archive, NotificationPlayerOwner* owner,
                                             const UniStr& resource, const UniStr& displayName,
                                             RendererAudio* renderer)
    : NotificationPlayer(archive, owner, resource, displayName), m_renderer(UniRef<RendererAudio>::retain(renderer)) {}

NotificationPlayerPCM::~NotificationPlayerPCM() = default;

bool NotificationPlayerPCM::loadSamples() {
    if (!m_owner) return false;
    UniRef<UniWav> sound(m_owner->loadAudioResource(getResourceName(), m_archive));
    if (!sound || !sound->isValid()) return false;
    // Conversion to 16 bits comes before mono. Each step replaces the sound, and a null result
    // ends the load with false.
    if (sound->getBitsPerSample() != 16) sound.reset(sound->to16Bit());
    if (sound && sound->getChannels() != 1) sound.reset(sound->toMono());
    if (!sound) return false;
    const int count = sound->getNumSamples();
    const auto* src = reinterpret_cast<const int16_t*>(sound->getData());
    const int rate = m_renderer->getAudioFormat().sampleRate;
    std::lock_guard<std::mutex> g(m_mutex);
    // A renderer that reports no positive rate gets the samples as they are.
    if (rate <= 0 || sound->getSampleRate() == rate) {
        m_samples.assign(src, src + count);
        m_sampleCount = count;
    } else {
        AudioResampler resampler(sound->getSampleRate(), rate);
        const int room = resampler.getOutputSamples(count);
        // The slack is given in bytes and each sample takes two, so room gains 4096 zeroed
        // samples. The count taken is the resampler's result, with a negative result treated as
        // zero, which makes the load fail.
        m_samples.assign(static_cast<size_t>(room + kResampleSlackBytes / 2), 0);
        const int n = resampler.resample(src, m_samples.data(), count);
        m_sampleCount = std::max(0, n);
    }
    return m_sampleCount > 0;
}

bool NotificationPlayerPCM::start(bool loop) {
    if (!m_renderer) return false;
    bool loaded;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        loaded = m_sampleCount > 0;
    }
    // Samples are loaded only on the first start, or again if an earlier load left none. Later
    // starts replay them.
    if (!loaded && !loadSamples()) return false;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // These are reset under the lock because the renderer thread may still read them from the
        // previous run.
        m_position = 0;
        m_played = 0;
        m_loop = loop;
    }
    m_endCount = 0;
    m_stopRequested = false;
    // This arms the single end report. m_endReported starts true, so onRendererStopped reports
    // nothing before the first start.
    m_endReported = false;
    m_renderer->addListener(this);
    m_renderer->handle_setStarted(true, 0);
    return true;
}

bool NotificationPlayerPCM::stop() {
    if (!m_renderer) return false;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // A stop before m_minSamples only marks the request and still returns true.
        // onRendererNeedsData then plays on to the minimum and counts end buffers from there.
        if (m_played < m_minSamples) {
            m_stopRequested = true;
            return true;
        }
    }
    m_renderer->handle_setStarted(false, 0);
    m_renderer->removeListener(this);
    // The renderer gives no callback for this stop, so the end is reported here.
    onRendererStopped();
    return true;
}

bool NotificationPlayerPCM::isPlaying() { return m_renderer && m_renderer->isStarted(); }

bool NotificationPlayerPCM::setMinimumPlayTime(int ms) {
    if (!m_renderer) return false;
    const AudioFormat f = m_renderer->getAudioFormat();
    std::lock_guard<std::mutex> g(m_mutex);
    // The minimum is counted in samples across all channels, computed as ms times rate / 1000,
    // then times the channels, with at least 1 channel. Example: 500 ms at 8000 Hz gives 4000
    // samples, or 8000 with 2 channels.
    m_minSamples = int64_t(std::max(1, f.channels)) * (int64_t(ms) * f.sampleRate / 1000);
    return true;
}

int NotificationPlayerPCM::setMuted(bool muted) {
    if (!m_renderer) return 0;
    return m_renderer->setMute(muted) ? 1 : 0;
}

void NotificationPlayerPCM::onRendererStopped() {
    // exchange lets only the first of stop() and the renderer's stop request report the end.
    if (m_owner && !m_endReported.exchange(true)) m_owner->onNotificationPlayerFinished(this);
}

void NotificationPlayerPCM::onRenderingStopRequested(Renderer*) { onRendererStopped(); }

bool NotificationPlayerPCM::onRendererNeedsData(Renderer*, void* buffer, int length, int) {
    auto* out = static_cast<int16_t*>(buffer);
    // length is in bytes, and s is the number of 16-bit samples that fit.
    const int s = length / 2;
    std::lock_guard<std::mutex> g(m_mutex);
    const int rest = m_sampleCount - m_position;
    // Trace with 1000 samples, position 900 and a 256-sample buffer: rest is 100 and those samples
    // are copied. A loop then continues with 156 samples from the start and leaves the position at
    // 156. Without a loop, 156 zeros follow and the end count rises.
    if (rest < s) {
        std::memcpy(out, m_samples.data() + m_position, size_t(rest) * 2);
        m_played += rest;
        if (m_loop && m_sampleCount > 0) {
            // The loop continues from the first sample, once per buffer.
            const int more = std::min(s - rest, m_sampleCount);
            std::memcpy(out + rest, m_samples.data(), size_t(more) * 2);
            std::fill(out + rest + more, out + s, int16_t(0));
            m_position = more;
            m_played += more;
        } else {
            std::fill(out + rest, out + s, int16_t(0));
            // The position stays at the end, so later buffers copy nothing. Each one is all
            // silence and raises m_endCount until it reaches kEndBuffers.
            m_position = m_sampleCount;
            ++m_endCount;
        }
    } else {
        std::memcpy(out, m_samples.data() + m_position, size_t(s) * 2);
        m_position += s;
        m_played += s;
    }
    // A pending stop adds one end buffer per call once the minimum is played, so a stopped sound
    // ends within three buffers, looping or not.
    if (m_stopRequested.load() && m_played >= m_minSamples) ++m_endCount;
    // False tells the renderer to stop pulling data.
    return m_endCount.load() < kEndBuffers;
}

// ---- NotificationPlayerResource

NotificationPlayerResource::NotificationPlayerResource(ArcHandler* archive, NotificationPlayerOwner* owner,
                                                       const UniStr& resource, bool loop, const UniStr& displayName,
                                                       ResourcePlayer* device)
    : NotificationPlayer(archive, owner, resource, displayName),
      m_device(UniRef<ResourcePlayer>::retain(device)),
      m_loop(loop),
      m_logger(UniLogger::getLogger("NotificationPlayerResource")) {}

NotificationPlayerResource::~NotificationPlayerResource() = default;

bool NotificationPlayerResource::start(bool) {
    if (!m_device) return false;
    if (!m_prepared) {
        // setResource runs once per player. It uses the loop flag given to the constructor, and
        // start's argument is ignored.
        if (!m_device->setResource(getResourceName().c_str(), m_loop)) return false;
        m_prepared = true;
    }
    m_device->addListener(this);
    return m_device->setPlaying(true);
}

bool NotificationPlayerResource::stop() {
    if (!m_device) return false;
    m_device->setPlaying(false);
    m_device->removeListener(this);
    // Only the first stop reports the end. onStopPlaying sets m_stopped, so a stop after a device
    // event reports nothing more.
    if (!m_stopped.exchange(true)) {
        if (m_owner) m_owner->onNotificationPlayerFinished(this);
        m_logger->debug("stop called, media manager notified");
    }
    return true;
}

bool NotificationPlayerResource::isPlaying() { return m_device && m_device->isPlaying(); }

void NotificationPlayerResource::onResourcePlayerEvent(ResourcePlayer*) { onStopPlaying(); }

void NotificationPlayerResource::onStopPlaying() {
    // Every device event is reported, unlike stop, which reports at most once.
    m_stopped = true;
    if (m_owner) m_owner->onNotificationPlayerFinished(this);
    m_logger->debug("onStopPlaying called");
}

// ---- factory

NotificationPlayer* createNotificationPlayer(ArcHandler* archive, NotificationPlayerOwner* owner,
                                             const UniStr& resource, bool loop, const UniStr& displayName,
                                             UniDevice* device) {
    if (!device) return nullptr;
    // Resource-playing classes must be a ResourcePlayer, and the audio renderer class must be a
    // RendererAudio. A device whose type does not match its class gives null.
    switch (device->getDeviceClass()) {
        case UniDevice::RESOURCE_PLAYER_AUDIO:
        case UniDevice::FLASHER:
        case UniDevice::VIBRATOR:
        case UniDevice::RINGER: {
            auto* player = dynamic_cast<ResourcePlayer*>(device);
            return player ? new NotificationPlayerResource(archive, owner, resource, loop, displayName, player)
                          : nullptr;
        }
        case UniDevice::RENDERER_AUDIO: {
            auto* renderer = dynamic_cast<RendererAudio*>(device);
            return renderer ? new NotificationPlayerPCM(archive, owner, resource, displayName, renderer) : nullptr;
        }
        default:
            return nullptr;
    }
}
