/*
 * Gives the printable name of a medium direction value.
 */
#include "telephony/TlcMedium.h"

const char* TlcMedium::getDirectionName(uint32_t direction) {
    switch (direction) {
    case TLC_MEDIUM_DIR_DISABLED: return "DISABLED";
    case TLC_MEDIUM_DIR_RX: return "RX";
    case TLC_MEDIUM_DIR_TX: return "TX";
    case TLC_MEDIUM_DIR_RXTX: return "RX&TX";
    case TLC_MEDIUM_DIR_INACTIVE: return "INACTIVE";
    case TLC_MEDIUM_DIR_UNKNOWN: return "UNKNOWN";
    // Only the exact listed values match, so a combination such as RX with INACTIVE (17) gets "?".
    default: return "?";
    }
}
