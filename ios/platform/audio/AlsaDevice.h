#pragma once

// The machine's sound card as the unit's microphone and loudspeaker, for a
// build with VORLIX_ALSA on (never in CI: test machines have no card).

#ifdef VORLIX_ALSA

#include <string>

#include "ios/platform/audio/AudioIO.h"

// Reads 16-bit mono frames from an ALSA capture device ("default" unless
// named); silence when the device cannot be opened or fails.
class AlsaSource : public AudioSource {
public:
    AlsaSource(int sampleRate, const std::string& device = "default");
    ~AlsaSource() override;
    bool isOpen() const { return m_pcm != nullptr; }
    void read(int16_t* dst, size_t frames) override;

private:
    void* m_pcm = nullptr;  // snd_pcm_t
};

// Plays 16-bit mono frames on an ALSA playback device.
class AlsaSink : public AudioSink {
public:
    AlsaSink(int sampleRate, const std::string& device = "default");
    ~AlsaSink() override;
    bool isOpen() const { return m_pcm != nullptr; }
    void write(const int16_t* src, size_t frames) override;

private:
    void* m_pcm = nullptr;  // snd_pcm_t
};

#endif
