#pragma once

#include <cstdint>

// Small numeric helpers.
class UniMath {
public:
    // (int)(x + 0.5), truncated towards zero: -1.7 -> -1, -2.5 -> -2.
    // Out-of-range values saturate, NaN gives 0.
    static int round(double x) noexcept;
    static int ceil(double x) noexcept;
    static int countBits(uint32_t v) noexcept;
    // Smallest power of two >= x; 0 for 0 and for x above 2^31.
    static uint32_t nextPowerOf2(uint32_t x) noexcept;
    // Value of the highest / lowest set bit; 0 for 0.
    static uint32_t highestBit(uint32_t v) noexcept;
    static uint32_t lowestBit(uint32_t v) noexcept;
    static void scale(double* values, int count, double factor) noexcept;
    // Each product in 32 bits, the sum in 64.
    static int64_t dotProduct(const int16_t* a, const int16_t* b, int count) noexcept;
};

// Byte order. Network order is big-endian; "little" data (file headers) is
// little-endian.
uint32_t hostToNet32(uint32_t v) noexcept;
uint32_t netToHost32(uint32_t v) noexcept;
// Use the two low bytes of v.
uint16_t hostToNet16(uint32_t v) noexcept;
uint16_t netToHost16(uint32_t v) noexcept;
uint32_t littleToHost32(uint32_t v) noexcept;
uint16_t littleToHost16(uint32_t v) noexcept;

// HDLC frame check sequence (CRC-16/X.25 table algorithm, start 0xFFFF, no
// final complement: the caller complements it before appending).
uint16_t crc16(const uint8_t* data, int length) noexcept;

// Mirrors the bits of each byte; dst may equal src.
void reverseBitsInBytes(uint8_t* dst, const uint8_t* src, int length) noexcept;

// Thin wrappers of the C library.
void* uniMalloc(uint32_t size) noexcept;
void* uniRealloc(void* p, uint32_t size) noexcept;
void uniFree(void* p) noexcept;
void* uniMemmove(void* dst, const void* src, uint32_t size) noexcept;

// De-interleave pairs of bytes (UV chroma of NV12/NV21) into two planes.
// Any non-negative pair count is handled.
void splitUVPlanes(uint8_t* first, uint8_t* second, const uint8_t* interleaved, int pairs) noexcept;
// Same, with both planes in reverse order (for mirrored pictures).
void splitUVPlanesReversed(uint8_t* first, uint8_t* second, const uint8_t* interleaved,
                           int pairs) noexcept;
