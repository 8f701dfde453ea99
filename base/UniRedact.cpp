/*
 * Hides secrets in text line by line. A credential header's value is replaced by the mark, along
 * with its folded continuation lines, and in every other line each key after "inline:" is
 * replaced. Line endings and all other bytes are copied unchanged.
 */
#include "base/UniRedact.h"

#include "base/TextCase.h"

#include <strings.h>

#include <string>

namespace {

using textcase::equalsIgnoreCase;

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
        // The search ignores case, so "INLINE:" matches too.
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
        // The key ends at '|', space, tab, ';', CR or the end of the line. "inline:" itself is
        // kept, and the mark is written only for a non-empty key: "x inline:abc|2" becomes "x
        // inline:[redacted]|2".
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
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        const size_t end = eol == std::string_view::npos ? text.size() : eol + 1;
        std::string_view line = text.substr(pos, end - pos);
        pos = end;
        std::string_view content = line;
        while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.remove_suffix(1);
        std::string_view ending = line.substr(content.size());

        const bool continuation = !content.empty() && (content.front() == ' ' || content.front() == '\t');
        // Folded lines after a secret header are dropped whole, endings included.
        if (inSecret && continuation) continue;  // a folded part of a hidden value
        inSecret = false;
        const size_t colon = content.find(':');
        if (colon != std::string_view::npos && !continuation && isSecretHeader(trimBlanks(content.substr(0, colon)))) {
            // The name up to the first colon is kept, and whatever followed the colon, spacing
            // included, becomes a single space and the mark.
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
