#pragma once

#include <cstdint>

// The 8x8 transforms, quantiser rules and loop filter of ITU-T H.261, shared
// by the encoder and the decoder so both reconstruct the same picture.
// Blocks are in raster order.
namespace h261 {

// Forward DCT, rounded to integers.
void forwardDct(const int16_t in[64], int16_t out[64]);
// Inverse DCT, rounded and limited to -256 .. 255; within the accuracy the
// standard asks of it.
void inverseDct(const int16_t in[64], int16_t out[64]);

// Reconstruction level of a coefficient (not the intra DC) for QUANT q.
int dequantize(int level, int q);
// Level of a coefficient for QUANT q (truncating rule of the encoder).
int quantize(int coeff, int q);
// Intra DC level as sent (1 .. 254, or 255 standing for 128).
int quantizeIntraDc(int dc);
// Reconstruction of an intra DC level as sent.
inline int dequantizeIntraDc(int sent) { return sent == 255 ? 1024 : sent * 8; }

// The two-dimensional 1/4, 1/2, 1/4 loop filter; edge samples use 0, 1, 0.
void loopFilter(const uint8_t in[64], uint8_t out[64]);

}  // namespace h261
