#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/ObjectStore.h"

class Avatar;
class DBLocation;
class DBMailContact;
class DBQelAlertContact;
class DBVideoPhone;

// The account's objects in the local store. Each class is a plain stored
// object: its attributes live in the model (LocalStore::model) under the
// names below and are read and written through the store.

// Reads shared by the entity classes.
class StoreObject : public ManagedObject {
public:
    // The attribute as text; empty when it has none.
    std::string stringValue(std::string_view key) const;
    // The attribute as a whole number; 0 when it has none.
    int64_t integerValue(std::string_view key) const;
    bool boolValue(std::string_view key) const;
    // Date attributes: seconds since 1970 (UTC); none when unset.
    std::optional<double> dateValue(std::string_view key) const;
};

class DBLocation : public StoreObject {
public:
    static constexpr const char* kEntity = "DBLocation";

    AppValue databaseID() const { return valueForKey("databaseID"); }
    std::string zip() const { return stringValue("zip"); }
    std::vector<std::shared_ptr<DBVideoPhone>> videoPhones() const;

    // The postal address: street, then LF and the second line, LF and the
    // city, the state after ", " (or LF), and the zip after " ", ", " or CR
    // by what came before it.
    std::string addressString() const;
};

class DBEmailAddress : public StoreObject {
public:
    std::string address() const { return stringValue("address"); }
    void setAddress(const std::string& a) { setValueForKey("address", AppValue(a)); }
    std::vector<std::shared_ptr<DBVideoPhone>> videoPhones() const;
};

class DBMailContact : public DBEmailAddress {
public:
    static constexpr const char* kEntity = "DBMailContact";
};

class DBQelAlertContact : public DBEmailAddress {
public:
    static constexpr const char* kEntity = "DBQelAlertContact";
};

class DBVideoPhone : public StoreObject {
public:
    static constexpr const char* kEntity = "DBVideoPhone";

    AppValue databaseID() const { return valueForKey("databaseID"); }
    std::string phoneNumber() const { return stringValue("phoneNumber"); }
    std::string videoPhoneType() const { return stringValue("videoPhoneType"); }
    bool userCanManage() const { return boolValue("userCanManage"); }
    std::optional<double> firstLoggedIn() const { return dateValue("firstLoggedIn"); }

    std::shared_ptr<DBLocation> location() const { return toOneAs<DBLocation>("location"); }
    void setLocation(const std::shared_ptr<DBLocation>& l) { setToOne("location", l); }
    std::vector<std::shared_ptr<DBMailContact>> myMailContacts() const {
        return toManyAs<DBMailContact>("myMailContacts");
    }
    std::vector<std::shared_ptr<DBQelAlertContact>> qelAlertContacts() const {
        return toManyAs<DBQelAlertContact>("qelAlertContacts");
    }

    // A PXS device: the type begins with "PXS", or is "Qel4".
    bool isPXS() const;
    // A terminal adapter: the type begins with "TerminalAdapter", or is
    // "Qel-flash".
    bool isTerminalAdapter() const;
    // The number begins with 800, 866, 877 or 888 (and has at least four
    // characters).
    bool isTollFreeNumber() const;
    std::vector<std::string> myMailContactStrings() const;
    std::vector<std::string> qelAlertContactStrings() const;
};

class DBAddressBookEntry : public StoreObject {
public:
    static constexpr const char* kEntity = "DBAddressBookEntry";

    AppValue databaseID() const { return valueForKey("databaseID"); }
    std::string address() const { return stringValue("address"); }
    std::string label() const { return stringValue("label"); }
    std::string avatarURLString() const { return stringValue("avatarURLString"); }
    bool favorite() const { return boolValue("favorite"); }
    bool readOnly() const { return boolValue("readOnly"); }

    // Address type 3 marks a Spanish relay service; clearing sets 4.
    bool spanishRelayServiceType() const;
    void setSpanishRelayServiceType(bool spanish);
    // A new avatar of this entry's server picture.
    std::shared_ptr<Avatar> avatar() const;
};

class DBCallHistoryEntry : public StoreObject {
public:
    static constexpr const char* kEntity = "DBCallHistoryEntry";
};
