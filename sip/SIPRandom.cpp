/*
 * Draws the requested number of bytes from UniRand::secureBytes and writes each byte as two
 * lower-case hex digits; a zero or negative count gives an empty string.
 */
#include "sip/SIPRandom.h"

#include <vector>

#include "base/system/UniRand.h"

UniStr getRandomHexString(int bytes) {
    if (bytes <= 0) return UniStr();
    static constexpr char kHex[] = "0123456789abcdef";
    std::vector<unsigned char> raw(static_cast<size_t>(bytes));
    UniRand::secureBytes(raw.data(), raw.size());
    std::string out;
    out.reserve(raw.size() * 2);
    for (unsigned char b : raw) {
        // High nibble first, so byte 0xa5 becomes "a5".
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return UniStr(std::string_view(out));
}
