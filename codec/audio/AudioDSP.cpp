/*
 * Stores incoming 16-bit samples in a byte ring until it holds one transform length. It then reads
 * that block, transforms it into the spectrum buffer and empties the ring before calling the
 * listener. Turning the analyser on or off, or changing the rate, empties the ring.
 */
#include "codec/audio/AudioDSP.h"

#include "base/logging/UniLogger.h"

AudioDSP::AudioDSP(int sampleRate) : AudioDSP(sampleRate, new FFTReal(kOrder)) {}

// The ring starts with room for one block of 16-bit samples (two bytes each) plus 2 bytes.
AudioDSP::AudioDSP(int sampleRate, FFTReal* transform)
    : m_logger(UniLogger::getLogger("Codecs.AudioDSP")),
      m_sampleRate(sampleRate),
      m_fifo(2 * transform->getLength() + 2),
      m_transform(transform),
      m_length(transform->getLength()),
      m_block(static_cast<size_t>(m_length)),
      // Always room for the length + 2 values the listener is told of.
      m_spectrum(static_cast<size_t>(m_length) + 2, 0.0f) {}

AudioDSP::~AudioDSP() = default;

void AudioDSP::setEnabled(bool enabled) {
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    m_fifo.clear();
}

void AudioDSP::setSampleRate(int rate) {
    if (rate == m_sampleRate) return;
    m_sampleRate = rate;
    m_fifo.clear();
}

// Grows the ring keeping what it holds: the ring's own reallocation would
// scramble content that wraps around its end.
bool AudioDSP::reserve(int bytes) {
    const int content = m_fifo.getContentSize();
    std::vector<uint8_t> keep(static_cast<size_t>(content));
    if (content > 0) m_fifo.read(keep.data(), content);
    if (!m_fifo.setCapacity(bytes)) return false;
    if (content > 0) m_fifo.write(keep.data(), content);
    return true;
}

int AudioDSP::addSamples(const int16_t* samples, int count) {
    // Disabled, null or negative input stores nothing and returns 0.
    if (!m_enabled || !samples || count < 0) return 0;
    const int bytes = count * 2;
    // Grows the ring so that the new bytes fit beside what it holds, plus 2 spare. If that fails,
    // the ring is emptied, so the new samples replace the stored ones.
    if (m_fifo.getAvailableSize() < bytes && !reserve(bytes + m_fifo.getContentSize() + 2)) {
        m_logger->error("Failed to reserve space for the incoming %d samples. Stored samples will be discarded and "
                        "will be added incoming samples.",
                        count);
        m_fifo.clear();
    }
    if (m_fifo.write(samples, bytes) < bytes) m_logger->error("Failed to add all incoming samples.");

    // Below one block, nothing is handed out and the listener is not called.
    if (m_fifo.getContentSize() < m_length * 2) return 0;
    m_fifo.read(m_block.data(), m_length * 2);
    m_transform->transform(m_block.data(), m_spectrum.data());
    // Samples beyond the first block are thrown away along with the rest of the ring, so one call
    // yields at most one block.
    m_fifo.clear();
    if (!m_listener) return 0;
    return m_listener->onAudioBlock(this, m_block.data(), m_length, m_spectrum.data(), m_length + 2);
}
