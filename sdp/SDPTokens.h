#pragma once

#include "base/strings/TextCase.h"

#include <strings.h>

#include <cstddef>
#include <string_view>

#include "base/strings/UniStr.h"

// Small text helpers of the SDP line classes: views into a line's text,
// so that parsing a line does not allocate per token.
namespace sdptext {

inline constexpr std::string_view kWhite = " \t\r\n";

// Calls f(token) for each piece between runs of delimiters, empty pieces
// dropped; stops early when f returns false.
template <class F>
void forEachToken(std::string_view text, std::string_view delimiters, F&& f) {
    size_t i = 0;
    while (i < text.size()) {
        size_t start = text.find_first_not_of(delimiters, i);
        if (start == std::string_view::npos) return;
        size_t end = text.find_first_of(delimiters, start);
        if (end == std::string_view::npos) end = text.size();
        if (!f(text.substr(start, end - start))) return;
        i = end;
    }
}

// The index-th token (from 0); empty when there are fewer.
inline std::string_view token(std::string_view text, std::string_view delimiters, int index) {
    std::string_view found;
    int n = 0;
    forEachToken(text, delimiters, [&](std::string_view t) {
        if (n++ == index) {
            found = t;
            return false;
        }
        return true;
    });
    return found;
}

inline int countTokens(std::string_view text, std::string_view delimiters) {
    int n = 0;
    forEachToken(text, delimiters, [&](std::string_view) {
        ++n;
        return true;
    });
    return n;
}

using textcase::equalsIgnoreCase;
using textcase::startsWithIgnoreCase;

inline bool isDigits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

inline UniStr str(std::string_view v) { return UniStr(v); }

}  // namespace sdptext
