/*
 * Rewrites text bound for a log so that secret values become kMark and everything else is copied
 * unchanged. redact works line by line: it hides credential header values together with their
 * folded continuations and passes other lines to redactInline for SDP keys. redactJson and
 * redactPairs scan JSON and key=value text and ask isSecretKey which keys are secret. redactJson
 * uses skipString and skipValue to step over strings and whole values without parsing.
 */
#include "base/logging/UniRedact.h"

#include "base/strings/TextCase.h"

#include <strings.h>

#include <string>

namespace {

using textcase::equalsIgnoreCase;

// Trims blanks and tabs at both ends, so " Authorization " still matches as a header name.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Copies a line, hiding each key that follows "inline:".
void redactInline(std::string& out, std::string_view line) {
    static constexpr std::string_view kInline = "inline:";
    size_t pos = 0;
    while (pos < line.size()) {
        size_t found = std::string_view::npos;
        for (size_t i = pos; i + kInline.size() <= line.size(); ++i) {
            if (strncasecmp(line.data() + i, kInline.data(), kInline.size()) == 0) {
                found = i;
                break;
            }
        }
        if (found == std::string_view::npos) {
            out.append(line.substr(pos));
            return;
        }
        const size_t keyStart = found + kInline.size();
        size_t keyEnd = keyStart;
        // The key runs to the first '|', blank, tab, ';' or CR, so "inline:abc|2^20" becomes
        // "inline:[redacted]|2^20". An empty key adds no mark, and the case-insensitive search
        // goes on after it.
        while (keyEnd < line.size() && line[keyEnd] != '|' && line[keyEnd] != ' ' && line[keyEnd] != '\t' &&
               line[keyEnd] != ';' && line[keyEnd] != '\r')
            ++keyEnd;
        out.append(line.substr(pos, keyStart - pos));
        if (keyEnd > keyStart) out.append(UniRedact::kMark);
        pos = keyEnd;
    }
}

}  // namespace

bool UniRedact::isSecretHeader(std::string_view name) {
    return equalsIgnoreCase(name, "Authorization") || equalsIgnoreCase(name, "Proxy-Authorization") ||
           equalsIgnoreCase(name, "X-Brantel-PXS-Token");
}

UniStr UniRedact::redact(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inSecret = false;
    size_t pos = 0;
    // Each line is cut together with its own ending, so LF and CR LF endings and a missing last
    // newline are all kept as they were.
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        const size_t end = eol == std::string_view::npos ? text.size() : eol + 1;
        std::string_view line = text.substr(pos, end - pos);
        pos = end;
        std::string_view content = line;
        while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.remove_suffix(1);
        std::string_view ending = line.substr(content.size());

        // A line starting with a blank or tab is a folded continuation; while inSecret it is
        // dropped whole, so a value spread over several lines leaves one mark. A continuation line
        // is never taken for a new header.
        const bool continuation = !content.empty() && (content.front() == ' ' || content.front() == '\t');
        if (inSecret && continuation) continue;  // a folded part of a hidden value
        inSecret = false;
        const size_t colon = content.find(':');
        if (colon != std::string_view::npos && !continuation && isSecretHeader(trimBlanks(content.substr(0, colon)))) {
            // "Authorization: Basic abc\r\n" turns into "Authorization: [redacted]\r\n"; the name
            // and colon are kept as written.
            out.append(content.substr(0, colon + 1));
            out.push_back(' ');
            out.append(kMark);
            out.append(ending);
            inSecret = true;
            continue;
        }
        redactInline(out, content);
        out.append(ending);
    }
    return UniStr(std::string_view(out));
}

