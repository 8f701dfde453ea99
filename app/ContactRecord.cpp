/*
 * Turns a store address-book entry or a device person into the same contact record shape. Numbers
 * and email addresses are kept as lists of value/label objects.
 */
#include "app/ContactRecord.h"

#include "app/Avatar.h"
#include "app/StoreEntities.h"
#include "app/platform/Image.h"
#include "app/platform/PhoneNumber.h"

std::shared_ptr<ContactRecord> ContactRecord::initWithAddressBookEntry(const DBAddressBookEntry& entry) {
    auto r = std::make_shared<ContactRecord>();
    r->name = entry.label();
    // A store entry gives exactly one number, with only "value" set, taken from its "address"
    // field.
    AppValue number = AppValue::object();
    number.set("value", entry.valueForKey("address"));
    r->numbers.push_back(std::move(number));
    r->dbAddressBookEntryID = entry.objectID();
    r->favorite = entry.favorite();
    r->editable = !entry.readOnly();
    r->avatar = entry.avatar();
    return r;
}

AppValue::Array ContactRecord::multiValuesInRecordRef(
    const DevicePerson& person, PersonProperty property,
    const std::function<std::string(const std::string&)>& valueProcessing) {
    AppValue::Array out;
    // PHONE reads the phones; any other property reads the emails.
    const auto& values = property == PersonProperty::PHONE ? person.phones : person.emails;
    for (const LabeledValue& v : values) {
        AppValue item = AppValue::object();
        // A null valueProcessing keeps the value as it is.
        item.set("value", AppValue(valueProcessing ? valueProcessing(v.value) : v.value));
        // A value without a label gets an empty one.
        item.set("label", AppValue(v.label));
        out.push_back(std::move(item));
    }
    return out;
}

std::shared_ptr<ContactRecord> ContactRecord::initWithPersonRecordRef(const DevicePerson& person) {
    auto r = std::make_shared<ContactRecord>();
    r->name = person.compositeName;
    // Phone numbers go through digitsOnly, while email addresses are kept unchanged.
    r->numbers = multiValuesInRecordRef(person, PersonProperty::PHONE,
                                        [](const std::string& v) { return digitsOnly(v); });
    r->emailAddresses = multiValuesInRecordRef(person, PersonProperty::EMAIL, nullptr);
    r->abRecordID = person.recordID;
    // No avatar is set when there is no image data or when it fails to decode.
    if (!person.imageData.empty()) {
        if (auto image = Image::decode(person.imageData, "contact")) r->avatar = Avatar::initWithLocalImage(image);
    }
    return r;
}
