#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/strings/TextCase.h"

// Small text helpers shared by the SIP parsers. Every one works on views of
// the caller's text and never reads past it.
namespace siptext {

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

using textcase::equalsIgnoreCase;

// Pieces between runs of blanks (and of the extra separators), none empty.
std::vector<std::string_view> splitBlanks(std::string_view s, std::string_view extra = {});

// Decimal digits only (after trimming), at most max. out gets the leading
// number as the C library reads it, saturated at max (0 without digits),
// whatever the answer.
bool parseNumber(std::string_view text, int64_t max, int64_t& out);

// RFC 3261 token characters.
bool isToken(std::string_view s);

}  // namespace siptext
