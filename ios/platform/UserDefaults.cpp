/*
 * Keeps typed preferences in memory over a registration domain of defaults and saves them to a
 * JSON file. Reads go through object, which prefers a set value over a registered default; the
 * typed getters convert from its result. synchronize builds the text under the mutex, then creates
 * the folders and writes the file atomically outside it. reload parses into a fresh map and swaps
 * it in only when the whole file reads, so a bad file leaves the values as they were.
 */
#include "ios/platform/UserDefaults.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/json/JSON.h"
#include "base/config/UniConfig.h"
#include "base/platform/OsInfo.h"

// The file is a JSON array of [key, value] pairs: keys keep their letter
// case exactly (the engine's JSON objects match keys ignoring it), and
// doubles always carry a point or an exponent so that they read back as
// doubles.
namespace {

void writeString(std::string& out, const std::string& s) {
    out += '"';
    JSON_primitive::escapeTo(out, s);
    out += '"';
}

// Writes one value in the variant's own form; a string list becomes a JSON array of strings.
void writeValue(std::string& out, const UserDefaults::Value& v) {
    if (auto b = std::get_if<bool>(&v)) {
        out += *b ? "true" : "false";
    } else if (auto i = std::get_if<int64_t>(&v)) {
        out += std::to_string(*i);
    } else if (auto d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d)) {
            out += "null";  // JSON has no such number; read back as no value
            return;
        }
        char buf[40];
        // Seventeen significant digits make every finite double read back to the same bits. 3.0
        // prints as "3" and gets ".0" appended; 1e20 prints as "1e+20" and is kept.
        std::snprintf(buf, sizeof buf, "%.17g", *d);
        std::string t = buf;
        if (t.find_first_of(".eE") == std::string::npos) t += ".0";
        out += t;
    } else if (auto s = std::get_if<std::string>(&v)) {
        writeString(out, *s);
    } else if (auto l = std::get_if<UserDefaults::StringList>(&v)) {
        out += '[';
        for (size_t k = 0; k < l->size(); ++k) {
            if (k) out += ',';
            writeString(out, (*l)[k]);
        }
        out += ']';
    }
}

// Rebuilds a Value from a JSON node. An array becomes a StringList only when every element is a
// string, and a primitive is tried as a string, then a boolean, then a number.
bool readValue(const JSON_abstract* node, UserDefaults::Value& out) {
    if (!node) return false;
    if (node->getType() == JSON_abstract::JSONTYPE_ARRAY) {
        auto* arr = static_cast<const JSON_array*>(node);
        UserDefaults::StringList list;
        for (int k = 0; k < arr->size(); ++k) {
            bool ok = false;
            UniStr s = arr->getStringAt(k, &ok);
            if (!ok) return false;
            list.emplace_back(s.c_str(), s.length());
        }
        out = std::move(list);
        return true;
    }
    if (node->getType() != JSON_abstract::JSONTYPE_PRIMITIVE) return false;
    auto* p = static_cast<const JSON_primitive*>(node);
    std::string s;
    bool b;
    if (p->getString(s)) {
        out = std::move(s);
        return true;
    }
    if (p->getBool(b)) {
        out = b;
        return true;
    }
    if (!p->isNumber()) return false;
    std::string text(p->getText());
    // A point or an exponent marks a double, matching what writeValue emits: "2" reads as int64 2,
    // and "2.0" reads as double 2.0.
    if (text.find_first_of(".eE") != std::string::npos) {
        out = std::strtod(text.c_str(), nullptr);
        return true;
    }
    int64_t i;
    // Integer text that getINT64_T cannot read refuses the whole value.
    if (!p->getINT64_T(i)) return false;
    out = i;
    return true;
}

}  // namespace

// A missing or unreadable file is not reported here; the values simply start empty.
UserDefaults::UserDefaults(std::string path) : m_path(std::move(path)) { reload(); }

UserDefaults& UserDefaults::standard() {
    // Built once, on the first call; C++ makes this static initialization thread-safe.
    static UserDefaults d(standardPath());
    return d;
}

std::string UserDefaults::standardPath() {
    return OsInfo::libraryFolder() + "/Preferences/" + kFileName;
}

void UserDefaults::registerDefaults(const std::map<std::string, Value>& defaults) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A key registered again is replaced, and other earlier registrations stay.
    for (const auto& [k, v] : defaults) m_registered[k] = v;
}

void UserDefaults::set(const std::string& key, Value value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values[key] = std::move(value);
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.erase(key);
}

