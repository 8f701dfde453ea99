/*
 * Reads and writes big-endian integers one byte at a time, so the results depend on neither host
 * byte order nor alignment.
 */
#pragma once

#include <cstdint>

// Big-endian (network order) field access for the packet views. Callers check
// the bounds first; these only move bytes.
namespace rtpbytes {

// For example, the bytes 0x12 0x34 give 0x1234.
inline uint16_t get16(const uint8_t* p) noexcept { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline uint32_t get24(const uint8_t* p) noexcept {
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

inline uint32_t get32(const uint8_t* p) noexcept {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The first four bytes form the high word.
inline uint64_t get64(const uint8_t* p) noexcept { return (uint64_t(get32(p)) << 32) | get32(p + 4); }

// Takes a uint32_t but stores only its low 16 bits, so 0x12345 writes 0x23 0x45.
inline void put16(uint8_t* p, uint32_t v) noexcept {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

inline void put24(uint8_t* p, uint32_t v) noexcept {
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
}

inline void put32(uint8_t* p, uint32_t v) noexcept {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Writes the high word first, matching get64.
inline void put64(uint8_t* p, uint64_t v) noexcept {
    put32(p, uint32_t(v >> 32));
    put32(p + 4, uint32_t(v));
}

}  // namespace rtpbytes
