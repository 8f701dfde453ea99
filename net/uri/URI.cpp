/*
 * Parses SIP, SIPS and H.323 URI text into separately stored parts, prints them back as text, and
 * edits the parameter and header lists in place. One 256-entry class table decides, byte by byte,
 * which of the user, password, parameter and header sets keep a byte literal; the other bytes are
 * percent-escaped when stored. parse clears every part, strips blanks and angle brackets, puts a
 * scheme in front when none is known, then cuts headers after '?' and parameters after ';', and
 * splits the rest at '@' and ':'. A host or port the grammar rejects resets the object to empty.
 * Most setters clear the opaque text, so the structured parts print again.
 */
#include "net/uri/URI.h"

#include <strings.h>

#include <array>
#include <cstdlib>

#include "net/sockets/NetUtils.h"

namespace {

// Byte classes of RFC 3261: which bytes each part keeps as they are.
enum : uint8_t {
    // Each bit stands for one part; a table entry ORs together the bits of every part that keeps
    // that byte literal.
    KEEP_USER = 1,
    KEEP_PASSWORD = 2,
    KEEP_PARAM = 4,
    KEEP_HEADER = 8,
};

// Bytes never assigned stay 0, so they are escaped in every part. For example, 'a' gets all four
// bits, while '?' gets only KEEP_USER and KEEP_HEADER: it stays literal in a user or header but is
// escaped in a password or parameter.
constexpr std::array<uint8_t, 256> makeClasses() {
    std::array<uint8_t, 256> t{};
    const uint8_t all = KEEP_USER | KEEP_PASSWORD | KEEP_PARAM | KEEP_HEADER;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = all;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = all;
    for (int c = '0'; c <= '9'; ++c) t[c] = all;
    for (char c : std::string_view("-_.!~*'()")) t[static_cast<uint8_t>(c)] = all;
    for (char c : std::string_view("&=+$,;?/")) t[static_cast<uint8_t>(c)] |= KEEP_USER;
    for (char c : std::string_view("&=+$,")) t[static_cast<uint8_t>(c)] |= KEEP_PASSWORD;
    for (char c : std::string_view("[]/:&+$")) t[static_cast<uint8_t>(c)] |= KEEP_PARAM;
    for (char c : std::string_view("[]/?:+$")) t[static_cast<uint8_t>(c)] |= KEEP_HEADER;
    return t;
}

constexpr std::array<uint8_t, 256> kClasses = makeClasses();
constexpr char kHex[] = "0123456789abcdef";

// Returns -1 for any other character, so callers test with >= 0.
inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool isControl(uint8_t b) { return b < 0x20 || b == 0x7F; }

// Does not look at s[i] itself; callers check for '%'. The i + 2 < size test keeps both digit
// reads in range.
inline bool isEscapeAt(std::string_view s, size_t i) {
    return i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0;
}

// Lower-case hex, high nibble first: byte 0x0A becomes "%0a".
inline void appendEscaped(std::string& out, uint8_t b) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
}

// Escapes every byte outside the class; an escape already there stays.
void escapeInto(std::string& out, std::string_view in, uint8_t keep) {
    // out is cleared first, so it holds only the escaped form of in.
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(in[i]);
        // With KEEP_PASSWORD, "a;b%41" becomes "a%3bb%41": ';' lacks the password bit, and "%41"
        // is a valid escape, so it is copied. '%' has no class bits, so a lone '%' becomes "%25".
        if ((kClasses[b] & keep) != 0 || (b == '%' && isEscapeAt(in, i))) {
            out.push_back(static_cast<char>(b));
        } else {
            appendEscaped(out, b);
        }
    }
}

std::string escaped(std::string_view in, uint8_t keep) {
    std::string out;
    escapeInto(out, in, keep);
    return out;
}

// Parameters and headers are stored as written, except for the bytes that
// could not stay on a protocol line or would end the URI inside a header
// field (controls, blanks, bytes outside ASCII and '<', '>', '"') and '@':
// printed without a user part, an '@' there would read back as the end of
// one. Those are kept percent-escaped.
inline bool needsEscapeInList(uint8_t b) {
    // '%' is not in this set, so escapes already in a list pass through unchanged. b <= 0x20
    // covers controls and the blank, and b >= 0x7F covers DEL and all non-ASCII bytes.
    return b <= 0x20 || b >= 0x7F || b == '<' || b == '>' || b == '"' || b == '@';
}

