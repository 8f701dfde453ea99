/*
 * Converts AppValue trees to and from the JSON model. JSONString builds nodes with toNode and
 * writes them, and JSONObject parses text and maps the nodes back with fromNode. Objects are
 * vectors of key and value pairs kept in insertion order and searched linearly. The typed readers
 * never fail: a mismatched type gives false, 0, or a shared empty string, array or object. Both
 * directions log the failure and return nullopt rather than a partial result.
 */
#include "app/platform/AppValue.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/json/JSON.h"
#include "base/containers/UniStrArray.h"
#include "ios/sdk/VorlixLog.h"

namespace {

// Shared empties, so the readers can return references that stay valid after any call.
const std::string kEmptyString;
const AppValue::Array kEmptyArray;
const AppValue::Object kEmptyObject;
const AppValue kNull;

// Builds the JSON model's node; false (with the reason) for a value JSON
// cannot carry.
std::unique_ptr<JSON_abstract> toNode(const AppValue& v, std::string& error, int depth) {
    // Depth counts from 1 at the top, so the limit includes the outermost container.
    if (depth > JSON_abstract::kMaxDepth) {
        error = "nesting too deep";
        return nullptr;
    }
    if (v.isObject()) {
        auto obj = std::make_unique<JSON_object>();
        for (const auto& [key, member] : v.asObject()) {
            auto child = toNode(member, error, depth + 1);
            if (!child) return nullptr;
            obj->set(JSONKey(key), *child);
        }
        return obj;
    }
    if (v.isArray()) {
        auto arr = std::make_unique<JSON_array>();
        for (const auto& element : v.asArray()) {
            auto child = toNode(element, error, depth + 1);
            if (!child) return nullptr;
            arr->append(*child);
        }
        return arr;
    }
    if (v.isString()) return std::make_unique<JSON_primitive>(std::string_view(v.asString()));
    if (v.isBool()) return std::make_unique<JSON_primitive>(v.asBool());
    if (v.isNull()) return std::make_unique<JSON_primitive>();
    std::string text;
    if (v.isInteger()) {
        text = std::to_string(v.asInteger());
    } else {
        double d = v.asDouble();
        // NaN and the infinities have no JSON form, and one of them fails the whole write.
        if (!std::isfinite(d)) {
            error = "invalid number value in JSON write";
            return nullptr;
        }
        char buf[40];
        // Seventeen significant digits carry any finite double back unchanged; for example 0.1 is
        // written 0.10000000000000001.
        std::snprintf(buf, sizeof buf, "%.17g", d);
        text = buf;
    }
    auto prim = std::make_unique<JSON_primitive>();
    // The number node is made by parsing its own text, so the written form is exactly this text.
    prim->parse(std::string_view(text));
    return prim;
}

AppValue fromNode(const JSON_abstract& node) {
    if (node.getType() == JSON_abstract::JSONTYPE_OBJECT) {
        const auto& obj = static_cast<const JSON_object&>(node);
        AppValue out = AppValue::object();
        UniStrArray keys = obj.keys();
        for (int i = 0; i < keys.size(); ++i) {
            std::string key(keys.get(i).view());
            if (const JSON_abstract* child = obj.getValuePtrForKey(JSONKey(key))) out.set(key, fromNode(*child));
        }
        return out;
    }
    if (node.getType() == JSON_abstract::JSONTYPE_ARRAY) {
        const auto& arr = static_cast<const JSON_array&>(node);
        AppValue out = AppValue::array();
        for (int i = 0; i < arr.size(); ++i)
            if (const JSON_abstract* child = arr.getAt(i)) out.append(fromNode(*child));
        return out;
    }
    const auto& prim = static_cast<const JSON_primitive&>(node);
    std::string_view text = prim.getText();
    // Only a primitive whose text starts with a quote becomes a string, so true is read as a bool
    // while "true" in quotes stays text.
    if (!text.empty() && text.front() == '"') {
        std::string s;
        prim.getString(s);
        return AppValue(std::move(s));
    }
    bool b = false;
    if (prim.getBool(b)) return AppValue(b);
    if (prim.isNumber()) {
        // Text without '.', 'e' or 'E' is tried as an int64. "42" becomes 42, while "1.0" and a
        // value beyond int64 such as 9223372036854775808 fall through to a double.
        if (text.find_first_of(".eE") == std::string_view::npos) {
            int64_t i = 0;
            if (prim.getINT64_T(i)) return AppValue(i);
        }
        return AppValue(std::strtod(std::string(text).c_str(), nullptr));
    }
    // Anything else, such as null, gives a null value.
    return AppValue();
}

}  // namespace

