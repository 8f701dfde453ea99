/*
 * Generates keypad tones as 16-bit samples, each the sum of two sines, all under one mutex.
 * playTone replaces the current tone at once. queueTone appends to a queue while a tone plays and
 * plays immediately otherwise. read synthesizes samples, fills the rest of the buffer with
 * silence, and takes the next queued entry once the current one's time has run out.
 */
#include "codec/audio/AudioProducerDTMF.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

struct Tone {
    int low;
    int high;
    int durationMs;
};

// Each entry gives the low and high frequency in Hz and the default duration in ms.
constexpr Tone kTones[17] = {
    {941, 1336, 125}, {697, 1209, 125}, {697, 1336, 125}, {697, 1477, 125}, {770, 1209, 125}, {770, 1336, 125},
    {770, 1477, 125}, {852, 1209, 125}, {852, 1336, 125}, {852, 1477, 125}, {697, 1633, 125}, {770, 1633, 125},
    {852, 1633, 125}, {941, 1633, 125}, {941, 1209, 125}, {941, 1477, 125}, {0, 0, 1500},
};

bool validIndex(int index) { return index >= 0 && index <= AudioProducerDTMF::kPauseIndex; }

}  // namespace

AudioProducerDTMF::AudioProducerDTMF(int sampleRate) : m_sampleRate(sampleRate), m_msPerSample(1000.0 / sampleRate) {}

AudioProducerDTMF::~AudioProducerDTMF() = default;

int AudioProducerDTMF::getSampleRate() { return m_sampleRate; }

int64_t AudioProducerDTMF::getPosition() {
    UniMutexLock lock(m_mutex);
    // The position is reported truncated to 32 bits, so it wraps after 2^32 ms.
    return static_cast<uint32_t>(m_positionMs);
}

void AudioProducerDTMF::setSampleRate(int rate) {
    UniMutexLock lock(m_mutex);
    m_sampleRate = rate;
    m_msPerSample = 1000.0 / rate;
}

// The match ignores case: digits 0-9 give 0-9, a-d give 10-13, '*' or 'e' gives 14, '#' or 'f'
// gives 15, and a space gives the pause index. Any other key gives -1.
int AudioProducerDTMF::getToneIndex(char key) {
    const char k = static_cast<char>(std::tolower(static_cast<unsigned char>(key)));
    if (k >= '0' && k <= '9') return k - '0';
    if (k >= 'a' && k <= 'd') return 10 + (k - 'a');
    if (k == '*' || k == 'e') return 14;
    if (k == '#' || k == 'f') return 15;
    if (k == ' ') return kPauseIndex;
    return -1;
}

int AudioProducerDTMF::getToneDuration(int index) { return validIndex(index) ? kTones[index].durationMs : 0; }
int AudioProducerDTMF::getToneLowFrequency(int index) { return validIndex(index) ? kTones[index].low : 0; }
int AudioProducerDTMF::getToneHighFrequency(int index) { return validIndex(index) ? kTones[index].high : 0; }

bool AudioProducerDTMF::isPlaying() {
    UniMutexLock lock(m_mutex);
    return m_endMs != 0;
}

bool AudioProducerDTMF::playTone(char key, int durationMs, double level) {
    int index = getToneIndex(key);
    const bool known = index >= 0;
    // An unknown key plays the pause, which stops the current tone, and the method reports false.
    if (!known) index = kPauseIndex;
    if (durationMs < 0) durationMs = getToneDuration(index);
    UniMutexLock lock(m_mutex);
    m_tone = index;
    m_elapsedMs = 0;
    m_silenceEndMs = 0;
    m_endMs = index == kPauseIndex ? 0 : durationMs;
    // Half the level for each sine keeps their sum within level * 32767.
    m_amplitude = level * 0.5;
    return known;
}

int AudioProducerDTMF::queueTone(char key, int durationMs, int gapMs, double level) {
    {
        UniMutexLock lock(m_mutex);
        // Queuing happens only while a tone plays; an unknown key is then dropped. A queued entry
        // is silent for gapMs and then sounds until durationMs + gapMs: 125 ms with a 50 ms gap is
        // silent from 0 to 50 and sounds from 50 to 175.
        if (m_endMs != 0) {
            const int index = getToneIndex(key);
            if (index < 0) return 0;
            if (durationMs < 0) durationMs = getToneDuration(index);
            if (gapMs < 0) gapMs = 0;
            m_queue.push_back({static_cast<uint8_t>(index), durationMs + gapMs, level, gapMs});
            return 0;
        }
    }
    playTone(key, durationMs, level);
    return 0;
}

int AudioProducerDTMF::read(void* buffer, int length) {
    if (length < 0) length = 0;
    // The byte count is clamped to zero and made even. The return value is always that whole even
    // count.
    length &= ~1;
    if (!buffer) return 0;
    int16_t* out = static_cast<int16_t*>(buffer);
    const int n = length / 2;
    UniMutexLock lock(m_mutex);
    const double low = kTones[m_tone].low, high = kTones[m_tone].high;
    constexpr double twoPi = 2 * std::numbers::pi;
    int i = 0;
    while (i < n && m_tone != kPauseIndex && m_elapsedMs < m_endMs && m_elapsedMs >= m_silenceEndMs) {
        // Elapsed ms are converted to seconds for the sine phase.
        const double t = m_elapsedMs / 1000;
        out[i++] = static_cast<int16_t>(static_cast<int>(
            (std::sin(twoPi * low * t) + std::sin(twoPi * high * t)) * m_amplitude * 32767));
        m_elapsedMs += m_msPerSample;
        m_positionMs += m_msPerSample;
    }
    if (i < n) {
        const bool ended = m_tone != kPauseIndex && m_elapsedMs >= m_endMs && m_elapsedMs >= m_silenceEndMs;
        std::memset(out + i, 0, static_cast<size_t>(n - i) * 2);
        const double rest = (n - i) * m_msPerSample;
        m_positionMs += rest;
        // The position always advances over the silence. Elapsed time advances only while the gap
        // or pause is still running, so the gap is counted in full.
        if (!ended) m_elapsedMs += rest;
    }
    // The end is checked once per read, so a tone that ends mid-buffer leaves the rest of that
    // buffer silent, and the next queued entry begins on the following read.
    if (m_elapsedMs >= m_endMs) {
        if (!m_queue.empty()) {
            const Queued next = m_queue.front();
            m_queue.pop_front();
            m_tone = next.index;
            m_elapsedMs = 0;
            m_endMs = next.endMs;
            m_silenceEndMs = next.gapMs;
            m_amplitude = next.level * 0.5;
        } else {
            m_elapsedMs = 0;
            m_endMs = 0;
        }
    }
    return length;
}
