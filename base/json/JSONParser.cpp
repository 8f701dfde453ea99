// JSON text input: the lenient parser. It accepts missing, doubled and
// trailing commas, unquoted keys and trailing text, keeps every literal as
// written, and fails only when the structure it needs is missing.

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/json/JSON.h"
#include "base/json/JSONText.h"

using namespace jsontext;

namespace {

// Byte classes of the literal scan.
enum : uint8_t {
    C_PLAIN = 0,
    C_QUOTE = 1,
    C_BACKSLASH = 2,
    C_END = 3,      // ',', ']' or '}': ends a literal outside a string
    C_CONTROL = 4,  // raw control character (not allowed inside a JSON string)
    C_HIGH = 5,     // byte above 0x7F
};

// Built at compile time. Every byte not set below stays C_PLAIN, so the scans' inner loops stop
// only on quotes, backslashes, the three end characters, control bytes and high bytes.
struct ClassTable {
    uint8_t c[256];
    constexpr ClassTable() : c() {
        for (int i = 0; i < 0x20; ++i) c[i] = C_CONTROL;
        for (int i = 0x80; i < 0x100; ++i) c[i] = C_HIGH;
        c[static_cast<unsigned char>('"')] = C_QUOTE;
        c[static_cast<unsigned char>('\\')] = C_BACKSLASH;
        c[static_cast<unsigned char>(',')] = C_END;
        c[static_cast<unsigned char>(']')] = C_END;
        c[static_cast<unsigned char>('}')] = C_END;
    }
};
constexpr ClassTable kClass;

// Bytes that matter while looking for the colon after a key.
struct KeyStopTable {
    bool stop[256];
    // Every byte except quote, backslash and colon stays false, so one tight loop in findKeyEnd
    // and parsePair skips runs of ordinary key characters.
    constexpr KeyStopTable() : stop() {
        stop[static_cast<unsigned char>('"')] = true;
        stop[static_cast<unsigned char>('\\')] = true;
        stop[static_cast<unsigned char>(':')] = true;
    }
};
constexpr KeyStopTable kKeyStop;

// The first colon outside a string at or after b, or n.
size_t findKeyEnd(const char* s, size_t n, size_t b) {
    bool inString = false;
    size_t j = b;
    while (j < n) {
        while (j < n && !kKeyStop.stop[static_cast<unsigned char>(s[j])]) ++j;
        if (j >= n) break;
        char c = s[j];
        // A backslash skips the byte after it, inside or outside quotes. A colon inside a quoted
        // part does not end the key, so for "a:b": 1 the colon after the closing quote is the one
        // found.
        if (c == '\\') {
            j += 2;
            continue;
        }
        if (c == '"') {
            inString = !inString;
        } else if (!inString) {
            break;  // the colon
        }
        ++j;
    }
    // After a trailing backslash j can pass n, so it is clamped to n, which callers read as no
    // colon.
    return j < n ? j : n;
}

inline uint8_t cls(const char* s, size_t i) { return kClass.c[static_cast<unsigned char>(s[i])]; }

inline size_t skipSpace(const char* s, size_t n, size_t i) {
    while (i < n && isSpace(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

inline bool isValidEscape(const char* s, size_t n, size_t k) {
    // s[k] is the backslash and k + 1 < n.
    char e = s[k + 1];
    switch (e) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
    case 'u':
        if (k + 6 > n) return false;
        for (size_t q = k + 2; q < k + 6; ++q) {
            if (hexValue(static_cast<unsigned char>(s[q])) < 0) return false;
        }
        return true;
    default: return false;
    }
}

// Only these three exact spellings count; True or NULL is not a word and must pass a number check
// in parseFrom or fail.
bool isWord(std::string_view t) { return t == "true" || t == "false" || t == "null"; }

// The C library's "%lf" scan, on a NUL-terminated copy.
bool scansAsNumber(std::string_view text) {
    double d;
    // sscanf needs a NUL-terminated string, which a string_view does not promise. The scan skips
    // leading white space and accepts a number prefix followed by anything, so 12abc counts.
    return std::sscanf(TerminatedText(text).c_str(), "%lf", &d) == 1;
}

}  // namespace

bool JSON_primitive::isNumber(std::string_view text) {
    // The strict JSON number check runs first; only text it does not cover whole falls back to the
    // C scan. Empty text skips the strict check, and sscanf then returns EOF, not 1.
    if (!text.empty() && jsonNumberLength(text.data(), text.size()) == text.size()) return true;
    return scansAsNumber(text);
}

JSON_abstract* JSON_abstract::createNodeAt(const char* s, size_t n, size_t pos, bool forParse) {
    pos = skipSpace(s, n, pos);
    // Only the first non-blank byte decides the kind. Anything else, including the end of the
    // text, gives a primitive, whose parseFrom rejects what it cannot read.
    if (pos < n) {
        if (s[pos] == '{') return new JSON_object();
        if (s[pos] == '[') return new JSON_array();
    }
    // ParseTag skips building the "null" text that parseFrom overwrites at once.
    if (forParse) return new JSON_primitive(JSON_primitive::ParseTag{});
    return new JSON_primitive();
}

JSON_abstract* JSON_abstract::createNode(std::string_view text, int position) {
    size_t pos = position < 0 ? 0 : static_cast<size_t>(position);
    return createNodeAt(text.data(), text.size(), pos);
}

int JSON_abstract::parseAt(std::string_view text, int start) {
    // A negative start becomes size + 1, past the end. parseCopy then parses in place, skipSpace
    // finds nothing, and the call returns -1.
    size_t from = start < 0 ? text.size() + 1 : static_cast<size_t>(start);
    return static_cast<int>(parseRoot(text, from));
}

long JSON_abstract::parseRoot(std::string_view text, size_t start) {
    // The default root parses in place with inRoot false, so a primitive owns its text.
    return parseFrom(text.data(), text.size(), start, 1, false);
}

long JSON_abstract::parseCopy(std::unique_ptr<char[]>& input, bool hasChildren, std::string_view text,
                              size_t start) {
    // Children already here may borrow from the current copy: keep it, and
    // let the new ones own their texts.
    if (start >= text.size() || hasChildren) return parseFrom(text.data(), text.size(), start, 1, false);
    // The copy starts at start, so for start 3 on a 10-byte text n is 7 and copy index 0 is
    // text[3]. The count returned is measured from that point either way.
    const size_t n = text.size() - start;
    // The previous copy is freed here; with no children, no key or literal still points into it.
    // The uninitialised bytes are all filled by the memcpy, and n is at least 1.
    input = std::make_unique_for_overwrite<char[]>(n);
    std::memcpy(input.get(), text.data() + start, n);
    return parseFrom(input.get(), n, 0, 1, true);
}

// ---- objects ------------------------------------------------------------------

long JSON_object::fail() {
    // Every nested value clears itself on failure, and each parent's fail does the same, so the
    // root that was parsed ends empty.
    clear();
    return -1;
}

bool JSON_object::parseText(std::string_view text) {
    clear();
    return parseRoot(text, 0) >= 0;
}

long JSON_object::parseRoot(std::string_view text, size_t start) {
    return parseCopy(m_input, !m_members.empty(), text, start);
}

long JSON_object::parseFrom(const char* s, size_t n, size_t start, int depth, bool inRoot) {
    // The root is depth 1 and each nested value adds one, so an object at level 65 fails.
    if (depth > kMaxDepth) return fail();
    size_t i = skipSpace(s, n, start);
    if (i >= n || s[i] != '{') return fail();
    ++i;
    while (i < n) {
        char c = s[i];
        // The count includes white space before the brace: for "  {}" from 0, i reaches 3 and 4 is
        // returned.
        if (c == '}') return static_cast<long>(i - start + 1);
        // Commas and white space between members are skipped freely, so missing, doubled and
        // trailing commas all pass.
        if (c == ',' || isSpace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        long used = parsePair(s, n, i, depth, inRoot);
        if (used <= 0) return fail();
        i += static_cast<size_t>(used);
    }
    return fail();
}

long JSON_object::parsePair(const char* s, size_t n, size_t start, int depth, bool inRoot) {
    size_t b = skipSpace(s, n, start);
    if (b >= n) return -1;
    std::string_view key;
    size_t j = b;
    // The usual key: quoted, no escapes, the colon after it.
    if (s[b] == '"') {
        // Fast path: a quoted key with no backslash, quote or colon inside. The key is the bytes
        // between the quotes, not normalised.
        size_t q = b + 1;
        while (q < n && !kKeyStop.stop[static_cast<unsigned char>(s[q])]) ++q;
        if (q < n && s[q] == '"') {
            size_t c = skipSpace(s, n, q + 1);
            if (c < n && s[c] == ':') {
                key = std::string_view(s + b + 1, q - b - 1);
                j = c;
            }
        }
    }
    // j still equal to b means the fast path did not apply. findKeyEnd returning b means the text
    // starts with a colon; that empty key fails.
    if (j == b) {
        j = findKeyEnd(s, n, b);
        if (j >= n || j == b) return -1;
        // Unquoted keys and quoted keys with escapes or inner colons are trimmed and unquoted
        // here. Their escapes stay as written, which KEY_ESCAPED records unless the key is plain.
        key = normalizeKey(std::string_view(s + b, j - b));
    }
    size_t v = skipSpace(s, n, j + 1);
    // With nothing after the colon a primitive is made, and its parse then fails.
    JSON_abstract* value = createNodeAt(s, n, v, true);
    if (m_members.empty()) m_members.reserve(8);  // skips the 1-2-4 regrowth
    JSONTextRef keyText;
    if (inRoot) keyText.borrow(key);
    else keyText.assign(key);
    // The member is stored before its value is parsed, so the pair owns the node even when parsing
    // fails, and fail() frees it.
    m_members.emplace_back(std::move(keyText), value, isPlain(key) ? Pair::KEY_PLAIN : Pair::KEY_ESCAPED);
    // inRoot passes through, so the whole tree borrows from the root's one copy.
    long used = value->parseFrom(s, n, v, depth + 1, inRoot);
    if (used <= 0) return -1;
    // The count covers the white space before the key, the key, the colon and the value; the
    // value's own count starts at v.
    return static_cast<long>(v - start) + used;
}

// ---- arrays -------------------------------------------------------------------

long JSON_array::fail() {
    clear();
    return -1;
}

bool JSON_array::parseText(std::string_view text) {
    clear();
    return parseRoot(text, 0) >= 0;
}

long JSON_array::parseRoot(std::string_view text, size_t start) {
    return parseCopy(m_input, !m_elements.empty(), text, start);
}

long JSON_array::parseFrom(const char* s, size_t n, size_t start, int depth, bool inRoot) {
    if (depth > kMaxDepth) return fail();
    size_t i = skipSpace(s, n, start);
    if (i >= n || s[i] != '[') return fail();
    ++i;
    while (i < n) {
        char c = s[i];
        if (c == ']') return static_cast<long>(i - start + 1);
        if (c == ',' || isSpace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        // The element is pushed before it is parsed, so a failing element is owned and freed by
        // fail().
        JSON_abstract* node = createNodeAt(s, n, i, true);
        if (m_elements.empty()) m_elements.reserve(8);
        m_elements.emplace_back(node);
        long used = node->parseFrom(s, n, i, depth + 1, inRoot);
        if (used <= 0) return fail();
        i += static_cast<size_t>(used);
    }
    return fail();
}

// ---- primitives ---------------------------------------------------------------

bool JSON_primitive::parseText(std::string_view text) {
    size_t n = text.size();
    // n > 1 keeps a lone quote from counting as a string. FORM_UNKNOWN leaves the validity check
    // to the writer.
    if (n > 1 && text.front() == '"' && text.back() == '"') {
        m_text.assign(text);
        m_form = FORM_UNKNOWN;
        return true;
    }
    if (isWord(text)) {
        m_text.assign(text);
        m_form = FORM_VALID;
        return true;
    }
    if (isNumber(text)) {
        m_text.assign(text);
        // A number only the C scan accepts is kept as written; FORM_REPAIR has the writer emit a
        // valid form of it.
        m_form = jsonNumberLength(text.data(), n) == n ? FORM_VALID : FORM_REPAIR;
        return true;
    }
    return false;
}

long JSON_primitive::parseFrom(const char* s, size_t n, size_t start, int, bool inRoot) {
    size_t p = skipSpace(s, n, start);
    if (p >= n) return -1;
    size_t j = p;
    bool quoted = s[p] == '"';
    bool stringValid = true;
    size_t closeQuote = 0;
    // Each backslash skips one byte, so an escaped quote does not end the string. Text that ends
    // inside the string fails.
    if (quoted) {
        // The string part, checked on the way for the writer.
        bool high = false;
        size_t k = p + 1;
        for (;;) {
            while (k < n && cls(s, k) == C_PLAIN) ++k;
            if (k >= n) return -1;
            uint8_t c = cls(s, k);
            if (c == C_QUOTE) break;
            if (c == C_BACKSLASH) {
                if (k + 1 >= n) return -1;
                // An invalid escape or a raw control byte does not fail the parse; it only marks
                // the string for repair.
                if (!isValidEscape(s, n, k)) stringValid = false;
                k += 2;
                continue;
            }
            if (c == C_CONTROL) stringValid = false;
            if (c == C_HIGH) high = true;
            ++k;
        }
        closeQuote = k;
        // High bytes are checked once over the whole body, and only when nothing else has already
        // invalidated the string.
        if (high && stringValid && !isValidStringBody(std::string_view(s + p + 1, k - p - 1))) stringValid = false;
        j = k + 1;
    }
    // Up to the first ',', ']' or '}' outside a string.
    bool inString = false;
    // The literal runs to the first ',', ']' or '}' outside quotes, so trailing text joins it.
    // Input that ends before such a byte fails, even for a lone primitive.
    for (;;) {
        while (j < n && cls(s, j) == C_PLAIN) ++j;
        if (j >= n) return -1;
        uint8_t c = cls(s, j);
        if (c == C_BACKSLASH) {
            j += 2;
            continue;
        }
        if (c == C_QUOTE) {
            inString = !inString;
        } else if (c == C_END && !inString) {
            break;
        }
        ++j;
    }
    size_t end = j;
    while (end > p && isSpace(static_cast<unsigned char>(s[end - 1]))) --end;
    std::string_view literal(s + p, end - p);
    Form form;
    if (quoted) {
        // A quoted literal is valid only when its string is valid and the closing quote is its
        // last byte; "a" x becomes FORM_REPAIR.
        form = (stringValid && end == closeQuote + 1) ? FORM_VALID : FORM_REPAIR;
    } else if (literal.empty()) {
        return -1;
    } else if (jsonNumberLength(literal.data(), literal.size()) == literal.size() || isWord(literal)) {
        form = FORM_VALID;
    } else if (scansAsNumber(literal)) {
        form = FORM_REPAIR;
    } else {
        return -1;
    }
    if (inRoot) m_text.borrow(literal);
    else m_text.assign(literal);
    m_form = form;
    // The count stops before the delimiter, which the enclosing object or array loop then reads.
    return static_cast<long>(j - start);
}
