/*
 * Opens ALSA capture and playback PCMs with fixed 16-bit little-endian mono interleaved settings.
 * Frames move through blocking reads and writes, and whatever capture could not deliver is
 * zero-filled.
 */
#include "ios/platform/audio/AlsaDevice.h"

#ifdef VORLIX_ALSA

#include <alsa/asoundlib.h>

#include <cstring>

namespace {
constexpr unsigned kLatencyUs = 60000;

snd_pcm_t* openPcm(const std::string& device, snd_pcm_stream_t stream, int rate) {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, device.c_str(), stream, 0) < 0) return nullptr;
    // Software resampling is allowed, so a card that lacks the rate still opens. The latency is 60
    // ms.
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, unsigned(rate), 1,
                           kLatencyUs) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}
}  // namespace

AlsaSource::AlsaSource(int sampleRate, const std::string& device)
    : m_pcm(openPcm(device, SND_PCM_STREAM_CAPTURE, sampleRate)) {}

AlsaSource::~AlsaSource() {
    if (m_pcm) snd_pcm_close(static_cast<snd_pcm_t*>(m_pcm));
}

void AlsaSource::read(int16_t* dst, size_t frames) {
    size_t got = 0;
    auto* pcm = static_cast<snd_pcm_t*>(m_pcm);
    while (pcm && got < frames) {
        snd_pcm_sframes_t n = snd_pcm_readi(pcm, dst + got, snd_pcm_uframes_t(frames - got));
        if (n < 0) {
            // An overrun is recovered once; anything else gives silence.
            if (snd_pcm_recover(pcm, int(n), 1) < 0) break;
            continue;
        }
        got += size_t(n);
    }
    // Frames not delivered before an unrecoverable error become zero.
    std::memset(dst + got, 0, (frames - got) * sizeof(int16_t));
}

AlsaSink::AlsaSink(int sampleRate, const std::string& device)
    : m_pcm(openPcm(device, SND_PCM_STREAM_PLAYBACK, sampleRate)) {}

AlsaSink::~AlsaSink() {
    if (!m_pcm) return;
    // Drained first, so frames already queued play before the device closes.
    snd_pcm_drain(static_cast<snd_pcm_t*>(m_pcm));
    snd_pcm_close(static_cast<snd_pcm_t*>(m_pcm));
}

void AlsaSink::write(const int16_t* src, size_t frames) {
    size_t done = 0;
    auto* pcm = static_cast<snd_pcm_t*>(m_pcm);
    while (pcm && done < frames) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, src + done, snd_pcm_uframes_t(frames - done));
        if (n < 0) {
            // An error that snd_pcm_recover cannot clear drops the frames not yet written.
            if (snd_pcm_recover(pcm, int(n), 1) < 0) return;  // an underrun is recovered
            continue;
        }
        done += size_t(n);
    }
}

#endif
