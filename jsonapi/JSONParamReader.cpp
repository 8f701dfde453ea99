/*
 * Builds every parameter read on one lookup, fetch, which classes a member as absent, wrong or
 * good. Required reads turn a bad class into a written error and set m_failed, which stops all
 * later required reads. Optional reads only log a wrong value and, when reported, add its name to
 * m_invalid, which finish copies into the result. Optional reads ignore m_failed, so they still
 * work after a required read has failed.
 */
#include "jsonapi/JSONParamReader.h"

#include "base/json/JSON.h"
#include "jsonapi/VorlixCoreJSON.h"

namespace {

const char* kindWord(int kind) {
    // Indexed by Kind, so the words must keep the enum's order NUMBER, STRING, BOOLEAN.
    static const char* const kWords[] = {"Number", "String", "Boolean"};
    return kWords[kind];
}

bool isKind(const JSON_primitive& p, int kind) {
    bool b;
    UniStr s;
    switch (kind) {
        case 0: return p.isNumber();
        // A String is whatever getString accepts; any other kind index is tested as a Boolean.
        case 1: return p.getString(s);
        default: return p.getBool(b);
    }
}

}  // namespace

JSONParamReader::JSONParamReader(const JSON_object& params, JSON_object& result, const char* classWord,
                                 const void* instance, const char* method)
    : m_params(params), m_result(result), m_classWord(classWord), m_instance(instance), m_method(method) {}

JSONParamReader::Found JSONParamReader::fetch(const char* name, Kind kind, Mode mode,
                                              const JSON_abstract*& value) const {
    value = m_params.getValuePtrForKey(name, JSON_abstract::JSONTYPE_PRIMITIVE);
    if (!value) return ABSENT;
    const bool good = isKind(*static_cast<const JSON_primitive*>(value), kind);
    if (good) return GOOD;
    // Example: {"version": 5} read as a String gives WRONG when typed but ABSENT by kind, so a
    // required read then reports MissingParameter.
    return mode == BY_KIND ? ABSENT : WRONG;
}

bool JSONParamReader::required(const char* name, Kind kind, Mode mode, const JSON_abstract*& value) {
    // Once a read has failed nothing more is written, so the result keeps the first error.
    if (m_failed) return false;
    switch (fetch(name, kind, mode, value)) {
        case GOOD: return true;
        case ABSENT: VorlixCoreJSON::setMissingParameter(m_result, m_classWord, m_instance, m_method, name); break;
        case WRONG:
            VorlixCoreJSON::setWrongParameter(m_result, m_classWord, m_instance, m_method, kindWord(kind), name,
                                              value->toString());
            break;
    }
    m_failed = true;
    return false;
}

bool JSONParamReader::optional(const char* name, Kind kind, Mode mode, bool reported, const JSON_abstract*& value) {
    const Found f = fetch(name, kind, mode, value);
    // With reported false a wrong value is still logged, but its name is not collected.
    if (f == WRONG)
        VorlixCoreJSON::reportWrongOptionalParameter(reported ? &m_invalid : nullptr, m_classWord, m_instance,
                                                     m_method, kindWord(kind), name, value->toString());
    return f == GOOD;
}

bool JSONParamReader::requireInt(const char* name, int& out, Mode mode) {
    const JSON_abstract* v;
    return required(name, NUMBER, mode, v) && static_cast<const JSON_primitive*>(v)->getInt(out);
}

bool JSONParamReader::requireInt64(const char* name, int64_t& out, Mode mode) {
    const JSON_abstract* v;
    return required(name, NUMBER, mode, v) && static_cast<const JSON_primitive*>(v)->getINT64_T(out);
}

bool JSONParamReader::requireString(const char* name, UniStr& out, Mode mode) {
    const JSON_abstract* v;
    return required(name, STRING, mode, v) && static_cast<const JSON_primitive*>(v)->getString(out);
}

bool JSONParamReader::requireBool(const char* name, bool& out, Mode mode) {
    const JSON_abstract* v;
    return required(name, BOOLEAN, mode, v) && static_cast<const JSON_primitive*>(v)->getBool(out);
}

bool JSONParamReader::requireObject(const char* name, const JSON_object*& out) {
    if (m_failed) return false;
    // A member that is absent or not an object gives MissingParameter, never WrongParameter.
    out = static_cast<const JSON_object*>(m_params.getValuePtrForKey(name, JSON_abstract::JSONTYPE_OBJECT));
    if (out) return true;
    VorlixCoreJSON::setMissingParameter(m_result, m_classWord, m_instance, m_method, name);
    m_failed = true;
    return false;
}

bool JSONParamReader::optionalInt(const char* name, int& out, bool reported, Mode mode) {
    const JSON_abstract* v;
    int n;
    // The value goes through n, so out changes only on success.
    if (!optional(name, NUMBER, mode, reported, v) || !static_cast<const JSON_primitive*>(v)->getInt(n)) return false;
    out = n;
    return true;
}

bool JSONParamReader::optionalInt64(const char* name, int64_t& out, bool reported, Mode mode) {
    const JSON_abstract* v;
    int64_t n;
    if (!optional(name, NUMBER, mode, reported, v) || !static_cast<const JSON_primitive*>(v)->getINT64_T(n))
        return false;
    out = n;
    return true;
}

bool JSONParamReader::optionalString(const char* name, UniStr& out, bool reported, Mode mode) {
    const JSON_abstract* v;
    UniStr s;
    if (!optional(name, STRING, mode, reported, v) || !static_cast<const JSON_primitive*>(v)->getString(s))
        return false;
    out = s;
    return true;
}

bool JSONParamReader::optionalBool(const char* name, bool& out, bool reported, Mode mode) {
    const JSON_abstract* v;
    bool b;
    if (!optional(name, BOOLEAN, mode, reported, v) || !static_cast<const JSON_primitive*>(v)->getBool(b))
        return false;
    out = b;
    return true;
}

bool JSONParamReader::optionalObject(const char* name, const JSON_object*& out) {
    // A non-object is treated as absent, with no log and no name collected.
    auto* o = static_cast<const JSON_object*>(m_params.getValuePtrForKey(name, JSON_abstract::JSONTYPE_OBJECT));
    if (o) out = o;
    return o != nullptr;
}

// Writes m_invalid as it stands, so call this after every optional read.
void JSONParamReader::finish() { VorlixCoreJSON::setInvalidOptionalParameters(m_result, m_invalid); }
