/*
 * Converts 0-255 components and hex colour text into platform colours, falling back to grey on
 * malformed text.
 */
#include "app/CustomColor.h"

#include <cctype>

namespace CustomColor {

Color colorWith8BitRed(int red, int green, int blue, double alpha) {
    return Color{red / 255.0, green / 255.0, blue / 255.0, alpha};
}

Color grayColor() { return Color{0.5, 0.5, 0.5, 1}; }

namespace {

// Lower-case letters need no case because colorWithHex upper-cases the text first; anything else
// gives -1.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Color colorWithHex(const std::string& text, double alpha) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    std::string s = text.substr(begin, end - begin);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The length test runs before "0X" is stripped, so "0xABC" (five characters) is grey.
    // "0XA5CA57" strips to six characters and passes.
    if (s.size() <= 5) return grayColor();
    if (s.rfind("0X", 0) == 0) s.erase(0, 2);
    if (s.size() != 6) return grayColor();
    // Each pair is scanned on its own: the value of its leading hex digits,
    // 0 when it starts with something else.
    auto pair = [&s](size_t at) {
        int value = 0;
        for (size_t i = at; i < at + 2; ++i) {
            int d = hexValue(s[i]);
            if (d < 0) break;
            value = value * 16 + d;
        }
        return value;
    };
    // "A5CA57" gives 165, 202 and 87. A pair like "G5" gives 0, and "5G" gives 5.
    return colorWith8BitRed(pair(0), pair(2), pair(4), alpha);
}

}  // namespace CustomColor
