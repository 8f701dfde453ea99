/*
 * Holds one header field as a type code, a value and an ordered list of name/value parameters, and
 * converts it to and from text. The setters check text with isValidText and then call the
 * onValueSet and onParamSet hooks, which accept everything in this class. setValueAndParams parses
 * a raw "value;name=value" string and keeps angle-bracketed parts, semicolons included, in the
 * value. findUnprotected locates a separator that is outside quotes and angle brackets.
 */
#include "base/UniHeaderField.h"

#include <cstring>

#include "base/UniStrBuf.h"

UniHeaderField::UniHeaderField(int type) : m_type(type) {}

UniHeaderField::~UniHeaderField() = default;

// Builds "Name: value" followed by getParamsString; with this class's own getName that gives, for
// example, "?: text;q=0.5".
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
    // Parameters with an empty name are left out, and an empty value drops the "=": ("q","0.5")
    // and ("lr","") give ";q=0.5;lr".
    for (const auto& [name, value] : m_params) {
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
    if (!other || other == this) return;
    other->m_type = m_type;
    other->m_value = m_value;
    other->m_params = m_params;
}

// Rejects bytes below 0x20 and DEL, and accepts tab only when allowTab is set. Bytes 0x80 and
// above pass.
bool UniHeaderField::isValidText(std::string_view text, bool allowTab) {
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
    // The value is stored before the hook runs, so it stays even when onValueSet returns false.
    m_value = value;
    return onValueSet(m_value);
}

bool UniHeaderField::setParam(const char* name, const char* value) {
    return setParam(name, UniStr(value ? value : ""));
}

bool UniHeaderField::setParam(const char* name, const UniStrAbstract& value) {
    UniStr n(name ? name : "");
    if (!isValidText(n.view(), false) || !isValidText(value.view(), true)) return false;
    return storeParam(n, UniStr(value));
}

bool UniHeaderField::storeParam(const UniStr& name, const UniStr& value) {
    // Names match exactly, with case. A match keeps its position and a new name goes to the end.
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
    UniStr n = m_params[static_cast<size_t>(i)].first;
    m_params.erase(m_params.begin() + i);
    // The hook is told with an empty value; its result is ignored and the removal stands.
    onParamSet(n, UniStr());
    return true;
}

int UniHeaderField::findUnprotected(std::string_view text, char c, int from) {
    bool quoted = false;
    int angle = 0;
    // Scanning starts at 0 even when from is later, so the quote and bracket state before from is
    // known. For the text "a;b" <x;y>;z, a search for ';' from 0 returns 11, the one before z.
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (quoted) {
            if (ch == '\\')
                ++i;  // the escaped character, whatever it is
            else if (ch == '"')
                quoted = false;
            continue;
        }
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

// One ";"-separated piece of a raw header value and what it holds outside
// quoted strings.
struct Token {
    std::string_view text;
    bool hasOpen = false;
    bool hasClose = false;
};

// Splits at ";" outside quoted strings, dropping empty pieces.
std::vector<Token> splitTokens(std::string_view raw) {
    std::vector<Token> tokens;
    bool quoted = false;
    size_t start = 0;
    Token current;
    // The extra pass at i == raw.size() flushes the last piece. Pieces of length zero, such as the
    // one between ";;", are skipped.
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
            // Brackets are recorded per piece and only outside quotes; setValueAndParams uses them
            // to decide where the value ends.
            if (ch == '<') current.hasOpen = true;
            if (ch == '>') current.hasClose = true;
            if (ch != ';') continue;
        }
        if (i > start) {
            current.text = raw.substr(start, i - start);
            tokens.push_back(current);
        }
        current = Token();
        start = i + 1;
    }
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
    std::vector<Token> tokens = splitTokens(raw.view());

    // The value runs on while an angle bracket opened in it is still open.
    UniStrBuf value;
    size_t next = 0;
    bool inside = false;
    // The first piece always starts the value, and a later piece joins it only while a '<' from an
    // earlier piece is still unclosed. "<sip:a;transport=udp>;tag=1" gives the value
    // "<sip:a;transport=udp>" and the parameter tag=1.
    for (; next < tokens.size(); ++next) {
        if (next > 0 && !inside) break;
        if (next > 0) value.append(';');
        value.append(tokens[next].text);
        inside = tokens[next].hasOpen || inside;
        if (tokens[next].hasClose) inside = false;
    }
    // The whole raw text was checked above, so the value is stored directly. The result is only
    // what onValueSet returns.
    m_value = UniStr(value);
    bool result = onValueSet(m_value);

    // Parameters are added to the existing list, replacing same-named ones. Names and values are
    // trimmed of spaces around "=", and a piece with no "=" becomes a name with an empty value,
    // untrimmed.
    for (; next < tokens.size(); ++next) {
        std::string_view t = tokens[next].text;
        size_t eq = t.find('=');
        if (eq == std::string_view::npos)
            storeParam(UniStr(t), UniStr());
        else
            storeParam(UniStr(trimSpaces(t.substr(0, eq))), UniStr(trimSpaces(t.substr(eq + 1))));
    }
    return result;
}
