/*
 * Keeps the contacts as records of a string-keyed table and mirrors every change either to a
 * tab-separated file (local mode) or to the server through contactSave and contactDelete (server
 * mode). The public add, replace and remove calls check the load state and mode, then update the
 * server where there is one, then the table, then tell the listener, then save the file. The
 * pushed variants skip the server step. The UniRecord overrides route generic table edits through
 * the same paths, and findContactByUri matches URIs against the stored H.323, SIP and H.324M ids.
 */
#include "engine/addressbook/AddressBook.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/strings/TextCase.h"
#include "base/logging/UniLogger.h"
#include "base/core/UniRef.h"
#include "engine/addressbook/StoreFile.h"
#include "engine/core/VorlixCore.h"

using Guard = UniLockGuard<UniMutex>;
using textcase::equalsIgnoreCase;
using textcase::startsWithIgnoreCase;

using StoreFile::trimBlanks;

namespace {

// The match is case-insensitive, and s comes back unchanged when it lacks the prefix.
std::string_view dropPrefix(std::string_view s, std::string_view prefix) {
    return startsWithIgnoreCase(s, prefix) ? s.substr(prefix.size()) : s;
}

// The alias's part from its "@" on, empty when it has none.
std::string aliasDomain(VorlixCore* core) {
    if (!core) return {};
    const UniStr alias = core->getCfgParams().sip_alias;
    const int at = alias.indexOf('@');
    // Keeps the '@', so alias user@host gives "@host", ready to append to a bare id.
    return at < 0 ? std::string() : std::string(alias.view().substr(static_cast<size_t>(at)));
}

// A sip_id as URIs are matched against it: no blanks, no "sip:"/"sips:",
// no default port.
std::string_view reducedSipId(std::string_view id) {
    id = trimBlanks(id);
    if (startsWithIgnoreCase(id, "sip:"))
        id.remove_prefix(4);
    else if (startsWithIgnoreCase(id, "sips:"))
        id.remove_prefix(5);
    // Only the default port is dropped: " sip:100@host:5060" gives "100@host", while a suffix of
    // ":5061" stays.
    if (id.size() >= 5 && id.substr(id.size() - 5) == ":5060") id.remove_suffix(5);
    return id;
}

}  // namespace

AddressBook::AddressBook(VorlixCore* core, const UniStr& contactsFile)
    : SyncedStore(core, contactsFile, "AddressBook") {}

AddressBook::~AddressBook() { stopLoader(); }

// Calls the UniTable base directly, so clearing for a load does not delete on the server, tell the
// listener or rewrite the file. The loop relies on each removal taking the front record out.
void AddressBook::emptyForLoad() {
    while (!m_records.empty()) UniTable::removeRecord(m_records.front());
}

// These qualified calls to UniTableStr bypass this class's addRecord, replaceRecord and
// removeRecord overrides, which would lead back into addContact, replaceContact and removeContact.
bool AddressBook::tableAdd(Contact* contact) { return UniTableStr::addRecord(contact); }

bool AddressBook::tableReplace(Contact* oldContact, Contact* newContact) {
    return UniTableStr::replaceRecord(oldContact, newContact);
}

bool AddressBook::tableRemove(Contact* contact) { return UniTableStr::removeRecord(contact); }

int AddressBook::addContact(Contact* contact) {
    if (!contact) return kError;
    Guard g(m_mutex);
    if (m_state != STATE_LOADED) return kError;
    if (m_mode == MODE_SERVER) {
        // A contact that already has a server index is refused here. "-1" is passed as the index
        // of a new contact; contactSave hands back an index, which also becomes the table key.
        if (!contact->serverIndex.isEmpty()) return kError;
        contact->serverIndex = "-1";
        UniStr index = contact->serverIndex;
        UniStr error;
        const int saved = contactSave(contact, index, error);
        if (saved < 0)
            m_logger->error("Cannot save contact \"%s\" to server: %s.", contact->serverIndex.c_str(), error.c_str());
        contact->serverIndex = index;
        if (!index.isEmpty()) contact->setKey(index);
        // On failure the contact is neither added nor saved, but its serverIndex already holds
        // what contactSave returned.
        if (saved < 0) return saved;
    } else if (m_mode != MODE_LOCAL) {
        return kError;
    } else if (contact->getKey().isEmpty()) {
        // A key of its own, or the contact could not be asked for by id.
        contact->setKey(freshLocalKey());
    }
    if (!tableAdd(contact)) return kError;
    if (m_listener) m_listener->onContactAdded(contact);
    return saveFile() ? 0 : kError;
}

