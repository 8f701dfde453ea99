/*
 * Supplies the audio sources and sinks that a voice unit reads and writes. The AudioIO singleton
 * holds the current source and sink, the units ticked by hand, and injectable faults for tests.
 * Sources fill the whole request, padding with silence. RingBufferSink stores played frames so
 * that LoopbackSource or a test can read them back. tick runs one period of each manually driven
 * unit outside m_mutex, so a unit's callbacks can call back into AudioIO. The take methods consume
 * fault counts one per call, and reset clears the settings but leaves the running units and the
 * live count.
 */
#include "ios/platform/audio/AudioIO.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

void voiceUnitRunPeriod(VoiceUnit* unit);

void SilenceSource::read(int16_t* dst, size_t frames) { std::memset(dst, 0, frames * sizeof(int16_t)); }

SineSource::SineSource(double frequencyHz, double sampleRate, double amplitude)
    : m_step(2 * std::numbers::pi * frequencyHz / sampleRate), m_amplitude(std::clamp(amplitude, 0.0, 1.0)) {}

void SineSource::read(int16_t* dst, size_t frames) {
    for (size_t i = 0; i < frames; ++i) {
        dst[i] = int16_t(std::lround(32767 * m_amplitude * std::sin(m_phase)));
        m_phase += m_step;
        // Wrapping keeps the phase small, so sin does not lose precision over a long run.
        if (m_phase > 2 * std::numbers::pi) m_phase -= 2 * std::numbers::pi;
    }
}

WavFileSource::WavFileSource(const std::string& path, bool loop) : m_loop(loop) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return;
    // Only mono files are kept; anything else leaves m_file null, and every read is silent.
    if (info.channels != 1) {
        sf_close(f);
        return;
    }
    m_file = f;
    m_rate = info.samplerate;
}

WavFileSource::~WavFileSource() {
    if (m_file) sf_close(static_cast<SNDFILE*>(m_file));
}

void WavFileSource::read(int16_t* dst, size_t frames) {
    size_t got = 0;
    if (m_file) {
        auto* f = static_cast<SNDFILE*>(m_file);
        // At the end of data a looping source rewinds. If a read after a rewind still returns
        // nothing, the loop ends; any frames read clear the flag.
        bool rewound = false;
        while (got < frames) {
            sf_count_t n = sf_read_short(f, dst + got, sf_count_t(frames - got));
            if (n > 0) {
                got += size_t(n);
                rewound = false;
                continue;
            }
            // An empty file must not spin.
            if (!m_loop || rewound || sf_seek(f, 0, SEEK_SET) < 0) break;
            rewound = true;
        }
    }
    std::memset(dst + got, 0, (frames - got) * sizeof(int16_t));
}

// At least one frame, so the modulo arithmetic never divides by zero.
RingBufferSink::RingBufferSink(size_t capacityFrames) : m_ring(std::max<size_t>(capacityFrames, 1)) {}

void RingBufferSink::write(const int16_t* src, size_t frames) {
    std::lock_guard lock(m_mutex);
    size_t cap = m_ring.size();
    for (size_t i = 0; i < frames; ++i) {
        // A full ring drops the new frame and counts it rather than overwriting old ones. With
        // capacity 4 holding 4 frames, writing 3 frames adds 3 overflows.
        if (m_size == cap) {
            ++m_overflows;
            continue;
        }
        m_ring[(m_head + m_size) % cap] = src[i];
        ++m_size;
    }
}

size_t RingBufferSink::read(int16_t* dst, size_t frames) {
    std::lock_guard lock(m_mutex);
    // Returns fewer frames than asked when fewer are buffered; the frames read are consumed.
    size_t n = std::min(frames, m_size);
    for (size_t i = 0; i < n; ++i) dst[i] = m_ring[(m_head + i) % m_ring.size()];
    m_head = (m_head + n) % m_ring.size();
    m_size -= n;
    return n;
}

size_t RingBufferSink::available() const {
    std::lock_guard lock(m_mutex);
    return m_size;
}

// Copies the buffered frames oldest first, without consuming them.
std::vector<int16_t> RingBufferSink::snapshot() const {
    std::lock_guard lock(m_mutex);
    std::vector<int16_t> out(m_size);
    for (size_t i = 0; i < m_size; ++i) out[i] = m_ring[(m_head + i) % m_ring.size()];
    return out;
}

uint64_t RingBufferSink::overflows() const {
    std::lock_guard lock(m_mutex);
    return m_overflows;
}

void LoopbackSource::read(int16_t* dst, size_t frames) {
    // Frames that have not been played yet come back as silence.
    size_t n = m_played ? m_played->read(dst, frames) : 0;
    std::memset(dst + n, 0, (frames - n) * sizeof(int16_t));
}

WavFileSink::WavFileSink(const std::string& path, int sampleRate) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // What a call played is private: the file is the user's alone.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // SF_TRUE hands the descriptor to libsndfile, which closes it in sf_close; the descriptor is
    // closed here only when opening fails.
    m_file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!m_file) ::close(fd);
}

WavFileSink::~WavFileSink() { close(); }

bool WavFileSink::isOpen() const {
    std::lock_guard lock(m_mutex);
    return m_file != nullptr;
}

void WavFileSink::write(const int16_t* src, size_t frames) {
    std::lock_guard lock(m_mutex);
    if (!m_file) return;
    sf_count_t n = sf_write_short(static_cast<SNDFILE*>(m_file), src, sf_count_t(frames));
    if (n > 0) m_frames += uint64_t(n);
}