// Copies in, percent-escaping the bytes for which escape holds.
template <class Escape>
void storeEscaping(std::string& out, std::string_view in, Escape escape) {
    out.clear();
    out.reserve(in.size());
    for (const char c : in) {
        const uint8_t b = static_cast<uint8_t>(c);
        if (escape(b)) {
            appendEscaped(out, b);
        } else {
            out.push_back(c);
        }
    }
}

void storeList(std::string& out, std::string_view in) { storeEscaping(out, in, needsEscapeInList); }

// The scheme is stored as written; a control character in it is escaped.
void storeRaw(std::string& out, std::string_view in) { storeEscaping(out, in, isControl); }

// The text of an opaque URI keeps every byte a URI may hold; the others
// (never in a valid URI) are escaped so that it stays on its line and
// inside its angle brackets.
inline bool needsEscapeInOpaque(uint8_t b) { return b <= 0x20 || b >= 0x7F || b == '<' || b == '>' || b == '"'; }

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool isSchemeName(std::string_view s) {
    // An empty text or a non-letter first character is rejected, so fromMessage sends a text with
    // no ':' to parse.
    if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
    for (const char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Host names and IPv4 addresses: letters, digits, '-', '.' (and '_', which
// service names carry), or "*" alone for the star URI. Anything else, a
// blank or a second '@' above all, would print a URI that reads back with
// another host.
bool isValidHost(std::string_view host) {
    // An empty host passes because the loop has nothing to check; isValid is what rejects a URI
    // without a host.
    if (host == "*") return true;
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Empty, or 1 to 5 digits up to 65535.
bool isValidPort(std::string_view port) {
    // Limiting the length to 5 digits first keeps v at most 99999, so it cannot overflow. An empty
    // port gives v == 0 and passes, while "65536" fails.
    if (port.size() > 5) return false;
    int v = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return v <= 65535;
}

// Turns a null pointer into an empty view, so every const char* entry point accepts null.
inline std::string_view viewOf(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // Two empty views skip the call, since the data pointer of an empty view from viewOf is null.
    return a.size() == b.size() && (a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0);
}

inline bool startsWithIgnoreCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// Position of a list entry called name: at the start or after sep, followed
// by the end, sep or '='. npos when absent.
size_t findEntry(std::string_view list, std::string_view name, char sep) {
    // An empty name returns npos, because find("") would otherwise match at 0. Matching is
    // case-sensitive. In "ttl=5;transport=udp", "transport" is found at 6, with ';' before it and
    // '=' after it. A hit inside "xtransport" fails startOk, and the search resumes one byte
    // later.
    if (name.empty()) return std::string_view::npos;
    size_t pos = 0;
    while ((pos = list.find(name, pos)) != std::string_view::npos) {
        const size_t end = pos + name.size();
        const bool startOk = pos == 0 || list[pos - 1] == sep;
        const bool endOk = end == list.size() || list[end] == sep || list[end] == '=';
        if (startOk && endOk) return pos;
        ++pos;
    }
    return std::string_view::npos;
}

// A bare name and "name=" both give an empty view. For "lr;transport=tls" and "transport", the
// name is found at 3 and end is 12, where '=' sits. No ';' follows, so the result is "tls".
std::string_view entryValue(std::string_view list, std::string_view name, char sep) {
    const size_t pos = findEntry(list, name, sep);
    if (pos == std::string_view::npos) return {};
    const size_t end = pos + name.size();
    if (end == list.size() || list[end] != '=') return {};
    const size_t valueEnd = list.find(sep, end + 1);
    return list.substr(end + 1, valueEnd == std::string_view::npos ? std::string_view::npos
                                                                  : valueEnd - end - 1);
}

// Only the first matching entry is removed. In "a;b=1;c", removing "b" gives pos 2 and end 5, and
// erase(1, 4) drops ";b=1", leaving "a;c". For "b=1;c", erase(0, 4) leaves "c".
bool removeEntry(std::string& list, std::string_view name, char sep) {
    const size_t pos = findEntry(list, name, sep);
    if (pos == std::string::npos) return false;
    size_t end = list.find(sep, pos + name.size());
    if (end == std::string::npos) end = list.size();
    if (pos > 0) {
        list.erase(pos - 1, end - pos + 1);  // with the separator before it
    } else if (end < list.size()) {
        list.erase(0, end + 1);  // first: with the one after it
    } else {
        list.clear();
    }
    return true;
}

// Splits at ':' dropping empty pieces, into up to three outputs.
void splitColon(std::string_view s, std::string_view* out, int count) {
    // All outputs are reset first, so pieces that are not found stay empty. Once count pieces are
    // filled, the rest of s is ignored: "a:b:c:d" with count 3 gives a, b, c.
    for (int i = 0; i < count; ++i) out[i] = {};
    int n = 0;
    size_t i = 0;
    while (i < s.size() && n < count) {
        size_t j = s.find(':', i);
        if (j == std::string_view::npos) j = s.size();
        if (j > i) out[n++] = s.substr(i, j - i);
        i = j + 1;
    }
}

// Appends to out without clearing it, which lets toString decode into the line it is building.
// With keepControls, a control byte keeps its three-character escape, so "%0d" stays "%0d" while
// "%41" becomes 'A'.
void unescapeInto(std::string& out, std::string_view in, bool keepControls) {
    out.reserve(out.size() + in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && isEscapeAt(in, i)) {
            const uint8_t b = static_cast<uint8_t>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
            if (keepControls && isControl(b)) {
                out.append(in.substr(i, 3));
            } else {
                out.push_back(static_cast<char>(b));
            }
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
}

}  // namespace

URI::URI(const UniStrAbstract& text, const char* defaultScheme) {
    parse(text.view(), defaultScheme);
}

URI::URI(const char* text, const char* defaultScheme) { parse(viewOf(text), defaultScheme); }

URI URI::fromMessage(std::string_view text) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::string_view t = text;
    while (!t.empty() && isBlank(t.front())) t.remove_prefix(1);
    while (!t.empty() && isBlank(t.back())) t.remove_suffix(1);
    // Brackets are removed only when both are present.
    if (t.size() >= 2 && t.front() == '<' && t.back() == '>') t = t.substr(1, t.size() - 2);
    const size_t colon = t.find(':');
    const std::string_view scheme = colon == std::string_view::npos ? std::string_view() : t.substr(0, colon);
    // A text without ':' gives an empty scheme, which fails isSchemeName. parse gets the untrimmed
    // text and does its own trimming.
    if (!isSchemeName(scheme) || equalsIgnoreCase(scheme, "sip") || equalsIgnoreCase(scheme, "sips") ||
        equalsIgnoreCase(scheme, "h323") || equalsIgnoreCase(scheme, "callto")) {
        URI uri;
        uri.parse(text, "sip");
        return uri;
    }
    URI uri;
    const std::string_view rest = t.substr(colon + 1);
    // "foo:" with nothing after the colon gives an empty URI rather than an opaque one.
    if (rest.empty()) return uri;
    // isSchemeName has already accepted this scheme, so it holds no byte that needs escaping.
    uri.m_scheme.assign(scheme);
    storeEscaping(uri.m_opaque, rest, needsEscapeInOpaque);
    return uri;
}

// Every part is cleared, so a reused object keeps nothing from an earlier parse.
void URI::parse(std::string_view text, const char* defaultScheme) {
    m_scheme.clear();
    m_user.clear();
    m_password.clear();
    m_host.clear();
    m_port.clear();
    m_parameters.clear();
    m_headers.clear();
    m_opaque.clear();

    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    // After a leading '<', the last byte is taken as the closing '>' and dropped.
    if (!text.empty() && text.front() == '<') {
        text.remove_prefix(1);
        if (!text.empty()) text.remove_suffix(1);
    }

    std::string combined;
    // The test ignores letter case, while the stored scheme keeps the case it was written in.
    if (!startsWithIgnoreCase(text, "sip:") && !startsWithIgnoreCase(text, "sips:") &&
        !startsWithIgnoreCase(text, "h323:")) {
        // "callto:alice@h" with default scheme "sip" becomes "sip:alice@h".
        if (startsWithIgnoreCase(text, "callto:")) text.remove_prefix(7);
        const std::string_view scheme = viewOf(defaultScheme ? defaultScheme : "sip");
        combined.reserve(scheme.size() + 1 + text.size());
        combined.append(scheme);
        // The default scheme may be given with or without its ':'; "sips" and "sips:" both give a
        // "sips:" prefix.
        if (scheme.empty() || scheme.back() != ':') combined.push_back(':');
        combined.append(text);
        text = combined;
    }

    // Only the first '@' splits, and the search for '?' and ';' starts after it, so those bytes
    // inside a user part open no list. Headers are cut first, so a ';' in a header value does not
    // start the parameters. For example, "sip:a;b@h;lr?x=1" gives user "a;b", parameters "lr" and
    // headers "x=1".
    const size_t at = text.find('@');
    const size_t from = at == std::string_view::npos ? 0 : at + 1;
    const size_t question = text.find('?', from);
    if (question != std::string_view::npos) {
        storeList(m_headers, text.substr(question + 1));
        text = text.substr(0, question);
    }
    const size_t semicolon = text.find(';', from);
    if (semicolon != std::string_view::npos) {
        storeList(m_parameters, text.substr(semicolon + 1));
        text = text.substr(0, semicolon);
    }

    std::string_view pieces[3];
    std::string_view host;
    std::string_view port;
    // Without '@', the pieces are scheme:host:port. With '@', the pieces before it are
    // scheme:user:password and those after it are host:port.
    if (at == std::string_view::npos) {
        splitColon(text, pieces, 3);
        storeRaw(m_scheme, pieces[0]);
        host = pieces[1];
        port = pieces[2];
    } else {
        splitColon(text.substr(0, at), pieces, 3);
        storeRaw(m_scheme, pieces[0]);
        escapeInto(m_user, pieces[1], KEEP_USER);
        escapeInto(m_password, pieces[2], KEEP_PASSWORD);
        splitColon(text.substr(at + 1), pieces, 2);
        host = pieces[0];
        port = pieces[1];
    }
    // The user part ends at the first '@'; a host or port that the grammar
    // does not allow makes the whole URI invalid (all parts empty).
    if (!isValidHost(host) || !isValidPort(port)) {
        *this = URI();
        return;
    }
    m_host.assign(host);
    m_port.assign(port);
}

bool URI::equals(const URI& other) const {
    return equalsIgnoreCase(m_scheme, other.m_scheme) && m_user == other.m_user &&
           m_password == other.m_password && equalsIgnoreCase(m_host, other.m_host) &&
           m_port == other.m_port && m_opaque == other.m_opaque;
}

UniStr URI::toString(bool unescape) const {
    // A URI whose scheme is "*" and whose host is empty prints as just "*".
    if (m_host.empty() && m_scheme == "*") return UniStr("*");
    std::string out;
    // An opaque URI prints as scheme ':' text, and every other part is ignored.
    if (!m_opaque.empty()) {
        out.reserve(m_scheme.size() + 1 + m_opaque.size());
        out.append(m_scheme);
        out.push_back(':');
        out.append(m_opaque);
        return UniStr(std::string_view(out));
    }
    // The extra 8 bytes cover the separators, at most six of them: ':', ':', '@', ':', ';' and
    // '?'.
    out.reserve(m_scheme.size() + m_user.size() + m_password.size() + m_host.size() +
                m_port.size() + m_parameters.size() + m_headers.size() + 8);
    out.append(m_scheme);
    out.push_back(':');
    if (!m_user.empty()) {
        if (unescape) {
            unescapeInto(out, m_user, true);
        } else {
            out.append(m_user);
        }
        // A password is printed only after a user.
        if (!m_password.empty()) {
            out.push_back(':');
            if (unescape) {
                unescapeInto(out, m_password, true);
            } else {
                out.append(m_password);
            }
        }
        out.push_back('@');
    }
    out.append(m_host);
    if (!m_port.empty()) {
        out.push_back(':');
        out.append(m_port);
    }
    if (!m_parameters.empty()) {
        out.push_back(';');
        out.append(m_parameters);
    }
    if (!m_headers.empty()) {
        out.push_back('?');
        out.append(m_headers);
    }
    return UniStr(std::string_view(out));
}

uint32_t URI::getHostIP() const {
    // Literal only: text from a peer must never start a blocking look-up.
    if (!NetUtils::isIPv4Address(m_host.c_str())) return 0;
    return NetUtils::parseIPv4Address(m_host.c_str());
}

bool URI::isValid() const {
    return !m_host.empty() && (equalsIgnoreCase(m_scheme, "sip") || equalsIgnoreCase(m_scheme, "sips") ||
                               equalsIgnoreCase(m_scheme, "h323"));
}

UniStr URI::toStringWithoutParameters() const {
    // Works on a copy, so this URI keeps its lists.
    URI bare(*this);
    bare.m_parameters.clear();
    bare.m_headers.clear();
    return bare.toString();
}

int URI::getPort() const {
    // atoi gives 0 for an empty port, so a missing port and "0" both fall through to the scheme
    // defaults. "sip:h;transport=TLS" gives 5061, because the value is compared ignoring case (the
    // parameter name is not). An h323 URI with another service or none gives 0, as does any other
    // scheme.
    const int port = atoi(m_port.c_str());
    if (port != 0) return port;
    if (equalsIgnoreCase(m_scheme, "sip")) {
        return equalsIgnoreCase(entryValue(m_parameters, "transport", ';'), "tls") ? 5061 : 5060;
    }
    if (equalsIgnoreCase(m_scheme, "sips")) return 5061;
    if (equalsIgnoreCase(m_scheme, "h323")) {
        const std::string_view service = entryValue(m_parameters, "service", ';');
        if (service == "ls" || service == "rs") return 1719;
        if (service == "cs") return 1720;
    }
    return 0;
}

bool URI::isSecure() const {
    return equalsIgnoreCase(m_scheme, "sips") ||
           equalsIgnoreCase(entryValue(m_parameters, "transport", ';'), "tls");
}

UniStr URI::getParameter(const char* name) const {
    // The name is escaped with the parameter set, so that it matches entries written by
    // addParameter.
    return UniStr(entryValue(m_parameters, escaped(viewOf(name), KEEP_PARAM), ';'));
}

UniStr URI::getHeader(const char* name) const {
    return UniStr(entryValue(m_headers, escaped(viewOf(name), KEEP_HEADER), '&'));
}

// Leaves m_opaque alone: on an opaque URI, only the printed scheme changes.
void URI::setScheme(const char* scheme) { storeRaw(m_scheme, viewOf(scheme)); }

void URI::setUser(const char* user) {
    m_opaque.clear();
    escapeInto(m_user, viewOf(user), KEEP_USER);
}

void URI::setPassword(const char* password) {
    m_opaque.clear();
    escapeInto(m_password, viewOf(password), KEEP_PASSWORD);
}

void URI::setHost(const char* host) {
    m_opaque.clear();
    const std::string_view h = viewOf(host);
    // A rejected host clears the old one instead of keeping it, so isValid then fails.
    if (isValidHost(h)) {
        m_host.assign(h);
    } else {
        m_host.clear();
    }
}

void URI::setPort(int port) {
    m_opaque.clear();
    // The port is stored as decimal text with no range check.
    if (port == 0) {
        m_port.clear();
    } else {
        m_port = std::to_string(port);
    }
}

void URI::setParameters(const char* parameters) {
    m_opaque.clear();
    storeList(m_parameters, viewOf(parameters));
}

bool URI::hasParameter(const char* name) const {
    return findEntry(m_parameters, escaped(viewOf(name), KEEP_PARAM), ';') != std::string::npos;
}

void URI::addParameter(const char* name, const char* value) {
    // Both strings are escaped before the list changes.
    const std::string n = escaped(viewOf(name), KEEP_PARAM);
    const std::string v = escaped(viewOf(value), KEEP_PARAM);
    m_opaque.clear();
    // Replacing removes the old entry and appends the new one at the end, so the order of entries
    // changes.
    removeEntry(m_parameters, n, ';');
    // A separator goes only between entries, so the list never starts with ';'.
    if (!m_parameters.empty()) m_parameters.push_back(';');
    m_parameters.append(n);
    if (!v.empty()) {
        m_parameters.push_back('=');
        m_parameters.append(v);
    }
}

bool URI::removeParameter(const char* name) {
    return removeEntry(m_parameters, escaped(viewOf(name), KEEP_PARAM), ';');
}

void URI::setHeaders(const char* headers) {
    m_opaque.clear();
    storeList(m_headers, viewOf(headers));
}

bool URI::hasHeader(const char* name) const {
    return findEntry(m_headers, escaped(viewOf(name), KEEP_HEADER), '&') != std::string::npos;
}

void URI::addHeader(const char* name, const char* value) {
    const std::string n = escaped(viewOf(name), KEEP_HEADER);
    const std::string v = escaped(viewOf(value), KEEP_HEADER);
    m_opaque.clear();
    removeEntry(m_headers, n, '&');
    if (!m_headers.empty()) m_headers.push_back('&');
    m_headers.append(n);
    // '=' is written even when the value is empty.
    m_headers.push_back('=');
    m_headers.append(v);
}

bool URI::removeHeader(const char* name) {
    return removeEntry(m_headers, escaped(viewOf(name), KEEP_HEADER), '&');
}

UniStr URI::unescape(const UniStrAbstract& text) {
    std::string out;
    // Without keepControls, every valid escape is decoded, control bytes included.
    unescapeInto(out, text.view(), false);
    return UniStr(std::string_view(out));
}

UniStr URI::unescape(const char* text) {
    std::string out;
    unescapeInto(out, viewOf(text), false);
    return UniStr(std::string_view(out));
}
