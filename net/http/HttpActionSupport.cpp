/*
 * Helpers shared by the HTTP client and the download. They check that a request-line part holds no
 * control character, scan an answer head for its Content-Length, and cache the operating-system
 * text. They also build a TCP client that gets a TLS client session for https URLs. No state is
 * kept between calls except the operating-system text, which is built once.
 */
#include "net/http/HttpActionSupport.h"

#include <strings.h>

#include <cstring>

#include "base/system/OSUtils.h"
#include "net/auth/AuthSSPI.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/uri/Url.h"

namespace httpclient {

bool lineSafe(std::string_view text) {
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Any C0 control byte other than tab, and DEL, could end or split the line; bytes from
        // 0x80 up pass, so multi-byte text is kept.
        if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
    }
    return true;
}

long long contentLength(std::string_view head, long long limit) {
    static constexpr std::string_view kName = "content-length:";
    size_t lineStart = 0;
    // Walks the head line by line; the first line whose start matches the name decides, so a
    // second Content-Length line is never looked at.
    while (lineStart < head.size()) {
        size_t lineEnd = head.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = head.size();
        std::string_view line = head.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line.size() < kName.size() || strncasecmp(line.data(), kName.data(), kName.size()) != 0) {
            continue;
        }
        std::string_view value = line.substr(kName.size());
        const size_t cr = value.find('\r');
        // Drops the CR of a CRLF line end before the blanks are trimmed, e.g. "Content-Length:  42
        // \r" gives "42".
        if (cr != std::string_view::npos) value = value.substr(0, cr);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        // 18 digits cannot overflow.
        if (value.empty() || value.size() > 18) return -2;
        long long n = 0;
        for (char c : value) {
            if (c < '0' || c > '9') return -2;
            n = n * 10 + (c - '0');
        }
        // A value above limit is refused like a malformed one rather than clipped.
        return n > limit ? -2 : n;
    }
    return -1;
}

const std::string& osDescription() {
    // Built once on first use; later calls return the same string.
    static const std::string text = OSUtils::getOSDescription().c_str();
    return text;
}

DSocketTCPClient* newClient(const Url& url, int peerCheck, AuthCertificate* certificate,
                            const std::string& peerName, const std::string& caFile) {
    auto* client = new DSocketTCPClient();
    client->setNoDelay(true);
    if (strcmp(url.getScheme(), "https") == 0) {
        auto* session = new AuthSSPI(AuthSSPI::ROLE_CLIENT, "", url.getHost());
        session->setPeerCheck(peerCheck);
        if (certificate != nullptr) session->setClientCertificate(certificate);
        if (!peerName.empty()) session->setExpectedPeerName(peerName.c_str());
        if (!caFile.empty()) session->setCAFile(caFile.c_str());
        client->setAuth(session);
        // This function's own reference to the session is dropped once the client has been given
        // it.
        session->release();
    }
    return client;
}

}  // namespace httpclient
