/*
 * Holds an HTTP-style URL as scheme, host, port, path and query, along with m_text, its printed
 * form, which is rebuilt after each change so that text() costs nothing. parse splits the text at
 * "://", then at the first '/' or '?', then at ':' within the host part. Each part is stored
 * through storeSafe or the setters, which percent-escape blanks and control bytes so that the text
 * stays on one request line. Query pairs are appended as name=value, optionally form-encoded with
 * needsEscape, and read back by findParameter and decode. UrlList holds Url values in order and
 * applies query edits to each one.
 */
#include "net/uri/Url.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/http/HttpActionResult.h"

namespace {

// Lower-case digits, so escapes print as "%0a".
constexpr char kHex[] = "0123456789abcdef";
// An empty host would print as "://:80", which reads back as this one.
constexpr const char* kDefaultHost = "127.0.0.1";

inline std::string_view viewOf(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

// Blanks and control characters would end or split a request line.
inline bool mustEscapeOnLine(unsigned char b) { return b <= 0x20 || b == 0x7F; }

// out is cleared first; this is used for the scheme and the host.
void storeSafe(std::string& out, std::string_view in) {
    out.clear();
    out.reserve(in.size());
    for (char c : in) {
        const auto b = static_cast<unsigned char>(c);
        if (mustEscapeOnLine(b)) {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        } else {
            out.push_back(c);
        }
    }
}

// Goes through tmp because storeSafe clears its output.
void appendSafe(std::string& out, std::string_view in) {
    std::string tmp;
    storeSafe(tmp, in);
    out.append(tmp);
}

// Only letters, digits, '*', '-', '.' and '_' stay literal. "a b&c" becomes "a%20b%26c"; a blank
// becomes "%20", not '+'.
void encodeAppend(std::string& out, std::string_view in) {
    for (char c : in) {
        const auto b = static_cast<unsigned char>(c);
        if (Url::needsEscape(b)) {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        } else {
            out.push_back(c);
        }
    }
}

// Two escape characters as hex digits, blanks and 'x' skipped, the first
// other character ending the number.
int escapeValue(char a, char b) {
    // Only the two given characters are read. "x4" gives 4, since 'x' is skipped. "4g" gives 4
    // because 'g' ends the number. "zz" gives 0.
    int value = 0;
    for (char c : {a, b}) {
        if (c == ' ' || c == 'x') continue;
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            break;
        }
        value = value * 16 + d;
    }
    return value;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// With nulAsByte, "%00" (two hex digits) is a NUL byte rather than a zero
// escape that leaves the text undecoded.
std::string decodeView(std::string_view in, bool* ok, bool nulAsByte = false) {
    std::string out;
    out.reserve(in.size());
    *ok = true;
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        // '+' becomes a blank, as in form encoding.
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // A '%' with fewer than two characters after it fails the whole decode.
            if (i + 2 >= in.size()) {
                *ok = false;
                return {};
            }
            const int value = escapeValue(in[i + 1], in[i + 2]);
            // A value of 0 fails the whole decode; that covers "%00" as well as pairs with no
            // digit, such as "%zz". The exception is nulAsByte with two hex digits. "%4g" gives
            // byte 4 and still consumes both characters.
            if (value == 0 && !(nulAsByte && isHexDigit(in[i + 1]) && isHexDigit(in[i + 2]))) {
                *ok = false;
                return {};
            }
            out.push_back(static_cast<char>(value));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- Url

Url::Url() { rebuild(); }

Url::Url(const char* text) { parse(text ? text : ""); }

Url::Url(const UniStrAbstract& text) { parse(text.c_str()); }

// Copies the parts themselves: a reparse of the printed text would lose a
// query behind a path-less port or a host holding ':'.
Url::Url(const Url& other) = default;

Url& Url::operator=(const Url& other) {
    if (this != &other) assignFrom(other);
    return *this;
}

bool Url::assignFrom(const Url& other) {
    if (this == &other) return true;
    m_scheme = other.m_scheme;
    m_host = other.m_host;
    m_port = other.m_port;
    m_path = other.m_path;
    m_query = other.m_query;
    m_text = other.m_text;
    return true;
}

// With a null text, parse only rebuilds, so the printed text is "://:80".
bool Url::reset(const char* text) {
    m_scheme.clear();
    m_host.clear();
    m_port = 80;
    m_path.clear();
    m_query.clear();
    m_text.clear();
    return parse(text);
}

bool Url::parse(const char* text) {
    // Nothing is parsed: the parts are kept and printed again.
    if (text == nullptr) {
        rebuild();
        return true;
    }
    std::string_view s(text);
    std::string_view scheme;
    std::string_view rest = s;
    // Without "://", the scheme stays empty and the whole text is host and beyond: "host:8080/x"
    // gives host "host", port 8080 and path "/x".
    const size_t sep = s.find("://");
    if (sep != std::string_view::npos) {
        scheme = s.substr(0, sep);
        rest = s.substr(sep + 3);
    }
    // The host and port end at the first '/' or '?': 'http://h/a:b' is
    // host h with path '/a:b', and 'http://h:81?x=1' keeps its query.
    const size_t authorityEnd = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, authorityEnd);
    const std::string_view pathAndQuery =
        authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    std::string_view host = authority;
    // The default port depends on the exact, case-sensitive scheme "https". A port that is not a
    // number, or "h:" with nothing after the colon, gives 0 through atoi.
    int port = scheme == "https" ? 443 : 80;
    const size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = atoi(std::string(authority.substr(colon + 1)).c_str());
    }
    std::string_view path = pathAndQuery;
    std::string_view query;
    const size_t question = pathAndQuery.find('?');
    if (question != std::string_view::npos) {
        path = pathAndQuery.substr(0, question);
        // The query keeps its leading '?'.
        query = pathAndQuery.substr(question);
    }
    storeSafe(m_scheme, scheme);
    // Cut before the first ':', '/' and '?', so this host meets isAcceptableHost. An empty host is
    // replaced by kDefaultHost.
    storeSafe(m_host, host.empty() ? std::string_view(kDefaultHost) : host);
    m_port = port;
    // Copied into strings because the setters take NUL-terminated text, and these views are not
    // terminated where their parts end.
    const std::string p(path);
    const std::string q(query);
    // m_scheme is already stored at this point, which setPath and setQuery need for isHttpScheme.
    // The last rebuild leaves m_text complete.
    setPath(p.c_str());
    setQuery(q.c_str());
    return true;
}

void Url::rebuild() {
    m_text.clear();
    m_text.reserve(m_scheme.size() + m_host.size() + m_path.size() + m_query.size() + 16);
    m_text.append(m_scheme);
    m_text.append("://");
    m_text.append(m_host);
    m_text.push_back(':');
    m_text.append(std::to_string(m_port));
    m_text.append(m_path);
    m_text.append(m_query);
}

bool Url::setScheme(const char* scheme) {
    // A null scheme means "http".
    storeSafe(m_scheme, scheme ? std::string_view(scheme) : std::string_view("http"));
    rebuild();
    return true;
}

bool Url::setHost(const char* host) {
    // A null or empty host means kDefaultHost. A rejected host leaves the old one in place and
    // returns false.
    const std::string_view h = host && *host ? std::string_view(host) : std::string_view(kDefaultHost);
    // Printed, such a host would read back as another host, port or path.
    if (!isAcceptableHost(h)) return false;
    storeSafe(m_host, h);
    rebuild();
    return true;
}

bool Url::isAcceptableHost(std::string_view host) {
    return host.find_first_of("/?:") == std::string_view::npos;
}

bool Url::setPort(int port) {
    // No range check here; isValid rejects a port outside 0..65535.
    m_port = port;
    rebuild();
    return true;
}

bool Url::setPath(const char* path) {
    const std::string_view p = viewOf(path);
    std::string value;
    // When isHttpScheme holds, a path without a leading '/' gets one: "a/b" becomes "/a/b".
    if (!p.empty() && p.front() != '/' && isHttpScheme()) value.push_back('/');
    appendSafe(value, p);
    m_path = std::move(value);
    rebuild();
    return true;
}

bool Url::setQuery(const char* query) {
    const std::string_view q = viewOf(query);
    std::string value;
    // A query without its '?' gets one in the same way.
    if (!q.empty() && q.front() != '?' && isHttpScheme()) value.push_back('?');
    appendSafe(value, q);
    m_query = std::move(value);
    rebuild();
    return true;
}

bool Url::addParameter(const char* name, const char* value, bool encode) {
    // A null name or value changes nothing and returns false.
    if (name == nullptr || value == nullptr) return false;
    std::string pair;
    if (encode) {
        encodeAppend(pair, name);
        pair.push_back('=');
        encodeAppend(pair, value);
    } else {
        // Without encode, name and value are kept as given; appendSafe still escapes blanks and
        // control bytes.
        pair.append(name);
        pair.push_back('=');
        pair.append(value);
    }
    // '?' goes before the first pair and '&' between pairs.
    m_query.push_back(m_query.empty() ? '?' : '&');
    appendSafe(m_query, pair);
    rebuild();
    return true;
}

bool Url::addParameter(const UniStrAbstract& name, const UniStrAbstract& value, bool encode) {
    return addParameter(name.c_str(), value.c_str(), encode);
}

bool Url::appendQuery(const char* text) {
    // A null or empty text is a no-op that returns true.
    if (text == nullptr || *text == '\0') return true;
    m_query.push_back(m_query.empty() ? '?' : '&');
    appendSafe(m_query, text);
    rebuild();
    return true;
}

void Url::clearQuery() {
    m_query.clear();
    rebuild();
}

namespace {

// The raw value of the first pair named name; false when there is none.
bool findParameter(std::string_view query, std::string_view name, std::string_view* value) {
    // The loop runs while i <= size, so a trailing empty piece is also looked at. Empty names,
    // such as those from "&&", are skipped. Names match exactly and case-sensitively, without
    // decoding.
    if (!query.empty() && query.front() == '?') query.remove_prefix(1);
    size_t i = 0;
    while (i <= query.size()) {
        size_t end = query.find('&', i);
        if (end == std::string_view::npos) end = query.size();
        std::string_view piece = query.substr(i, end - i);
        i = end + 1;
        // Only the first '=' separates: a value sent unencoded keeps the
        // rest whole (a dial string's ";transport=tls", base64 padding).
        const size_t equals = piece.find('=');
        const std::string_view pieceName = piece.substr(0, equals);
        if (pieceName.empty() || pieceName != name) continue;
        *value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
        return true;
    }
    return false;
}

}  // namespace

UniStr Url::getParameter(const char* name) const {
    std::string_view value;
    if (name == nullptr || !findParameter(m_query, name, &value)) return UniStr();
    // decode returns the raw value when the value does not decode.
    return decode(UniStr(value));
}

std::string Url::getParameterBytes(const char* name) const {
    std::string_view value;
    if (name == nullptr || !findParameter(m_query, name, &value)) return {};
    bool ok;
    // nulAsByte lets "%00" give a NUL byte; when decoding fails, the raw bytes are returned.
    std::string out = decodeView(value, &ok, true);
    return ok ? out : std::string(value);
}

bool Url::hasParameter(const char* name) const {
    std::string_view value;
    return name != nullptr && findParameter(m_query, name, &value);
}

bool Url::isValid() const {
    // The unsigned cast turns a negative port into a large value, so one test rejects both ends.
    if (static_cast<unsigned>(m_port) >= 65536u) return false;
    // A scheme other than HTTP needs a path.
    return isHttpScheme() || !m_path.empty();
}

bool Url::needsEscape(unsigned char b) {
    const bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                      b == '*' || b == '-' || b == '.' || b == '_';
    return !keep;
}

UniStr Url::encode(const UniStrAbstract& text) {
    std::string out;
    // Each byte takes at most three output bytes.
    out.reserve(static_cast<size_t>(text.length()) * 3);
    encodeAppend(out, text.view());
    return UniStr(std::string_view(out));
}

// Counts exactly what encodeInto writes; the destination needs this many bytes plus one for the
// terminating NUL.
int Url::encodedLength(const char* text) {
    int n = 0;
    for (const char* p = text ? text : ""; *p; ++p) {
        n += needsEscape(static_cast<unsigned char>(*p)) ? 3 : 1;
    }
    return n;
}

void Url::encodeInto(char* destination, const char* text) {
    if (destination == nullptr) return;
    char* d = destination;
    for (const char* p = text ? text : ""; *p; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        if (needsEscape(b)) {
            *d++ = '%';
            *d++ = kHex[b >> 4];
            *d++ = kHex[b & 15];
        } else {
            *d++ = *p;
        }
    }
    *d = '\0';
}

UniStr Url::decode(const UniStrAbstract& text) {
    bool ok;
    std::string out = decodeView(text.view(), &ok);
    if (!ok) return UniStr(text);
    return UniStr(std::string_view(out));
}

bool Url::checkMandatoryParameters(const Url& url, HttpActionResult& result, const char* name1,
                                   const char* name2, const char* name3, const char* name4,
                                   const char* name5) {
    std::string missing;
    bool first = true;
    // Null names are skipped, so fewer than five names can be checked. With "id" and "key" absent,
    // the text reads "Missing mandatory parameter(s): id, key".
    for (const char* name : {name1, name2, name3, name4, name5}) {
        if (name == nullptr || url.hasParameter(name)) continue;
        if (!first) missing.append(", ");
        missing.append(name);
        first = false;
    }
    if (first) return true;
    const std::string text = "Missing mandatory parameter(s): " + missing;
    result.setError(200, text.c_str());
    return false;
}

// ---------------------------------------------------------------- UrlList

UrlList::UrlList(const UrlList& other) { copyFrom(other); }

UrlList& UrlList::operator=(const UrlList& other) {
    if (this != &other) {
        m_urls.clear();
        copyFrom(other);
    }
    return *this;
}

void UrlList::copyFrom(const UrlList& other) {
    if (this == &other) return;
    m_urls.clear();
    m_urls.reserve(other.m_urls.size());
    for (const Url& url : other.m_urls) m_urls.push_back(url);
}

bool UrlList::add(const Url& url) {
    m_urls.push_back(url);
    return true;
}

bool UrlList::add(const char* text) {
    // A null text adds the Url parsed from "".
    m_urls.emplace_back(text ? text : "");
    return true;
}

int UrlList::readFile(const char* path) {
    if (path == nullptr) return -1;
    FILE* f = fopen(path, "rb");
    if (f == nullptr) return -1;
    char line[2048];
    int added = 0;
    while (fgets(line, sizeof line, f) != nullptr) {
        // strcspn finds the first CR or LF, so both "\r\n" and "\n" endings are cut.
        line[strcspn(line, "\r\n")] = '\0';
        if (add(line)) ++added;
    }
    fclose(f);
    // -1 only for a null path or a file that cannot be opened; otherwise the count of entries
    // added.
    return added;
}

bool UrlList::addParameter(const char* name, const char* value, bool encode) {
    for (Url& url : m_urls) url.addParameter(name, value, encode);
    return true;
}

bool UrlList::addParameter(const UniStrAbstract& name, const UniStrAbstract& value,
                           bool encode) {
    return addParameter(name.c_str(), value.c_str(), encode);
}

bool UrlList::appendQuery(const char* text) {
    for (Url& url : m_urls) url.appendQuery(text);
    return true;
}

Url UrlList::get(int index) const {
    // An index out of range gives a default Url instead of failing.
    if (index < 0 || index >= size()) return Url();
    return m_urls[static_cast<size_t>(index)];
}

// Each text is followed by '\n', the last one included.
UniStr UrlList::toString() const {
    std::string out;
    for (const Url& url : m_urls) {
        out.append(url.text());
        out.push_back('\n');
    }
    return UniStr(std::string_view(out));
}

UniStr UrlList::join(const char* separator) const {
    std::string out;
    for (size_t i = 0; i < m_urls.size(); ++i) {
        // The separator goes only between texts; a null separator joins them directly.
        if (i > 0 && separator) out.append(separator);
        out.append(m_urls[i].text());
    }
    return UniStr(std::string_view(out));
}
