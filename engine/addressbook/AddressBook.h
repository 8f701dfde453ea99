#pragma once

#include "base/strings/UniStr.h"
#include "base/containers/UniTable.h"
#include "engine/addressbook/Contact.h"
#include "engine/addressbook/SyncedStore.h"

class HttpAction;
class JSON_object;
class VorlixCore;

// Told of the book's state and changes. Every call comes with the table
// lock held, on the thread that made the change (the "AddressBook" thread
// for state changes), except the progress of a server load, which comes
// while the lock is released.
class AddressBookListener {
public:
    virtual ~AddressBookListener() = default;
    virtual void onStateChanged(int state, void* context) = 0;
    virtual void onSyncProgress(int synced, int total) = 0;
    virtual void onContactAdded(Contact* contact) = 0;
    // The new record after a replace.
    virtual void onContactUpdated(Contact* contact) = 0;
    virtual void onContactRemoved(Contact* contact) = 0;
};

// The engine's table of contacts, kept in the contacts file (mode 1) or on
// the PXS (mode 2, every change made there first). Loads run on a thread of
// its own; changes run on the caller's thread under the table lock, server
// request and file write included. A change is accepted only once loaded.
//
// Values written to the file have tabs, CR, LF and NUL turned to blanks:
// a name from the server holding a tab would otherwise shift the columns.
class AddressBook : public SyncedStore<UniTableStr, AddressBookListener> {
public:
    static constexpr int kError = -1000;
    // Longest read of one file line; the rest reads as a further line.
    static constexpr int kMaxLine = 2047;

    // Flags of parseContactUri.
    enum UriFlag { URI_SIP = 1, URI_H323 = 2, URI_H324M = 4, URI_ANY = 7 };

    // The "AddressBook" thread is made, not started.
    AddressBook(VorlixCore* core, const UniStr& contactsFile);
    ~AddressBook() override;

    // 0 or a negative code (kError, or the server's).
    int addContact(Contact* contact);
    int replaceContact(Contact* oldContact, Contact* newContact);
    bool removeContact(Contact* contact);
    // Changes the PXS itself reported: no server request.
    bool addPushed(Contact* contact);
    bool replacePushed(Contact* oldContact, Contact* newContact);
    bool removePushed(Contact* contact);

    // The table's own operations go through the rules above.
    bool addRecord(UniRecord* record) override;
    bool replaceRecord(UniRecord* oldRecord, UniRecord* newRecord) override;
    bool removeRecord(UniRecord* record) override;

    // Mode 1 only (true at once otherwise).
    bool saveFile() override;
    bool loadFile() override;

    // Trims, removes a known scheme and gives its flags (7 for none).
    static UniStr parseContactUri(const UniStrAbstract& uri, int& flags);
    // The first contact matching the URI under the flags, with a reference
    // for the caller, or null.
    Contact* findContactByUri(int flags, const UniStrAbstract& uri);

    // ---- PXS requests (server mode). Each fills error on failure; the
    // load requests may share one kept-alive request's settings.
    //
    // 0, the answer's "resCode", or kError. index: sent and answered.
    int contactSave(Contact* contact, UniStr& index, UniStr& error);
    // Also true when the answer carries no index.
    bool contactDelete(const UniStr& index, UniStr& error);
    // Fills output with "contacts" (or "error" when the exchange failed).
    bool contactSearch(const UniStr& text, int start, int limit, JSON_object& output);
    bool contactLoadAll(UniStr& error);
    bool contactGetIndexes(UniStr& indexes, UniStr& error);
    bool contactLoad(Contact* contact, const UniStr& index, UniStr& error, HttpAction* shared = nullptr);
    // The whole table from the server, with progress reports; false at
    // once outside server mode. Runs without the table lock.
    bool loadFromServer() override;

protected:
    // The plain remove-all, without the book's rules.
    void emptyForLoad() override;
    bool releasesLockForServerLoad() const override { return true; }

private:
    // The plain table operations, without the book's rules.
    bool tableAdd(Contact* contact);
    bool tableReplace(Contact* oldContact, Contact* newContact);
    bool tableRemove(Contact* contact);
    // Out of the table, told and saved.
    bool takeOut(Contact* contact);
    // One more than the largest numeric key (1 for none), lock held.
    UniStr freshLocalKey() const;
};