std::optional<UserDefaults::Value> UserDefaults::object(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A set value hides the registered default under the same key, even when their types differ.
    if (auto it = m_values.find(key); it != m_values.end()) return it->second;
    if (auto it = m_registered.find(key); it != m_registered.end()) return it->second;
    return std::nullopt;
}

// A string or a list gives false.
bool UserDefaults::boolForKey(const std::string& key) const {
    auto v = object(key);
    if (!v) return false;
    if (auto b = std::get_if<bool>(&*v)) return *b;
    if (auto i = std::get_if<int64_t>(&*v)) return *i != 0;
    if (auto d = std::get_if<double>(&*v)) return *d != 0.0;
    return false;
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto v = object(key);
    if (!v) return 0;
    if (auto b = std::get_if<bool>(&*v)) return *b ? 1 : 0;
    if (auto i = std::get_if<int64_t>(&*v)) return *i;
    if (auto d = std::get_if<double>(&*v)) {
        // Out of range would be undefined: saturate.
        if (!(*d > -9.2e18)) return *d != *d ? 0 : INT64_MIN;
        if (!(*d < 9.2e18)) return INT64_MAX;
        return static_cast<int64_t>(*d);
    }
    return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    auto v = object(key);
    if (!v) return 0.0;
    if (auto b = std::get_if<bool>(&*v)) return *b ? 1.0 : 0.0;
    // Integers above 2^53 lose their low bits in this conversion.
    if (auto i = std::get_if<int64_t>(&*v)) return static_cast<double>(*i);
    if (auto d = std::get_if<double>(&*v)) return *d;
    return 0.0;
}

std::string UserDefaults::stringForKey(const std::string& key) const {
    auto v = object(key);
    if (v)
        if (auto s = std::get_if<std::string>(&*v)) return *s;
    return {};
}

UserDefaults::StringList UserDefaults::stringListForKey(const std::string& key) const {
    auto v = object(key);
    if (v)
        if (auto l = std::get_if<StringList>(&*v)) return *l;
    return {};
}

bool UserDefaults::synchronize() {
    std::string text = "[";
    {
        // Only the text is built under the lock; the folder creation and file write below run
        // without it. Map order writes the keys sorted.
        std::lock_guard<std::mutex> lock(m_mutex);
        bool first = true;
        for (const auto& [k, v] : m_values) {
            if (!first) text += ',';
            first = false;
            text += '[';
            writeString(text, k);
            text += ',';
            writeValue(text, v);
            text += ']';
        }
    }
    text += "]\n";
    size_t slash = m_path.rfind('/');
    // slash > 0 skips a file directly under the root, which has no folder to create.
    if (slash != std::string::npos && slash > 0) {
        // The folders above are the engine's own: private to the user.
        std::string dir = m_path.substr(0, slash);
        // Creates each prefix in turn: for /a/b/file it makes /a, then /a/b. mkdir on a folder
        // that already exists fails, and that result is ignored.
        for (size_t p = 1; p <= dir.size(); ++p)
            if (p == dir.size() || dir[p] == '/') ::mkdir(dir.substr(0, p).c_str(), 0700);
    }
    int written = 0;
    // The byte count is not used; only a zero result counts as success.
    return UniConfig::writeFileAtomically(m_path.c_str(), text, written) == 0;
}

bool UserDefaults::reload() {
    std::string text;
    if (UniConfig::readWholeFile(m_path.c_str(), text).code != 0) return false;
    JSON_array root;
    if (!root.parse(text)) return false;
    // Parsed into a local map, so any bad pair returns false with m_values untouched.
    std::map<std::string, Value> values;
    for (int k = 0; k < root.size(); ++k) {
        auto* pair = dynamic_cast<const JSON_array*>(root.getAt(k, JSON_abstract::JSONTYPE_ARRAY));
        // Each element must be a two-element array whose first element is a string key.
        if (!pair || pair->size() != 2) return false;
        bool ok = false;
        UniStr key = pair->getStringAt(0, &ok);
        if (!ok) return false;
        const JSON_abstract* node = pair->getAt(1);
        // A value written as null (a number JSON cannot hold) is no value.
        if (node && node->getType() == JSON_abstract::JSONTYPE_PRIMITIVE &&
            static_cast<const JSON_primitive*>(node)->getText() == "null")
            continue;
        Value v;
        if (!readValue(node, v)) return false;
        // When a key repeats, the later value wins.
        values[std::string(key.c_str(), key.length())] = std::move(v);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values = std::move(values);
    return true;
}
