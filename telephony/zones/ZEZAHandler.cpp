/*
 * Text protocol handler that defines, toggles and deletes numbered screen zones and passes
 * link-open requests to a listener. handleRequest splits the request at CR and LF, handleLine
 * splits each line at its first colon, and ScreenZone values are routed by their comma count to a
 * zone definition or an ON/OFF/DELETE command. Zones live in a vector of shared references guarded
 * by m_mutex; single-zone operations notify the listener after releasing it, while the all-zone
 * operations notify while holding it. The destructor deletes every zone, so the listener hears one
 * deletion per remaining zone.
 */
#include "telephony/zones/ZEZAHandler.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <strings.h>

namespace {

// Only spaces are trimmed; handleLine turns tabs into spaces first.
std::string trimBlanks(const std::string& s) {
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// strcasecmp stops at an embedded NUL, so "ON\0x" would otherwise equal "ON"; the find rejects
// such strings.
bool equalsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0 && a.find('\0') == std::string::npos; }

// Fields separated by commas, blanks or tabs; a run counts as one separator.
std::vector<std::string> splitFields(const std::string& value) {
    // Example: "3, 0.1 ,\t0.2" gives "3", "0.1", "0.2"; empty fields cannot be expressed, so
    // "1,,2" gives two fields.
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < value.size()) {
        const size_t b = value.find_first_not_of(", \t", i);
        if (b == std::string::npos) break;
        size_t e = value.find_first_of(", \t", b);
        if (e == std::string::npos) e = value.size();
        fields.push_back(value.substr(b, e - b));
        i = e;
    }
    return fields;
}

// A decimal integer with an optional leading minus; out-of-range values
// saturate instead of overflowing as atoi would.
bool parseId(const std::string& field, int32_t& id) {
    // "-" alone, "+5" and "1.0" are rejected; "99999999999" becomes 2147483647.
    const size_t digits = (!field.empty() && field[0] == '-') ? 1 : 0;
    if (field.size() <= digits) return false;
    for (size_t i = digits; i < field.size(); ++i)
        if (field[i] < '0' || field[i] > '9') return false;
    long long v = std::strtoll(field.c_str(), nullptr, 10);
    v = std::clamp<long long>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    id = static_cast<int32_t>(v);
    return true;
}

double number(const std::vector<std::string>& fields, size_t i) {
    // A missing field reads as 0.0, as does text strtod cannot convert.
    return i < fields.size() ? std::strtod(fields[i].c_str(), nullptr) : 0.0;
}

bool hasControl(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // C0 controls and DEL only; bytes from 0x80 up pass.
        return u < 0x20 || u == 0x7F;
    });
}

}  // namespace

ZEZAHandler::~ZEZAHandler() { deleteAllZones(); }

const char* ZEZAHandler::getResultName(int code) {
    switch (code) {
        case ZEZA_OK: return "ZEZA_OK";
        case ZEZA_INTERNAL_ERROR: return "ZEZA_INTERNAL_ERROR";
        case ZEZA_SYNTAX_ERROR: return "ZEZA_SYNTAX_ERROR";
        case ZEZA_ZONE_NOT_FOUND: return "ZEZA_ZONE_NOT_FOUND";
        case ZEZA_INVALID_ZONE: return "ZEZA_INVALID_ZONE";
        case ZEZA_UNSUPPORTED_COMMAND: return "ZEZA_UNSUPPORTED_COMMAND";
        default: return "ZEZA_UNKNOWN_RESULT";
    }
}

std::string ZEZAHandler::handleRequest(const std::string& request) {
    // The version line is always sent, even for an empty request.
    std::string response = "Version: 1.0\r\n";
    size_t i = 0;
    while (i < request.size()) {
        size_t e = request.find_first_of("\r\n", i);
        if (e == std::string::npos) e = request.size();
        // A CRLF pair leaves an empty segment between its two bytes, skipped here, so each
        // non-empty line yields exactly one result line.
        if (e > i) {
            const int r = handleLine(request.substr(i, e - i));
            response += std::to_string(r);
            if (m_resultNames) {
                response += ' ';
                response += getResultName(r);
            }
            response += "\r\n";
        }
        i = e + 1;
    }
    return response;
}

