/*
 * Flags 0x5 give the name of bit 0, a comma, then that of bit 2.
 */
#include "codec/picture/FrameProducer.h"

std::string FrameProducer::getErrorsText() {
    std::string out;
    for (int bit = 0; bit < 32; ++bit) {
        if (!(m_errorFlags & (1u << bit))) continue;
        if (!out.empty()) out += ',';
        out += getErrorName(bit);
    }
    return out;
}
