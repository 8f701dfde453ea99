#pragma once

#include <string_view>

#include "base/UniStr.h"

// The one place that hides secrets in text bound for a log: the values of
// credential header lines (Authorization, Proxy-Authorization and the
// management server's token header, folded continuations included) and
// SDP "inline:" keys, each replaced by kMark. Everything else is kept
// byte for byte.
class UniRedact {
public:
    static constexpr const char* kMark = "[redacted]";

    static UniStr redact(std::string_view text);
    // Names compared without regard to case.
    static bool isSecretHeader(std::string_view name);
};
