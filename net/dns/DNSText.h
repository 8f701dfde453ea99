#pragma once

// Text helpers shared by the record text form and the hosts file reader.

#include <string>
#include <string_view>
#include <vector>

namespace dnstext {

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A byte a name may hold: the decoder refuses controls in labels, so a
// name from any other source is held to the same rule.
inline bool isNameByte(unsigned char c) { return c >= 0x20 && c != 0x7F; }

inline bool isNameText(std::string_view name) {
    for (char c : name)
        if (!isNameByte(static_cast<unsigned char>(c))) return false;
    return true;
}

// Splits at blanks, tabs, CR and LF; empty tokens are skipped.
inline std::vector<std::string> splitTokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::string cur;
    for (char c : text) {
        if (isBlank(c)) {
            if (!cur.empty()) tokens.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) tokens.push_back(std::move(cur));
    return tokens;
}

}  // namespace dnstext
