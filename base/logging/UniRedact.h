#pragma once

#include <string_view>

#include "base/strings/UniStr.h"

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

    // The JSON form: every member whose key names a secret (isSecretKey)
    // gets the string kMark as its value, at any depth. Works on a text
    // that is not valid JSON as well (a garbled command is logged too):
    // the scan only looks for "key": value pairs.
    static UniStr redactJson(std::string_view text);
    // "password", "passwd", "pwd", "token" or "secret" anywhere in the key,
    // or "pin" as the whole key or its last word ("userPin", "sip_pin");
    // ASCII case ignored.
    static bool isSecretKey(std::string_view key);

    // The key=value form of HTTP command answers and query strings: the
    // value of every pair whose key names a secret (isSecretKey) becomes
    // kMark. Pairs end at a line end, "&" or "?".
    static UniStr redactPairs(std::string_view text);
};
