/*
 * Carries 16-bit samples from put to get through a thread-safe byte FIFO. Each put and get records
 * the current fill in ms into a moving window, and get steers the delay by the window's minimum.
 * The buffer starts in recovery and delivers nothing until put has filled it to the recovery
 * level. onStarving re-enters recovery. The optional measures are posted as 0 on reset and on
 * destruction.
 */
#include "codec/audio/AudioJitterBuffer.h"

#include "base/measure/MeasureRepo.h"
#include "base/logging/UniLogger.h"

namespace {

const char* const kMeasureSuffixes[5] = {"jbSize", "jbRecovering", "mw_jbMin", "mw_jbAvg", "mw_jbMax"};

}  // namespace

AudioJitterBuffer::AudioJitterBuffer(int sampleRate, int targetDelayMs, int maxDelayMs, int dropThresholdMs,
                                     int recoveryLevelMs, bool adaptive, const char* name, MeasureRepo* measures,
                                     std::unique_ptr<TimeMovingWindowInt> window)
    : m_logger(UniLogger::getLogger("zuvodevadevirov.AudioJitterBuffer")),
      m_sampleRate(sampleRate),
      m_targetMs(targetDelayMs),
      m_maxDelayMs(maxDelayMs),
      m_dropThresholdMs(dropThresholdMs),
      m_recoveryMs(recoveryLevelMs),
      m_adaptive(adaptive),
      m_fifo(static_cast<int>(int64_t(sampleRate) * maxDelayMs * 2 / 1000)),
      m_window(window ? std::move(window) : std::make_unique<TimeMovingWindowInt>(kWindowMs, kWindowCapacity)),
      m_measures(measures),
      m_name(name ? name : "") {
    // Each measure name is the buffer's name, a dot and one suffix, such as "name.jbSize".
    if (m_measures)
        for (int i = 0; i < 5; ++i) m_measureNames[i] = UniStr(m_name.c_str()) + "." + kMeasureSuffixes[i];
    m_logger->debug("Created AudioJitterBuffer (%s) with Freq=%d", m_name.c_str(), m_sampleRate);
}

AudioJitterBuffer::~AudioJitterBuffer() { postMeasures(0); }

void AudioJitterBuffer::postMeasures(double value) {
    if (!m_measures) return;
    for (const UniStr& n : m_measureNames) m_measures->addSample(n.c_str(), value);
}

int AudioJitterBuffer::getFillMs() {
    if (m_sampleRate <= 0) return 0;
    // Bytes / 2 samples, converted to ms: 1600 bytes at 8000 Hz are 800 samples, which is 100 ms.
    return static_cast<int>(int64_t(m_fifo.getContentSize() / 2) * 1000 / m_sampleRate);
}

int AudioJitterBuffer::put(const int16_t* samples, int count) {
    if (!samples || count <= 0) return 0;
    const int stored = m_fifo.write(samples, count * 2) / 2;
    if (stored < count)
        m_logger->info("%s: AudioJitterBuffer: FIFO reached maxDelay. Discarding %d samples.", m_name.c_str(),
                       count - stored);
    const int fill = getFillMs();
    m_window->addSample(fill);
    if (m_recovering.load()) {
        m_logger->debug("%s: still recovering... %dms", m_name.c_str(), fill);
        // Recovery ends on the first put that brings the fill to the recovery level.
        if (fill >= m_recoveryMs) {
            m_logger->info("%s: recovery complete! %dms", m_name.c_str(), fill);
            m_recovering.store(false);
        }
    }
    return stored;
}

int AudioJitterBuffer::getAvailable() { return m_recovering.load() ? 0 : m_fifo.getContentSize() / 2; }

int AudioJitterBuffer::get(int16_t* out, int count) {
    if (m_recovering.load() || count <= 0) return 0;
    int delivered;
    if (m_removingDelay.load() && count > kMinAdaptiveBlock) {
        // Removing delay: one sample is skipped before each large read, so the FIFO shrinks by
        // count + 1 samples while the caller still gets count.
        m_fifo.read(nullptr, 2);
        delivered = m_fifo.read(out, count * 2) / 2;
    } else if (m_addingDelay.load() && count > kMinAdaptiveBlock) {
        // Adding delay: reads one sample fewer and repeats the last one read, so the FIFO shrinks
        // by count - 1. With a null out nothing is repeated.
        delivered = m_fifo.read(out, (count - 1) * 2) / 2;
        if (out && delivered > 0) {
            out[delivered] = out[delivered - 1];
            ++delivered;
        }
    } else {
        delivered = m_fifo.read(out, count * 2) / 2;
    }

    m_window->addSample(getFillMs());
    const int minMs = m_window->getMin();
    // Only a minimum that stays above the drop threshold for the whole window triggers a drop. The
    // excess is negative or zero when the target is at or above that minimum, and then nothing is
    // dropped.
    if (minMs > m_dropThresholdMs) {
        const int excess = minMs - m_targetMs;
        if (excess > 0) {
            m_logger->warn("%s: Delay too big. Dropping %dms.", m_name.c_str(), excess);
            // Bytes are rounded up and then made even, so that no sample is split: 11025 Hz and 3
            // ms give (66150 + 999) / 1000 = 67, and then 68.
            int bytes = static_cast<int>((int64_t(m_sampleRate) * excess * 2 + 999) / 1000);
            bytes += bytes & 1;
            m_fifo.read(nullptr, bytes);
            // Clearing the window makes the next decision rest on fresh fills rather than on the
            // level before the drop.
            m_window->clear();
        }
    } else if (m_adaptive) {
        const char* name = m_name.c_str();
        if (m_removingDelay.load()) {
            if (m_targetMs >= minMs) {
                m_logger->info("%s: fifoSizeMinMs(%dms) is now in an acceptable range of the target delay (%dms). "
                               "Stop removing delay.",
                               name, minMs, m_targetMs);
                m_removingDelay.store(false);
            }
        } else if (minMs > m_targetMs + kAdaptiveMarginMs) {
            m_logger->info("%s: fifoSizeMinMs(%dms) is signicantly higher than target delay (%dms). "
                           "Start removing delay.",
                           name, minMs, m_targetMs);
            m_removingDelay.store(true);
        }
        if (m_addingDelay.load()) {
            if (minMs >= m_targetMs) {
                m_logger->info("%s: fifoSizeMinMs(%dms) is now in an acceptable range of the target delay (%dms). "
                               "Stop adding delay.",
                               name, minMs, m_targetMs);
                m_addingDelay.store(false);
            }
        } else if (minMs < m_targetMs - kAdaptiveMarginMs) {
            m_logger->info("%s: fifoSizeMinMs (%dms) is signicantly lower than target delay (%dms). "
                           "Start adding delay.",
                           name, minMs, m_targetMs);
            m_addingDelay.store(true);
        }
    }
    return delivered;
}

void AudioJitterBuffer::onStarving() {
    if (!m_recovering.load()) m_logger->info("%s: Starving. Start recovering...", m_name.c_str());
    m_recovering.store(true);
}

void AudioJitterBuffer::reset() {
    m_fifo.clear();
    m_window->clear();
    postMeasures(0);
}
