/*
 * Maps a one-letter H.263 annex name to its flag through a member pointer, so that setAnnex and
 * isAnnexOn share one table. Annex G is handled apart because it is stored as a count, not a flag.
 */
#include "codec/video/EncoderVideoParams.h"

#include <cctype>

namespace {

// The annex letter of a one-letter text, upper case; 0 otherwise.
char annexLetter(const char* letter) {
    // Null, empty or multi-letter text gives 0, which matches no annex.
    if (!letter || !letter[0] || letter[1]) return 0;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
}

}  // namespace

uint8_t EncoderVideoParamsH263::*EncoderVideoParamsH263::flagFor(char letter) {
    using P = EncoderVideoParamsH263;
    switch (letter) {
        case 'D': return &P::annexD;
        case 'E': return &P::annexE;
        case 'F': return &P::annexF;
        case 'I': return &P::annexI;
        case 'J': return &P::annexJ;
        case 'S': return &P::annexS;
        case 'T': return &P::annexT;
        default: return nullptr;
    }
}

bool EncoderVideoParamsH263::setAnnex(const char* letter, bool on) {
    const char c = annexLetter(letter);
    if (c == 'G') {
        if (!on) annexG = 1;
        return true;
    }
    const auto flag = flagFor(c);
    if (!flag) return false;
    // The pointer selects which byte of this record is written.
    this->*flag = on ? 1 : 0;
    return true;
}

bool EncoderVideoParamsH263::isAnnexOn(const char* letter) const {
    const char c = annexLetter(letter);
    // A new record therefore reports G off until a count above 1 is stored.
    if (c == 'G') return annexG > 1;
    const auto flag = flagFor(c);
    return flag && this->*flag;
}
