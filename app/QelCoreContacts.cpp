// The controller's contacts and call history: the server address book in
// the local store, the device's contacts beside it, and the history list.
#include <algorithm>

#include "app/CallHistoryRecord.h"
#include "app/ContactIndex.h"
#include "app/LocalStore.h"
#include "app/QelCore.h"
#include "app/ServerQuery.h"
#include "app/StoreEntities.h"
#include "app/platform/DeviceAddressBook.h"
#include "app/platform/PhoneNumber.h"
#include "ios/platform/MainLoop.h"

namespace {

// The command that checkContacts sends with the stored credentials; a successful answer is read
// under "address_book_entries".
constexpr const char* kAddressBookCommand = "address_book_entries/index";

// Server keys and the stored attributes they fill, in reading order.
constexpr std::pair<const char*, const char*> kEntryAttributes[] = {
    {"address", "address"},
    {"address_type_id", "addressTypeID"},
    {"avatar_url", "avatarURLString"},
    {"dial_string", "dialString"},
    {"favorite", "favorite"},
    {"nimbrel_id", "nimbrelID"},
    {"has_avatar", "hasAvatar"},
    {"label", "label"},
    {"tev_alternate_label", "tevAlternateLabel"},
    {"tev_demo_url", "tevDemoURLString"},
    {"tev_icon_id", "tevIconID"},
    {"read_only", "readOnly"},
    {"display_order", "displayOrder"},
};

// pullCallHistoryFromCache copies the stored values back under these server keys, skipping nulls,
// so a cached record is built from the same shape as a fresh server item.
constexpr std::pair<const char*, const char*> kHistoryAttributes[] = {
    {"call_type", "callType"},
    {"end_date", "endDate"},
    {"start_date", "startDate"},
    {"remote_party", "remoteParty"},
};

// Returns a copy of the records under key, or an empty list when no contact carries that number,
// so every history record gets a list.
ContactRecordList contactsFor(const NumberContactMap& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? ContactRecordList() : it->second;
}

void sortHistory(std::vector<std::shared_ptr<CallHistoryRecord>>& records) {
    // The later start first; equal strings keep their order.
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        // Compares raw date strings as text, not as parsed dates, so newest-first holds only while
        // all strings share one fixed format.
        return a->rawDateString() > b->rawDateString();
    });
}

}  // namespace

// Rebuilt on every call. Device people come first, and only those with at least one number; stored
// entries follow and are kept even without numbers. With no device book and no store the list is
// empty.
QelCore::ContactList QelCore::contactRecords() {
    ContactRecordList records;
    if (auto book = DeviceAddressBook::open()) {
        for (const DevicePerson& person : book->people()) {
            auto record = ContactRecord::initWithPersonRecordRef(person);
            if (!record->numbers.empty()) records.push_back(std::move(record));
        }
    }
    if (m_localStore) {
        for (const auto& entry : m_localStore->fetchEntities<DBAddressBookEntry>())
            records.push_back(ContactRecord::initWithAddressBookEntry(*entry));
    }
    return records;
}

// Each call rereads the device book and the store in full.
NumberContactMap QelCore::numberContactRecordDictionary() { return numberContactMapOf(contactRecords()); }

QelCore::ContactList QelCore::sortedContactRecords() {
    ContactRecordList records = contactRecords();
    sortContactRecordsForDisplay(records);
    return records;
}

// Filters after sorting, so the favourites keep their display order.
QelCore::ContactList QelCore::sortedFavoriteContactRecords() {
    ContactRecordList records = sortedContactRecords();
    std::erase_if(records, [](const auto& r) { return !r->isFavorite(); });
    return records;
}

std::shared_ptr<DBAddressBookEntry> QelCore::findDBAddressBookEntryWithAddress(const std::string& address) {
    if (!m_localStore) return nullptr;
    // Linear scan that compares the stored "address" value with the string as an AppValue; the
    // first match is returned and any later duplicate never is.
    for (const auto& entry : m_localStore->fetchEntities<DBAddressBookEntry>())
        if (entry->valueForKey("address") == AppValue(address)) return entry;
    return nullptr;
}

