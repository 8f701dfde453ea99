#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 of ISO 3309 / IEEE 802.3 (reflected polynomial 0xEDB88320, initial
// value all ones, final complement), as NTLM signatures use it.
class Crc32 {
public:
    // crc is the result over the bytes before (0 to start), so a message can
    // be fed in pieces.
    static uint32_t compute(const void* data, size_t length, uint32_t crc = 0);
};
