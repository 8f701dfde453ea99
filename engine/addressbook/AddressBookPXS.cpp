// The address book's requests to the PXS and its server load: contacts
// saved, deleted, searched and loaded one by one or all at once. Answers
// are key=value lists; a "load all" or search answer carries one JSON array
// per contact whose length depends on the client API version.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/json/JSON.h"
#include "base/logging/UniLogger.h"
#include "engine/addressbook/AddressBook.h"
#include "engine/pxs/PXSApiVersion.h"
#include "engine/pxs/PXSRequest.h"
#include "engine/core/VorlixCore.h"
#include "net/http/HttpAction.h"

namespace {

// A flag of a key=value answer: "true" in any case or a non-zero number.
bool answerFlag(const UniStr& text) {
    // "TRUE" or "1" reads as true, while "false", "yes", "0" and an empty value all read as false,
    // because atoi gives 0 for them.
    if (text.equalsIgnoreCase("true")) return true;
    return std::atoi(text.c_str()) != 0;
}

// Reads one contact array of a "load all" or search answer into contact;
// false with the logged error text.
bool readContactArray(UniLogger* logger, int code, const UniStr& key, const UniStr& value, Contact& contact,
                      UniStr& error) {
    // The key is set as both the server index and the record key before any parsing, so a contact
    // that fails to parse still carries it.
    contact.serverIndex = key;
    contact.setKey(key);
    PXSArrayReader r(logger, key, value, error);
    if (!r.isArray("Error parsing contact: wrong data [%s:%s]")) return false;
    UniStr version;
    if (!r.string(0, version, "Error parsing contact: can't find API version at 0 [%s:%s]")) return false;
    // The first element must name the same API version that the request sent, otherwise the whole
    // contact is rejected.
    if (apiVersionFromText(version) != code) return r.fail("Error parsing contact: wrong API version [%s]", version);
    bool ok = r.string(1, contact.name, "Error parsing contactName: can't find string at 1 [%s:%s]") &&
              r.string(2, contact.sip_id, "Error parsing contactSIPURI: can't find string at 2 [%s:%s]") &&
              r.string(3, contact.description, "Error parsing contactDescription: can't find string at 3 [%s:%s]") &&
              r.string(4, contact.group, "Error parsing contactGroup: can't find string at 4 [%s:%s]") &&
              r.string(5, contact.category, "Error parsing contactCategory: can't find string at 5 [%s:%s]") &&
              r.string(6, contact.presenceStatus, "Error parsing contactStatus: can't find string at 6 [%s:%s]") &&
              r.flag(7, contact.supportsInstantMsg,
                     "Error parsing contactSupportsInstantMsg: can't find boolean at 7 [%s:%s]") &&
              r.flag(8, contact.readOnly, "Error parsing readOnly: can't find boolean at 8 [%s:%s]");
    // The array's length depends on the version: code 0 gives 9 elements (0 to 8), codes 1 and 2
    // give 13, and code 3 or higher gives 15. The first failing element stops parsing of the
    // contact.
    if (ok && code >= 1)
        ok = r.flag(9, contact.isIdle, "Error parsing isIdle: can't find boolean at 9 [%s:%s]") &&
             r.string(10, contact.idleSince, "Error parsing idleSince: can't find string at 10 [%s:%s]") &&
             r.string(11, contact.completeSipUri, "Error parsing completeSipUri: can't find string at 11 [%s:%s]") &&
             r.flag(12, contact.isExternalEndpoint,
                    "Error parsing isExternalEndpoint: can't find boolean at 12 [%s:%s]");
    if (ok && code >= 3)
        ok = r.string(13, contact.extension, "Error parsing contactExtension: can't find string at 13 [%s:%s]") &&
             r.string(14, contact.email, "Error parsing contactEmail: can't find string at 14 [%s:%s]");
    if (!ok) return false;
    // The array has no place for these members, so they are set empty, not left as they were.
    for (UniStr* field : {&contact.surname, &contact.h323_id, &contact.company, &contact.address, &contact.std_phone,
                          &contact.cell_phone, &contact.position})
        *field = UniStr();
    return true;
}

}  // namespace