int AddressBook::replaceContact(Contact* oldContact, Contact* newContact) {
    if (!oldContact || !newContact) return kError;
    Guard g(m_mutex);
    if (m_state != STATE_LOADED) return kError;
    if (m_mode == MODE_SERVER) {
        // The replacement keeps the server index and, further down, the key of the contact it
        // replaces, so later lookups by either value still find it.
        newContact->serverIndex = oldContact->serverIndex;
        if (newContact->serverIndex.isEmpty()) return kError;
        UniStr index = newContact->serverIndex;
        UniStr error;
        const int saved = contactSave(newContact, index, error);
        if (saved < 0) {
            m_logger->error("Cannot replace contact \"%s\" on server: %s.", newContact->serverIndex.c_str(),
                            error.c_str());
            return saved;
        }
        if (!index.isEmpty()) newContact->serverIndex = index;
    } else if (m_mode != MODE_LOCAL) {
        return kError;
    }
    newContact->setKey(oldContact->getKey());
    if (!tableReplace(oldContact, newContact)) return kError;
    if (m_listener) m_listener->onContactUpdated(newContact);
    return saveFile() ? 0 : kError;
}

bool AddressBook::removeContact(Contact* contact) {
    if (!contact) return false;
    Guard g(m_mutex);
    // While loading, only the table entry is removed: nothing is deleted on the server or saved.
    // True is returned even when the contact was not in the table.
    if (m_state == STATE_LOADING) {
        tableRemove(contact);
        return true;
    }
    if (m_state != STATE_LOADED) return false;
    if (m_mode == MODE_SERVER) {
        if (contact->serverIndex.isEmpty()) return false;
        UniStr index = contact->serverIndex;
        UniStr error;
        if (!contactDelete(index, error)) {
            m_logger->error("Failed to delete contact %s. PXS Error: %s.", contact->serverIndex.c_str(),
                            error.c_str());
            return false;
        }
    } else if (m_mode != MODE_LOCAL) {
        return false;
    }
    return takeOut(contact);
}

UniStr AddressBook::freshLocalKey() const {
    uint64_t largest = 0;
    for (const UniRecord* r : m_records) {
        const std::string_view key = static_cast<const Contact*>(r)->getKey().view();
        // Skips keys that are not all digits and keys longer than 18 digits, which could overflow
        // stoull. Keys "3", "17" and "abc" give "18"; an empty table gives "1".
        if (key.empty() || key.size() > 18 || key.find_first_not_of("0123456789") != std::string_view::npos) continue;
        largest = std::max<uint64_t>(largest, std::stoull(std::string(key)));
    }
    return UniStr(std::to_string(largest + 1).c_str());
}

bool AddressBook::takeOut(Contact* contact) {
    // The table's reference may be the last: keep the record for the
    // listener.
    UniRef<Contact> hold = UniRef<Contact>::retain(contact);
    if (!tableRemove(contact)) return false;
    if (m_listener) m_listener->onContactRemoved(contact);
    return saveFile();
}

bool AddressBook::addPushed(Contact* contact) {
    if (!contact) return false;
    Guard g(m_mutex);
    // Pushed changes check no mode and call no server; saveFile still writes only in local mode.
    if (m_state != STATE_LOADED || !tableAdd(contact)) return false;
    if (m_listener) m_listener->onContactAdded(contact);
    return saveFile();
}

bool AddressBook::replacePushed(Contact* oldContact, Contact* newContact) {
    if (!oldContact || !newContact) return false;
    Guard g(m_mutex);
    if (m_state != STATE_LOADED) return false;
    newContact->setKey(oldContact->getKey());
    if (!tableReplace(oldContact, newContact)) return false;
    if (m_listener) m_listener->onContactUpdated(newContact);
    return saveFile();
}

bool AddressBook::removePushed(Contact* contact) {
    if (!contact) return false;
    Guard g(m_mutex);
    if (m_state == STATE_LOADING) {
        tableRemove(contact);
        return true;
    }
    return m_state == STATE_LOADED && takeOut(contact);
}

bool AddressBook::addRecord(UniRecord* record) {
    auto* contact = dynamic_cast<Contact*>(record);
    // A record that is not a Contact is refused, and addContact's negative codes become false.
    return contact && addContact(contact) >= 0;
}

bool AddressBook::replaceRecord(UniRecord* oldRecord, UniRecord* newRecord) {
    auto* oldContact = dynamic_cast<Contact*>(oldRecord);
    auto* newContact = dynamic_cast<Contact*>(newRecord);
    return oldContact && newContact && replaceContact(oldContact, newContact) >= 0;
}

bool AddressBook::removeRecord(UniRecord* record) {
    auto* contact = dynamic_cast<Contact*>(record);
    return contact && removeContact(contact);
}

