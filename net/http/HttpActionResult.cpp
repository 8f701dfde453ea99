/*
 * Holds the answer of one HTTP action as a table of heap-allocated UniStr values keyed by UniStr;
 * most methods hold the table's own lock while they use it. The "res" entry decides success:
 * isError is true unless it is exactly "OK", and setResult and setError write it. toString prints
 * res first and then the other entries with control bytes escaped, unless raw mode is on, in which
 * case the raw text is returned unchanged. Copying deletes the old values and duplicates each of
 * the other's values.
 */
#include "net/http/HttpActionResult.h"

#include <cstring>
#include <string>

namespace {

// Bytes below 0x20 and DEL become %xx in lowercase hex, so no key or value can break a line of the
// output; a newline (0x0A), for example, becomes %0a.
void appendLineSafe(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        } else {
            out.push_back(c);
        }
    }
}

}  // namespace

HttpActionResult::HttpActionResult() : m_values(false) {}

HttpActionResult::HttpActionResult(const Url& url) : m_values(true), m_url(url) {}

HttpActionResult::HttpActionResult(const HttpActionResult& other) : m_values(true) {
    assign(other);
}

HttpActionResult& HttpActionResult::operator=(const HttpActionResult& other) {
    if (this != &other) assign(other);
    return *this;
}

HttpActionResult::~HttpActionResult() { clearValues(); }

// Each value is deleted as its key is removed; the key list is a separate snapshot, released
// afterwards.
void HttpActionResult::clearValues() {
    m_values.lock();
    UniHashtable::Keys* keys = m_values.keys();
    if (keys != nullptr) {
        for (int i = 0; i < keys->size(); ++i) {
            delete static_cast<UniStr*>(m_values.remove(keys->get(i)));
        }
        keys->release();
    }
    m_values.unlock();
}

// A missing res reads as empty, so a result that was never filled counts as an error.
bool HttpActionResult::isError() const { return getValue("res") != "OK"; }

Url HttpActionResult::getUrl() const { return m_url; }

bool HttpActionResult::hasKey(const UniStrAbstract& key) const {
    const UniStr k(key);
    return m_values.containsKey(k);
}

bool HttpActionResult::hasKey(const char* key) const {
    if (key == nullptr) return false;
    const UniStr k(key);
    return m_values.containsKey(k);
}

bool HttpActionResult::setValue(const char* key, const char* text) {
    if (key == nullptr) return false;
    const UniStr k(key);
    // Null text stores an empty value.
    auto* value = new UniStr(text ? text : "");
    m_values.lock();
    // put hands back the value it replaced, if any, and that value is deleted so the new one owns
    // the slot.
    delete static_cast<UniStr*>(m_values.put(k, value));
    m_values.unlock();
    return true;
}

bool HttpActionResult::setValue(const UniStrAbstract& key, const UniStrAbstract& text) {
    const UniStr k(key);
    auto* value = new UniStr(text);
    m_values.lock();
    delete static_cast<UniStr*>(m_values.put(k, value));
    m_values.unlock();
    return true;
}

void HttpActionResult::setResult(bool ok) { setValue("res", ok ? "OK" : "ERR"); }

void HttpActionResult::setRawMode(bool on) { m_rawMode = on; }

void HttpActionResult::setRawText(const UniStrAbstract& text) { m_rawText = text; }

// The line is accepted only when it has at least 3 characters, ends in CRLF and holds no control
// byte other than tab before that; otherwise the stored header stays as it was.
bool HttpActionResult::setContentHeader(const UniStrAbstract& line) {
    const std::string_view v = line.view();
    if (v.size() < 3 || v.substr(v.size() - 2) != "\r\n") return false;
    for (char c : v.substr(0, v.size() - 2)) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
    }
    m_contentHeader = line;
    m_hasContentHeader = true;
    return true;
}

UniStr HttpActionResult::getContentHeader() const { return m_contentHeader; }

