/*
 * Stores a header field's type, its value and an ordered list of name/value parameters, and prints
 * them as name, ": ", value, then ";name=value" pieces. Every setter first rejects control
 * characters with isValidText, then stores the text, then calls the onValueSet or onParamSet hook,
 * whose answer becomes the setter's result; the base hooks accept everything. setValueAndParams
 * splits raw text with splitTokens into a value and parameters, and findUnprotected offers the
 * same quote- and bracket-aware scanning to callers splitting lists.
 */
#include "base/config/UniHeaderField.h"

#include <cstring>

#include "base/strings/UniStrBuf.h"

UniHeaderField::UniHeaderField(int type) : m_type(type) {}

UniHeaderField::~UniHeaderField() = default;

UniStr UniHeaderField::toString(int form) const {
    UniStrBuf out;
    out.append(getName(form));
    out.append(": ", 2);
    out.append(getValue());
    out.append(getParamsString());
    return UniStr(out);
}

int UniHeaderField::getType() const { return m_type; }

UniStr UniHeaderField::getName(int form) const {
    (void)form;
    return UniStr("?");
}

UniStr UniHeaderField::getParamsString() const {
    UniStrBuf out;
    for (const auto& [name, value] : m_params) {
        // Nameless parameters are skipped, and an empty value prints as just the name: name "lr"
        // with value "" gives ";lr", while "tag" with "1" gives ";tag=1".
        if (name.isEmpty()) continue;
        out.append(';');
        out.append(name);
        if (!value.isEmpty()) {
            out.append('=');
            out.append(value);
        }
    }
    return UniStr(out);
}

UniStr UniHeaderField::getValue() const { return m_value; }

UniStr UniHeaderField::getValueWithParams() const {
    UniStr out = getValue();
    out.append(getParamsString());
    return out;
}

UniHeaderField* UniHeaderField::clone() const {
    auto* copy = new UniHeaderField(m_type);
    // The copy is a plain UniHeaderField, so a subclass's name and hooks come along only if that
    // subclass overrides clone.
    copyTo(copy);
    return copy;
}

bool UniHeaderField::onValueSet(const UniStr& value) {
    (void)value;
    return true;
}

bool UniHeaderField::onParamSet(const UniStr& name, const UniStr& value) {
    (void)name;
    (void)value;
    return true;
}

void UniHeaderField::copyTo(UniHeaderField* other) const {
    // Copying onto null or onto itself does nothing; otherwise the parameter list is replaced
    // wholesale, not merged.
    if (!other || other == this) return;
    other->m_type = m_type;
    other->m_value = m_value;
    other->m_params = m_params;
}

