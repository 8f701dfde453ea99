/*
 * Implements the 8x8 arithmetic of H.261: a floating-point DCT pair built from one shared cosine
 * table, quantising and reconstruction with step 2q, intra DC quantisation and the loop filter.
 */
#include "codec/h261/H261Transform.h"

#include <cmath>

namespace h261 {
namespace {

struct Basis {
    float a[8][8];  // a[u][x] = C(u)/2 * cos((2x + 1) u pi / 16)
    Basis() {
        for (int u = 0; u < 8; ++u) {
            const double cu = u == 0 ? std::sqrt(0.5) : 1.0;
            for (int x = 0; x < 8; ++x)
                a[u][x] = float(cu / 2.0 * std::cos((2 * x + 1) * u * M_PI / 16.0));
        }
    }
};

const Basis& basis() {
    static const Basis b;
    return b;
}

inline int roundToInt(float v) { return int(std::lrint(v)); }

}  // namespace

// Transforms rows, then columns. The C(u)/2 scaling makes a flat block of 128 give DC 1024.
void forwardDct(const int16_t in[64], int16_t out[64]) {
    const auto& a = basis().a;
    float tmp[8][8];  // rows transformed: tmp[y][u]
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            float s = 0;
            for (int x = 0; x < 8; ++x) s += a[u][x] * float(in[y * 8 + x]);
            tmp[y][u] = s;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            float s = 0;
            for (int y = 0; y < 8; ++y) s += a[v][y] * tmp[y][u];
            out[v * 8 + u] = int16_t(roundToInt(s));
        }
}

void inverseDct(const int16_t in[64], int16_t out[64]) {
    const auto& a = basis().a;
    float tmp[8][8];  // columns transformed: tmp[y][u]
    for (int u = 0; u < 8; ++u)
        for (int y = 0; y < 8; ++y) {
            float s = 0;
            for (int v = 0; v < 8; ++v) s += a[v][y] * float(in[v * 8 + u]);
            tmp[y][u] = s;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            float s = 0;
            for (int u = 0; u < 8; ++u) s += a[u][x] * tmp[y][u];
            int r = roundToInt(s);
            out[y * 8 + x] = int16_t(r < -256 ? -256 : (r > 255 ? 255 : r));
        }
}

// q = 5, level 2 gives 25. With an even q the result is kept odd by subtracting 1, so q = 4, level
// 2 gives 19.
int dequantize(int level, int q) {
    if (level == 0) return 0;
    int rec;
    if (q & 1) rec = level > 0 ? q * (2 * level + 1) : q * (2 * level - 1);
    else rec = level > 0 ? q * (2 * level + 1) - 1 : q * (2 * level - 1) + 1;
    return rec < -2048 ? -2048 : (rec > 2047 ? 2047 : rec);
}

// Truncates toward zero. Odd q = 5 with c = 29 gives 2; even q = 4 with c = 15 gives 16 / 8 = 2,
// reconstructed as 19.
int quantize(int c, int q) {
    int l;
    if (q & 1) l = c / (2 * q);
    else l = c > 0 ? (c + 1) / (2 * q) : (c - 1) / (2 * q);
    return l < -127 ? -127 : (l > 127 ? 127 : l);
}

// Rounds dc / 8 to the nearest integer and keeps the result in 1..254. Level 128 is sent as 255,
// so dc 1024 gives 255.
int quantizeIntraDc(int dc) {
    int l = dc >= 0 ? (dc + 4) / 8 : (dc - 4) / 8;
    if (l < 2) l = 1;
    if (l > 254) l = 254;
    return l == 128 ? 255 : l;
}

// A separable 1/4, 1/2, 1/4 filter. Edge rows and columns pass unfiltered, so corner pixels come
// out unchanged.
void loopFilter(const uint8_t in[64], uint8_t out[64]) {
    int v[64];  // vertical pass, scaled by 4
    for (int x = 0; x < 8; ++x) {
        v[x] = 4 * in[x];
        v[56 + x] = 4 * in[56 + x];
        for (int y = 1; y < 7; ++y) v[y * 8 + x] = in[(y - 1) * 8 + x] + 2 * in[y * 8 + x] + in[(y + 1) * 8 + x];
    }
    for (int y = 0; y < 8; ++y) {
        const int* r = v + y * 8;
        uint8_t* o = out + y * 8;
        // The two passes together scale by 16, so +8 then >> 4 rounds, and 16 * 255 + 8 >> 4 stays
        // 255.
        o[0] = uint8_t((4 * r[0] + 8) >> 4);
        o[7] = uint8_t((4 * r[7] + 8) >> 4);
        for (int x = 1; x < 7; ++x) o[x] = uint8_t((r[x - 1] + 2 * r[x] + r[x + 1] + 8) >> 4);
    }
}

}  // namespace h261
