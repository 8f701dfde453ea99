/*
 * Small helpers for capability tests. They turn a Capability into a JSON object or text, list an
 * object's keys as std::string in the order keys() gives, and parse text into an object. They also
 * hold a fixed list of class bits and create a capability by class bit or a T by type.
 */
#pragma once

#include <string>
#include <vector>

#include "base/json/JSON.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "base/containers/UniStrArray.h"
#include "telephony/capabilities/Capability.h"

// Small helpers shared by the capability tests.

inline std::string str(const UniStrAbstract& s) { return std::string(s.view()); }

inline JSON_object jsonOf(const Capability& c) {
    JSON_object o;
    // toJSON fills a fresh object, so only the capability's own keys appear.
    c.toJSON(o);
    return o;
}

inline std::string jsonText(const Capability& c) { return jsonOf(c).toStdString(); }

inline std::vector<std::string> keysOf(const JSON_object& o) {
    std::vector<std::string> out;
    UniStrArray keys = o.keys();
    for (int i = 0; i < keys.size(); ++i) out.push_back(str(keys.get(i)));
    return out;
}

inline JSON_object parseObject(const std::string& text) {
    JSON_object o;
    o.parse(std::string_view(text));
    return o;
}

// Every class bit that has a class of its own.
inline const std::vector<int32_t>& concreteClasses() {
    static const std::vector<int32_t> bits = {
        0x1,      0x2,      0x4,      0x10,     0x20,      0x80,      0x100,     0x200,
        0x400,    0x800,    0x1000,   0x2000,   0x4000,   0x8000,   0x10000,   0x40000,   0x100000,  0x200000,
        0x400000, 0x800000, 0x1000000, 0x2000000, 0x4000000, 0x20000000, 0x40000000,
    };
    return bits;
}

// Wraps whatever createByClass returns in a UniRef.
inline UniRef<Capability> create(int32_t capClass) { return UniRef<Capability>(Capability::createByClass(capClass)); }

template <class T>
UniRef<T> make() {
    return UniRef<T>(new T());
}
