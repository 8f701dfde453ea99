#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Shared by the harnesses: a failed round trip stops the run with both
// texts on stderr, and libFuzzer keeps the input as a crash file.
namespace fuzz {

inline void check(bool ok, const char* what, std::string_view first = {}, std::string_view second = {}) {
    if (ok) return;
    std::fprintf(stderr, "round trip failed: %s\n  first:  [%.*s]\n  second: [%.*s]\n", what,
                 static_cast<int>(first.size()), first.data(), static_cast<int>(second.size()), second.data());
    std::abort();
}

// The input as a text (parsers of C strings stop at the first NUL).
inline std::string text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz
