/*
 * Maps alias type bits to short and long names through one table, formats an alias as its long
 * name followed by the quoted value, and compares aliases with or without letter case.
 * TlcAliasList wraps a vector of aliases, checks every index before use and hands out copies, and
 * filterByType builds a new list from the aliases that match a type mask.
 */
#include "telephony/call/TlcAlias.h"

#include <cctype>

namespace {

struct AliasName {
    int32_t type;
    const char* longName;
    const char* shortName;
};

// Lookup is by exact type value, so a combined mask such as 3 (E164 | H323ID) matches no entry and
// is named "Unknown"; the last two entries use the same text for both names.
constexpr AliasName kNames[] = {
    {TLC_ALIAS_E164, "E164", "E164"},
    {TLC_ALIAS_H323ID, "H323 ID", "H323ID"},
    {TLC_ALIAS_URLID, "URL ID", "URLID"},
    {TLC_ALIAS_EMAILID, "E-mail ID", "EMAILID"},
    {TLC_ALIAS_TRANSPORTADDRESS, "Transport IP Address", "TRANSPORTADDRESS"},
    {TLC_ALIAS_PARTYNUMBER, "Party Number", "PARTYNUMBER"},
    {TLC_ALIAS_SIPURI, "SIP URI", "SIPURI"},
    {TLC_ALIAS_DEVICEID, "x-DeviceId", "x-DeviceId"},
    {TLC_ALIAS_PARTICIPANTID, "twsParticipantId", "twsParticipantId"},
};

const AliasName* find(int32_t type) {
    for (const AliasName& n : kNames)
        if (n.type == type) return &n;
    return nullptr;
}

}  // namespace

const char* TlcAlias::getTypeName(int32_t type) {
    const AliasName* n = find(type);
    return n ? n->shortName : "Unknown";
}

const char* TlcAlias::getLongTypeName(int32_t type) {
    const AliasName* n = find(type);
    return n ? n->longName : "Unknown";
}

std::string TlcAlias::toString() const {
    std::string s = getLongTypeName(m_type);
    s += ":\"";
    s += m_value;
    s += '"';
    return s;
}

bool TlcAlias::equals(const TlcAlias& other) const {
    return m_type == other.m_type && m_value == other.m_value;
}

bool TlcAlias::equalsIgnoreCase(const TlcAlias& other) const {
    // Lengths are compared first, so values of different sizes fail without a scan; each byte is
    // then folded on its own with std::tolower, cast to unsigned char so bytes above 127 stay
    // defined.
    if (m_type != other.m_type || m_value.size() != other.m_value.size()) return false;
    for (size_t i = 0; i < m_value.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(m_value[i])) !=
            std::tolower(static_cast<unsigned char>(other.m_value[i])))
            return false;
    }
    return true;
}

TlcAliasList& TlcAliasList::operator=(const TlcAliasList& other) {
    // Self-assignment is skipped; otherwise the whole vector of aliases is copied.
    if (this != &other) m_aliases = other.m_aliases;
    return *this;
}

std::string TlcAliasList::toString() const {
    std::string s;
    for (size_t i = 0; i < m_aliases.size(); ++i) {
        if (i) s += ',';
        s += m_aliases[i].toString();
    }
    return s;
}

TlcAlias TlcAliasList::get(int index) const {
    // A negative or too large index returns a type-0 alias with empty text instead of failing;
    // type 0 has no table entry, so its name prints as "Unknown".
    if (index < 0 || index >= getCount()) return TlcAlias(0, "");
    return m_aliases[static_cast<size_t>(index)];
}

bool TlcAliasList::insertAt(int index, const TlcAlias& alias) {
    // An index equal to the count appends: with 3 aliases, 3 is accepted and 4 is refused.
    if (index < 0 || index > getCount()) return false;
    m_aliases.insert(m_aliases.begin() + index, alias);
    return true;
}

bool TlcAliasList::removeAt(int index) {
    if (index < 0 || index >= getCount()) return false;
    m_aliases.erase(m_aliases.begin() + index);
    return true;
}

TlcAliasList TlcAliasList::filterByType(int32_t typeMask) const {
    TlcAliasList out;
    for (const TlcAlias& a : m_aliases)
        if (a.getType() & typeMask) out.add(a);
    return out;
}
