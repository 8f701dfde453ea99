#pragma once

#include <string>

// The value of "key" (a number, or a text without its quotes) in the first
// notification line of vorlixd's output that holds marker; empty when absent.
inline std::string notificationField(const std::string& out, const std::string& marker, const std::string& key) {
    const size_t at = out.find(marker);
    if (at == std::string::npos) return "";
    const std::string line = out.substr(at, out.find('\n', at) - at);
    const size_t k = line.find("\"" + key + "\":");
    if (k == std::string::npos) return "";
    size_t v = k + key.size() + 3;
    const bool quoted = line[v] == '"';
    if (quoted) ++v;
    return line.substr(v, line.find_first_of(quoted ? "\"" : ",}", v) - v);
}