int AddressBook::contactSave(Contact* contact, UniStr& index, UniStr& error) {
    // A null contact gives kError without any request being sent.
    if (!contact) return kError;
    PXSRequest request(m_core, "contactSave");
    request.add("contactName", contact->name);
    request.add("contactSurname", contact->surname);
    request.add("contactH323Alias", contact->h323_id);
    request.add("contactSIPURI", contact->sip_id);
    request.add("contactCompany", contact->company);
    request.add("contactAddress", contact->address);
    request.add("contactHomeNum", contact->std_phone);
    request.add("contactMobileNum", contact->cell_phone);
    request.add("contactEmail", contact->email);
    request.add("contactCategory", contact->category);
    request.add("contactRole", contact->position);
    request.add("contactDescription", contact->description);
    request.add("contactGroup", contact->group);
    if (request.send(index, error)) return 0;
    // When the exchange fails, the server's own result code is returned when the answer has one;
    // otherwise kError is returned.
    if (request.answer().hasKey("resCode")) return std::atoi(request.answer().getValue("resCode").c_str());
    return kError;
}

bool AddressBook::contactDelete(const UniStr& index, UniStr& error) {
    PXSRequest request(m_core, "contactDelete");
    // The copy is needed because send fills in the index it is given.
    UniStr sent = index;
    // An answer without an index still counts as a successful delete.
    return request.send(sent, error) || error == kNoIndexInAnswer;
}

bool AddressBook::contactSearch(const UniStr& text, int start, int limit, JSON_object& out) {
    UniStr error;
    // The version is read once and used both for the request and for parsing the answer, so each
    // returned array must match it.
    const int code = m_core->getClientApiVersion();
    PXSRequest request(m_core, "contactSearch");
    request.add("version", apiVersionName(code));
    request.add("search", text);
    request.add("start", std::to_string(start).c_str());
    request.add("limit", std::to_string(limit).c_str());
    if (!request.send(error)) {
        const HttpActionResult& answer = request.answer();
        // The answer's "errorCode" is used when present; otherwise "CANNOT_CONTACT_SERVER" is
        // reported.
        out.set("error", answer.hasKey("errorCode") ? answer.getValue("errorCode") : UniStr("CANNOT_CONTACT_SERVER"));
        return false;
    }
    JSON_array contacts;
    bool ok = true;
    // A bad array stops the loop. The contacts read before it are still put into out, and the
    // function returns false.
    for (const auto& [key, value] : answerEntries(request.answer())) {
        UniRef<Contact> contact(new Contact());
        if (!readContactArray(m_logger, code, key, value, *contact, error)) {
            ok = false;
            break;
        }
        JSON_object object = contact->toJSON();
        int flags = 0;
        // A result is marked "alreadyContact" when the local book holds a contact with the same
        // URI under the same scheme flags, and "alreadyContactID" gives that contact's key.
        const UniStr uri = parseContactUri(contact->sip_id, flags);
        UniRef<Contact> local(findContactByUri(flags, uri));
        object.set("alreadyContact", bool(local));
        if (local) object.set("alreadyContactID", local->getKey());
        contacts.append(object);
    }
    out.set("contacts", contacts);
    return ok;
}

bool AddressBook::contactLoadAll(UniStr& error) {
    const int code = m_core->getClientApiVersion();
    PXSRequest request(m_core, "contactLoadAll");
    request.add("version", apiVersionName(code));
    if (!request.send(error)) return false;
    for (const auto& [key, value] : answerEntries(request.answer())) {
        UniRef<Contact> contact(new Contact());
        if (!readContactArray(m_logger, code, key, value, *contact, error)) return false;
        // Each contact goes into the table as soon as it is parsed. A later failure returns false
        // and leaves the earlier contacts in the table.
        tableAdd(contact.get());
    }
    return true;
}

