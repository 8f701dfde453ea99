#pragma once

// Character helpers shared by the JSON parser, writer and model. Internal to
// the JSON files.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace jsontext {

// The C library's space class: blank, \t, \n, \v, \f, \r.
inline bool isSpace(unsigned char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool isDigit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

inline int hexValue(unsigned char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline unsigned char asciiLower(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Same length and equal ignoring ASCII case.
inline bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x != y && asciiLower(x) != asciiLower(y)) return false;
    }
    return true;
}

inline std::string_view trimSpace(std::string_view s) noexcept {
    size_t b = 0, e = s.size();
    while (b < e && isSpace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Length of the longest prefix that is a JSON number (RFC 8259), 0 if none.
size_t jsonNumberLength(const char* s, size_t n) noexcept;

// Length of the well-formed UTF-8 sequence at s (1..4), or 0 when the bytes
// there are not one.
size_t utf8SequenceLength(const unsigned char* s, size_t n) noexcept;

// True when the bytes may stand between the quotes of a JSON string:
// no raw control character or quote, only valid escapes, valid UTF-8.
bool isValidStringBody(std::string_view body) noexcept;

// True when every byte is printable ASCII other than quote and backslash,
// so the text is the same escaped or not.
bool isPlain(std::string_view text) noexcept;

// Escapes for the writer: like JSON_primitive::escape, but NUL is escaped
// too and a byte that is not part of valid UTF-8 is written as \u00XX
// (read as Latin-1), so the output is always valid.
void escapeStrictTo(std::string& out, std::string_view text);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, uint32_t cp);

// A NUL-terminated copy of a text for the C library's conversions (literals
// borrowed from their document have no NUL after them).
class TerminatedText {
public:
    explicit TerminatedText(std::string_view text) {
        if (text.size() < sizeof m_small) {
            std::memcpy(m_small, text.data(), text.size());
            m_small[text.size()] = '\0';
            m_text = m_small;
        } else {
            m_big.assign(text);
            m_text = m_big.c_str();
        }
    }
    TerminatedText(const TerminatedText&) = delete;
    TerminatedText& operator=(const TerminatedText&) = delete;
    const char* c_str() const noexcept { return m_text; }

private:
    char m_small[64];
    std::string m_big;
    const char* m_text;
};

}  // namespace jsontext
