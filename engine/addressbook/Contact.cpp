/*
 * Maps the sixteen named fields of a contact to its members and builds the record behaviour on
 * that mapping: text values for display, search and sort, setting by field name, comparison by
 * column, copying, and conversion to and from JSON. kFieldNames gives each column its name, and
 * textField gives each text column its member. The read-only flag is the one column with no text
 * member, so every loop over the columns handles it on its own branch. The JSON form adds the
 * server attributes that have no column.
 */
#include "engine/addressbook/Contact.h"

#include <strings.h>

#include <cstdlib>

#include "base/json/JSON.h"

namespace {

// The order must follow the Field enum, because getFieldIndex returns the position in this array
// and textField reads that position as an enum value.
constexpr const char* kFieldNames[Contact::FIELD_COUNT] = {
    "name",         "surname", "company",  "address",        "std_phone", "cell_phone",  "email", "category",
    "position",     "picture_file", "h323_id", "sip_id", "presenceStatus", "readOnly", "description", "group"};

// Brings strcasecmp's result down to -1, 0 or 1, so a text comparison gives the same range
// whatever the C library returns.
int sign(int v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

}  // namespace

Contact::Contact() = default;

int Contact::presenceCode(const UniStrAbstract& status) {
    if (status == "AVAILABLE") return 0;
    if (status == "UNKNOWN") return 1;
    if (status == "NOT_AVAILABLE") return 2;
    return -1;
}

UniStr Contact::getFieldName(int column) const {
    // Out-of-range columns, negative ones included, give an empty text instead of reading past the
    // array.
    return column >= 0 && column < FIELD_COUNT ? UniStr(kFieldNames[column]) : UniStr();
}

// The search is a linear, case-sensitive match against kFieldNames; -1 means the name is not a
// field.
int Contact::getFieldIndex(const UniStrAbstract& name) const {
    for (int i = 0; i < FIELD_COUNT; ++i)
        if (name == kFieldNames[i]) return i;
    return -1;
}

// FIELD_READ_ONLY has no text member and falls to the default, as any unknown column does, so
// callers must check for null or handle that column before calling.
UniStr* Contact::textField(int column) {
    switch (column) {
        case FIELD_NAME: return &name;
        case FIELD_SURNAME: return &surname;
        case FIELD_COMPANY: return &company;
        case FIELD_ADDRESS: return &address;
        case FIELD_STD_PHONE: return &std_phone;
        case FIELD_CELL_PHONE: return &cell_phone;
        case FIELD_EMAIL: return &email;
        case FIELD_CATEGORY: return &category;
        case FIELD_POSITION: return &position;
        case FIELD_PICTURE_FILE: return &picture_file;
        case FIELD_H323_ID: return &h323_id;
        case FIELD_SIP_ID: return &sip_id;
        case FIELD_PRESENCE_STATUS: return &presenceStatus;
        case FIELD_DESCRIPTION: return &description;
        case FIELD_GROUP: return &group;
        default: return nullptr;
    }
}

const UniStr* Contact::textField(int column) const { return const_cast<Contact*>(this)->textField(column); }

UniStr Contact::getValueAt(int column) const {
    // The flag is shown as the words "true" or "false".
    if (column == FIELD_READ_ONLY) return UniStr(readOnly ? "true" : "false");
    const UniStr* text = textField(column);
    return text ? *text : UniStr();
}

UniStr Contact::getSearchValueAt(int column) const {
    // The sort and search order of presence follows its code: "UNKNOWN" gives "1". An unrecognised
    // status (code -1) is returned as its word unchanged.
    if (column == FIELD_PRESENCE_STATUS) {
        const int code = presenceCode(presenceStatus);
        if (code >= 0) return UniStr(std::to_string(code));
    }
    return getValueAt(column);
}

bool Contact::setValueImpl(const UniStrAbstract& fieldName, const UniStrAbstract& value) {
    // An unknown name gives column -1, for which textField returns null, so the call changes
    // nothing and returns false.
    const int column = getFieldIndex(fieldName);
    if (column == FIELD_READ_ONLY) {
        readOnly = value.toBool();
        return true;
    }
    UniStr* text = textField(column);
    if (!text) return false;
    *text = value;
    return true;
}

int Contact::compare(int column, const UniRecord& other) const {
    // Records of a different key type, or ones that are not Contacts, compare as equal (0).
    if (other.getKeyType() != getKeyType()) return 0;
    const auto* contact = dynamic_cast<const Contact*>(&other);
    return contact ? compareAt(column, *contact) : 0;
}

int Contact::compareAt(int column, const Contact& other) const {
    // This is a raw difference, not just a sign: AVAILABLE (0) against NOT_AVAILABLE (2) gives -2.
    // A status that is not one of the known words has code -1 and so sorts before all of them.
    if (column == FIELD_PRESENCE_STATUS) return presenceCode(presenceStatus) - presenceCode(other.presenceStatus);
    if (column == FIELD_READ_ONLY) return int(readOnly) - int(other.readOnly);
    const UniStr* mine = textField(column);
    const UniStr* theirs = other.textField(column);
    // A column with no text member, such as one out of range, compares as equal.
    if (!mine || !theirs) return 0;
    return sign(strcasecmp(mine->c_str(), theirs->c_str()));
}

UniRecord* Contact::clone() const {
    // The key is not copied, so the copy starts with no id until one is set.
    auto* copy = new Contact();
    copy->name = name;
    copy->surname = surname;
    copy->company = company;
    copy->address = address;
    copy->h323_id = h323_id;
    copy->std_phone = std_phone;
    copy->cell_phone = cell_phone;
    copy->email = email;
    copy->category = category;
    copy->position = position;
    copy->picture_file = picture_file;
    copy->sip_id = sip_id;
    copy->serverIndex = serverIndex;
    copy->readOnly = readOnly;
    copy->isExternalEndpoint = isExternalEndpoint;
    copy->completeSipUri = completeSipUri;
    copy->testCall = testCall;
    for (int i = 0; i < kReservedCount; ++i) copy->reserved[i] = reserved[i];
    copy->description = description;
    copy->group = group;
    copy->extension = extension;
    copy->presenceStatus = presenceStatus;
    copy->supportsInstantMsg = supportsInstantMsg;
    copy->isIdle = isIdle;
    copy->idleSince = idleSince;
    copy->m_editable = m_editable;
    return copy;
}

JSON_object Contact::toJSON() const {
    JSON_object o;
    // atoi's reading: a key that is not a number gives 0.
    o.set("id", std::atoi(m_key.c_str()));
    for (int i = 0; i < FIELD_COUNT; ++i) {
        // This branch is needed because textField returns null for the read-only column, and
        // dereferencing that null below would crash.
        if (i == FIELD_READ_ONLY)
            o.set(kFieldNames[i], readOnly);
        else
            o.set(kFieldNames[i], *textField(i));
    }
    o.set("supportsInstantMsg", supportsInstantMsg);
    o.set("isIdle", isIdle);
    o.set("idleSince", idleSince);
    o.set("isExternalEndpoint", isExternalEndpoint);
    o.set("completeSipUri", completeSipUri);
    o.set("testCall", testCall);
    o.set("extension", extension);
    o.set("email", email);
    return o;
}

Contact* Contact::fromJSON(const JSON_object& object) {
    auto* c = new Contact();
    bool ok = false;
    // The id becomes the key only when the JSON holds it as a string. A numeric id, which is what
    // toJSON writes, leaves the key empty.
    UniStr id = object.getStringForKey("id", &ok);
    if (ok) {
        c->setKey(id);
        c->serverIndex = id;
    }
    // Each member is set only when its key is present with the right type, so a missing or
    // mistyped value keeps the default that the constructor gave.
    auto flag = [&](const char* key, bool& out) {
        bool isBool = false;
        const bool v = object.getBoolForKey(key, &isBool);
        if (isBool) out = v;
    };
    auto text = [&](const char* key, UniStr& out) {
        bool isText = false;
        UniStr v = object.getStringForKey(key, &isText);
        if (isText) out = v;
    };
    for (int i = 0; i < FIELD_COUNT; ++i) {
        // This branch is needed for the same reason as in toJSON: textField returns null for the
        // read-only column.
        if (i == FIELD_READ_ONLY)
            flag(kFieldNames[i], c->readOnly);
        else
            text(kFieldNames[i], *c->textField(i));
    }
    flag("supportsInstantMsg", c->supportsInstantMsg);
    flag("isIdle", c->isIdle);
    text("idleSince", c->idleSince);
    flag("isExternalEndpoint", c->isExternalEndpoint);
    text("completeSipUri", c->completeSipUri);
    flag("testCall", c->testCall);
    text("extension", c->extension);
    text("email", c->email);
    return c;
}