bool AddressBook::contactGetIndexes(UniStr& indexes, UniStr& error) {
    PXSRequest request(m_core, "contactGetIndexes");
    if (!request.send(error)) return false;
    // All the indexes come back as one text, which loadFromServer splits.
    indexes = request.answer().getValue("indexes");
    return true;
}

bool AddressBook::contactLoad(Contact* contact, const UniStr& sent, UniStr& error, HttpAction* shared) {
    if (!contact) return false;
    PXSRequest request(m_core, "contactLoad", shared);
    UniStr index = sent;
    const bool ok = request.send(index, error);
    // The index that send returns is stored even when the load fails, and it becomes the key only
    // when it is not empty.
    contact->serverIndex = index;
    if (!index.isEmpty()) contact->setKey(index);
    if (!ok) return false;
    const HttpActionResult& a = request.answer();
    contact->name = a.getValue("contactName");
    contact->surname = a.getValue("contactSurname");
    contact->h323_id = a.getValue("contactH323Alias");
    contact->sip_id = a.getValue("contactSIPURI");
    contact->company = a.getValue("contactCompany");
    contact->address = a.getValue("contactAddress");
    contact->std_phone = a.getValue("contactHomeNum");
    contact->cell_phone = a.getValue("contactMobileNum");
    contact->email = a.getValue("contactEmail");
    contact->category = a.getValue("contactCategory");
    contact->position = a.getValue("contactRole");
    contact->readOnly = answerFlag(a.getValue("readOnly"));
    contact->description = a.getValue("contactDescription");
    contact->group = a.getValue("contactGroup");
    contact->presenceStatus = a.getValue("contactStatus");
    contact->supportsInstantMsg = answerFlag(a.getValue("contactSupportsInstantMsg"));
    return true;
}

bool AddressBook::loadFromServer() {
    if (getMode() != MODE_SERVER) return false;
    // Runs without the table lock: readers are not held up by the server.
    auto clearForLoad = [this] {
        // The lock is held only while the table is emptied; the server requests that follow run
        // without it.
        lock();
        emptyForLoad();
        unlock();
    };
    clearForLoad();
    UniStr error;
    if (contactLoadAll(error)) {
        // On the all-at-once path, progress is reported once, as the final count over itself.
        tellProgress(size(), size());
        return true;
    }
    m_logger->info("Cannot get load all contacts via the new Tidewell API: %s; falling back to old PXS API",
                   error.c_str());
    // The table is emptied again to drop any contacts that contactLoadAll added before it failed.
    clearForLoad();
    UniStr indexes;
    if (!contactGetIndexes(indexes, error)) {
        m_logger->error("Cannot get contact indexes: %s", error.c_str());
        return false;
    }
    const std::vector<UniStr> list = splitIndexes(indexes);
    const int n = static_cast<int>(list.size());
    // When the server lists no indexes, the table stays empty, no progress is reported, and the
    // load counts as successful.
    if (n == 0) return true;
    tellProgress(0, n);
    // One HttpAction is reused for every per-contact request of this load.
    std::unique_ptr<HttpAction> shared = PXSRequest::makeShared();
    // The counter runs from 1, so each report counts the contact being loaded: with n = 3 the
    // reports are 0/3, 1/3, 2/3 and 3/3. A contact that fails is logged and skipped, and the load
    // still returns true.
    for (int i = 1; i <= n; ++i) {
        tellProgress(i, n);
        UniRef<Contact> contact(new Contact());
        if (contactLoad(contact.get(), list[i - 1], error, shared.get()))
            tableAdd(contact.get());
        else
            m_logger->error("Cannot load contact %d of %d from server: %s.", i, n, error.c_str());
    }
    return true;
}
