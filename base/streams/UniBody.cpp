/*
 * Holds a message body as a content type and content text, and extracts single parts of a
 * multipart body by plain text search. getBoundary reads the type's boundary parameter and
 * prefixes it with "--". getPart counts occurrences of that marker to find part N, takes its
 * headers up to the first empty line, and copies its Content-Type and its content into a new body.
 * setContentType validates before storing, so a rejected type leaves the old one.
 */
#include "base/streams/UniBody.h"

#include <cstdio>
#include <string_view>

#include "base/config/UniHeaderField.h"

namespace {

// Removes spaces, and tabs when asked, from both ends; an all-blank input becomes empty.
std::string_view trimBlanks(std::string_view s, bool tabs) {
    auto blank = [tabs](char c) { return c == ' ' || (tabs && c == '\t'); };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

UniBody::UniBody() = default;

UniBody::UniBody(const UniStrAbstract& type) { setContentType(type); }

UniBody::UniBody(const UniStrAbstract& type, const UniStrAbstract& text) {
    setContentType(type);
    setContent(text);
}

UniBody::UniBody(const char* type, const UniStrAbstract& text) {
    setContentType(type);
    setContent(text);
}

UniBody::UniBody(const UniBody& other) : contentType(other.contentType) { content.assign(other.content); }

UniBody& UniBody::operator=(const UniBody& other) {
    if (this != &other) {
        content.assign(other.content);
        contentType = other.contentType;
    }
    return *this;
}

UniBody::~UniBody() = default;

bool UniBody::setContentType(const char* type) { return setContentType(UniStr(type ? type : "")); }

bool UniBody::setContentType(const UniStrAbstract& type) {
    if (!UniHeaderField::isValidText(type.view(), true)) return false;
    contentType = type;
    return true;
}

void UniBody::setContent(const UniStrAbstract& text) { content.assign(text); }

UniStr UniBody::getContent() const { return UniStr(content); }

UniStr UniBody::getContentLengthText() const {
    char buf[16];
    // Length of the content in decimal, e.g. 1234 bytes give "1234".
    std::snprintf(buf, sizeof(buf), "%d", content.length());
    return UniStr(buf);
}

// Matches "multipart/" anywhere in the type, with case counting.
bool UniBody::isMultipart() const { return contentType.indexOf("multipart/") >= 0; }

UniStr UniBody::getBoundary() const {
    // Parameter names are case-insensitive; the value ends at the next
    // parameter.
    int at = contentType.indexOfIgnoreCase("boundary=");
    if (at < 0) return UniStr();
    // 9 skips "boundary="; for multipart/mixed; boundary="abc" the value is abc and the result
    // "--abc".
    std::string_view rest = contentType.view().substr(static_cast<size_t>(at) + 9);
    std::string_view value;
    if (!rest.empty() && rest.front() == '"') {
        size_t close = rest.find('"', 1);
        // Without a closing quote the value runs to the end of the type.
        value = rest.substr(1, close == std::string_view::npos ? rest.size() - 1 : close - 1);
    } else {
        int semi = UniHeaderField::findUnprotected(rest, ';');
        value = trimBlanks(semi < 0 ? rest : rest.substr(0, static_cast<size_t>(semi)), true);
    }
    if (value.empty()) return UniStr();
    UniStr marker("--");
    marker.append(UniStr(value));
    return marker;
}

UniBody* UniBody::getPart(int index) const {
    if (!isMultipart() || index < 0) return nullptr;
    UniStr marker = getBoundary();
    if (marker.isEmpty()) return nullptr;
    std::string_view text = content.view();
    std::string_view m = marker.view();

    size_t start = std::string_view::npos;
    size_t from = 0;
    // Finds occurrence index+1 of the marker; searching again from start+1 moves past the one just
    // found. Part 1 runs from the second marker to the third.
    for (int i = 0; i <= index; ++i) {
        start = text.find(m, from);
        if (start == std::string_view::npos) return nullptr;
        from = start + 1;
    }
    size_t end = text.find(m, from);
    if (end == std::string_view::npos) return nullptr;
    // The part begins with its marker, so its first header line follows the marker text.
    std::string_view part = text.substr(start, end - start);

    // The part's own headers end at its first empty line.
    size_t blank = part.find("\r\n\r\n");
    std::string_view head = blank == std::string_view::npos ? part : part.substr(0, blank);

    auto* body = new UniBody();
    constexpr size_t kName = 13;  // "Content-Type:"
    // The search runs over the whole content from the part's start and is kept only when the name
    // ends inside the part's headers; a later occurrence in the part's content or in another part
    // is ignored.
    int ct = content.indexOfIgnoreCase("Content-Type:", static_cast<int>(start));
    if (ct >= 0 && static_cast<size_t>(ct) + kName <= start + head.size()) {
        // Converts the position in the whole content to one inside the part, just past the colon.
        std::string_view v = head.substr(static_cast<size_t>(ct) - start + kName);
        size_t eol = v.find("\r\n");
        if (eol != std::string_view::npos) v = v.substr(0, eol);
        body->setContentType(UniStr(trimBlanks(v, false)));
    }
    // A part with no empty line gets no content.
    if (blank != std::string_view::npos) body->setContent(UniStr(trimBlanks(part.substr(blank), false)));
    return body;
}
