#pragma once

#include <cstring>
#include <string_view>

#include "base/json/JSON.h"
#include "jsonapi/VorlixCoreJSON.h"

// Checks of command texts that end up in a protocol line, a settings line
// or a file name, where outside text must not add lines or leave a folder.
namespace ParamTextChecks {

// True when the text holds a control character (NUL, CR, LF, DEL ...).
inline bool hasControlCharacter(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

// A SIP token: letters, digits and -.!%*_+`'~, at least one.
inline bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && (c == '\0' || !std::strchr("-.!%*_+`'~", c))) return false;
    }
    return true;
}

// A plain file name: not empty, not "." or "..", no separator and no
// control character.
inline bool isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || hasControlCharacter(name)) return false;
    return name.find_first_of("/\\") == std::string_view::npos;
}

// The WrongParameter answer for a String parameter that was read but
// failed one of these checks.
inline void refuseString(JSON_object& result, const char* classWord, const void* instance, const char* method,
                         const char* name, const JSON_object& params) {
    const JSON_abstract* v = params.getValuePtrForKey(name);
    VorlixCoreJSON::setWrongParameter(result, classWord, instance, method, "String", name,
                                      v ? v->toString() : UniStr());
}

}  // namespace ParamTextChecks
