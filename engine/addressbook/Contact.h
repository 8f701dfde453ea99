#pragma once

#include <cstdint>

#include "base/containers/UniRecord.h"
#include "base/strings/UniStr.h"

class JSON_object;

// One entry of the address book. Sixteen of its texts are named fields of
// the record (what list views sort and search); the server attributes
// travel only in the JSON form, the contacts file and the PXS requests.
// The key is the contact's id as text, empty when it has none.
class Contact : public UniRecordStr {
public:
    enum Field {
        FIELD_NAME = 0,
        FIELD_SURNAME,
        FIELD_COMPANY,
        FIELD_ADDRESS,
        FIELD_STD_PHONE,
        FIELD_CELL_PHONE,
        FIELD_EMAIL,
        FIELD_CATEGORY,
        FIELD_POSITION,
        FIELD_PICTURE_FILE,
        FIELD_H323_ID,
        FIELD_SIP_ID,
        FIELD_PRESENCE_STATUS,
        FIELD_READ_ONLY,
        FIELD_DESCRIPTION,
        FIELD_GROUP,
        FIELD_COUNT
    };
    static constexpr int kReservedCount = 6;

    Contact();

    // "AVAILABLE" 0, "UNKNOWN" 1, "NOT_AVAILABLE" 2, anything else -1.
    static int presenceCode(const UniStrAbstract& status);

    // ---- record interface
    using UniRecord::getFieldIndex;
    using UniRecord::getValue;
    using UniRecord::hasField;
    int getFieldCount() const override { return FIELD_COUNT; }
    UniStr getFieldName(int column) const override;
    int getFieldIndex(const UniStrAbstract& name) const override;
    bool hasField(const UniStrAbstract& name) const override { return getFieldIndex(name) >= 0; }
    UniStr getValueAt(int column) const override;
    // The presence code for the three known words, else the value.
    UniStr getSearchValueAt(int column) const;
    // Lists order presence by its code, not by its word.
    UniStr getSortValueAt(int column) const override { return getSearchValueAt(column); }
    // Unknown names change nothing (false).
    bool setValueImpl(const UniStrAbstract& name, const UniStrAbstract& value) override;
    int compare(int column, const UniRecord& other) const override;
    int compareAt(int column, const Contact& other) const;
    // Every value but the key.
    UniRecord* clone() const override;

    // "id" (integer value of the key, 0 when not a number), the 16 fields,
    // then the server attributes.
    JSON_object toJSON() const;
    // A new contact (one reference for the caller); a string "id" becomes
    // key and server index.
    static Contact* fromJSON(const JSON_object& object);

    UniStr name, surname, company, address, h323_id, std_phone, cell_phone, email, category, position,
        picture_file, sip_id, serverIndex;
    bool readOnly = false;
    bool isExternalEndpoint = false;
    UniStr completeSipUri;
    bool testCall = false;
    int32_t reserved[kReservedCount] = {-1, -1, -1, -1, -1, -1};
    UniStr description, group, extension, presenceStatus;
    bool supportsInstantMsg = false;
    bool isIdle = false;
    UniStr idleSince;

private:
    UniStr* textField(int column);
    const UniStr* textField(int column) const;
};
