#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Alias types: one bit each. Any other value is "Unknown".
enum TlcAliasType : int32_t {
    TLC_ALIAS_E164 = 1,
    TLC_ALIAS_H323ID = 2,
    TLC_ALIAS_URLID = 4,
    TLC_ALIAS_EMAILID = 8,
    TLC_ALIAS_TRANSPORTADDRESS = 16,
    TLC_ALIAS_PARTYNUMBER = 32,
    TLC_ALIAS_SIPURI = 64,
    TLC_ALIAS_DEVICEID = 128,
    TLC_ALIAS_PARTICIPANTID = 256,
};

// One name under which a call party is known. A plain value, copied freely.
class TlcAlias {
public:
    TlcAlias(int32_t type, std::string value) : m_type(type), m_value(std::move(value)) {}
    TlcAlias(int32_t type, const char* value) : m_type(type), m_value(value ? value : "") {}
    TlcAlias(const TlcAlias&) = default;
    TlcAlias& operator=(const TlcAlias&) = default;
    virtual ~TlcAlias() = default;

    // Long type name, a colon and the quoted value: SIP URI:"sip:a@b".
    virtual std::string toString() const;
    virtual std::string getValue() const { return m_value; }
    virtual int32_t getType() const { return m_type; }
    // Same type and the same text (case-sensitive).
    virtual bool equals(const TlcAlias& other) const;
    // Same type and the same text without regard to ASCII case.
    virtual bool equalsIgnoreCase(const TlcAlias& other) const;

    // Short name ("SIPURI", "x-DeviceId" ...), also the SIP URI parameter
    // name of the last two types; "Unknown" for any other value.
    static const char* getTypeName(int32_t type);
    // Long name used by toString; "Unknown" for any other value.
    static const char* getLongTypeName(int32_t type);

private:
    int32_t m_type;
    std::string m_value;
};

// An ordered list of aliases owned by one holder; readers get copies.
// No lock.
class TlcAliasList {
public:
    TlcAliasList() = default;
    TlcAliasList(const TlcAliasList& other) = default;
    TlcAliasList& operator=(const TlcAliasList& other);
    virtual ~TlcAliasList() = default;

    // Every alias's toString joined by "," without blanks.
    virtual std::string toString() const;
    void clear() { m_aliases.clear(); }
    int getCount() const { return static_cast<int>(m_aliases.size()); }
    // A copy; outside the range an alias of type 0 with an empty value.
    TlcAlias get(int index) const;
    void add(const TlcAlias& alias) { m_aliases.push_back(alias); }
    // Inserts before index (0..count); false above the count.
    bool insertAt(int index, const TlcAlias& alias);
    // False when the index is out of range.
    bool removeAt(int index);
    // Copies of the aliases whose type shares a bit with the mask, in order.
    TlcAliasList filterByType(int32_t typeMask) const;

private:
    std::vector<TlcAlias> m_aliases;
};
