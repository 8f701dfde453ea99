// JSON text output: the compact writer, string escaping and decoding, and
// the checks that keep every written text valid JSON.

#include <cstring>

#include "base/json/JSON.h"
#include "base/json/JSONText.h"

namespace jsontext {

namespace {

// Escape letter per byte for JSON_primitive::escape; 0 = copied as it is,
// 'u' = \u00XX.
struct EscapeTable {
    // Indexed by byte value; only the 32 control bytes and the quote, slash and backslash get a
    // nonzero entry, so every byte from 0x80 up maps to 0.
    char code[256];
    // The empty initializer zeroes all 256 entries before the loop marks the control bytes, and
    // constexpr lets the table be built at compile time.
    constexpr EscapeTable() : code() {
        for (int c = 0; c < 0x20; ++c) code[c] = 'u';
        code[0x08] = 'b';
        code[0x09] = 't';
        code[0x0A] = 'n';
        code[0x0C] = 'f';
        code[0x0D] = 'r';
        code[static_cast<unsigned char>('"')] = '"';
        // Because of this entry every slash is written as \/.
        code[static_cast<unsigned char>('/')] = '/';
        code[static_cast<unsigned char>('\\')] = '\\';
    }
};
constexpr EscapeTable kEscape;

const char kHex[] = "0123456789abcdef";

inline void appendUnicodeEscape(std::string& out, unsigned char c) {
    char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
    out.append(buf, 6);
}

// Callers pass only bytes with a nonzero table entry; any letter other than 'u' becomes a
// backslash pair such as \n.
inline void appendEscape(std::string& out, unsigned char c) {
    char e = kEscape.code[c];
    if (e == 'u') {
        appendUnicodeEscape(out, c);
    } else {
        char buf[2] = {'\\', e};
        out.append(buf, 2);
    }
}

}  // namespace

// Follows the JSON grammar: an optional minus, then either a single 0 or a run of digits, so "012"
// yields 1 and "-" yields 0.
size_t jsonNumberLength(const char* s, size_t n) noexcept {
    size_t i = 0;
    if (i < n && s[i] == '-') ++i;
    if (i >= n || !isDigit(static_cast<unsigned char>(s[i]))) return 0;
    if (s[i] == '0') {
        ++i;
    } else {
        while (i < n && isDigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    // A fraction counts only when at least one digit follows the dot: "1." yields 1 and "1.25"
    // yields 4.
    if (i + 1 < n && s[i] == '.' && isDigit(static_cast<unsigned char>(s[i + 1]))) {
        i += 2;
        while (i < n && isDigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    // The exponent is taken only when digits follow the e and its optional sign; otherwise i stays
    // put, so "2e+" yields 1 and "-0.5e+3x" yields 7.
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < n && isDigit(static_cast<unsigned char>(s[j]))) {
            while (j < n && isDigit(static_cast<unsigned char>(s[j]))) ++j;
            i = j;
        }
    }
    return i;
}

// The lead byte decides how many bytes follow and which range the second byte may take; the bytes
// after it need only be 0x80..0xBF.
size_t utf8SequenceLength(const unsigned char* s, size_t n) noexcept {
    if (n == 0) return 0;
    unsigned char c = s[0];
    if (c < 0x80) return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0 and C1 could only start overlong two-byte forms, so two-byte leads start at C2.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input is not well formed: E2 82 with n == 2 gives 0.
    if (n < len) return 0;
    // E0 80 80 fails here because its second byte is below A0, and ED A0 80, a surrogate, fails
    // because its second byte is above 9F.
    if (s[1] < lo || s[1] > hi) return 0;
    for (size_t k = 2; k < len; ++k) {
        if ((s[k] & 0xC0) != 0x80) return 0;
    }
    return len;
}

// Escapes and UTF-8 sequences are stepped over whole, so a byte inside one is never judged on its
// own.
bool isValidStringBody(std::string_view body) noexcept {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(body.data());
    size_t n = body.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        // Fast path for printable ASCII, DEL included, which JSON allows raw.
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c < 0x20 || c == '"') return false;
        if (c == '\\') {
            if (i + 1 >= n) return false;
            unsigned char e = s[i + 1];
            if (e == 'u') {
                if (i + 6 > n) return false;
                for (size_t k = 2; k < 6; ++k) {
                    if (hexValue(s[i + k]) < 0) return false;
                }
                i += 6;
                continue;
            }
            // The e == 0 test is needed because strchr also finds the terminating NUL, which would
            // let a backslash followed by a NUL byte pass.
            if (e == 0 || !std::strchr("\"\\/bfnrt", e)) return false;
            i += 2;
            continue;
        }
        // Any byte from 0x80 up must start a complete, well-formed UTF-8 sequence.
        size_t len = utf8SequenceLength(s + i, n - i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// Besides the bytes the writer escapes, DEL and every byte from 0x80 up also make a text not
// plain.
bool isPlain(std::string_view text) noexcept {
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
}

// Encodes by range: U+00E9 gives C3 A9 and U+20AC gives E2 82 AC; the value is not range-checked
// here, and unescapeTo passes only values up to U+10FFFF with surrogates already replaced.
void appendUtf8(std::string& out, uint32_t cp) {
    char buf[4];
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
        return;
    }
    if (cp < 0x800) {
        buf[0] = static_cast<char>(0xC0 | (cp >> 6));
        buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
        out.append(buf, 2);
    } else if (cp < 0x10000) {
        buf[0] = static_cast<char>(0xE0 | (cp >> 12));
        buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
        out.append(buf, 3);
    } else {
        buf[0] = static_cast<char>(0xF0 | (cp >> 18));
        buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
        out.append(buf, 4);
    }
}

// Unchanged bytes pile up in a run that is flushed only before an escape and once at the end, so
// text needing no escapes is appended in a single call.
void escapeStrictTo(std::string& out, std::string_view text) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    size_t run = 0;  // start of the bytes not yet copied
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        // ASCII goes through the same table as escapeTo, so control bytes, quote, slash and
        // backslash are escaped.
        if (c < 0x80) {
            if (kEscape.code[c] == 0) {
                ++i;
                continue;
            }
            out.append(text.data() + run, i - run);
            appendEscape(out, c);
            run = ++i;
            continue;
        }
        // A well-formed multibyte sequence stays in the run and is copied unchanged.
        size_t len = utf8SequenceLength(s + i, n - i);
        if (len > 0) {
            i += len;
            continue;
        }
        out.append(text.data() + run, i - run);
        appendUnicodeEscape(out, c);
        run = ++i;
    }
    out.append(text.data() + run, n - run);
}

}  // namespace jsontext

