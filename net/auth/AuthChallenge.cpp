/*
 * Parses the text of an authentication challenge, kept trimmed: the scheme is the run before the
 * first blank, and the parameters follow it. Nothing is parsed ahead of time, so each lookup scans
 * the text again from the scheme's end. getScheme and getParametersText split on schemeEnd, and
 * the getParameter and hasParameter overloads both go through find; hasParameter passes a null
 * output. A null C string is taken as an empty text or name.
 */
#include "net/auth/AuthChallenge.h"

#include <string>
#include <string_view>

namespace {

// Only space and tab count as blanks; a line break inside the text is kept as ordinary text.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// RFC 7230 tchar.
bool isTokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

// Case folding covers only ASCII: adding 32 turns 'A'..'Z' into 'a'..'z', and every other byte
// must match exactly, so "Realm" equals "realm".
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Returns text.size() when there is no blank, so for "Basic" the scheme is the whole text and the
// parameter text is empty.
size_t schemeEnd(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && !isBlank(text[i])) ++i;
    return i;
}

}  // namespace

AuthChallenge::AuthChallenge(const char* text) : AuthChallenge(UniStr(text ? text : "")) {}

// Trimming here means the scheme always starts at index 0 and getParametersText never ends in
// blanks.
AuthChallenge::AuthChallenge(const UniStr& text) : m_text(text.trim(" \t")) {}

AuthChallenge::~AuthChallenge() = default;

UniStr AuthChallenge::getScheme() const {
    std::string_view text = m_text.view();
    return UniStr(text.substr(0, schemeEnd(text)));
}

UniStr AuthChallenge::getParametersText() const {
    std::string_view text = m_text.view();
    size_t i = schemeEnd(text);
    while (i < text.size() && isBlank(text[i])) ++i;
    return UniStr(text.substr(i));
}

UniStr AuthChallenge::getParameter(const char* name) const { return getParameter(UniStr(name ? name : "")); }

UniStr AuthChallenge::getParameter(const UniStr& name) const {
    UniStr value;
    find(name, &value);
    return value;
}

bool AuthChallenge::hasParameter(const char* name) const { return hasParameter(UniStr(name ? name : "")); }

bool AuthChallenge::hasParameter(const UniStr& name) const { return find(name, nullptr); }

// Walks the #auth-param list: [name] BWS "=" BWS (token / quoted-string),
// separated by commas with optional blanks. An element that is not a
// parameter (a token68, stray text) is skipped up to the next comma.
bool AuthChallenge::find(const UniStr& name, UniStr* value) const {
    // A parameter name must hold at least one token character, so an empty name could never match
    // and is refused at once.
    if (name.isEmpty()) return false;
    std::string_view text = m_text.view();
    size_t i = schemeEnd(text);
    const size_t n = text.size();

    while (i < n) {
        while (i < n && (isBlank(text[i]) || text[i] == ',')) ++i;
        if (i >= n) break;

        size_t nameStart = i;
        while (i < n && isTokenChar(text[i])) ++i;
        std::string_view paramName = text.substr(nameStart, i - nameStart);
        size_t j = i;
        while (j < n && isBlank(text[j])) ++j;
        // An element counts as a parameter only when a non-empty token is followed, after optional
        // blanks, by '='; for `realm = "x"` the blanks on both sides of '=' are skipped.
        bool isParam = !paramName.empty() && j < n && text[j] == '=';

        std::string parsed;
        if (isParam) {
            i = j + 1;
            while (i < n && isBlank(text[i])) ++i;
            if (i < n && text[i] == '"') {
                ++i;
                while (i < n && text[i] != '"') {
                    // A backslash takes the next character literally, so "a\"b" yields a"b; a
                    // backslash that is the last character is kept as it is.
                    if (text[i] == '\\' && i + 1 < n) ++i;  // quoted-pair
                    parsed.push_back(text[i]);
                    ++i;
                }
                // An unterminated quoted string runs to the end of the text and still yields its
                // value.
                if (i < n) ++i;  // closing quote
            } else {
                while (i < n && !isBlank(text[i]) && text[i] != ',') parsed.push_back(text[i++]);
            }
            // The first match returns, so a later parameter of the same name is never reached.
            if (equalsIgnoreCase(paramName, name.view())) {
                if (value) *value = UniStr(std::string_view(parsed));
                return true;
            }
        }
        // On to the next element.
        while (i < n && text[i] != ',') {
            // Quoted strings are jumped over whole, so a comma inside quotes does not end the
            // element.
            if (text[i] == '"') {
                ++i;
                while (i < n && text[i] != '"') i += (text[i] == '\\' && i + 1 < n) ? 2 : 1;
            }
            if (i < n) ++i;
        }
    }
    return false;
}
