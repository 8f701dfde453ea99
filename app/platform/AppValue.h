#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The application's dictionaries and lists: null, bool, number, string,
// array, or object. Objects keep their members in insertion order, so a
// command's JSON text has its keys in the order they were set.
class AppValue {
public:
    using Array = std::vector<AppValue>;
    using Member = std::pair<std::string, AppValue>;
    using Object = std::vector<Member>;

    AppValue() = default;
    AppValue(std::nullptr_t) {}
    AppValue(bool v) : m_v(v) {}
    AppValue(int v) : m_v(static_cast<int64_t>(v)) {}
    AppValue(int64_t v) : m_v(v) {}
    AppValue(double v) : m_v(v) {}
    AppValue(const char* v) : m_v(std::string(v ? v : "")) {}
    AppValue(std::string v) : m_v(std::move(v)) {}
    AppValue(std::string_view v) : m_v(std::string(v)) {}
    AppValue(Array v) : m_v(std::move(v)) {}
    AppValue(Object v) : m_v(std::move(v)) {}

    static AppValue object() { return AppValue(Object{}); }
    static AppValue array() { return AppValue(Array{}); }

    bool isNull() const { return m_v.index() == 0; }
    bool isBool() const { return m_v.index() == 1; }
    bool isInteger() const { return m_v.index() == 2; }
    bool isNumber() const { return m_v.index() == 2 || m_v.index() == 3; }
    bool isString() const { return m_v.index() == 4; }
    bool isArray() const { return m_v.index() == 5; }
    bool isObject() const { return m_v.index() == 6; }

    // Typed reads: the zero value (false, 0, "", empty) for another type;
    // a number reads as a boolean as the platform's numbers do.
    bool asBool() const;
    int64_t asInteger() const;
    double asDouble() const;
    const std::string& asString() const;
    const Array& asArray() const;
    const Object& asObject() const;

    // Object member by key; null when absent or this is no object.
    const AppValue* find(std::string_view key) const;
    // The member, or a null value.
    const AppValue& operator[](std::string_view key) const;
    bool has(std::string_view key) const { return find(key) != nullptr; }
    // Replaces the member in place or appends it; turns a non-object into
    // an empty object first.
    AppValue& set(std::string_view key, AppValue value);
    bool remove(std::string_view key);
    // Appends to an array (a non-array becomes an empty array first).
    void append(AppValue value);

    bool operator==(const AppValue& other) const { return m_v == other.m_v; }

private:
    std::variant<std::monostate, bool, int64_t, double, std::string, Array, Object> m_v;
};

// Compact JSON text (UTF-8) of a dictionary or array; none, after logging
// "error creating json string: ...", for anything that cannot be written.
std::optional<std::string> JSONString(const AppValue& value);
// The dictionary or array of a JSON text; none, after logging "error
// creating data from json: ...", when the text is not one.
std::optional<AppValue> JSONObject(std::string_view text);
