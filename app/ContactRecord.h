#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/platform/AppValue.h"
#include "app/platform/DeviceAddressBook.h"
#include "app/platform/ObjectStore.h"

class Avatar;
class DBAddressBookEntry;

// One contact to show and call: an entry of the provider's address book
// in the local store, or a person of the device's address book.
class ContactRecord {
public:
    static std::shared_ptr<ContactRecord> initWithAddressBookEntry(const DBAddressBookEntry& entry);
    static std::shared_ptr<ContactRecord> initWithPersonRecordRef(const DevicePerson& person);
    // {"value", "label"} per value of the property, in order, the value
    // passed through valueProcessing.
    static AppValue::Array multiValuesInRecordRef(const DevicePerson& person, PersonProperty property,
                                                  const std::function<std::string(const std::string&)>& valueProcessing);

    std::string name;
    // {"value", "label"} objects; a store entry gives one with "value" only.
    AppValue::Array numbers;
    AppValue::Array emailAddresses;
    ObjectID dbAddressBookEntryID;
    int32_t abRecordID = 0;
    bool favorite = false;
    bool editable = false;
    std::shared_ptr<Avatar> avatar;

    bool isFavorite() const { return favorite; }
    bool isEditable() const { return editable; }
};