namespace {

// Secret words matched anywhere in a JSON key.
constexpr std::string_view kSecretKeyWords[] = {"password", "passwd", "pwd", "token", "secret"};
// Matched only as the whole key or its last word.
constexpr std::string_view kSecretLastWord = "pin";

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isAlnum(char c) { return isLower(c) || isUpper(c) || (c >= '0' && c <= '9'); }

// End of the string whose opening quote is at start (one past the closing
// quote, or the text's end when it is unterminated).
size_t skipString(std::string_view t, size_t start) {
    // A backslash skips the next character, so an escaped quote does not end the string.
    size_t i = start + 1;
    while (i < t.size()) {
        if (t[i] == '\\') {
            i += 2;
            continue;
        }
        if (t[i] == '"') return i + 1;
        ++i;
    }
    return t.size();
}

// End of the value that starts at i: a string, a bracketed block (strings
// inside respected) or a bare word.
size_t skipValue(std::string_view t, size_t i) {
    if (i >= t.size()) return i;
    if (t[i] == '"') return skipString(t, i);
    if (t[i] == '{' || t[i] == '[') {
        // One counter serves both bracket kinds; strings are skipped whole, so brackets inside
        // them are not counted.
        int depth = 0;
        while (i < t.size()) {
            const char c = t[i];
            if (c == '"') {
                i = skipString(t, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
        return i;
    }
    while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' &&
           t[i] != '\r' && t[i] != '\n')
        ++i;
    return i;
}

}  // namespace

bool UniRedact::isSecretKey(std::string_view key) {
    // Lowercases ASCII letters only; the words match as substrings, so "accessToken" and
    // "tokenizer" both count.
    std::string lower(key);
    for (char& c : lower)
        if (isUpper(c)) c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view word : kSecretKeyWords)
        if (lower.find(word) != std::string::npos) return true;
    if (lower.size() < kSecretLastWord.size()) return false;
    const size_t at = lower.size() - kSecretLastWord.size();
    if (std::string_view(lower).substr(at) != kSecretLastWord) return false;
    if (at == 0) return true;
    // A word boundary before "pin": a separator, or a capital P after a
    // small letter or digit (camel case).
    const char before = key[at - 1];
    // "userPin" matches because the letter before is 'r' and the P is capital; "spin" fails since
    // 's' is alphanumeric and the 'p' is small, and "USERPIN" fails because 'R' is capital.
    if (!isAlnum(before)) return true;
    return isUpper(key[at]) && !isUpper(before);
}

UniStr UniRedact::redactJson(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // Characters outside strings are copied one by one; each string is copied whole and counts
        // as a key only when optional whitespace and a colon follow it.
        if (text[i] != '"') {
            out.push_back(text[i++]);
            continue;
        }
        const size_t end = skipString(text, i);
        out.append(text.substr(i, end - i));
        size_t j = end;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')) ++j;
        const bool isKey = j < text.size() && text[j] == ':' && end - i >= 2;
        if (!isKey || !isSecretKey(text.substr(i + 1, end - i - 2))) {
            // For a non-secret key the scan goes on inside its value, which is how nested secret
            // keys are reached.
            i = end;
            continue;
        }
        // Whitespace after the colon is kept and any value becomes the mark string: {"pin": 1234}
        // gives {"pin": "[redacted]"}, and a whole nested object under a secret key is replaced.
        size_t v = j + 1;
        while (v < text.size() && (text[v] == ' ' || text[v] == '\t' || text[v] == '\r' || text[v] == '\n')) ++v;
        out.append(text.substr(end, v - end));
        out.push_back('"');
        out.append(kMark);
        out.push_back('"');
        i = skipValue(text, v);
    }
    return UniStr(std::string_view(out));
}

UniStr UniRedact::redactPairs(std::string_view text) {
    auto isEnd = [](char c) { return c == '\r' || c == '\n' || c == '&' || c == '?'; };
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // "GET /a?user=bob&token=42" gives "GET /a?user=bob&token=[redacted]": the part before '?'
        // has no '=' and is kept, and only the text after a secret key's first '=' is hidden.
        if (isEnd(text[i])) {
            out.push_back(text[i++]);
            continue;
        }
        size_t end = i;
        while (end < text.size() && !isEnd(text[end])) ++end;
        const std::string_view pair = text.substr(i, end - i);
        const size_t eq = pair.find('=');
        if (eq != std::string_view::npos && isSecretKey(pair.substr(0, eq))) {
            out.append(pair.substr(0, eq + 1));
            out.append(kMark);
        } else {
            out.append(pair);
        }
        i = end;
    }
    return UniStr(out.c_str());
}