std::shared_ptr<DBVideoPhone> QelCore::currentPhoneObject() {
    if (!m_localStore) return nullptr;
    const auto number = preferredNumber();
    return m_localStore->getEntityOfClass<DBVideoPhone>(number ? AppValue(*number) : AppValue(), "phoneNumber");
}

void QelCore::useDeviceContacts() {
    // Only asks for access. The completion is null, so nothing here reacts to the answer;
    // contactRecords sees the book the next time it opens it.
    if (auto book = DeviceAddressBook::open()) book->requestAccess(nullptr);
}

// ---- the server address book ----

void QelCore::checkContacts() {
    // The callbacks hold only a weak reference, so a pending query does not keep the controller
    // alive, and an answer that arrives after it is gone is dropped.
    std::weak_ptr<QelCore> weak = weak_from_this();
    auto query = sendStoredCredentialQuery(
        kAddressBookCommand, AppValue(), false,
        [weak](ServerQuery* q) {
            if (auto self = weak.lock()) self->addressBookEntriesIndexSuccess(q);
        },
        [weak](ServerQuery* q) {
            if (auto self = weak.lock()) self->addressBookEntriesIndexError(q);
        },
        [weak](ServerQuery* q) {
            if (auto self = weak.lock()) self->addressBookEntriesIndexFailure(q);
        });
    // Kept until one of the three handlers removes it through removeQuery; a null query is not
    // stored.
    if (query) m_serverQueries.push_back(std::move(query));
}

void QelCore::forceUpdate() { checkContacts(); }

void QelCore::addressBookEntriesIndexSuccess(ServerQuery* query) {
    // A success without a parsed response leaves the stored book unchanged; the query is still
    // removed.
    if (query && query->response()) {
        storeAddressBookEntries((*query->response())["address_book_entries"]);
    }
    removeQuery(query);
}

void QelCore::addressBookEntriesIndexError(ServerQuery* query) { removeQuery(query); }

void QelCore::addressBookEntriesIndexFailure(ServerQuery* query) { removeQuery(query); }

void QelCore::storeAddressBookEntries(const AppValue& entries) {
    if (!m_localStore) return;
    // Every stored entry starts as a leftover, and each one matched by an item's "id" is struck
    // off. For example, with stored ids 1, 2 and 3 and an answer listing 1 and 3, entry 2 is
    // deleted.
    auto leftovers = m_localStore->fetchEntities<DBAddressBookEntry>();
    // An answer without a list empties the stored address book.
    for (const AppValue& item : entries.asArray()) {
        if (!item.isObject()) continue;
        const AppValue* id = nilIfNull(item.find("id"));
        auto entry = m_localStore->getEntityOfClass<DBAddressBookEntry>(id ? *id : AppValue(), "databaseID");
        if (!entry) continue;
        // Every attribute is written, so a key that is missing or null in the item clears the
        // stored value instead of keeping the old one.
        for (const auto& [key, attribute] : kEntryAttributes) {
            const AppValue* value = nilIfNull(item.find(key));
            entry->setValueForKey(attribute, value ? *value : AppValue());
        }
        std::erase(leftovers, entry);
    }
    for (const auto& gone : leftovers) m_localStore->deleteEntity(gone);
    // Saved and announced even when the answer held no items.
    m_localStore->save();
    post(kContactsUpdatedNotification);
}

// ---- the periodic check ----

void QelCore::setupContactCheck() {
    // Does nothing when a timer already runs, so there is never a second one, or when no positive
    // interval is set.
    if (m_continuousUpdateTimer || m_contactUpdateInterval <= 0) return;
    std::weak_ptr<QelCore> weak = weak_from_this();
    // Converts seconds to milliseconds, at least 1: 2.5 s gives 2500 ms, and 0.0004 s gives 0,
    // which is raised to 1.
    const auto periodMs = std::max<int64_t>(1, static_cast<int64_t>(m_contactUpdateInterval * 1000));
    m_continuousUpdateTimer = MainLoop::main().every(periodMs, [weak] {
        if (auto self = weak.lock()) self->checkContacts();
    });
}

