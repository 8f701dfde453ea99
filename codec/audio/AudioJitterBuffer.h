#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/containers/FifoBuffer.h"
#include "base/time/TimeMovingWindow.h"
#include "base/strings/UniStr.h"

class MeasureRepo;
class UniLogger;

// Absorbs the jitter of bursty 16-bit PCM (a remote line's decoded audio)
// for a consumer that takes fixed blocks at a steady pace (the mixer).
// After running dry it delivers nothing until it has refilled to the
// recovery level. It watches the smallest fill level of the last 6 seconds:
// when even that is above the drop threshold the excess over the target is
// dropped at once; the adaptive mode instead removes or repeats one sample
// per block (blocks above 100 samples only) to steer toward the target.
//
// put runs on the producer's thread, get and onStarving on the consumer's;
// the FIFO and the window lock themselves and the state flags are atomics.
class AudioJitterBuffer {
public:
    static constexpr int kWindowMs = 6000;
    static constexpr int kWindowCapacity = 6000;
    // Blocks of at most this many samples are never stretched or shortened.
    static constexpr int kMinAdaptiveBlock = 100;
    // How far the minimum may stray from the target before adaptive
    // steering starts.
    static constexpr int kAdaptiveMarginMs = 30;

    // window: null makes the buffer's own; tests pass one with their clock.
    AudioJitterBuffer(int sampleRate, int targetDelayMs, int maxDelayMs, int dropThresholdMs, int recoveryLevelMs,
                      bool adaptive, const char* name, MeasureRepo* measures,
                      std::unique_ptr<TimeMovingWindowInt> window = nullptr);
    ~AudioJitterBuffer();
    AudioJitterBuffer(const AudioJitterBuffer&) = delete;
    AudioJitterBuffer& operator=(const AudioJitterBuffer&) = delete;

    // Samples stored; what does not fit is lost (INFO line).
    int put(const int16_t* samples, int count);
    // What get would deliver: 0 while recovering.
    int getAvailable();
    // Samples placed in out (0 while recovering); a null out discards.
    int get(int16_t* out, int count);
    // The consumer got fewer samples than it needed: refill first.
    void onStarving();
    // Empties the buffer and the window; the state flags stay.
    void reset();

    int getSampleRate() const { return m_sampleRate; }
    bool isRecovering() const { return m_recovering.load(); }
    // Fill level in ms.
    int getFillMs();
    const UniStr& getName() const { return m_name; }

private:
    // Sets the five measures (when a repository was given).
    void postMeasures(double value);

    UniLogger* m_logger;
    int32_t m_sampleRate;
    int32_t m_targetMs;
    [[maybe_unused]] int32_t m_maxDelayMs;
    int32_t m_dropThresholdMs;
    int32_t m_recoveryMs;
    bool m_adaptive;
    std::atomic<bool> m_recovering{true};
    std::atomic<bool> m_removingDelay{false};
    std::atomic<bool> m_addingDelay{false};
    FifoBufferMT m_fifo;
    std::unique_ptr<TimeMovingWindowInt> m_window;
    MeasureRepo* m_measures;
    UniStr m_measureNames[5];
    UniStr m_name;
};
