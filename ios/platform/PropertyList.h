#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One value of an XML property list: dictionary, array, string, boolean,
// integer, real or date (seconds since 1970, UTC).
class PlistValue {
public:
    enum Type { DICT, ARRAY, STRING, BOOL, INTEGER, REAL, DATE };
    using Dict = std::map<std::string, PlistValue>;
    using Array = std::vector<PlistValue>;

    explicit PlistValue(Type type = STRING) : m_type(type) {}
    static PlistValue string(std::string s) {
        PlistValue v(STRING);
        v.m_string = std::move(s);
        return v;
    }

    Type type() const { return m_type; }
    bool isDict() const { return m_type == DICT; }
    // The text of a string (empty for other kinds).
    const std::string& stringValue() const { return m_string; }
    bool boolValue() const { return m_bool; }
    int64_t integerValue() const { return m_integer; }
    double realValue() const { return m_real; }
    // Seconds since 1970.
    int64_t dateValue() const { return m_integer; }
    Dict& dict() { return m_dict; }
    const Dict& dict() const { return m_dict; }
    Array& array() { return m_array; }
    const Array& array() const { return m_array; }
    // The entry of a dictionary, or null.
    const PlistValue* find(const std::string& key) const;

private:
    friend class PlistBuilder;
    Type m_type;
    std::string m_string;
    bool m_bool = false;
    int64_t m_integer = 0;
    double m_real = 0;
    Dict m_dict;
    Array m_array;
};

// Reads XML property lists ("<plist version="1.0">" with one value). A
// document that is not well formed, has an unknown element, a key without
// a value, a number or date that does not read, or nests deeper than
// kMaxDepth is refused whole.
class PropertyList {
public:
    static constexpr int kMaxDepth = 64;
    static bool parse(const std::string& data, PlistValue& out);
    // False also when the file cannot be read.
    static bool readFile(const std::string& path, PlistValue& out);
};
