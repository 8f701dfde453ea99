/*
 * Implements the reads and derived values of the stored entity classes on top of ManagedObject's
 * valueForKey and relation lookups. The StoreObject readers turn a missing or mistyped value into
 * a default (empty text, false, no date), and the entity classes build addresses, device kinds and
 * contact lists on those readers.
 */
#include "app/StoreEntities.h"

#include "app/Avatar.h"

#include <cmath>

std::string StoreObject::stringValue(std::string_view key) const {
    const AppValue& v = valueForKey(key);
    // Only string values are returned; numbers and null give "".
    return v.isString() ? v.asString() : std::string();
}

int64_t StoreObject::integerValue(std::string_view key) const { return valueForKey(key).asInteger(); }

bool StoreObject::boolValue(std::string_view key) const {
    const AppValue& v = valueForKey(key);
    // A bool is taken as it is; a number is true when nonzero; any other value is false.
    return v.isBool() ? v.asBool() : v.isNumber() && v.asDouble() != 0;
}

std::optional<double> StoreObject::dateValue(std::string_view key) const {
    const AppValue& v = valueForKey(key);
    // Only numeric values count as dates; a string or null gives none.
    if (!v.isNumber()) return std::nullopt;
    return v.asDouble();
}

std::vector<std::shared_ptr<DBVideoPhone>> DBLocation::videoPhones() const {
    return toManyAs<DBVideoPhone>("videoPhones");
}

std::string DBLocation::addressString() const {
    // Only non-empty strings count as present. Example: street "1 Main", city "Springfield", no
    // state and zip "12345" give "1 Main\nSpringfield, 12345".
    auto present = [this](const char* key) {
        const AppValue& v = valueForKey(key);
        return v.isString() && !v.asString().empty();
    };
    std::string s;
    if (present("street")) s += stringValue("street");
    if (present("streetTwo")) s += "\n" + stringValue("streetTwo");
    const bool city = present("city");
    if (city) s += "\n" + stringValue("city");
    const bool state = present("state");
    if (state) s += (city ? ", " : "\n") + stringValue("state");
    // An empty zip still counts; only a missing one is left out.
    if (!valueForKey("zip").isNull()) s += (state ? " " : city ? ", " : "\r") + zip();
    return s;
}

std::vector<std::shared_ptr<DBVideoPhone>> DBEmailAddress::videoPhones() const {
    return toManyAs<DBVideoPhone>("videoPhones");
}

bool DBVideoPhone::isPXS() const {
    const std::string t = videoPhoneType();
    return (t.size() >= 3 && t.compare(0, 3, "PXS") == 0) || t == "Qel4";
}

bool DBVideoPhone::isTerminalAdapter() const {
    const std::string t = videoPhoneType();
    return (t.size() >= 15 && t.compare(0, 15, "TerminalAdapter") == 0) || t == "Qel-flash";
}

bool DBVideoPhone::isTollFreeNumber() const {
    const std::string n = phoneNumber();
    // A number needs at least four characters, so a bare "800" is not toll-free; only the first
    // three are compared.
    if (n.size() < 4) return false;
    const std::string prefix = n.substr(0, 3);
    return prefix == "800" || prefix == "866" || prefix == "877" || prefix == "888";
}

namespace {
template <class T> std::vector<std::string> addresses(const std::vector<std::shared_ptr<T>>& contacts) {
    std::vector<std::string> out;
    out.reserve(3);
    // One address per contact, in the relation's order.
    for (auto& c : contacts) out.push_back(c->address());
    return out;
}
}  // namespace

std::vector<std::string> DBVideoPhone::myMailContactStrings() const { return addresses(myMailContacts()); }
std::vector<std::string> DBVideoPhone::qelAlertContactStrings() const { return addresses(qelAlertContacts()); }

bool DBAddressBookEntry::spanishRelayServiceType() const { return integerValue("addressTypeID") == 3; }

void DBAddressBookEntry::setSpanishRelayServiceType(bool spanish) {
    setValueForKey("addressTypeID", AppValue(spanish ? 3 : 4));
}

std::shared_ptr<Avatar> DBAddressBookEntry::avatar() const {
    // A non-numeric databaseID reaches Avatar as no ID; the URL string is passed either way.
    const AppValue& id = valueForKey("databaseID");
    return Avatar::initWithRemoteDatabaseID(id.isNumber() ? std::optional<int64_t>(id.asInteger()) : std::nullopt,
                                            avatarURLString());
}