int ZEZAHandler::handleLine(const std::string& line) {
    // The first colon splits, so the value may itself contain colons.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return ZEZA_SYNTAX_ERROR;
    std::string key = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    std::replace(key.begin(), key.end(), '\t', ' ');
    std::replace(value.begin(), value.end(), '\t', ' ');
    key = trimBlanks(key);
    value = trimBlanks(value);
    if (equalsNoCase(key, "OpenLink")) {
        // The application may turn the text into a URL: no control bytes.
        if (value.size() > kMaxLink || hasControl(value)) return ZEZA_SYNTAX_ERROR;
        // Without a listener the link is still accepted.
        if (ZEZAListener* l = getListener()) l->onOpenLink(value);
        return ZEZA_OK;
    }
    if (equalsNoCase(key, "ScreenZone")) return handleScreenZone(value);
    return ZEZA_UNSUPPORTED_COMMAND;
}

int ZEZAHandler::handleScreenZone(const std::string& value) {
    int commas = 0;
    // Commas are counted from the second character and only up to six, so a leading comma and any
    // comma inside the tooltip past the sixth are ignored. "2,ON" has one comma;
    // `5,0.1,0.1,0.5,0.5,k,"Help"` has six.
    for (size_t i = 1; i < value.size() && commas < 6; ++i)
        if (value[i] == ',') ++commas;
    switch (commas) {
        case 6: {
            const size_t first = value.find('"');
            const size_t last = value.rfind('"');
            // The tooltip runs from the first quote to the last, which must end the value and
            // differ from the first; inner quotes stay in the text.
            if (first == std::string::npos || first == last || last + 1 != value.size()) return ZEZA_SYNTAX_ERROR;
            const std::string tooltip = value.substr(first + 1, last - first - 1);
            if (tooltip.size() > kMaxTooltip) return ZEZA_SYNTAX_ERROR;
            std::string rest = value.substr(0, first);
            const size_t comma = rest.rfind(',');
            // Cutting at the last comma before the quote turns `5,0.1,0.1,0.5,0.5,k,` into
            // `5,0.1,0.1,0.5,0.5,k`.
            if (comma != std::string::npos) rest.resize(comma);
            return handleDefinition(rest, tooltip);
        }
        case 5: return handleDefinition(value, std::string());
        case 1: return handleCommand(value);
        default: return ZEZA_SYNTAX_ERROR;
    }
}

int ZEZAHandler::handleCommand(const std::string& value) {
    const std::vector<std::string> f = splitFields(value);
    int32_t id = 0;
    // "*" addresses every zone instead of one id.
    const bool all = !f.empty() && f[0] == "*";
    if (!all && (f.empty() || !parseId(f[0], id))) return ZEZA_SYNTAX_ERROR;
    // A missing action ends as unsupported, not as a syntax error.
    const std::string action = f.size() > 1 ? f[1] : std::string();
    const bool on = equalsNoCase(action, "ON");
    if (on || equalsNoCase(action, "OFF")) return all ? setAllZonesEnabled(on) : setZoneEnabled(id, on);
    if (equalsNoCase(action, "DELETE")) return all ? deleteAllZones() : deleteZone(id);
    return ZEZA_UNSUPPORTED_COMMAND;
}

int ZEZAHandler::handleDefinition(const std::string& value, const std::string& tooltip) {
    const std::vector<std::string> f = splitFields(value);
    int32_t id = 0;
    if (f.empty() || !parseId(f[0], id)) return ZEZA_SYNTAX_ERROR;
    char key = 0;
    // The key is optional: absent or empty gives 0, and more than one character is rejected.
    if (f.size() > 5 && !f[5].empty()) {
        if (f[5].size() > 1) return ZEZA_SYNTAX_ERROR;
        key = f[5][0];
    }
    // Fields 1 to 4 are position and size, parsed leniently; fields past the key are ignored.
    return defineZone(id, key, tooltip, number(f, 1), number(f, 2), number(f, 3), number(f, 4));
}

UniRef<ZEZAZone> ZEZAHandler::getZone(int32_t id) const {
    UniMutexLock lock(m_mutex);
    for (const auto& z : m_zones)
        if (z->getId() == id) return z;
    return nullptr;
}

int ZEZAHandler::getZoneCount() const {
    UniMutexLock lock(m_mutex);
    return static_cast<int>(m_zones.size());
}

