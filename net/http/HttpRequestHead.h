#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/uri/Url.h"

// The parts of an HTTP request head that the server and its WebSocket
// upgrade look at. Line beginnings are matched case-sensitively, as the
// engine's clients write them; the header lookups used for access checks
// (header) ignore the case of the name.
class HttpRequestHead {
public:
    HttpRequestHead() = default;
    explicit HttpRequestHead(std::string_view head) { parse(head); }

    // Splits the head at CR and LF (empty lines dropped) and picks out the
    // GET target of the first line, and the Host, Upgrade, Origin and
    // Sec-WebSocket-Key lines.
    void parse(std::string_view head);

    // A Url with the given scheme, the host (127.0.0.1 without one), the
    // port when the Host line names one, the path and the query when present.
    Url toUrl(const char* scheme) const;

    bool hasGet() const { return m_hasGet; }
    // A Host line names something that is no host and port; the head is
    // malformed and its host is left empty.
    bool isMalformed() const { return m_malformed; }
    // Form-decoded when the target holds a query, else as sent.
    const std::string& path() const { return m_path; }
    const std::string& query() const { return m_query; }
    const std::string& host() const { return m_host; }
    // Empty when the Host line names no port.
    const std::string& portText() const { return m_portText; }
    bool wantsWebSocket() const { return m_upgradeWebSocket; }
    bool hasOrigin() const { return m_hasOrigin; }
    const std::string& origin() const { return m_origin; }
    const std::string& webSocketKey() const { return m_key; }

    // Every value of the header whose name equals name ignoring case, with
    // the blanks around it trimmed.
    std::vector<std::string> header(std::string_view name) const;

    // Blank-separated words of a line.
    static std::vector<std::string_view> words(std::string_view line);

private:
    std::vector<std::string> m_lines;
    bool m_hasGet = false;
    bool m_upgradeWebSocket = false;
    bool m_hasOrigin = false;
    bool m_malformed = false;
    std::string m_path;
    std::string m_query;
    std::string m_host;
    std::string m_portText;
    std::string m_origin;
    std::string m_key;
};