using namespace jsontext;

// ---- escaping ----------------------------------------------------------------

bool JSON_primitive::escapeTo(std::string& out, std::string_view text) {
    // Bytes from 0x80 up are copied without checking; the result reports whether the text held
    // only ASCII, and is true for empty text.
    const char* s = text.data();
    size_t n = text.size();
    size_t run = 0;
    bool ascii = true;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            ascii = false;
            continue;
        }
        if (kEscape.code[c] == 0) continue;
        out.append(s + run, i - run);
        appendEscape(out, c);
        run = i + 1;
    }
    out.append(s + run, n - run);
    return ascii;
}

// Decoding never fails: a malformed escape is kept in a readable form instead of being rejected,
// and the output is never longer than the input.
void JSON_primitive::unescapeTo(std::string& out, std::string_view text) {
    const char* s = text.data();
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const void* bs = std::memchr(s + i, '\\', n - i);
        if (!bs) {
            out.append(s + i, n - i);
            return;
        }
        size_t k = static_cast<size_t>(static_cast<const char*>(bs) - s);
        out.append(s + i, k - i);
        if (k + 1 >= n) {  // a lone backslash at the end stays
            out.push_back('\\');
            return;
        }
        // The backslash and its letter are consumed first; \", \\, \/ and any unknown letter fall
        // to the default case and give the letter alone.
        char e = s[k + 1];
        i = k + 2;
        switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
            auto hex4 = [&](size_t at, uint32_t& v) {
                if (at + 4 > n) return false;
                v = 0;
                for (size_t q = 0; q < 4; ++q) {
                    int h = hexValue(static_cast<unsigned char>(s[at + q]));
                    if (h < 0) return false;
                    v = (v << 4) | static_cast<uint32_t>(h);
                }
                return true;
            };
            uint32_t cp;
            if (!hex4(i, cp)) {
                out.push_back('u');
                break;
            }
            i += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                uint32_t low;
                if (i + 1 < n && s[i] == '\\' && s[i + 1] == 'u' && hex4(i + 2, low) && low >= 0xDC00 &&
                    low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                } else {
                    cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
                }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                // A low surrogate with no high surrogate before it also becomes U+FFFD.
                cp = 0xFFFD;
            }
            appendUtf8(out, cp);
            break;
        }
        default: out.push_back(e); break;
        }
    }
}

UniStr JSON_primitive::escape(const UniStrAbstract& text) {
    std::string out;
    // A little room is reserved beyond the input length because escaping only ever lengthens the
    // text.
    out.reserve(static_cast<size_t>(text.length()) + 8);
    escapeTo(out, text.view());
    return UniStr(std::string_view(out));
}

