/*
 * Parses a request head into lines and picks out the few fields the server needs. parse resets the
 * object and splits the text at CR and LF. It matches each line's start against "GET" (first line
 * only), "Host:", "Upgrade:", "Origin:" and "Sec-WebSocket-Key:", taking the second
 * blank-separated word as the value. header scans the kept lines again with a case-blind name
 * match, and toUrl builds a Url from the parsed fields.
 */
#include "net/http/HttpRequestHead.h"

#include <cstdlib>
#include <strings.h>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::vector<std::string_view> HttpRequestHead::words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    // Runs of blanks count as one separator, and leading or trailing blanks yield no empty word.
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

void HttpRequestHead::parse(std::string_view head) {
    *this = HttpRequestHead();
    std::string_view all = head;
    size_t i = 0;
    while (i < all.size()) {
        size_t end = all.find_first_of("\r\n", i);
        if (end == std::string_view::npos) end = all.size();
        // A CRLF gives an empty piece between CR and LF, which is skipped.
        if (end > i) m_lines.emplace_back(all.substr(i, end - i));
        i = end + 1;
    }

    for (size_t index = 0; index < m_lines.size(); ++index) {
        std::string_view line(m_lines[index]);
        auto w = words(line);
        // Only the first line is the request line: a header whose name
        // begins with "GET" is a header.
        if (index == 0 && startsWith(line, "GET")) {
            m_hasGet = true;
            std::string_view target = w.size() > 1 ? w[1] : std::string_view();
            size_t q = target.find('?');
            if (q != std::string_view::npos) {
                // E.g. "GET /a%20b?x=1 HTTP/1.1" gives the path as Url::decode of "/a%20b" and the
                // query "x=1" as sent.
                m_query.assign(target.substr(q + 1));
                m_path.assign(Url::decode(UniStr(target.substr(0, q))).c_str());
            } else {
                m_path.assign(target);
                m_query.clear();
            }
        } else if (startsWith(line, "Host:")) {
            std::string_view host = w.size() > 1 ? w[1] : std::string_view();
            size_t colon = host.find(':');
            if (colon != std::string_view::npos) {
                // Splits at the first colon: "h:8080" gives host "h" and port text "8080", while
                // "h:1:2" leaves "1:2", which the check below refuses.
                m_portText.assign(host.substr(colon + 1));
                host = host.substr(0, colon);
            } else {
                m_portText.clear();
            }
            // A name holding '/', '?' or another ':' names no host: the URL
            // built from it would read back as another.
            if (!Url::isAcceptableHost(host) || m_portText.find_first_of("/?:") != std::string::npos) {
                m_malformed = true;
                host = {};
                m_portText.clear();
            }
            m_host.assign(host);
        } else if (startsWith(line, "Upgrade:")) {
            // The value must be the single word websocket in any case; in a list such as
            // "websocket, x" the second word is "websocket," and does not match.
            if (w.size() > 1 && w[1].size() == 9 && strncasecmp(w[1].data(), "websocket", 9) == 0)
                m_upgradeWebSocket = true;
        } else if (startsWith(line, "Origin:")) {
            m_origin.assign(w.size() > 1 ? w[1] : std::string_view());
        } else if (startsWith(line, "Sec-WebSocket-Key:")) {
            m_key.assign(w.size() > 1 ? w[1] : std::string_view());
        }
    }
    m_hasOrigin = !header("Origin").empty();
}

std::vector<std::string> HttpRequestHead::header(std::string_view name) const {
    std::vector<std::string> out;
    for (const std::string& text : m_lines) {
        std::string_view line(text);
        size_t colon = line.find(':');
        // The name must fill everything before the first colon, so "Host :" with a blank does not
        // match "Host".
        if (colon == std::string_view::npos || colon != name.size()) continue;
        if (strncasecmp(line.data(), name.data(), name.size()) != 0) continue;
        out.emplace_back(trimBlanks(line.substr(colon + 1)));
    }
    return out;
}

Url HttpRequestHead::toUrl(const char* scheme) const {
    Url url;
    url.setScheme(scheme);
    url.setHost(m_host.c_str());
    if (!m_portText.empty()) {
        // Text that is no number parses as 0, and a value outside 0..65535 sets port 0.
        long port = std::strtol(m_portText.c_str(), nullptr, 10);
        url.setPort(port < 0 || port > 65535 ? 0 : static_cast<int>(port));
    }
    url.setPath(m_path.c_str());
    // Only http(s) gets the "?" added by Url itself.
    if (!m_query.empty()) url.setQuery(("?" + m_query).c_str());
    return url;
}
