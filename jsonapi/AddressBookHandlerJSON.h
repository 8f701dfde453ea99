#pragma once

#include "engine/addressbook/AddressBook.h"
#include "jsonapi/CoreTableHandler.h"

// The contact commands over the engine's address book, and its reports
// turned into "syncContactsNotification" and "contactNotification". It
// registers as the book's listener when made, so contact events flow from
// then on. Commands run on a JSON worker; reports come from the book's
// thread with the table lock held and only queue events.
class AddressBookHandlerJSON : public AddressBookListener, public CoreTableHandler {
public:
    // Entries a server search asks for when "limit" is absent.
    static constexpr int kDefaultSearchLimit = 25;

    AddressBookHandlerJSON(VorlixCoreJSON& frontEnd, VorlixCore* core);
    ~AddressBookHandlerJSON() override;

    bool handleCommand(const UniStr& command, int appID, int seqN, bool broadcast, const JSON_object& params,
                       JSON_object& result, const UniStr& appData) override;

    // Leaves the result empty: the answer comes from onStateChanged.
    void syncContacts(int appID, int seqN, bool broadcast, const UniStr& appData);
    void searchServerContacts(const JSON_object& params, JSON_object& result);
    void getContact(const JSON_object& params, JSON_object& result);
    void getContactByUri(const JSON_object& params, JSON_object& result);
    void saveContact(const JSON_object& params, JSON_object& result);
    void deleteContact(const JSON_object& params, JSON_object& result);

    // ---- AddressBookListener
    void onStateChanged(int state, void* context) override;
    void onSyncProgress(int synced, int total) override;
    void onContactAdded(Contact* contact) override;
    void onContactUpdated(Contact* contact) override;
    void onContactRemoved(Contact* contact) override;

    // ---- CoreTableHandler
    UniTable* getTable() override;
    void lockTable(UniTable* table) override;
    void unlockTable(UniTable* table) override;
    UniStrArray getSortableFields(const UniStrArray& names) override;
    JSON_object recordToJSON(UniRecord* record) override;
    const char* getListCommandName() const override { return "getContacts"; }
    const char* getListResultKey() const override { return "contacts"; }

private:
    void notifyContact(const char* type, Contact* contact);
};