// A second call finds m_file null and does nothing; sf_close finishes the file.
void WavFileSink::close() {
    std::lock_guard lock(m_mutex);
    if (m_file) sf_close(static_cast<SNDFILE*>(m_file));
    m_file = nullptr;
}

void TeeSink::write(const int16_t* src, size_t frames) {
    // Either side may be null and is then skipped.
    if (m_a) m_a->write(src, frames);
    if (m_b) m_b->write(src, frames);
}

AudioIO& AudioIO::shared() {
    static AudioIO io;
    return io;
}

void AudioIO::setSource(std::shared_ptr<AudioSource> source) {
    std::lock_guard lock(m_mutex);
    m_source = std::move(source);
}

void AudioIO::setSink(std::shared_ptr<AudioSink> sink) {
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

std::shared_ptr<AudioSource> AudioIO::source() const {
    std::lock_guard lock(m_mutex);
    return m_source;
}

std::shared_ptr<AudioSink> AudioIO::sink() const {
    std::lock_guard lock(m_mutex);
    return m_sink;
}

void AudioIO::setManualTick(bool manual) {
    std::lock_guard lock(m_mutex);
    m_manual = manual;
}

bool AudioIO::manualTick() const {
    std::lock_guard lock(m_mutex);
    return m_manual;
}

int AudioIO::tick() {
    // Ticks run one at a time. Units are copied first, so m_mutex is not held while they run.
    std::lock_guard tick(m_tickMutex);
    std::vector<VoiceUnit*> units;
    {
        std::lock_guard lock(m_mutex);
        for (VoiceUnit* u : m_running)
            if (u) units.push_back(u);
    }
    int served = 0;
    for (VoiceUnit* u : units) {
        {
            // A callback of an earlier unit may have stopped this one.
            std::lock_guard lock(m_mutex);
            if (std::find(m_running.begin(), m_running.end(), u) == m_running.end()) continue;
        }
        // Runs with only m_tickMutex held.
        voiceUnitRunPeriod(u);
        ++served;
    }
    return served;
}

uint32_t AudioIO::periodFrames(double sampleRate, double bufferDuration) {
    // Rounds half up and never goes below one: 48000 Hz at 0.005 s gives 240, 44100 Hz at 0.0232 s
    // gives 1023, and a zero duration gives 1.
    double frames = std::floor(sampleRate * bufferDuration + 0.5);
    return frames < 1 ? 1 : uint32_t(frames);
}

void AudioIO::failStarts(OSStatus status, int count) {
    std::lock_guard lock(m_mutex);
    m_startFault = status;
    m_startFaults = count;
}

void AudioIO::failRenders(OSStatus status, int count) {
    std::lock_guard lock(m_mutex);
    m_renderFault = status;
    m_renderFaults = count;
}

void AudioIO::misalignRenderBuffers(int count) {
    std::lock_guard lock(m_mutex);
    m_misaligned = count;
}

// After failStarts(s, 2), the next two calls return s and later ones return noErr; a zero or
// negative count injects nothing.
OSStatus AudioIO::takeStartFault() {
    std::lock_guard lock(m_mutex);
    if (m_startFaults <= 0) return noErr;
    --m_startFaults;
    return m_startFault;
}

OSStatus AudioIO::takeRenderFault() {
    std::lock_guard lock(m_mutex);
    if (m_renderFaults <= 0) return noErr;
    --m_renderFaults;
    return m_renderFault;
}

bool AudioIO::takeMisalignment() {
    std::lock_guard lock(m_mutex);
    if (m_misaligned <= 0) return false;
    --m_misaligned;
    return true;
}

std::vector<int64_t> AudioIO::startAttempts() const {
    std::lock_guard lock(m_mutex);
    return m_attempts;
}

void AudioIO::setClock(std::function<int64_t()> clock) {
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

void AudioIO::noteStartAttempt() {
    std::lock_guard lock(m_mutex);
    // Milliseconds from the test clock when one is set, otherwise from steady_clock.
    int64_t now = m_clock ? m_clock()
                          : std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
    m_attempts.push_back(now);
}

void AudioIO::addLive(int delta) {
    std::lock_guard lock(m_mutex);
    m_live += delta;
}

int AudioIO::liveUnits() const {
    std::lock_guard lock(m_mutex);
    return m_live;
}

int AudioIO::runningUnits() const {
    std::lock_guard lock(m_mutex);
    return int(m_running.size());
}

// Threaded units are counted as null entries: only manual ones are ticked.
void AudioIO::registerRunning(VoiceUnit* unit) {
    std::lock_guard lock(m_mutex);
    m_running.push_back(unit);
}

// Removes one entry only, so a unit registered twice needs two calls.
void AudioIO::unregisterRunning(VoiceUnit* unit) {
    std::lock_guard lock(m_mutex);
    auto it = std::find(m_running.begin(), m_running.end(), unit);
    if (it != m_running.end()) m_running.erase(it);
}

void AudioIO::reset() {
    std::lock_guard lock(m_mutex);
    m_source.reset();
    m_sink.reset();
    m_manual = false;
    // The fault statuses stay set, but no count is left to deliver them.
    m_startFaults = m_renderFaults = m_misaligned = 0;
    m_attempts.clear();
    m_clock = nullptr;
}
