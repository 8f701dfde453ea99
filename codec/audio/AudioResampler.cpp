#include "codec/audio/AudioResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

namespace {

constexpr double kCutoff = 0.95;
constexpr double kBeta = 9.0;
constexpr double kGain = 0.98;

// Zeroth-order modified Bessel function of the first kind.
double bessel0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-12) break;
    }
    return sum;
}

}  // namespace

AudioResampler::AudioResampler(int inputRate, int outputRate)
    : m_inputRate(inputRate), m_outputRate(outputRate), m_step(0) {
    if (inputRate <= 0 || outputRate <= 0) return;
    m_step = double(inputRate) / outputRate;
    m_valid = true;
    if (decimating()) return;

    const int g = std::gcd(inputRate, outputRate);
    m_phases = std::min(outputRate / g, kMaxPhases);
    m_work.assign(kTaps + kWorkSamples, 0);
    // Cut-off in cycles per input sample: 0.95 of the lower Nyquist.
    const double fc = kCutoff * std::min(inputRate, outputRate) / 2.0 / inputRate;
    const double scale = kGain * std::min(1.0, double(outputRate) / inputRate);
    const double i0beta = bessel0(kBeta);
    // Row p serves read positions whose fraction is p / phases; tap k weighs
    // input sample floor(position) - 15 + k. The extra row (fraction 1) lets
    // rounding land on the next whole sample without a special case.
    m_filter.resize(size_t(m_phases + 1) * kTaps);
    for (int p = 0; p <= m_phases; ++p) {
        const double frac = double(p) / m_phases;
        for (int k = 0; k < kTaps; ++k) {
            const double t = frac + (kHalfTaps - 1) - k;  // distance from the sample
            const double x = 2 * fc * t;
            const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            const double r = t / kHalfTaps;
            const double window = std::abs(r) >= 1 ? 0.0 : bessel0(kBeta * std::sqrt(1 - r * r)) / i0beta;
            m_filter[size_t(p) * kTaps + k] = static_cast<float>(sinc * window * scale);
        }
    }
}

int AudioResampler::getOutputSamples(int count) const {
    if (count <= 0 || m_inputRate <= 0 || m_outputRate <= 0) return 0;
    const int64_t num = int64_t(count) * m_outputRate;
    return static_cast<int>((num + m_inputRate - 1) / m_inputRate);
}

int AudioResampler::resample(const int16_t* src, int16_t* dst, int count) {
    if (!m_valid) return -1;
    if (!src || !dst || count <= 0) return 0;
    const int n = getOutputSamples(count);

    if (decimating()) {
        double at = 0;
        for (int i = 0; i < n; ++i, at += m_step) {
            const int k = std::min(static_cast<int>(at), count - 1);
            dst[i] = src[k];
        }
        return n;
    }

    int produced = 0;
    int used = 0;
    int16_t* work = m_work.data();
    while (used < count) {
        const int take = std::min(count - used, static_cast<int>(m_work.size()) - m_fill);
        std::memcpy(work + m_fill, src + used, size_t(take) * 2);
        m_fill += take;
        used += take;
        while (m_fill - m_position > kHalfTaps && produced < n) {
            int base = static_cast<int>(m_position);
            int phase = static_cast<int>(std::lround((m_position - base) * m_phases));
            const float* h = &m_filter[size_t(phase) * kTaps];
            const int16_t* x = work + base - (kHalfTaps - 1);
            float acc = 0;
            for (int k = 0; k < kTaps; ++k) acc += h[k] * x[k];
            const long v = std::lround(acc);
            dst[produced++] = static_cast<int16_t>(std::clamp<long>(v, -32768, 32767));
            m_position += m_step;
        }
        // Keep the 16 samples before the read position as history.
        // (A step above 16 may put the read position past what has come.)
        const int drop = std::min(static_cast<int>(m_position) - kHalfTaps, m_fill);
        if (drop > 0) {
            std::memmove(work, work + drop, size_t(m_fill - drop) * 2);
            m_fill -= drop;
            m_position -= drop;
        } else if (take == 0) {
            break;
        }
    }
    return produced;
}