bool AppValue::asBool() const {
    if (auto* b = std::get_if<bool>(&m_v)) return *b;
    if (auto* i = std::get_if<int64_t>(&m_v)) return *i != 0;
    if (auto* d = std::get_if<double>(&m_v)) return *d != 0.0;
    return false;
}

int64_t AppValue::asInteger() const {
    if (auto* i = std::get_if<int64_t>(&m_v)) return *i;
    // Doubles truncate toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (auto* d = std::get_if<double>(&m_v)) return static_cast<int64_t>(*d);
    if (auto* b = std::get_if<bool>(&m_v)) return *b ? 1 : 0;
    return 0;
}

double AppValue::asDouble() const {
    if (auto* d = std::get_if<double>(&m_v)) return *d;
    return static_cast<double>(asInteger());
}

const std::string& AppValue::asString() const {
    auto* s = std::get_if<std::string>(&m_v);
    return s ? *s : kEmptyString;
}

const AppValue::Array& AppValue::asArray() const {
    auto* a = std::get_if<Array>(&m_v);
    return a ? *a : kEmptyArray;
}

const AppValue::Object& AppValue::asObject() const {
    auto* o = std::get_if<Object>(&m_v);
    return o ? *o : kEmptyObject;
}

const AppValue* AppValue::find(std::string_view key) const {
    for (const auto& [k, v] : asObject())
        if (k == key) return &v;
    return nullptr;
}

const AppValue& AppValue::operator[](std::string_view key) const {
    const AppValue* v = find(key);
    return v ? *v : kNull;
}

AppValue& AppValue::set(std::string_view key, AppValue value) {
    // Any non-object, such as a string or array, is replaced by an empty object first, and its
    // content is lost.
    if (!isObject()) m_v = Object{};
    auto& obj = std::get<Object>(m_v);
    // An existing key is replaced in place and keeps its position; a new key goes at the end.
    for (auto& [k, v] : obj)
        if (k == key) {
            v = std::move(value);
            return *this;
        }
    obj.emplace_back(std::string(key), std::move(value));
    return *this;
}

bool AppValue::remove(std::string_view key) {
    auto* obj = std::get_if<Object>(&m_v);
    if (!obj) return false;
    for (auto it = obj->begin(); it != obj->end(); ++it)
        if (it->first == key) {
            obj->erase(it);
            return true;
        }
    return false;
}

void AppValue::append(AppValue value) {
    // A non-array is replaced by an empty array first, and its content is lost.
    if (!isArray()) m_v = Array{};
    std::get<Array>(m_v).push_back(std::move(value));
}

std::optional<std::string> JSONString(const AppValue& value) {
    std::string error;
    std::unique_ptr<JSON_abstract> node;
    // Only an object or an array can be the top level, so a bare string or number is refused.
    if (!value.isObject() && !value.isArray()) error = "invalid top-level type in JSON write";
    else node = toNode(value, error, 1);
    if (!node) {
        VorlixLog::errorMsg("error creating json string: " + error);
        return std::nullopt;
    }
    std::string out;
    node->writeTo(out);
    return out;
}

std::optional<AppValue> JSONObject(std::string_view text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    std::unique_ptr<JSON_abstract> node;
    // Only text whose first non-blank character opens an object or array is parsed, so whitespace
    // alone or a bare value fails.
    if (start != std::string_view::npos && (text[start] == '{' || text[start] == '['))
        node.reset(JSON_abstract::createNode(text, static_cast<int>(start)));
    if (!node || !node->parse(text)) {
        // The message gives only the byte count, so the text itself stays out of the log.
        VorlixLog::errorMsg("error creating data from json: invalid JSON text of " + std::to_string(text.size()) +
                            " bytes");
        return std::nullopt;
    }
    return fromNode(*node);
}
