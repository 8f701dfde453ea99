/*
 * Reads JSON values into capability fields only when the lookup reports success, otherwise leaving
 * the field unchanged and returning false, and writes bitrates held in hundreds of bit/s as bit/s.
 */
#include "telephony/capabilities/CapabilityRules.h"

#include <limits>

#include "base/json/JSON.h"

namespace capjson {

bool readInt(const JSON_object& in, const char* key, int32_t& field) {
    bool ok = false;
    int v = in.getIntForKey(key, &ok);
    if (ok) field = v;
    return ok;
}

// Also rejects values outside min..max, inclusive, without touching the field.
bool readInt(const JSON_object& in, const char* key, int32_t& field, int32_t min, int32_t max) {
    bool ok = false;
    int v = in.getIntForKey(key, &ok);
    if (!ok || v < min || v > max) return false;
    field = v;
    return true;
}

bool readUnsigned(const JSON_object& in, const char* key, uint32_t& field) {
    bool ok = false;
    unsigned v = in.getUnsignedIntForKey(key, &ok);
    if (ok) field = v;
    return ok;
}

bool readBool(const JSON_object& in, const char* key, bool& field) {
    bool ok = false;
    bool v = in.getBoolForKey(key, &ok);
    if (ok) field = v;
    return ok;
}

bool readString(const JSON_object& in, const char* key, UniStr& field) {
    bool ok = false;
    UniStr v = in.getStringForKey(key, &ok);
    if (ok) field = v;
    return ok;
}

void writeBitsPerSecond(JSON_object& out, const char* key, int hundreds) {
    if (hundreds < 0) {
        out.set(key, -1);
        return;
    }
    // Multiplied in 64 bits: 30000000 hundreds gives 3000000000, above the int maximum, so it is
    // written as unsigned long long.
    int64_t bps = static_cast<int64_t>(hundreds) * 100;
    if (bps <= std::numeric_limits<int>::max()) out.set(key, static_cast<int>(bps));
    else out.set(key, static_cast<unsigned long long>(bps));
}

}  // namespace capjson
