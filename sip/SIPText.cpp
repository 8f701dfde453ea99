/*
 * Implements the splitting, number and token checks declared in SIPText.h. Each one walks the
 * caller's view by index, and the pieces it returns are subviews of that text, so they last only
 * as long as the caller's buffer.
 */
#include "sip/SIPText.h"


#include <cstring>

namespace siptext {

// Runs of blanks, and of the extra characters, separate pieces and are never part of one: " a
// b\t" gives {"a","b"}, and with extra ";" the text "a;b" gives {"a","b"}.
std::vector<std::string_view> splitBlanks(std::string_view s, std::string_view extra) {
    std::vector<std::string_view> out;
    size_t i = 0;
    auto sep = [&](char c) { return isBlank(c) || extra.find(c) != std::string_view::npos; };
    while (i < s.size()) {
        while (i < s.size() && sep(s[i])) ++i;
        size_t start = i;
        while (i < s.size() && !sep(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// Worked cases: "12a" stops at 'a' and returns false with out 12; "-5" returns false with out -5;
// "+5" returns false with out 5; "1000" with max 699 returns false with out 699.
bool parseNumber(std::string_view text, int64_t max, int64_t& out) {
    text = trim(text);
    out = 0;
    size_t i = 0;
    bool negative = false;
    // The sign is consumed so that out carries the number as strtol would read it; the answer
    // still rejects either sign.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    size_t digits = 0;
    bool over = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        if (!over) {
            out = out * 10 + (text[i] - '0');
            if (out > max) {
                out = max;
                over = true;
            }
        }
    }
    if (negative) out = -out;
    // digits > 0 is tested first, so text.front() is reached only for non-empty text.
    return digits > 0 && i == text.size() && !negative && !over && text.front() != '+';
}

bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        // strchr also matches the string's terminator when c is 0, hence the extra test that keeps
        // a NUL byte out of a token.
        if (std::strchr("-.!%*_+`'~", c) == nullptr || c == 0) return false;
    }
    return true;
}

}  // namespace siptext
