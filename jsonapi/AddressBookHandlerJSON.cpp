/*
 * Serves the address book commands of the JSON interface and turns the book's reports into JSON
 * events. handleCommand dispatches by command name to methods that read params and fill result;
 * getContacts goes through the base class's list code, which uses the table hooks at the end. The
 * constructor registers this object as the book's listener, so additions, updates, removals, sync
 * progress and sync state changes arrive in the report methods and are posted through the front
 * end. A contact sync starts with a SyncRequest as context and is answered when the book reports a
 * state change.
 */
#include "jsonapi/AddressBookHandlerJSON.h"

#include "base/core/UniRef.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "jsonapi/CommandTableJSON.h"
#include "jsonapi/JSONParamReader.h"
#include "jsonapi/VorlixCoreJSON.h"

AddressBookHandlerJSON::AddressBookHandlerJSON(VorlixCoreJSON& frontEnd, VorlixCore* core)
    : CoreTableHandler(frontEnd, core) {
    // With no core or no address book, nothing is registered and no reports arrive.
    if (UniRef<AddressBook> book = core ? core->getAddressBook() : UniRef<AddressBook>()) book->setListener(this);
}

// The core is stopped before its front end drops the handlers, so the book
// is gone (or silent) by now.
AddressBookHandlerJSON::~AddressBookHandlerJSON() = default;

// Returns false for a name it does not know, so the caller can look elsewhere; every known name
// returns true, syncContacts included, whose answer comes later.
bool AddressBookHandlerJSON::handleCommand(const UniStr& command, int appID, int seqN, bool broadcast,
                                           const JSON_object& params, JSON_object& result, const UniStr& appData) {
    const std::string_view c = command.view();
    if (sameCommandName(c, "syncContacts")) syncContacts(appID, seqN, broadcast, appData);
    else if (sameCommandName(c, "getContacts")) getList(appID, seqN, broadcast, params, result);
    else if (sameCommandName(c, "searchServerContacts")) searchServerContacts(params, result);
    else if (sameCommandName(c, "getContact")) getContact(params, result);
    else if (sameCommandName(c, "getContactByUri")) getContactByUri(params, result);
    else if (sameCommandName(c, "saveContact")) saveContact(params, result);
    else if (sameCommandName(c, "deleteContact")) deleteContact(params, result);
    else if (!sameCommandName(c, "searchContacts")) return false;  // accepted, never answered
    return true;
}

// The two predicates give storeSyncMode the local and the server switch from the core's
// configuration. The request carries the caller's appID, seqN, broadcast flag and appData and
// travels as context to onStateChanged, where answerSync replies under the same name.
void AddressBookHandlerJSON::syncContacts(int appID, int seqN, bool broadcast, const UniStr& appData) {
    const int mode = storeSyncMode([](const VorlixCore& c) { return c.getCfgParams().enableAddressBook; },
                                   [](const VorlixCore& c) {
                                       return c.getCfg() && c.getCfg()->getServerData().serverAddressBook;
                                   });
    UniRef<AddressBook> book = m_core ? m_core->getAddressBook() : UniRef<AddressBook>();
    runSync(book.get(), mode, this, new SyncRequest{appID, seqN, broadcast, false, appData}, "syncContacts");
}

void AddressBookHandlerJSON::searchServerContacts(const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClassWord, this, "searchServerContacts");
    UniStr text;
    // Without a search string the reader has set the error and nothing else is done.
    if (!r.requireString("search", text, JSONParamReader::BY_KIND)) return;
    int start = 0;
    int limit = kDefaultSearchLimit;
    // start and limit stay 0 and kDefaultSearchLimit when absent; they are read before the
    // permission check, so with search disabled the answer is SEARCH_NOT_ALLOWED whatever they
    // hold.
    r.optionalInt("start", start);
    r.optionalInt("limit", limit);
    if (!m_core || !m_core->getCfgParams().enableServerContactSearch) {
        result.set("error", "SEARCH_NOT_ALLOWED");
        return;
    }
    if (UniRef<AddressBook> book = m_core->getAddressBook()) book->contactSearch(text, start, limit, result);
}

void AddressBookHandlerJSON::getContact(const JSON_object& params, JSON_object& result) {
    UniStr id;
    if (!readStringId(params, result, "getContact", "id", "Int", id)) return;
    // The id is echoed even when no contact is found; the result then has no contact key at all.
    result.set("id", id);
    UniRef<AddressBook> book = m_core ? m_core->getAddressBook() : UniRef<AddressBook>();
    if (!book || id.isEmpty()) return;
    UniRef<UniRecord> found{book->findByKey(id.c_str())};
    if (found) result.set("contact", static_cast<Contact*>(found.get())->toJSON());
}

