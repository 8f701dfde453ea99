#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/containers/FifoBuffer.h"
#include "base/core/ReferencedObject.h"
#include "codec/audio/FFTReal.h"

class AudioDSP;
class UniLogger;

// Told of every block of decoded audio the analyser hands out, on the
// thread that called addSamples.
class AudioDSPListener {
public:
    virtual ~AudioDSPListener() = default;
    // samples: sampleCount 16-bit samples; spectrum: spectrumCount values
    // (the block length + 2). The answer is handed back by addSamples.
    virtual int onAudioBlock(AudioDSP* analyser, const int16_t* samples, int sampleCount, const float* spectrum,
                             int spectrumCount) = 0;
};

// Collects a call's decoded audio and hands each block of the transform's
// length, with its spectrum, to the listener (the level display). The FIFO
// is emptied after each block: with this platform's empty transform no
// sample is ever consumed, and it would otherwise grow for as long as the
// analyser is enabled. Used by one thread; no lock.
class AudioDSP : public ReferencedObject {
public:
    static constexpr int kOrder = 10;

    explicit AudioDSP(int sampleRate);
    // With a transform of the caller's (owned from now on).
    AudioDSP(int sampleRate, FFTReal* transform);
    ~AudioDSP() override;

    // A change of either discards what is stored.
    void setEnabled(bool enabled);
    void setSampleRate(int rate);
    bool isEnabled() const noexcept { return m_enabled; }
    int getSampleRate() const noexcept { return m_sampleRate; }
    // Not owned; null stops the calls.
    void setListener(AudioDSPListener* listener) { m_listener = listener; }

    // Stores count samples while enabled and hands out at most one block;
    // the listener's answer when it was called, else 0.
    int addSamples(const int16_t* samples, int count);

private:
    bool reserve(int bytes);

    UniLogger* m_logger;
    int32_t m_sampleRate;
    FifoBufferST m_fifo;
    std::unique_ptr<FFTReal> m_transform;
    AudioDSPListener* m_listener = nullptr;
    bool m_enabled = false;
    int m_length;
    std::vector<int16_t> m_block;
    std::vector<float> m_spectrum;
};
