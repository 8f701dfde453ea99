/*
 * Reads key = value product settings into a string map and derives the typed switches from it.
 * load merges a file's pairs over what the map already holds and setValue changes one key; both
 * then call apply, which recomputes every derived field from the map, so the getters follow the
 * latest text.
 */
#include "engine/platform/ProductInfo.h"

#include <cstdlib>

#include "base/config/UniConfig.h"
#include "base/platform/OsInfo.h"

namespace {

// Only these spellings count as set; "on", "Yes" or an empty value all read as false.
bool parseFlag(const std::string& v) {
    return v == "1" || v == "true" || v == "TRUE" || v == "True" || v == "yes";
}

// Decimal or 0x-prefixed hexadecimal; anything else keeps the default.
int32_t parseMask(const std::string& v, int32_t defaultValue) {
    if (v.empty()) return defaultValue;
    char* end = nullptr;
    // Base 0 also reads a leading 0 as octal, so "010" gives 8; trailing text such as "12kb", a
    // negative value or one above 0x7FFFFFFF keeps the default.
    long n = std::strtol(v.c_str(), &end, 0);
    if (!end || *end != '\0' || n < 0 || n > 0x7FFFFFFF) return defaultValue;
    return static_cast<int32_t>(n);
}

}  // namespace

bool ProductInfo::load(const char* path) {
    UniConfig file;
    // An unreadable file leaves both the map and the derived fields untouched.
    if (!file.reloadFrom(path)) return false;
    for (int i = 0; i < file.size(); ++i) {
        UniStr k, v;
        if (file.getAt(i, k, v)) m_values[k.c_str()] = v.c_str();
    }
    apply();
    return true;
}

ProductInfo ProductInfo::loadInstalled() {
    ProductInfo p;
    // The result of load is ignored, so a missing file yields the defaults.
    p.load((OsInfo::rootFolder() + "/" + kFileName).c_str());
    return p;
}

ProductInfo::Mode ProductInfo::mode() const {
    if (m_broadcastMode) return MODE_BROADCAST;
    return m_pxsMode ? MODE_PROVISIONED : MODE_STANDALONE;
}

UniStr ProductInfo::getValue(const char* key, const char* defaultValue) const {
    auto it = m_values.find(key);
    return it == m_values.end() ? UniStr(defaultValue) : UniStr(it->second);
}

void ProductInfo::setValue(const char* key, const char* value) {
    // A null value is stored as empty, which apply reads as an unset flag or a default mask.
    m_values[key] = value ? value : "";
    apply();
}

void ProductInfo::apply() {
    auto text = [this](const char* key) {
        auto it = m_values.find(key);
        return it == m_values.end() ? std::string() : it->second;
    };
    m_pxsMode = parseFlag(text("pxsMode"));
    m_broadcastMode = parseFlag(text("broadcastMode"));
    m_codecClasses = parseMask(text("codecClasses"), kDefaultCodecClasses);
    m_videoFormats = parseMask(text("videoFormats"), kDefaultVideoFormats);
    m_edition = UniStr(text("customerEdition"));
    m_userDefinedServers = parseFlag(text("userDefinedServers"));
    m_loopback = text("localAddresses") == "loopback";
    m_tidewell = parseFlag(text("tidewellServer"));
    const int32_t port = parseMask(text("pxsPort"), 443);
    // Out-of-range ports such as 0 or 70000 fall back to 443.
    m_pxsPort = port >= 1 && port <= 65535 ? port : 443;
}