void AddressBookHandlerJSON::getContactByUri(const JSON_object& params, JSON_object& result) {
    UniStr uri;
    if (!readStringId(params, result, "getContactByUri", "uri", "String", uri)) return;
    int flags = AddressBook::URI_ANY;
    // flags starts as URI_ANY and parseContactUri may narrow it; the returned address and the
    // flags are used together in the lookup.
    const UniStr address = AddressBook::parseContactUri(uri, flags);
    UniRef<AddressBook> book = m_core ? m_core->getAddressBook() : UniRef<AddressBook>();
    UniRef<Contact> found{book ? book->findContactByUri(flags, address) : nullptr};
    // Unlike getContact, a miss sets contact to undefined explicitly.
    if (found) result.set("contact", found->toJSON());
    else result.setUndefined("contact");
}

void AddressBookHandlerJSON::saveContact(const JSON_object& params, JSON_object& result) {
    JSON_object* object = objectMember(params, "contact");
    if (!object) {
        VorlixCoreJSON::setMissingParameter(result, kClassWord, this, "saveContact", "contact");
        return;
    }
    UniRef<Contact> contact{Contact::fromJSON(*object)};
    if (!contact) {
        VorlixCoreJSON::setWrongParameter(result, kClassWord, this, "saveContact", "JSONContact", "contact",
                                          object->toString());
        return;
    }
    UniStrArray refused;
    UniStr id;
    // A present id that is not a non-empty string is listed in refused and treated as absent, so
    // the contact is added as new.
    if (JSON_abstract* v = params.getValuePtrForKey("id")) {
        bool isText = false;
        id = params.getStringForKey("id", &isText);
        if (!isText || id.isEmpty()) {
            id = UniStr();
            VorlixCoreJSON::reportWrongOptionalParameter(&refused, kClassWord, this, "saveContact", "Int", "id",
                                                         v->toString());
        }
    }
    int code = AddressBook::kError;
    if (UniRef<AddressBook> book = m_core ? m_core->getAddressBook() : UniRef<AddressBook>()) {
        // An id that names no stored contact also leads to addContact, not a replace.
        UniRef<UniRecord> old{id.isEmpty() ? nullptr : book->findByKey(id.c_str())};
        code = old ? book->replaceContact(static_cast<Contact*>(old.get()), contact.get())
                   : book->addContact(contact.get());
    }
    // The reported id is the contact's key after the add or replace; returnValue is true for any
    // non-negative code, and false (kError) when there is no book.
    result.set("id", contact->getKey());
    result.set("returnValue", code >= 0);
    VorlixCoreJSON::setInvalidOptionalParameters(result, refused);
}

void AddressBookHandlerJSON::deleteContact(const JSON_object& params, JSON_object& result) {
    UniStr id;
    if (!readStringId(params, result, "deleteContact", "id", "Int", id)) return;
    result.set("id", id);
    bool removed = false;
    if (UniRef<AddressBook> book = m_core ? m_core->getAddressBook() : UniRef<AddressBook>()) {
        UniRef<UniRecord> found{id.isEmpty() ? nullptr : book->findByKey(id.c_str())};
        // removed stays false with no core or book, an empty id, an unknown id or a removal that
        // fails.
        removed = found && book->removeContact(static_cast<Contact*>(found.get()));
    }
    result.set("returnValue", removed);
}

// ---- reports ------------------------------------------------------------------

void AddressBookHandlerJSON::onStateChanged(int state, void* context) {
    // context is the SyncRequest that syncContacts gave to runSync.
    answerSync(state, static_cast<SyncRequest*>(context), "syncContacts");
}

void AddressBookHandlerJSON::onSyncProgress(int synced, int total) {
    JSON_object d;
    d.set("total", total);
    d.set("needsSync", total);
    d.set("synced", synced);
    m_frontEnd.postEvent("syncContactsNotification", d);
}

void AddressBookHandlerJSON::onContactAdded(Contact* contact) { notifyContact("created", contact); }
void AddressBookHandlerJSON::onContactUpdated(Contact* contact) { notifyContact("updated", contact); }
void AddressBookHandlerJSON::onContactRemoved(Contact* contact) { notifyContact("deleted", contact); }

// A null contact is ignored; otherwise one contactNotification carries the type, the key and the
// whole contact.
void AddressBookHandlerJSON::notifyContact(const char* type, Contact* contact) {
    if (!contact) return;
    JSON_object d;
    d.set("type", type);
    d.set("id", contact->getKey());
    d.set("contact", contact->toJSON());
    m_frontEnd.postEvent("contactNotification", d);
}

// ---- table --------------------------------------------------------------------

UniTable* AddressBookHandlerJSON::getTable() {
    // Null without a core; otherwise the table is the core's address book.
    return m_core ? m_core->getAddressBook().detach() : nullptr;
}

void AddressBookHandlerJSON::lockTable(UniTable* table) { table->lock(); }
void AddressBookHandlerJSON::unlockTable(UniTable* table) { table->unlock(); }

UniStrArray AddressBookHandlerJSON::getSortableFields(const UniStrArray& names) {
    // A default Contact serves only as the template whose fields decide which requested names are
    // kept.
    UniRef<Contact> blank{new Contact()};
    return keepFieldsOf(*blank, names);
}

JSON_object AddressBookHandlerJSON::recordToJSON(UniRecord* record) {
    // Every record of this table is taken to be a Contact.
    return static_cast<Contact*>(record)->toJSON();
}