bool UniHeaderField::isValidText(std::string_view text, bool allowTab) {
    // Bytes 0x80 and above pass, so multibyte UTF-8 text is accepted; only 0x00-0x1F (tab aside)
    // and 0x7F fail.
    for (unsigned char c : text) {
        if (c == '\t') {
            if (!allowTab) return false;
        } else if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

bool UniHeaderField::setValue(const char* value) { return setValue(UniStr(value ? value : "")); }

bool UniHeaderField::setValue(const UniStrAbstract& value) {
    // A NUL inside the stored length counts too.
    if (!isValidText(value.view(), true)) return false;
    // Stored before the hook runs, so a false from onValueSet still leaves the new value in place.
    m_value = value;
    return onValueSet(m_value);
}

bool UniHeaderField::setParam(const char* name, const char* value) {
    return setParam(name, UniStr(value ? value : ""));
}

bool UniHeaderField::setParam(const char* name, const UniStrAbstract& value) {
    UniStr n(name ? name : "");
    // A tab is refused in a parameter name but allowed in its value.
    if (!isValidText(n.view(), false) || !isValidText(value.view(), true)) return false;
    return storeParam(n, UniStr(value));
}

bool UniHeaderField::storeParam(const UniStr& name, const UniStr& value) {
    // An existing name keeps its position and gets the new value, while a new name goes to the
    // end, so print order is first-set order.
    int i = findParam(name.c_str());
    if (i >= 0)
        m_params[static_cast<size_t>(i)].second = value;
    else
        m_params.emplace_back(name, value);
    return onParamSet(name, value);
}

int UniHeaderField::findParam(const char* name) const {
    const char* n = name ? name : "";
    for (size_t i = 0; i < m_params.size(); ++i)
        if (std::strcmp(m_params[i].first.c_str(), n) == 0) return static_cast<int>(i);
    return -1;
}

UniStr UniHeaderField::getParamName(int index) const {
    if (index < 0 || index >= getParamCount()) return UniStr();
    return m_params[static_cast<size_t>(index)].first;
}

UniStr UniHeaderField::getParamValue(int index) const {
    if (index < 0 || index >= getParamCount()) return UniStr();
    return m_params[static_cast<size_t>(index)].second;
}

bool UniHeaderField::removeParam(const char* name) {
    int i = findParam(name);
    if (i < 0) return false;
    // The name is copied before erase, which would otherwise invalidate the reference into the
    // vector that the hook receives.
    UniStr n = m_params[static_cast<size_t>(i)].first;
    m_params.erase(m_params.begin() + i);
    onParamSet(n, UniStr());
    return true;
}

int UniHeaderField::findUnprotected(std::string_view text, char c, int from) {
    // angle counts nesting of < and >; a stray > outside any bracket is ignored rather than
    // driving the count negative.
    bool quoted = false;
    int angle = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (quoted) {
            // Inside quotes a backslash skips the next character, so an escaped quote does not end
            // the string.
            if (ch == '\\')
                ++i;  // the escaped character, whatever it is
            else if (ch == '"')
                quoted = false;
            continue;
        }
        // Quote and bracket state is tracked from position 0 even before from, so a start inside a
        // quoted string is still honoured. Example: for x,"a,b",y with c ',' and from 2, the comma
        // at 4 is quoted and the answer is 7.
        if (static_cast<int>(i) >= from && ch == c && angle == 0) return static_cast<int>(i);
        if (ch == '"')
            quoted = true;
        else if (ch == '<')
            ++angle;
        else if (ch == '>' && angle > 0)
            --angle;
    }
    return -1;
}

namespace {

// Splits at ";" outside quoted strings, dropping empty pieces. Inside the
// value's angle brackets a ";" belongs to the URI, empty parameters and
// all, so the value prints back as it came; after the value brackets
// protect nothing. open tells whether the text ended inside a quoted
// string.
std::vector<std::string_view> splitTokens(std::string_view raw, bool* open) {
    std::vector<std::string_view> tokens;
    bool quoted = false;
    int angle = 0;
    size_t start = 0;
    // Running to raw.size() inclusive lets the last piece be emitted by the same code as the
    // others.
    for (size_t i = 0; i <= raw.size(); ++i) {
        if (i < raw.size()) {
            char ch = raw[i];
            if (quoted) {
                if (ch == '\\' && i + 1 < raw.size())
                    ++i;
                else if (ch == '"')
                    quoted = false;
                continue;
            }
            if (ch == '"') {
                quoted = true;
                continue;
            }
            // Brackets count only while the first token, the value, is being read. Example:
            // <sip:a;lr>;tag=1 gives the tokens <sip:a;lr> and tag=1.
            if (tokens.empty() && ch == '<') ++angle;
            if (tokens.empty() && ch == '>' && angle > 0) --angle;
            if (ch != ';' || (tokens.empty() && angle > 0)) continue;
        }
        // Empty pieces are dropped: a;;b gives a and b.
        if (i > start) tokens.push_back(raw.substr(start, i - start));
        start = i + 1;
    }
    *open = quoted;
    return tokens;
}

std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

bool UniHeaderField::setValueAndParams(const char* raw) {
    return setValueAndParams(UniStr(raw ? raw : ""));
}

bool UniHeaderField::setValueAndParams(const UniStrAbstract& raw) {
    if (!isValidText(raw.view(), true)) return false;
    bool open = false;
    std::vector<std::string_view> tokens = splitTokens(raw.view(), &open);
    // A quoted string that never closes would swallow whatever is printed
    // after it: malformed.
    if (open) return false;

    size_t next = 0;
    // The first token becomes the value untrimmed; with no tokens at all the value becomes empty.
    m_value = tokens.empty() ? UniStr() : UniStr(tokens[next++]);
    // The value is stored before the hook's answer is known, and that answer is the result; the
    // answers from the parameter hooks are ignored.
    bool result = onValueSet(m_value);

    for (; next < tokens.size(); ++next) {
        std::string_view t = tokens[next];
        size_t eq = t.find('=');
        // A token without '=' becomes a parameter named by its untrimmed text, with an empty
        // value.
        if (eq == std::string_view::npos) {
            storeParam(UniStr(t), UniStr());
            continue;
        }
        // A parameter without a name is never printed: dropped here, so
        // the field reads back as it prints.
        const std::string_view name = trimSpaces(t.substr(0, eq));
        // Spaces around name and value are trimmed, so " q = 0.5 " stores q with 0.5.
        if (!name.empty()) storeParam(UniStr(name), UniStr(trimSpaces(t.substr(eq + 1))));
    }
    return result;
}
