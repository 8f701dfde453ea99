#pragma once

#include <cstdint>

#include "base/strings/UniStr.h"
#include "base/containers/UniStrArray.h"

class JSON_abstract;
class JSON_object;

// Reads a command's parameters with the rules every handler shares, and
// writes the parameter errors into its result.
//
// Kinds: a Number is a primitive whose text reads as a number (its value
// the integer prefix: 5.9 gives 5; a quoted "5" is not one), a String a
// quoted text, a Boolean the literal true or false, an object a JSON
// object. Typed reading fetches the member as a primitive (an object or
// array counts as absent) and then tests its kind; reading by kind fetches
// only the wanted kind, so a value of another kind counts as absent.
//
// A required parameter that is absent or wrong writes MissingParameter or
// WrongParameter; after the first error every later read fails and writes
// nothing, so only the first error is reported. A wrong optional one keeps
// its default and is logged; when reported, its name is collected and
// finish() writes "invalidOptionalParameters".
class JSONParamReader {
public:
    enum Mode { TYPED, BY_KIND };

    // classWord and method name the handler in the log lines.
    JSONParamReader(const JSON_object& params, JSON_object& result, const char* classWord, const void* instance,
                    const char* method);

    bool requireInt(const char* name, int& out, Mode mode = TYPED);
    bool requireInt64(const char* name, int64_t& out, Mode mode = TYPED);
    bool requireString(const char* name, UniStr& out, Mode mode = TYPED);
    bool requireBool(const char* name, bool& out, Mode mode = TYPED);
    // Objects are always read by kind; out points into the parameters.
    bool requireObject(const char* name, const JSON_object*& out);

    // True when the member was present with the right kind; out keeps its
    // default otherwise.
    bool optionalInt(const char* name, int& out, bool reported = false, Mode mode = TYPED);
    bool optionalInt64(const char* name, int64_t& out, bool reported = false, Mode mode = TYPED);
    bool optionalString(const char* name, UniStr& out, bool reported = false, Mode mode = TYPED);
    bool optionalBool(const char* name, bool& out, bool reported = false, Mode mode = TYPED);
    bool optionalObject(const char* name, const JSON_object*& out);

    // False once a required parameter failed.
    bool ok() const noexcept { return !m_failed; }
    // Writes the collected optional names, after the handler's action.
    void finish();

private:
    enum Kind { NUMBER, STRING, BOOLEAN };
    enum Found { ABSENT, WRONG, GOOD };
    Found fetch(const char* name, Kind kind, Mode mode, const JSON_abstract*& value) const;
    bool required(const char* name, Kind kind, Mode mode, const JSON_abstract*& value);
    bool optional(const char* name, Kind kind, Mode mode, bool reported, const JSON_abstract*& value);

    const JSON_object& m_params;
    JSON_object& m_result;
    const char* m_classWord;
    const void* m_instance;
    const char* m_method;
    bool m_failed = false;
    UniStrArray m_invalid;
};
