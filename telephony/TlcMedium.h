#pragma once

#include <cstdint>

// Directions of a medium; RX and TX are bits.
enum TlcMediumDirection : uint32_t {
    TLC_MEDIUM_DIR_DISABLED = 0,
    TLC_MEDIUM_DIR_RX = 1,
    TLC_MEDIUM_DIR_TX = 2,
    TLC_MEDIUM_DIR_RXTX = 3,
    TLC_MEDIUM_DIR_INACTIVE = 16,
    TLC_MEDIUM_DIR_UNKNOWN = 0x80000000u,
};

// One medium of a call. For now only its name functions, which the
// negotiable records print without a medium object.
class TlcMedium {
public:
    // "DISABLED", "RX", "TX", "RX&TX", "INACTIVE", "UNKNOWN"; "?" otherwise.
    static const char* getDirectionName(uint32_t direction);
};