bool AddressBook::saveFile() {
    Guard g(m_mutex);
    // In server mode nothing is written and the save counts as done.
    if (m_mode != MODE_LOCAL) return true;
    std::string text;
    text.reserve(m_records.size() * 128);
    auto value = [&text](std::string_view v) {
        StoreFile::appendValue(text, v);
        text += " \t";
    };
    // Each value is followed by a space and a tab, and each line ends with a space and a newline.
    // Columns 0-10 are the text fields, 11-13 reserved[0..2], 14 the key, 15-17 reserved[3..5], 18
    // sip_id, 19 description and 20 group.
    for (const UniRecord* r : m_records) {
        const auto* c = static_cast<const Contact*>(r);
        for (const UniStr* v : {&c->name, &c->surname, &c->company, &c->address, &c->h323_id, &c->std_phone,
                                &c->cell_phone, &c->email, &c->category, &c->position, &c->picture_file})
            value(v->view());
        for (int i = 0; i < 3; ++i) value(std::to_string(c->reserved[i]));
        value(c->getKey().view());
        for (int i = 3; i < 6; ++i) value(std::to_string(c->reserved[i]));
        value(c->sip_id.view());
        // Where the reader has always looked for them.
        value(c->description.view());
        value(c->group.view());
        text += " \n";
    }
    if (!StoreFile::writeWhole(m_path.c_str(), text)) {
        m_logger->error("Cannot save address book (file = %s)", m_path.c_str());
        return false;
    }
    return true;
}

bool AddressBook::loadFile() {
    Guard g(m_mutex);
    // The table is emptied first, so a reload replaces the records instead of adding to them.
    emptyForLoad();
    const bool opened = StoreFile::readLines(m_path.c_str(), kMaxLine, [this](std::string_view line) {
        if (line.empty()) return;
        const std::vector<std::string_view> pieces = StoreFile::splitTabs(line);
        UniRef<Contact> c(new Contact());
        UniStr* columns[] = {&c->name,  &c->surname,  &c->company, &c->address,  &c->h323_id,
                             &c->std_phone, &c->cell_phone, &c->email, &c->category, &c->position,
                             &c->picture_file};
        // Only columns 0-10, 14, 18, 19 and 20 are read, each trimmed of the blanks saveFile
        // appends. Anything past 20 is ignored, and missing trailing columns leave their fields
        // untouched.
        for (size_t i = 0; i < pieces.size() && i <= 20; ++i) {
            const UniStr v(trimBlanks(pieces[i]));
            if (i < std::size(columns))
                *columns[i] = v;
            else if (i == 14)
                c->setKey(v);
            else if (i == 18)
                c->sip_id = v;
            else if (i == 19)
                c->description = v;
            else if (i == 20)
                c->group = v;
        }
        tableAdd(c.get());
    });
    // A file that cannot be read leaves the table empty after emptyForLoad and returns false.
    if (!opened) m_logger->error("Cannot read local address book");
    return opened;
}

UniStr AddressBook::parseContactUri(const UniStrAbstract& uri, int& flags) {
    // " sips:user@host" gives URI_SIP and "user@host"; text with no known scheme comes back
    // trimmed with URI_ANY.
    std::string_view text = trimBlanks(uri.view());
    if (startsWithIgnoreCase(text, "sip:")) {
        flags = URI_SIP;
        text.remove_prefix(4);
    } else if (startsWithIgnoreCase(text, "sips:")) {
        flags = URI_SIP;
        text.remove_prefix(5);
    } else if (startsWithIgnoreCase(text, "h323:")) {
        flags = URI_H323;
        text.remove_prefix(5);
    } else if (startsWithIgnoreCase(text, "h324m:")) {
        flags = URI_H324M;
        text.remove_prefix(6);
    } else {
        flags = URI_ANY;
    }
    return UniStr(text);
}

Contact* AddressBook::findContactByUri(int flags, const UniStrAbstract& uri) {
    const std::string_view wanted = uri.view();
    // The alias domain is read before the lock is taken. With alias domain "@host", a bare "100"
    // also matches sip_id "100@host", and "100@host" also matches a bare sip_id "sip:100".
    const bool bare = wanted.find('@') == std::string_view::npos;
    const std::string domain = aliasDomain(m_core);
    const std::string second = bare && !domain.empty() ? std::string(wanted) + domain : std::string(wanted);
    Guard g(m_mutex);
    for (UniRecord* r : m_records) {
        auto* c = static_cast<Contact*>(r);
        bool match = false;
        // The wanted text is compared as given; only the stored ids are trimmed and stripped of
        // their scheme.
        if (flags & URI_H323) match = equalsIgnoreCase(dropPrefix(trimBlanks(c->h323_id.view()), "h323:"), wanted);
        if (!match && (flags & URI_SIP)) {
            const std::string_view id = reducedSipId(c->sip_id.view());
            match = equalsIgnoreCase(id, wanted);
            if (!match && bare) match = equalsIgnoreCase(id, second);
            if (!match && !bare && id.find('@') == std::string_view::npos && !domain.empty())
                match = id.size() + domain.size() == wanted.size() && equalsIgnoreCase(wanted.substr(0, id.size()), id) &&
                        equalsIgnoreCase(wanted.substr(id.size()), domain);
        }
        if (!match && (flags & URI_H324M))
            match = equalsIgnoreCase(dropPrefix(trimBlanks(c->cell_phone.view()), "h324m:"), wanted);
        // The first match in table order wins. The reference added here belongs to the caller, who
        // must release it.
        if (match) {
            c->addRef();
            return c;
        }
    }
    return nullptr;
}
