/*
 * Parses XML property lists into a PlistValue tree: an XMLParser feeds element events to
 * PlistBuilder, which keeps the open containers on a stack, along with the pending dictionary key
 * and the text gathered so far, and attaches each finished value to its parent or makes it the
 * root. A structural mistake or an unreadable scalar marks the builder failed and aborts the
 * parser. parse succeeds only when the XML parse succeeds and exactly one complete root was built,
 * and readFile reads a whole file and hands it to parse.
 */
#include "ios/platform/PropertyList.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "ios/platform/XMLParser.h"

const PlistValue* PlistValue::find(const std::string& key) const {
    auto it = m_dict.find(key);
    return it == m_dict.end() ? nullptr : &it->second;
}

namespace {

bool readInteger(const std::string& t, int64_t& out) {
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // errno is reset so that an out-of-range number (ERANGE) is caught; a non-zero *end means
    // trailing characters, so "12x" fails while "12" gives 12.
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (errno || *end) return false;
    out = v;
    return true;
}

bool readReal(const std::string& t, double& out) {
    if (t.empty()) return false;
    char* end = nullptr;
    // Any trailing character rejects the text: for "1.5e", strtod stops at "e", so the result is
    // false.
    out = std::strtod(t.c_str(), &end);
    return !*end;
}

// "YYYY-MM-DDTHH:MM:SSZ", always UTC.
bool readDate(const std::string& t, int64_t& out) {
    std::tm tm{};
    char z = 0;
    // The length must be exactly 20 and the seventh conversion must read 'Z'; the year and month
    // are read as written and converted below into the forms timegm expects (years since 1900,
    // month from 0).
    if (t.size() != 20 || std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                                      &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &z) != 7 || z != 'Z')
        return false;
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60)
        return false;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    out = static_cast<int64_t>(timegm(&tm));
    return true;
}

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    // All-whitespace text becomes empty, which every reader rejects.
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

// Builds the value tree with an explicit stack: the depth of the input
// never becomes the depth of our own calls.
class PlistBuilder : public XMLParserDelegate {
public:
    void didStartElement(XMLParser& p, const std::string& name, const std::map<std::string, std::string>&) override {
        m_text.clear();
        if (name == "plist") {
            // A second plist element, or one opened inside a value, fails.
            if (m_seenPlist || !m_stack.empty()) return fail(p);
            m_seenPlist = true;
            return;
        }
        if (!m_seenPlist) return fail(p);
        if (name == "key") {
            // A key may appear only directly inside a dict, not inside another key, and not while
            // an earlier key still waits for its value.
            if (m_stack.empty() || !m_stack.back().isDict() || m_inKey || m_keyPending) return fail(p);
            m_inKey = true;
            return;
        }
        PlistValue::Type type;
        if (name == "dict") type = PlistValue::DICT;
        else if (name == "array") type = PlistValue::ARRAY;
        else if (name == "string") type = PlistValue::STRING;
        else if (name == "true" || name == "false") type = PlistValue::BOOL;
        else if (name == "integer") type = PlistValue::INTEGER;
        else if (name == "real") type = PlistValue::REAL;
        else if (name == "date") type = PlistValue::DATE;
        else return fail(p);
        // A value inside a key element fails, and so does any value that would make the open
        // values number more than kMaxDepth.
        if (m_inKey || m_stack.size() >= static_cast<size_t>(PropertyList::kMaxDepth)) return fail(p);
        if (!m_stack.empty()) {
            const PlistValue& parent = m_stack.back();
            // Inside a dict a value needs a pending key; inside an array any value fits; inside a
            // scalar nothing fits. At top level, only one root is allowed.
            if (parent.isDict() ? !m_keyPending : parent.type() != PlistValue::ARRAY) return fail(p);
        } else if (m_haveRoot) {
            return fail(p);
        }
        PlistValue v(type);
        if (name == "true") v.m_bool = true;
        m_stack.push_back(std::move(v));
        if (type == PlistValue::DICT || type == PlistValue::ARRAY) {
            // A container saves the key it will be stored under in its parent and starts with
            // fresh key state. For <dict><key>a</key><dict>…, the inner dict pushes "a" and gets
            // it back at its end.
            m_keys.push_back(m_key);
            m_key.clear();
            m_keyPending = false;
        }
    }

    void didEndElement(XMLParser& p, const std::string& name) override {
        // Once failed, end events no longer touch the stack.
        if (m_failed) return;
        if (name == "plist") return;
        if (name == "key") {
            m_key = m_text;
            m_inKey = false;
            m_keyPending = true;
            return;
        }
        // The stack is not empty here: each other element name either failed at its start or
        // pushed a value there.
        PlistValue v = std::move(m_stack.back());
        m_stack.pop_back();
        switch (v.type()) {
            // String text is kept as is, while number and date text is trimmed of surrounding
            // whitespace before it is read.
            case PlistValue::STRING: v.m_string = m_text; break;
            case PlistValue::INTEGER:
                if (!readInteger(trim(m_text), v.m_integer)) return fail(p);
                break;
            case PlistValue::REAL:
                if (!readReal(trim(m_text), v.m_real)) return fail(p);
                break;
            case PlistValue::DATE:
                if (!readDate(trim(m_text), v.m_integer)) return fail(p);
                break;
            case PlistValue::DICT:
            case PlistValue::ARRAY:
                if (m_keyPending) return fail(p);  // a key left without its value
                m_key = m_keys.back();
                m_keys.pop_back();
                break;
            default: break;
        }
        // Cleared so that text after this value is not read as part of the parent or the next
        // sibling.
        m_text.clear();
        if (m_stack.empty()) {
            m_root = std::move(v);
            m_haveRoot = true;
        } else if (m_stack.back().isDict()) {
            // A repeated key keeps the later value, because the assignment overwrites the earlier
            // one.
            m_stack.back().m_dict[m_key] = std::move(v);
            m_key.clear();
            m_keyPending = false;
        } else {
            m_stack.back().m_array.push_back(std::move(v));
        }
    }

    void foundCharacters(XMLParser&, const std::string& text) override { m_text += text; }

    bool result(PlistValue& out) {
        // This rejects input with no root and input whose containers were never closed.
        if (m_failed || !m_haveRoot || !m_stack.empty()) return false;
        out = std::move(m_root);
        return true;
    }

private:
    void fail(XMLParser& p) {
        m_failed = true;
        p.abortParsing();
    }

    std::vector<PlistValue> m_stack;
    std::vector<std::string> m_keys;  // a container's own key, restored at its end
    std::string m_key;
    std::string m_text;
    PlistValue m_root;
    bool m_haveRoot = false;
    bool m_seenPlist = false;
    bool m_inKey = false;
    bool m_keyPending = false;
    bool m_failed = false;
};

bool PropertyList::parse(const std::string& data, PlistValue& out) {
    PlistBuilder builder;
    XMLParser parser(data);
    parser.setDelegate(&builder);
    return parser.parse() && builder.result(out);
}

bool PropertyList::readFile(const std::string& path, PlistValue& out) {
    // Binary mode passes the bytes through unchanged; a missing or unreadable file gives false.
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    return parse(s.str(), out);
}