int ZEZAHandler::defineZone(int32_t id, char key, const std::string& tooltip, double x, double y, double width,
                            double height) {
    int result;
    UniRef<ZEZAZone> removed;
    {
        UniMutexLock lock(m_mutex);
        auto it = std::find_if(m_zones.begin(), m_zones.end(), [id](const auto& z) { return z->getId() == id; });
        if (it != m_zones.end()) {
            // An existing id is updated in place; if the new values fail, the zone is removed and
            // the listener hears a deletion rather than a change.
            if ((*it)->set(key, tooltip, x, y, width, height)) {
                result = ZEZA_OK;
            } else {
                // Held past the lock so the zone stays alive until the listener has been told.
                removed = std::move(*it);
                m_zones.erase(it);
                result = ZEZA_INVALID_ZONE;
            }
        } else {
            UniRef<ZEZAZone> zone(new ZEZAZone(id, key, tooltip, x, y, width, height));
            // An invalid new zone is never stored; a valid one beyond kMaxZones is refused as an
            // internal error.
            if (!zone->isValid()) {
                result = ZEZA_INVALID_ZONE;
            } else if (m_zones.size() >= static_cast<size_t>(kMaxZones)) {
                result = ZEZA_INTERNAL_ERROR;
            } else {
                m_zones.push_back(std::move(zone));
                result = ZEZA_OK;
            }
        }
    }
    // Notified only after the lock is released, so the listener may call back into the handler.
    ZEZAListener* l = getListener();
    if (l && removed) l->onZoneDeleted(id);
    if (l && result == ZEZA_OK) l->onZoneChanged(id);
    return result;
}

int ZEZAHandler::setZoneEnabled(int32_t id, bool on) {
    int result;
    {
        UniMutexLock lock(m_mutex);
        auto it = std::find_if(m_zones.begin(), m_zones.end(), [id](const auto& z) { return z->getId() == id; });
        if (it == m_zones.end()) return ZEZA_ZONE_NOT_FOUND;
        (*it)->setEnabled(on);
        // The new enabled state stays even when it leaves the zone invalid; then nothing is
        // notified.
        result = (*it)->isValid() ? ZEZA_OK : ZEZA_INVALID_ZONE;
    }
    if (result == ZEZA_OK)
        if (ZEZAListener* l = getListener()) l->onZoneChanged(id);
    return result;
}

int ZEZAHandler::setAllZonesEnabled(bool on) {
    UniMutexLock lock(m_mutex);
    // An empty list counts as not found, even for OFF.
    if (m_zones.empty()) return ZEZA_ZONE_NOT_FOUND;
    int result = ZEZA_OK;
    // A copy: the listener may re-enter on this thread.
    const std::vector<UniRef<ZEZAZone>> zones = m_zones;
    for (const auto& z : zones) {
        z->setEnabled(on);
        // Invalid zones keep their new state, go unnotified, and make the overall result
        // INVALID_ZONE while the rest still proceed.
        if (!z->isValid()) {
            result = ZEZA_INVALID_ZONE;
            continue;
        }
        if (ZEZAListener* l = getListener()) l->onZoneChanged(z->getId());
    }
    return result;
}

int ZEZAHandler::deleteZone(int32_t id) {
    UniRef<ZEZAZone> removed;
    {
        UniMutexLock lock(m_mutex);
        auto it = std::find_if(m_zones.begin(), m_zones.end(), [id](const auto& z) { return z->getId() == id; });
        if (it == m_zones.end()) return ZEZA_ZONE_NOT_FOUND;
        // Kept until after the notification so the zone outlives the listener call.
        removed = std::move(*it);
        m_zones.erase(it);
    }
    if (ZEZAListener* l = getListener()) l->onZoneDeleted(id);
    return ZEZA_OK;
}

int ZEZAHandler::deleteAllZones() {
    UniMutexLock lock(m_mutex);
    while (!m_zones.empty()) {
        // Zones are removed from the front one at a time, each deletion notified while the mutex
        // is held.
        UniRef<ZEZAZone> zone = std::move(m_zones.front());
        m_zones.erase(m_zones.begin());
        if (ZEZAListener* l = getListener()) l->onZoneDeleted(zone->getId());
    }
    return ZEZA_OK;
}
