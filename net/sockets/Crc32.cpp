/*
 * Computes CRC-32 using a 256-entry table built at compile time, with one table lookup per input
 * byte.
 */
#include "net/sockets/Crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

}  // namespace

uint32_t Crc32::compute(const void* data, size_t length, uint32_t crc) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Complementing the incoming value restores the running register, so a previous result can be
    // passed back in to continue the sum.
    uint32_t c = ~crc;
    for (size_t n = 0; n < length; ++n) c = kTable[(c ^ p[n]) & 0xFF] ^ (c >> 8);
    return ~c;
}
