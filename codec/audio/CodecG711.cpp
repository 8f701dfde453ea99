/*
 * Converts between 16-bit linear samples and 8-bit G.711 codes. The encoders pick a segment from a
 * compile-time table indexed by the high bits of the magnitude. The decoders expand each byte
 * through a 256-entry table, also built at compile time by constexpr lambdas, so no table is
 * filled at start-up and the converters share no mutable state.
 */
#include "codec/audio/CodecG711.h"

#include <array>
#include <bit>

namespace {

// Segment of a biased µ-law magnitude by its bits 7 to 14.
constexpr std::array<uint8_t, 256> kULawSegment = [] {
    std::array<uint8_t, 256> t{};
    // The entry is the position of the highest set bit of i, with 0 for i = 0. For example, a
    // biased magnitude of 1132 gives 1132 >> 7 = 8, and bit_width(8) - 1 = 3, so segment 3.
    for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i ? std::bit_width(i) - 1 : 0);
    return t;
}();

// Segment of an A-law magnitude of 256 or more by its bits 8 to 14.
constexpr std::array<uint8_t, 128> kALawSegment = [] {
    std::array<uint8_t, 128> t{};
    // Only indices of 1 and above are read, because the encoder uses the table only for magnitudes
    // of 256 or more. For example, 1000 >> 8 = 3 and bit_width(3) = 2, so segment 2.
    for (unsigned i = 0; i < 128; ++i) t[i] = static_cast<uint8_t>(i <= 1 ? 1 : std::bit_width(i));
    return t;
}();

constexpr std::array<int16_t, 256> kULawExpand = [] {
    std::array<int16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        const int u = ~i & 0xFF;
        // Traced for byte 0xCE: u = 0x31, mantissa 1, exponent 3, so ((1 << 3) + 132) << 3 = 1120,
        // and 1120 - 132 = 988 (132 being the same value as kULawBias). A sample of 1000 therefore
        // comes back as 988.
        const int v = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
        t[i] = static_cast<int16_t>((u & 0x80) ? 0x84 - v : v - 0x84);
    }
    return t;
}();

constexpr std::array<int16_t, 256> kALawExpand = [] {
    std::array<int16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        const int a = i ^ 0x55;
        const int seg = (a & 0x70) >> 4;
        int v = (a & 0x0F) << 4;
        if (seg == 0)
            v += 8;
        else
            v = (v + 0x108) << (seg - 1);
        // After the XOR with 0x55, bit 7 is set for positive samples. For byte 0xFA: a = 0xAF, seg
        // 2, v = (240 + 264) << 1 = 1008, so +1008.
        t[i] = static_cast<int16_t>((a & 0x80) ? v : -v);
    }
    return t;
}();

}  // namespace

int CodecG711::encodeULaw(const int16_t* samples, uint8_t* out, int count, int clip, int bias) {
    if (!samples || !out || count <= 0) return 0;
    for (int i = 0; i < count; ++i) {
        int s = samples[i];
        const int sign = s < 0 ? 1 : 0;
        int m = sign ? -s : s;
        // Clipping before the bias keeps m >> 7 inside the table for the header's values: 32635 +
        // 132 = 32767, and 32767 >> 7 = 255.
        if (m > clip) m = clip;
        m += bias;
        const int exponent = kULawSegment[(m >> 7) & 0xFF];
        // For 1000: m = 1132, exponent 3, mantissa (1132 >> 6) & 0x0F = 1, so the code is 0x31 ^
        // 0xFF = 0xCE.
        const int mantissa = (m >> (exponent + 3)) & 0x0F;
        uint8_t code = static_cast<uint8_t>(((sign << 7) | (exponent << 4) | mantissa) ^ 0xFF);
        // The code is 0 only when sign, exponent and mantissa are all ones, that is for the
        // loudest negative samples.
        out[i] = code ? code : 0x02;
    }
    return count;
}

int CodecG711::decodeULaw(const uint8_t* in, int16_t* out, int count) {
    if (!in || !out || count <= 0) return 0;
    for (int i = 0; i < count; ++i) out[i] = kULawExpand[in[i]];
    // Returns bytes rather than samples, as DecoderAudio::decodeFrame callers expect.
    return 2 * count;
}

int CodecG711::encodeALaw(const int16_t* samples, uint8_t* out, int count, int clip) {
    if (!samples || !out || count <= 0) return 0;
    for (int i = 0; i < count; ++i) {
        const int s = samples[i];
        int m = s < 0 ? -s : s;
        if (m > clip) m = clip;
        int code;
        if (m < 256) {
            code = m >> 4;
        } else {
            const int segment = kALawSegment[(m >> 8) & 0x7F];
            // For 1000: segment 2, mantissa (1000 >> 5) & 0x0F = 15, so the code is 0x2F.
            code = (segment << 4) | ((m >> (segment + 3)) & 0x0F);
        }
        // Positive codes also get bit 7 set, so 0x2F becomes 0xFA.
        out[i] = static_cast<uint8_t>(code ^ (s < 0 ? 0x55 : 0xD5));
    }
    return count;
}

int CodecG711::decodeALaw(const uint8_t* in, int16_t* out, int count) {
    if (!in || !out || count <= 0) return 0;
    for (int i = 0; i < count; ++i) out[i] = kALawExpand[in[i]];
    return 2 * count;
}
