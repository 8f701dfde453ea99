#pragma once

#include <cstdint>
#include <vector>

// Converts 16-bit mono audio between sample rates with a polyphase
// windowed-sinc filter (32 taps per phase, Kaiser window). The filter keeps
// 16 samples of history and its fractional position across calls, so one
// resampler serves one stream. Below 1/32 of the input rate it only picks
// samples (no filter, no history).
class AudioResampler {
public:
    static constexpr int kHalfTaps = 16;
    static constexpr int kTaps = 2 * kHalfTaps;
    static constexpr int kWorkSamples = 2048;
    // More phases than this share the nearest of this many.
    static constexpr int kMaxPhases = 1024;

    AudioResampler(int inputRate, int outputRate);

    // Output samples written to dst (at most getOutputSamples(count)), or
    // -1 when the rates could not give a filter.
    int resample(const int16_t* src, int16_t* dst, int count);
    // ceil(count x output rate / input rate): the room dst must have.
    int getOutputSamples(int count) const;

    int getInputRate() const { return m_inputRate; }
    int getOutputRate() const { return m_outputRate; }

private:
    bool decimating() const { return m_outputRate < m_inputRate / 32; }

    int32_t m_inputRate;
    int32_t m_outputRate;
    std::vector<int16_t> m_work;  // history, then new input
    double m_position = kHalfTaps;
    int32_t m_fill = kTaps;
    double m_step;
    int m_phases = 0;
    std::vector<float> m_filter;  // m_phases + 1 rows of kTaps, scaled
    bool m_valid = false;
};
