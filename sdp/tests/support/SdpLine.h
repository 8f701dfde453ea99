#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "base/core/UniRef.h"
#include "sdp/SDPField.h"

// A line made by the factory from "x=value" and parsed, as the session
// parser makes it.
inline UniRef<SDPField> sdpLine(const char* text, int medium = 0, bool* parsed = nullptr) {
    std::string_view t(text);
    UniStr value(t.substr(2));
    UniRef<SDPField> f(SDPField::create(SDPField::getTypeForLetter(t[0]), medium, value));
    bool ok = f->setValue(value);
    if (parsed) *parsed = ok;
    return f;
}

// The line as its class; the test fails when the factory chose another.
template <class T>
UniRef<T> sdpLineAs(const char* text, int medium = 0, bool* parsed = nullptr) {
    UniRef<SDPField> f = sdpLine(text, medium, parsed);
    auto* p = dynamic_cast<T*>(f.get());
    EXPECT_NE(p, nullptr) << text;
    return uniRetain(p);
}
