#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

// Measures on 16-bit audio for tests: tone power at one frequency
// (Goertzel), energy, and the signal-to-noise ratio of a signal against a
// reference after the best gain and shift.
namespace audio_probe {

// Power of frequency hz in samples (normalised by the count squared).
inline double goertzel(const int16_t* s, int n, double hz, int rate) {
    const double w = 2 * std::numbers::pi * hz / rate, c = 2 * std::cos(w);
    double q1 = 0, q2 = 0;
    for (int i = 0; i < n; ++i) {
        const double q0 = c * q1 - q2 + s[i];
        q2 = q1;
        q1 = q0;
    }
    return (q1 * q1 + q2 * q2 - c * q1 * q2) / (double(n) * n);
}

inline double energy(const int16_t* s, int n) {
    double e = 0;
    for (int i = 0; i < n; ++i) e += double(s[i]) * s[i];
    return n > 0 ? e / n : 0;
}

// SNR in dB of got against want, with got shifted by -maxShift..maxShift
// samples and scaled by the least-squares gain; the best shift counts.
// Only len samples from start of want are compared.
inline double snrDb(const std::vector<int16_t>& want, const std::vector<int16_t>& got, int start, int len,
                    int maxShift) {
    double best = -1e9;
    for (int d = -maxShift; d <= maxShift; ++d) {
        if (start + d < 0 || start + d + len > int(got.size()) || start + len > int(want.size())) continue;
        double wg = 0, gg = 0;
        for (int i = 0; i < len; ++i) {
            wg += double(want[start + i]) * got[start + d + i];
            gg += double(got[start + d + i]) * got[start + d + i];
        }
        const double gain = gg > 0 ? wg / gg : 0;
        double sig = 0, noise = 0;
        for (int i = 0; i < len; ++i) {
            const double e = want[start + i] - gain * got[start + d + i];
            sig += double(want[start + i]) * want[start + i];
            noise += e * e;
        }
        const double snr = 10 * std::log10(sig / (noise + 1e-9));
        if (snr > best) best = snr;
    }
    return best;
}

// SNR in dB of len samples from start against the best-fitting sinusoid
// of frequency hz (any phase and amplitude); amplitude gets that fit's.
inline double toneSnrDb(const std::vector<int16_t>& s, int start, int len, double hz, int rate,
                        double* amplitude = nullptr) {
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0, xx = 0;
    for (int i = start; i < start + len && i < int(s.size()); ++i) {
        const double w = 2 * std::numbers::pi * hz * i / rate, si = std::sin(w), co = std::cos(w);
        ss += si * si, cc += co * co, sc += si * co;
        xs += s[i] * si, xc += s[i] * co, xx += double(s[i]) * s[i];
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    const double fitted = a * xs + b * xc;  // energy the fit explains
    if (amplitude) *amplitude = std::sqrt(a * a + b * b);
    return 10 * std::log10(fitted / std::max(xx - fitted, 1e-9));
}

inline std::vector<int16_t> sine(int rate, double hz, int count, double amplitude) {
    std::vector<int16_t> s(count);
    for (int i = 0; i < count; ++i)
        s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
    return s;
}

}  // namespace audio_probe
