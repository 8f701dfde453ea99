#pragma once

#include <strings.h>

#include <string_view>

// ASCII case-insensitive comparisons of text views, for protocol words
// (header names, schemes, tokens). Views may hold no NUL.
namespace textcase {

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && (a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0);
}

inline bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace textcase