UniStr JSON_primitive::unescape(const UniStrAbstract& text) {
    std::string out;
    // The input length is enough, since decoding never lengthens the text.
    out.reserve(static_cast<size_t>(text.length()));
    unescapeTo(out, text.view());
    return UniStr(std::string_view(out));
}

// ---- writer ---------------------------------------------------------------------

void JSON_abstract::writeTo(UniStrBuf& out) const {
    // Each of these three entry points renders into a std::string first and only then converts it.
    std::string text;
    text.reserve(256);
    writeTo(text);
    out.append(std::string_view(text));
}

std::string JSON_abstract::toStdString() const {
    std::string text;
    text.reserve(256);
    writeTo(text);
    return text;
}

UniStr JSON_abstract::toString() const {
    std::string text;
    text.reserve(256);
    writeTo(text);
    return UniStr(std::string_view(text));
}

// Members are written in stored order with no spaces, for example {"a":1,"b":[true]}.
void JSON_object::writeTo(std::string& out) const {
    out.push_back('{');
    bool first = true;
    for (const Pair& p : m_members) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('"');
        switch (p.m_form) {
        case Pair::KEY_PLAIN: out.append(p.m_key); break;
        // A raw key holds unescaped text, so it is escaped strictly.
        case Pair::KEY_RAW: escapeStrictTo(out, p.m_key); break;
        case Pair::KEY_ESCAPED:
            if (isValidStringBody(p.m_key)) {
                out.append(p.m_key);
            } else {
                std::string decoded;
                JSON_primitive::unescapeTo(decoded, p.m_key);
                escapeStrictTo(out, decoded);
            }
            break;
        }
        out.append("\":", 2);
        p.m_value->writeTo(out);
    }
    out.push_back('}');
}

void JSON_array::writeTo(std::string& out) const {
    out.push_back('[');
    bool first = true;
    for (const auto& e : m_elements) {
        if (!first) out.push_back(',');
        first = false;
        e->writeTo(out);
    }
    out.push_back(']');
}

// Fast path: a text already known to be valid is copied with no checks.
void JSON_primitive::writeTo(std::string& out) const {
    if (m_form == FORM_VALID) {
        out.append(m_text);
        return;
    }
    writeSlow(out);
}

namespace {

// Only exact matches count, so " true" and "TRUE" are not words here.
bool isWord(std::string_view t) noexcept { return t == "true" || t == "false" || t == "null"; }

// Accepts a quoted valid string body, one of the three words, or a text that is wholly a JSON
// number; empty text and a lone quote are rejected.
bool isValidLiteral(std::string_view t) noexcept {
    if (t.empty()) return false;
    if (t.front() == '"') return t.size() >= 2 && t.back() == '"' && isValidStringBody(t.substr(1, t.size() - 2));
    if (isWord(t)) return true;
    return jsonNumberLength(t.data(), t.size()) == t.size();
}

}  // namespace

void JSON_primitive::writeSlow(std::string& out) const {
    // The check runs once and its result is stored in m_form, so later writes of a valid text take
    // the fast path, while a FORM_REPAIR text is repaired again on each write.
    if (m_form == FORM_UNKNOWN) m_form = isValidLiteral(m_text) ? FORM_VALID : FORM_REPAIR;
    if (m_form == FORM_VALID) {
        out.append(m_text);
        return;
    }
    std::string_view t = m_text;
    // A quoted text that is not a valid string: the value getString gives,
    // escaped again.
    if (!t.empty() && t.front() == '"' && t.back() == '"') {
        // A lone quote also lands here, since its front and back are the same byte, and is written
        // as an empty string.
        std::string decoded;
        if (t.size() >= 2) unescapeTo(decoded, t.substr(1, t.size() - 2));
        out.push_back('"');
        escapeStrictTo(out, decoded);
        out.push_back('"');
        return;
    }
    // Surrounding spaces are dropped from words and numbers: " 42 " is written as 42.
    std::string_view trimmed = trimSpace(t);
    if (!trimmed.empty() && (isWord(trimmed) || jsonNumberLength(trimmed.data(), trimmed.size()) == trimmed.size())) {
        out.append(trimmed);
        return;
    }
    // undefined has no JSON form; null is the closest value.
    if (t.empty() || t == "undefined") {
        out.append("null", 4);
        return;
    }
    // Number texts JSON does not know (inf, nan, 0x10, 12abc ...) and
    // other literals travel as strings.
    out.push_back('"');
    // Anything else, including text made only of spaces, becomes a strictly escaped string: nan
    // gives "nan".
    escapeStrictTo(out, t);
    out.push_back('"');
}
