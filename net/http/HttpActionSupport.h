#pragma once

#include <string>
#include <string_view>

class AuthCertificate;
class DSocketTCPClient;
class Url;

// What the HTTP client (HttpAction) and the download (HttpGet) share: the
// checks on request-line parts, the answer's Content-Length and the client
// socket, with a TLS session for "https".
namespace httpclient {

// Nothing in text could end or split a request line (tabs pass).
bool lineSafe(std::string_view text);

// The Content-Length of an answer head (lines ending in LF or CRLF, name
// matched without regard to case): -1 when there is none, -2 when its value
// is not a plain decimal number or exceeds limit.
long long contentLength(std::string_view head, long long limit);

// The operating-system text of the User-Agent line.
const std::string& osDescription();

// A new, unconnected TCP client (one reference for the caller). For an
// "https" URL it carries a TLS client session that checks the server
// against the URL's host, with the peer check and, when given, the pinned
// certificate. A non-empty peerName is checked (and sent as SNI) in place of
// the URL's host, for a request sent to an address resolved from that name;
// a non-empty caFile is trusted in place of the process default.
DSocketTCPClient* newClient(const Url& url, int peerCheck, AuthCertificate* certificate,
                            const std::string& peerName = std::string(),
                            const std::string& caFile = std::string());

}  // namespace httpclient