void QelCore::suspendContactCheck() {
    if (!m_continuousUpdateTimer) return;
    MainLoop::main().cancel(m_continuousUpdateTimer);
    m_continuousUpdateTimer = 0;
}

void QelCore::startContinuousContactUpdatesWithInterval(double seconds) {
    m_contactUpdateInterval = seconds;
    // Starts only in state 4. In other states only the interval is kept, and the timer starts when
    // setupContactCheck is called later.
    if (state() == 4) {
        setupContactCheck();
        checkContacts();
    }
}

void QelCore::stopContinuousContactUpdates() {
    // With the interval at zero, setupContactCheck will not restart the timer.
    m_contactUpdateInterval = 0;
    suspendContactCheck();
}

// ---- call history ----

void QelCore::pullCallHistoryFromCache() {
    const NumberContactMap contacts = numberContactRecordDictionary();
    std::vector<std::shared_ptr<CallHistoryRecord>> records;
    if (m_localStore) {
        const auto number = preferredNumber();
        // Only entries tagged with the current preferred number, so switching numbers shows a
        // different cached history.
        const auto stored = m_localStore->fetchEntities<DBCallHistoryEntry>(
            Predicate::equals("calledNumber", number ? AppValue(*number) : AppValue()));
        for (const auto& entry : stored) {
            AppValue history = AppValue::object();
            for (const auto& [key, attribute] : kHistoryAttributes) {
                const AppValue& value = entry->valueForKey(attribute);
                if (!value.isNull()) history.set(key, value);
            }
            // The same key as a fresh result: the digits before the host.
            const std::string key = digitsBeforeAt(entry->stringValue("remoteParty"));
            records.push_back(std::make_shared<CallHistoryRecord>(std::move(history), contactsFor(contacts, key)));
        }
    }
    sortHistory(records);
    m_callHistoryRecords = std::move(records);
    post(kCallHistoryUpdatedNotification);
}

// Replaces rather than merges. Every stored entry for the current number is deleted first; then
// each object item of "history" is inserted and tagged with that number. A result without a
// history list leaves the number with no history.
void QelCore::getCallHistoryResult(const AppValue& result) {
    const NumberContactMap contacts = numberContactRecordDictionary();
    std::vector<std::shared_ptr<CallHistoryRecord>> records;
    const auto number = preferredNumber();
    const AppValue called = number ? AppValue(*number) : AppValue();
    if (m_localStore) m_localStore->deleteEntitiesOfClass<DBCallHistoryEntry>(Predicate::equals("calledNumber", called));
    const AppValue& history = result["history"];
    for (const AppValue& item : history.asArray()) {
        if (!item.isObject()) continue;
        if (m_localStore) {
            if (auto entry = m_localStore->insertEntityForClass<DBCallHistoryEntry>()) {
                for (const auto& [key, attribute] : kHistoryAttributes) {
                    const AppValue* value = nilIfNull(item.find(key));
                    entry->setValueForKey(attribute, value ? *value : AppValue());
                }
                entry->setValueForKey("calledNumber", called);
            }
        }
        const AppValue& remote = item["remote_party"];
        // A remote party that is not a string is treated as an empty string before its digits are
        // taken.
        const std::string key = digitsBeforeAt(remote.isString() ? remote.asString() : std::string());
        // Built from the server item itself, so keys outside kHistoryAttributes reach the record
        // here but not when it is read back from the cache.
        records.push_back(std::make_shared<CallHistoryRecord>(item, contactsFor(contacts, key)));
    }
    // One save after all inserts. Without a store the list is still built and posted, but it is
    // not cached.
    if (m_localStore) m_localStore->save();
    sortHistory(records);
    m_callHistoryRecords = std::move(records);
    post(kCallHistoryUpdatedNotification);
}

// The result is ignored; this does nothing.
void QelCore::syncHistoryResult(const AppValue&) {}