bool HttpActionResult::hasContentHeader() const { return m_hasContentHeader; }

UniStr HttpActionResult::toString(bool compact) const {
    if (m_rawMode) return m_rawText;
    // In compact mode entries are separated by two spaces, otherwise by CRLF; a separator follows
    // every entry, the last one included.
    const char* sep = compact ? "  " : "\r\n";
    std::string out;
    m_values.lock();
    const UniStr res("res");
    if (auto* value = static_cast<UniStr*>(m_values.get(res))) {
        out.append("res=");
        appendLineSafe(out, value->view());
        out.append(sep);
    }
    UniHashtable::Keys* keys = m_values.keys();
    if (keys != nullptr) {
        for (int i = 0; i < keys->size(); ++i) {
            const Hashable* key = keys->get(i);
            const auto* name = static_cast<const UniStr*>(key);
            // res was already printed first.
            if (*name == "res") continue;
            const auto* value = static_cast<UniStr*>(m_values.get(key));
            if (value == nullptr) continue;
            appendLineSafe(out, name->view());
            out.push_back('=');
            appendLineSafe(out, value->view());
            out.append(sep);
        }
        keys->release();
    }
    m_values.unlock();
    return UniStr(std::string_view(out));
}

void HttpActionResult::assign(const HttpActionResult& other) {
    if (this == &other) return;
    m_url = other.m_url;
    // The old values are freed before copying; the other's lock is held for the whole copy, and
    // this one's only around each put.
    clearValues();
    other.m_values.lock();
    UniHashtable::Keys* keys = other.m_values.keys();
    if (keys != nullptr) {
        for (int i = 0; i < keys->size(); ++i) {
            const Hashable* key = keys->get(i);
            const auto* value = static_cast<UniStr*>(other.m_values.get(key));
            if (value == nullptr) continue;
            m_values.lock();
            delete static_cast<UniStr*>(m_values.put(key, new UniStr(*value)));
            m_values.unlock();
        }
        keys->release();
    }
    other.m_values.unlock();
    m_rawText = other.m_rawText;
    m_rawMode = other.m_rawMode;
    m_contentHeader = other.m_contentHeader;
    m_hasContentHeader = other.m_hasContentHeader;
}

UniStr HttpActionResult::getValue(const char* key) const {
    if (key == nullptr) return UniStr();
    const UniStr k(key);
    UniStr out;
    m_values.lock();
    if (const auto* value = static_cast<UniStr*>(m_values.get(k))) out = *value;
    m_values.unlock();
    return out;
}

// Returns the value's length plus one even when the buffer is smaller, so the caller can size it;
// the copy is cut to size-1 bytes and terminated whenever size is above 0. For example, the value
// "ERR" with size 2 copies "E" and returns 4. A missing key returns 0 and leaves the buffer
// untouched.
int HttpActionResult::getValue(const char* key, char* buffer, int size) const {
    if (key == nullptr) return 0;
    const UniStr k(key);
    int result = 0;
    m_values.lock();
    if (const auto* value = static_cast<UniStr*>(m_values.get(k))) {
        result = value->length() + 1;
        if (buffer != nullptr && size > 0) {
            const int n = value->length() < size - 1 ? value->length() : size - 1;
            memcpy(buffer, value->data(), static_cast<size_t>(n));
            buffer[n] = '\0';
        }
    }
    m_values.unlock();
    return result;
}

// The list is taken without the table's lock, and the caller must release it, as the methods above
// do with their own lists.
UniHashtable::Keys* HttpActionResult::getKeys() const { return m_values.keys(); }

// Writes res=ERR, the number as decimal text under errorNumber, and the text under
// errorDescription, with null text stored as empty.
void HttpActionResult::setError(int number, const char* text) {
    setResult(false);
    setValue("errorNumber", std::to_string(number).c_str());
    setValue("errorDescription", text ? text : "");
}
